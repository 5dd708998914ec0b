/*
 * Checks the rules that pick which candidate source to use next. CandidateReady decides readiness
 * and can change a candidate's backOff while deciding. CandidateBefore orders candidates,
 * RoomForPeers sizes how many new peer connections may start, and ServerRoundsUntilReady must
 * predict CandidateReady's refusals without changing the candidate. Each candidate is a heap
 * TPeerId held by a small wrapper.
 */
#include "engine/core/candidate_rules.h"

#include <gtest/gtest.h>

#include "engine/net/peer_id.h"

namespace {

// Owns one TPeerId, marked parsed and of the given kind, and calls Release on it when the wrapper
// goes out of scope.
class Candidate {
public:
    explicit Candidate(int32_t kind) : id(new TPeerId)
    {
        id->kind = kind;
        id->parsed = true;
    }
    ~Candidate() { id->Release(); }
    TPeerId &operator*() const { return *id; }
    TPeerId *operator->() const { return id; }
    TPeerId *id;
};

TEST(CandidateReadyTest, ServerBackOffShrinksWithItsOutcomes)
{
    Candidate many(PEER_KIND_HTTP);
    many->outcomes = 12;
    many->backOff = 100;
    // With 12 outcomes a back-off of 100 is divided by 10 to 10, then counted down to 9.
    EXPECT_FALSE(CandidateReady(*many, false, 0));
    EXPECT_EQ(many->backOff, 9) << "divided by 10, then counted down";

    Candidate few(PEER_KIND_HTTP);
    few->outcomes = 3;
    few->backOff = 100;
    EXPECT_FALSE(CandidateReady(*few, false, 0));
    // With only 3 outcomes the divisor is 5, so 100 becomes 20 and then 19.
    EXPECT_EQ(few->backOff, 19) << "divided by 5, then counted down";

    Candidate proven(PEER_KIND_HTTP);
    proven->outcomes = 16;
    proven->backOff = 1000;
    // With 16 outcomes even a back-off of 1000 does not hold the server back.
    EXPECT_TRUE(CandidateReady(*proven, false, 0));

    Candidate stalled(PEER_KIND_FTP);
    stalled->backOff = 50;
    // Passing true for a task whose speed is zero turns a back-off of 50 into 4.
    EXPECT_FALSE(CandidateReady(*stalled, true, 0));
    EXPECT_EQ(stalled->backOff, 4) << "a task at speed 0 retries sooner";
}

TEST(CandidateReadyTest, OpenConnectionsLimitServersAndPeers)
{
    Candidate server(PEER_KIND_HTTP);
    server->allowance = 2;
    server->useCount = 1;
    // With an allowance of 2 and one connection open, the second connection waits until
    // Parts().serverSize is known; once useCount reaches the allowance the server is refused
    // again.
    EXPECT_FALSE(CandidateReady(*server, false, 0)) << "a second connection waits for the size";
    server->Parts().serverSize = 1000;
    EXPECT_TRUE(CandidateReady(*server, false, 0));
    server->useCount = 2;
    EXPECT_FALSE(CandidateReady(*server, false, 0));

    Candidate peer(PEER_KIND_BT);
    peer->useCount = 1;
    // A BitTorrent peer already in use once is not ready for a second connection.
    EXPECT_FALSE(CandidateReady(*peer, false, 0));

    Candidate unparsed(PEER_KIND_HTTP);
    unparsed->parsed = false;
    // A candidate not yet parsed is never ready, whatever its other fields say.
    EXPECT_FALSE(CandidateReady(*unparsed, false, 0));
}

TEST(CandidateReadyTest, TrackerWaitsTenMinutesBetweenConnections)
{
    Candidate tracker(PEER_KIND_TRACKER);
    tracker->lastConnect = 1000;
    // The last connection was at 1000, so the tracker is ready from 1000 + 600 = 1600 and not a
    // second before.
    EXPECT_FALSE(CandidateReady(*tracker, false, 1599));
    EXPECT_TRUE(CandidateReady(*tracker, false, 1600));
    // A longer interval asked for by the tracker is kept; a shorter one is not.
    tracker->announceInterval = 1800;
    // An announce interval of 1800 moves readiness to 1000 + 1800 = 2800.
    EXPECT_FALSE(CandidateReady(*tracker, false, 2799));
    EXPECT_TRUE(CandidateReady(*tracker, false, 2800));
    tracker->announceInterval = 100;
    // An interval of 100 is shorter than the 600 floor, so the ready time stays at 1600.
    EXPECT_TRUE(CandidateReady(*tracker, false, 1600));
}

TEST(CandidateOrderTest, OriginFirstThenTheRecord)
{
    Candidate a(PEER_KIND_HTTP);
    Candidate b(PEER_KIND_HTTP);
    a->origin = 29;
    b->origin = 19;
    // The higher origin comes first, so 29 goes before 19 whatever the records say.
    EXPECT_TRUE(CandidateBefore(*a, *b));
    b->origin = 29;
    b->outcomes = 1;
    // With equal origins, more outcomes come first, then fewer failures, fewer attempts and a
    // smaller back-off, each checked below in turn.
    EXPECT_TRUE(CandidateBefore(*b, *a));
    a->outcomes = 1;
    a->failures = 2;
    EXPECT_TRUE(CandidateBefore(*b, *a));
    a->failures = 0;
    b->failures = 0;
    a->attempts = 3;
    EXPECT_TRUE(CandidateBefore(*b, *a));
    a->attempts = 0;
    a->backOff = 5;
    EXPECT_TRUE(CandidateBefore(*b, *a));
    // The order is strict: a candidate never goes before itself.
    EXPECT_FALSE(CandidateBefore(*a, *a));
}

TEST(RoomForPeersTest, RoomStopsShortOfTheHalfOpenCap)
{
    EXPECT_EQ(RoomForPeers(32, 52, 10, 0, false), 16);
    EXPECT_EQ(RoomForPeers(32, 52, 45, 0, false), 7);
    EXPECT_EQ(RoomForPeers(32, 200, 10, 0, false), 32);
    // Passing true for the fifth argument gives 16 where the same inputs with false give 32.
    EXPECT_EQ(RoomForPeers(32, 200, 10, 0, true), 16);
    EXPECT_EQ(RoomForPeers(8, 52, 10, 6, false), 9) << "cap 16, six already establishing";
    // Twenty connections already establishing against a cap of 16 leave no room, not a negative
    // count.
    EXPECT_EQ(RoomForPeers(8, 52, 10, 20, false), 0);
}

TEST(CandidateReadyTest, TheTimeToTheNextAttemptIsWhatTheReadinessTestWillDo)
{
    for (bool speedZero : {false, true}) {
        for (int32_t outcomes : {0, 3, 12}) {
            for (int32_t backOff : {0, 1, 4, 15, 60, 333}) {
                Candidate server(PEER_KIND_HTTP);
                server->outcomes = outcomes;
                server->backOff = backOff;
                // The prediction is the number of calls CandidateReady refuses before it first
                // says yes, and the loop counts exactly those refusals, capped at
                // kMostRetryRounds.
                const int32_t predicted = ServerRoundsUntilReady(*server, speedZero);
                EXPECT_EQ(server->backOff, backOff) << "the prediction changes nothing";
                int32_t refused = 0;
                while (!CandidateReady(*server, speedZero, 0) && refused < kMostRetryRounds)
                    ++refused;
                EXPECT_EQ(predicted, refused) << "back-off " << backOff << ", outcomes " << outcomes
                                              << ", speed zero " << speedZero;
            }
        }
    }
}

} // namespace
