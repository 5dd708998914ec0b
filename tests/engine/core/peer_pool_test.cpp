/*
 * Exercises TPeerPool, the set of candidate addresses and open connections behind a download. It
 * covers how sources, mirrors, trackers and tracker-named peers become candidates, and how
 * failures and refusals turn into back-off, bans and drops. It also covers when server connections
 * give way to BitTorrent peers, and how incoming sockets and choke rounds are handled.
 * PeerPoolPartTest builds a pool over the doubles from part_doubles.h and opens a loopback
 * listener when a test needs real accepted sockets. PeerPoolTest uses the harness task and its own
 * pool. Time moves by advancing the meter double's clock or the engine clock, one connect round
 * per second.
 */
#include <gtest/gtest.h>

#include "engine/base/engine_clock.h"
#include "engine/core/engine_interface.h"
#include "engine/core/source_failures.h"
#include "engine/net/bt_connection.h"
#include "engine/net/ipv4_address.h"
#include "engine/net/listen_settings.h"
#include "platform/tick.h"
#include "tests/engine/core/bt_double.h"
#include "tests/engine/core/part_doubles.h"
#include "tests/engine/core/task_harness.h"
#include "tests/engine/net/loopback.h"
#include "tests/engine/net/memory_peer_task.h"

#include <algorithm>
#include <cstring>

namespace {

// Builds a pool from the doubles and adds servers, scripted peers and BitTorrent doubles to it
// directly, so each rule can be driven without a running task.
class PeerPoolPartTest : public ::testing::Test {
protected:
    // Reset runs before any member is destroyed, while the doubles and peerTask used by the pool's
    // connections are still alive.
    ~PeerPoolPartTest() override { pool.Reset(); }
    TPeerId *AddServer(int port) { return AddServerTo(pool, port); }
    TScriptedPeer *AddPeer(int32_t kind) { return AddPeerTo(pool, &peerTask, kind); }
    // A BitTorrent connection to the address, on the pool's list.
    TBtDouble *AddBtDouble(uint32_t address)
    {
        // The address is marked parsed with a fixed port, so no URL parsing is involved.
        auto target = TRef<TPeerId>::Adopt(new TPeerId);
        target->kind = PEER_KIND_BT;
        target->address = address;
        target->port = 6881;
        target->parsed = true;
        auto *peer = new TBtDouble(&peerTask);
        // The connection goes on the pool's list before it is attached, and the list holds the
        // reference. The returned raw pointer stays usable while the connection is on the list.
        pool.connections.push_back(TRef<TPeerObject>::Adopt(peer));
        EXPECT_TRUE(peer->AttachAddress(target));
        return peer;
    }
    // The far end of a connection made to a listener on 127.0.0.1.
    std::unique_ptr<QSocket> AcceptedLoopback()
    {
        // The listener is opened on first use and reused afterwards. A port of 0 means listening
        // failed, and null is returned.
        if (listenPort == 0)
            listenPort = ListenOnLoopback(listener);
        if (listenPort == 0)
            return nullptr;
        // Each dialling socket is kept in the fixture so its end stays open while the accepted end
        // is used. A test may move the last one out.
        dialers.push_back(std::make_unique<QSocket>());
        dialers.back()->Connect(Loopback(), listenPort);
        return AcceptWithin(listener);
    }
    QSocket listener;
    int32_t listenPort = 0;
    std::vector<std::unique_ptr<QSocket>> dialers;

    TBareTask task;
    TPiecesDouble pieces;
    TMeterDouble meter;
    TOwnerDouble owner;
    // Declared after the doubles it binds to, so they exist before it does.
    TPeerPool pool{task, pieces, meter, owner};
    TMemoryPeerTask peerTask{65536, 16384};
};

class PeerPoolTest : public ::testing::Test {
protected:
    void SetUp() override { task.taskClock = 5000; }
    THarnessTask task;
};

TEST_F(PeerPoolPartTest, SameSourceTwiceIsOneCandidate)
{
    task.sources = {{"http://127.0.0.1:8001/f.bin", 0}, {"HTTP://127.0.0.1:8001/F.BIN", 0},
                    {"http://127.0.0.1:8002/f.bin", 0}};
    pool.ProcessSources();
    EXPECT_EQ(pool.candidates.size(), 2u);
    for (const TSourceEntry &entry : task.sources)
        EXPECT_EQ(entry.mark, SOURCE_MARK_IN_USE);
    pool.ProcessSources();
    EXPECT_EQ(pool.candidates.size(), 2u) << "sources in use are not processed again";
    // Releasing the marks returns them to new, so a later ProcessSources would read those sources
    // again.
    pool.ReleaseSourceMarks();
    EXPECT_EQ(task.sources[0].mark, SOURCE_MARK_NEW);
    EXPECT_EQ(pool.candidates.front()->origin, ORIGIN_SOURCE);
}

TEST_F(PeerPoolPartTest, TorrentAndDataFromOneServerAreTwoCandidates)
{
    // Marked as the main torrent, the .torrent URL becomes a candidate of its own even though it
    // is on the data URLs' server. It fetches the whole content, with an allowance of 1.
    task.sources = {{"http://127.0.0.1:8001/f.torrent", SOURCE_MARK_MAIN_UNUSED}, {"http://127.0.0.1:8001/f.bin", 0},
                    {"http://127.0.0.1:8001/g.bin", 0}};
    pool.ProcessSources();
    ASSERT_EQ(pool.candidates.size(), 2u) << "two data URLs of one server are one candidate, the torrent another";
    EXPECT_EQ(task.sources[0].mark, SOURCE_MARK_MAIN_IN_USE);
    int main = 0;
    for (TPeerId *c : pool.candidates) {
        if (c->mainTorrent) {
            ++main;
            EXPECT_TRUE(c->Parts().wholeContent);
            EXPECT_EQ(c->allowance, 1);
        }
    }
    EXPECT_EQ(main, 1);
}

TEST_F(PeerPoolPartTest, UnresolvedSourceSetsTheHostState)
{
    // A host under .invalid never resolves. No candidate is made, the task state becomes
    // host-not-found, and that state is published exactly once.
    task.sources = {{"http://nowhere.invalid/f.bin", 0}};
    pool.ProcessSources();
    EXPECT_TRUE(pool.candidates.empty());
    EXPECT_EQ(task.live.state, TASK_STATE_HOST_NOT_FOUND);
    EXPECT_EQ(owner.published, 1) << "the state reaches the readers at once";
}

TEST_F(PeerPoolTest, PeerLimitsLastUntilThePeersAreReset)
{
    // The server limit starts at 49. Reset(false, false) puts it back to 49 but leaves the peer
    // limit at the 20 the application set.
    EXPECT_EQ(task.pool.maxServers.load(), 49);
    EXPECT_GT(task.pool.maxPeers.load(), 0) << "peers are usable before the application sets limits";
    task.SetPeerLimits(10, 20);
    EXPECT_EQ(task.pool.maxServers.load(), 10);
    EXPECT_EQ(task.pool.maxPeers.load(), 20);
    task.Reset(false, false);
    EXPECT_EQ(task.pool.maxServers.load(), 49);
    EXPECT_EQ(task.pool.maxPeers.load(), 20);
}

TEST_F(PeerPoolPartTest, BadServersAreDroppedWithTheirConnections)
{
    // 40 failures in 60 outcomes condemn this server. The second server failed every one of its 31
    // outcomes yet stays, since fewer than 32 failures never condemn.
    TPeerId *bad = AddServer(8001);
    ASSERT_NE(bad, nullptr);
    bad->outcomes = 60;
    bad->failedOutcomes = 40;
    TPeerId *poor = AddServer(8002);
    poor->outcomes = 31;
    poor->failedOutcomes = 31;
    // The HTTP connection on the bad server goes with it, and its ranges are reopened once.
    TScriptedPeer *peer = AddPeer(PEER_KIND_HTTP);
    peer->AttachAddress(bad);
    pool.DropBadServers();
    ASSERT_EQ(pool.candidates.size(), 1u);
    EXPECT_EQ(pool.candidates.front()->port, 8002) << "31 of 31 is below the 32 failures that condemn";
    EXPECT_TRUE(pool.connections.empty());
    EXPECT_EQ(pieces.reopened, 1) << "the dropped connection's ranges are open again";
}

// The first URL's size won and the honest server was dropped for
// disagreeing; then the winner's own data proved its size false.
TEST_F(PeerPoolPartTest, ASizeProvedFalseBringsBackTheSourcesItOutvotedAndStartsTheDataAgain)
{
    // The liar's URL is the first one and wins the vote with 2000, so the task takes that size.
    // The honest server, reporting 1000, is removed and recorded as a failed source, making the
    // lost count 1.
    TPeerId *liar = AddServer(8001);
    TPeerId *honest = AddServer(8002);
    ASSERT_NE(honest, nullptr);
    pool.sizeVote.SetFirstUrl(liar->url);
    pool.sizeVote.Report(*liar, 2000);
    pool.sizeVote.Report(*honest, 1000);
    pieces.fileSize = 2000;
    pool.RemoveAddress(honest);
    pool.SourceFailed(honest, SOURCE_FAILURE_BAD_ANSWER, "its size is not the task's", true);
    ASSERT_EQ(pool.sourcesLost, 1);

    // Proving the liar's size false restores the honest server. Its failure gets a retry time
    // again, it is a candidate again, the data built on 2000 bytes is discarded once, and the lost
    // count stays at 1, now for the liar. The liar itself is removed only by the next call.
    pool.SizeProvedFalse(liar);
    ASSERT_EQ(task.live.sourceFailure.sources.size(), 1u);
    EXPECT_GE(task.live.sourceFailure.sources.front().retrySeconds, 0) << "the taken-back source is no longer given up";
    pool.RemoveAddress(liar);
    ASSERT_EQ(pool.candidates.size(), 1u);
    EXPECT_EQ(pool.candidates.front(), honest) << "the outvoted source is taken back";
    EXPECT_EQ(pieces.discarded, 1) << "the data built on the false size goes";
    EXPECT_EQ(pool.sourcesLost, 1) << "only the liar counts as lost";
    EXPECT_EQ(pool.sizeVote.Winner(false, false), honest);
    // With both URLs on the source list again, the liar is not made a candidate, neither from the
    // list nor from the backup.
    task.sources = {{liar->url, 0}, {honest->url, 0}};
    pool.ProcessSources();
    pool.ReAddSourceBackup(false);
    EXPECT_EQ(pool.candidates.size(), 1u) << "the liar is not taken again from the source list";

    // Once the size is the honest one, another liar's proof changes nothing.
    pieces.fileSize = 1000;
    // Now 1000 is the task's size and only the honest server reported it, so proving it false
    // discards the data a second time.
    pool.SizeProvedFalse(honest);
    EXPECT_EQ(pieces.discarded, 2) << "its size was the task's, and nobody else reported it";
    TPeerId *other = AddServer(8003);
    pool.sizeVote.Report(*other, 3000);
    // 3000 was never the task's size, so this proof leaves the data alone and the discard count
    // stays at two.
    pool.SizeProvedFalse(other);
    EXPECT_EQ(pieces.discarded, 2) << "a liar whose size the task never took";
}

TEST_F(PeerPoolPartTest, PenaltyGrowsWithTheFailures)
{
    // With no connection open, each penalty lengthens the back-off and counts a failure: 1, then
    // 2. The third penalty, asking 15, adds 3 beyond that: 2 + 3 + 15 = 20.
    TPeerId *server = AddServer(8001);
    pool.Penalize(server, nullptr, 1);
    EXPECT_EQ(server->backOff, 1);
    EXPECT_EQ(server->failures, 1);
    pool.Penalize(server, nullptr, 1);
    EXPECT_EQ(server->backOff, 2);
    pool.Penalize(server, nullptr, 15);
    EXPECT_EQ(server->backOff, 2 + 3 + 15);
    EXPECT_EQ(server->failures, 3);

    // A server with several connections open only pauses briefly.
    server->useCount = 2;
    server->backOff = 0;
    pool.Penalize(server, nullptr, 15);
    EXPECT_EQ(server->backOff, 2);
    EXPECT_EQ(server->failures, 3);

    // An accepted connection never penalizes the address it came from.
    TScriptedPeer *incoming = AddPeer(PEER_KIND_BT);
    // A connection holding an accepted socket is incoming, and penalizing through it leaves the
    // server's back-off at 2.
    incoming->AttachSocket(std::make_unique<QSocket>());
    server->useCount = 0;
    pool.Penalize(server, incoming, 15);
    EXPECT_EQ(server->backOff, 2);
}

TEST_F(PeerPoolPartTest, ARefusalForLoadIsHonouredWhateverTheSpeedAndDoublesInARow)
{
    TPeerId *server = AddServer(8001);
    ASSERT_EQ(task.live.speed, 0) << "nothing arrives: the case that used to cut every back-off short";
    // The seconds until the pool would ask the server again, one connect
    // round a second as the worker runs them.
    auto secondsUntilAsked = [&]() {
        for (int32_t waited = 0; waited < 2000; ++waited, ++meter.clock) {
            if (pool.Eligible(*server))
                return waited;
        }
        return -1;
    };
    // Refusals in a row with no Retry-After double the wait from 60: 60, 120, 240, and then the
    // wait is capped at 900.
    pool.SourceRefused(server, 0);
    EXPECT_EQ(secondsUntilAsked(), 60);
    pool.SourceRefused(server, 0);
    EXPECT_EQ(secondsUntilAsked(), 120);
    pool.SourceRefused(server, 0);
    EXPECT_EQ(secondsUntilAsked(), 240);
    // The longest wait is bounded, and so is a Retry-After.
    for (int i = 0; i < 10; ++i)
        pool.SourceRefused(server, 0);
    EXPECT_EQ(secondsUntilAsked(), 900);

    // A piece delivered in between starts again from the server's own word.
    ++server->outcomes;
    pool.SourceRefused(server, 7);
    EXPECT_EQ(secondsUntilAsked(), 7);
    pool.SourceRefused(server, 7);
    EXPECT_EQ(secondsUntilAsked(), 14);
    ++server->outcomes;
    // A Retry-After of 100000 is held to the same 900-second bound.
    pool.SourceRefused(server, 100000);
    EXPECT_EQ(secondsUntilAsked(), 900);

    // The front-end hears when the source is tried again.
    ++server->outcomes;
    pool.SourceRefused(server, 30);
    // The failure report takes its retry time, 30 seconds, from the refusal just before it.
    pool.SourceFailed(server, SOURCE_FAILURE_ANSWER, "HTTP 503 Busy", false);
    ASSERT_EQ(task.live.sourceFailure.sources.size(), 1u);
    EXPECT_EQ(task.live.sourceFailure.sources[0].retrySeconds, 30);
}

TEST_F(PeerPoolPartTest, TheServersGoWhilePeersOfferEveryMissingPieceAndComeBackForARarePiece)
{
    // All sixteen pieces are missing. The peer's bitfield 0xFF 0xFF holds all sixteen, at a
    // download rate of 1 << 20.
    pieces.needed.assign(16, true);
    TScriptedPeer *stream = AddPeer(PEER_KIND_HTTP);
    ASSERT_TRUE(stream->AttachAddress(AddServer(8001)));
    TBtDouble *peer = AddBtDouble(0x0A000002);
    peer->stage = PEER_STAGE_USABLE;
    peer->have = {0xFF, 0xFF};
    peer->period.downRate = 1 << 20;
    auto serverConnections = [&]() {
        return std::count_if(pool.connections.begin(), pool.connections.end(),
                             [](TPeerObject *c) { return IsServerKind(c->Kind()); });
    };
    // Moves the meter clock one second and runs the pool's server round, where origin relief is
    // judged.
    auto secondLater = [&]() {
        ++meter.clock;
        pool.ConnectServers();
    };

    // Past the first moment, when the servers wait for peers.
    for (int64_t second = 0; second <= TOriginRelief::kPeerWaitSeconds; ++second)
        secondLater();
    EXPECT_EQ(serverConnections(), 1) << "a peer that chokes us offers nothing";
    EXPECT_FALSE(pool.originRelief.Relieved());

    // The peer now unchokes us. 0xFE drops the last piece from its bitfield, but that piece is no
    // longer needed, so every missing piece is on offer.
    peer->chokesUs = false;
    peer->have = {0xFF, 0xFE};
    pieces.needed[15] = false;
    secondLater();
    EXPECT_EQ(serverConnections(), 0) << "every missing piece is offered: the origin's slot is given up";
    TPeerId *other = AddServer(8002);
    EXPECT_FALSE(pool.Eligible(*other)) << "and not taken again";

    // Piece 15 is needed again and no peer has it, so relief ends at the next round.
    pieces.needed[15] = true;
    secondLater();
    EXPECT_FALSE(pool.originRelief.Relieved()) << "a piece no peer has brings the servers back";

    // Peers that stop delivering bring them back too, for a while.
    peer->have = {0xFF, 0xFF};
    secondLater();
    ASSERT_TRUE(pool.originRelief.Relieved());
    // With every piece offered, relief returns. Then the peer's rate falls to 0: relief lasts
    // kReliefGraceSeconds more rounds and ends. The servers are then kept for kReliefHoldSeconds
    // rounds before relief may return. Each loop stops at 60 rounds.
    peer->period.downRate = 0;
    int32_t relievedFor = 0;
    for (; relievedFor < 60 && pool.originRelief.Relieved(); ++relievedFor)
        secondLater();
    EXPECT_EQ(relievedFor, tuning::kReliefGraceSeconds);
    int32_t heldFor = 0;
    for (; heldFor < 60 && !pool.originRelief.Relieved(); ++heldFor)
        secondLater();
    EXPECT_EQ(heldFor, tuning::kReliefHoldSeconds);

    // Without the torrent's pieces nothing is known to be offered.
    pieces.needed.clear();
    secondLater();
    EXPECT_FALSE(pool.originRelief.Relieved());
}

TEST_F(PeerPoolPartTest, ANewEngineAsksTheOriginOnceThePeersItWasToldOfAreInOrAMomentPassed)
{
    pieces.needed.assign(16, true);
    TPeerId *server = AddServer(8001);
    TBtDouble *peer = AddBtDouble(0x0A000002);
    auto waits = [&]() {
        pool.ConnectServers();
        return pool.originRelief.WaitingForPeers();
    };
    EXPECT_FALSE(waits()) << "no tracker: the servers are wanted beside the peers";
    EXPECT_FALSE(pool.originRelief.Relieved());
    // A tracker alone does not hold the servers back when the only named peer was added by hand
    // with a source origin.
    pool.AddTrackers({"http://10.0.0.9:6969/announce"});
    auto named = TRef<TPeerId>::Adopt(new TPeerId);
    named->kind = PEER_KIND_BT;
    named->address = 0x0A000003;
    named->port = 6881;
    named->parsed = true;
    named->origin = ORIGIN_SOURCE;
    ASSERT_TRUE(pool.AddCandidate(named, false, false));
    ++meter.clock;
    EXPECT_FALSE(waits()) << "peers given by hand: the servers are wanted beside them";

    // The same peer named by a tracker.
    named->origin = ORIGIN_BT_MINIMUM;
    pool.originRelief = TOriginRelief();
    ++meter.clock;
    EXPECT_TRUE(waits()) << "a tracker yet to answer, a peer it named yet to be dialled";
    server->backOff = 0;
    // While the pool waits for peers, even a server with no back-off is not eligible.
    EXPECT_FALSE(pool.Eligible(*server));
    // Every candidate counts as dialled, yet a connection still handshaking may hold the whole
    // file, so the wait goes on.
    for (TPeerId *c : pool.candidates)
        c->attempts = 1;
    EXPECT_TRUE(waits()) << "a peer still shaking hands may hold the whole file";
    peer->stage = PEER_STAGE_USABLE;
    // A usable peer that chokes us and holds only piece 0 of sixteen is not enough to wait for.
    peer->have = {0x80, 0x00};
    EXPECT_FALSE(waits()) << "a choking peer with little of what we lack is not worth a wait";
    pool.originRelief = TOriginRelief();
    ++meter.clock;
    // A choking peer holding all sixteen pieces is waited for. Once it unchokes, it offers every
    // missing piece and the pool is relieved without asking the origin.
    peer->have = {0xFF, 0xFF};
    EXPECT_TRUE(waits()) << "one with all of it is: its pieces are in, its unchoke is not yet";
    peer->chokesUs = false;
    EXPECT_FALSE(waits());
    EXPECT_TRUE(pool.originRelief.Relieved()) << "it offers everything: the origin is never asked";

    // Peers with nothing to give hold nothing up: the swarm's first engine.
    TPeerPool first{task, pieces, meter, owner};
    first.AddTrackers({"http://10.0.0.9:6969/announce"});
    first.candidates[0]->attempts = 1;
    ASSERT_NE(AddServerTo(first, 8001), nullptr);
    TBtDouble *empty = new TBtDouble(&peerTask);
    empty->stage = PEER_STAGE_USABLE;
    first.connections.push_back(TRef<TPeerObject>::Adopt(empty));
    first.ConnectServers();
    EXPECT_FALSE(first.originRelief.WaitingForPeers());
    EXPECT_FALSE(first.originRelief.Relieved());
    // Pools built in the test body are reset by hand, as the fixture destructor resets only its
    // own.
    first.Reset();

    // Peers that never come in hold the servers back only briefly.
    TPeerPool late{task, pieces, meter, owner};
    late.AddTrackers({"http://10.0.0.9:6969/announce"});
    late.connections.push_back(TRef<TPeerObject>::Adopt(new TBtDouble(&peerTask)));
    late.ConnectServers();
    EXPECT_FALSE(late.originRelief.WaitingForPeers()) << "no server to hold back";
    ASSERT_NE(AddServerTo(late, 8001), nullptr);
    late.originRelief = TOriginRelief();
    ++meter.clock;
    int32_t waited = 0;
    for (; waited < 60; ++waited, ++meter.clock) {
        late.ConnectServers();
        if (!late.originRelief.WaitingForPeers())
            break;
    }
    EXPECT_EQ(waited, TOriginRelief::kPeerWaitSeconds);
    late.Reset();
}

TEST_F(PeerPoolPartTest, ACompleteDownloadClosesItsServerConnections)
{
    TScriptedPeer *stream = AddPeer(PEER_KIND_HTTP);
    ASSERT_TRUE(stream->AttachAddress(AddServer(8001)));
    // While pieces are missing the server connection is kept. Once the download is complete, the
    // next service pass closes it.
    pool.ServiceConnections(true);
    ASSERT_EQ(pool.connections.size(), 1u);
    pieces.complete = true;
    pool.ServiceConnections(true);
    EXPECT_TRUE(pool.connections.empty()) << "a seeding engine keeps an origin slot and its unread bytes no longer";
}

TEST(RetryAfter, OnlyAPlainNumberOfSecondsCountsAndItIsBounded)
{
    // Surrounding spaces are trimmed, and a value too large for any integer is held to 900. A
    // date, a negative number, a unit suffix, an inner space and the empty string all give 0.
    EXPECT_EQ(RetryAfterSeconds(" 120 "), 120);
    EXPECT_EQ(RetryAfterSeconds("99999999999999999999999"), 900);
    for (const char *other : {"", "Wed, 21 Oct 2026 07:28:00 GMT", "-5", "12s", "1 2"})
        EXPECT_EQ(RetryAfterSeconds(other), 0) << other;
}

TEST_F(PeerPoolPartTest, CandidateListIsBoundedAndKeepsTheBest)
{
    // One server and 2100 distinct tracker-origin peers overflow the list, which stays at
    // kMaxCandidates.
    TPeerId *server = AddServer(8001);
    for (uint32_t i = 0; i < 2100; ++i)
        pool.AddBtAddress(HostToNetwork32(0x0A000000u + i + 1), 6881, PEER_KIND_BT, false, ORIGIN_BT_MINIMUM);
    EXPECT_EQ(pool.candidates.size(), tuning::kMaxCandidates);
    // After sorting, the source server comes first, ahead of every peer.
    pool.SortCandidates();
    EXPECT_EQ(pool.candidates.front(), server) << "the source outranks the peers";
    // Naming a listed address again returns the existing candidate with the new origin and does
    // not grow the list.
    TPeerId *again = pool.AddBtAddress(HostToNetwork32(0x0A000001u), 6881, PEER_KIND_BT, false, 40);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->origin, 40) << "a known address takes the new origin";
    EXPECT_EQ(pool.candidates.size(), tuning::kMaxCandidates);
}

TEST_F(PeerPoolPartTest, CandidateIndexFollowsAdditionsRemovalsAndEvictions)
{
    auto trackerPeer = [](uint32_t host) {
        TTrackerPeerAddress peer;
        peer.address = HostToNetwork32(host);
        peer.port = 6881;
        return peer;
    };
    AddServer(8001);
    // Three tracker answers naming overlapping lists: 1,999 peers.
    for (uint32_t answer = 0; answer < 3; ++answer)
        for (uint32_t i = 0; i < 999; ++i)
            pool.AddTrackerPeer(trackerPeer(0x0A000001u + answer * 500 + i));
    EXPECT_EQ(pool.candidates.size(), 2000u) << "the overlaps are one candidate each";
    EXPECT_TRUE(pool.candidateIndex.Matches(pool.candidates));
    EXPECT_EQ(pool.candidateIndex.Size(), 1999u);

    // Beyond the cap the worst are evicted, from the index too.
    for (uint32_t i = 0; i < 100; ++i)
        pool.AddBtAddress(HostToNetwork32(0x0B000001u + i), 6881, PEER_KIND_BT, false, 40);
    EXPECT_EQ(pool.candidates.size(), tuning::kMaxCandidates);
    EXPECT_TRUE(pool.candidateIndex.Matches(pool.candidates));

    TPeerId *known = pool.candidateIndex.Find(HostToNetwork32(0x0B000001u), 6881);
    ASSERT_NE(known, nullptr);
    // A known peer is accepted without adding a candidate.
    EXPECT_TRUE(pool.AddTrackerPeer(trackerPeer(0x0B000001u))) << "a known peer is taken as known";
    EXPECT_EQ(pool.candidates.size(), tuning::kMaxCandidates);
    pool.RemoveAddress(known);
    EXPECT_EQ(pool.candidateIndex.Find(HostToNetwork32(0x0B000001u), 6881), nullptr);
    EXPECT_TRUE(pool.candidateIndex.Matches(pool.candidates));

    // A removed peer named again comes back.
    EXPECT_TRUE(pool.AddTrackerPeer(trackerPeer(0x0B000001u)));
    EXPECT_NE(pool.candidateIndex.Find(HostToNetwork32(0x0B000001u), 6881), nullptr);
    // RemoveDuplicates and RetryUnresolved also keep the index matching the list, and Reset
    // empties it.
    pool.RemoveDuplicates();
    pool.RetryUnresolved();
    EXPECT_TRUE(pool.candidateIndex.Matches(pool.candidates));
    pool.Reset();
    EXPECT_EQ(pool.candidateIndex.Size(), 0u);
}

TEST_F(PeerPoolPartTest, AnAddressThatReachedOurselvesOrPlantedDataIsNeverTakenAgain)
{
    // Both passes run the same way. In the first the connection is marked as reaching ourselves,
    // in the second as planting data.
    for (bool ourselves : {true, false}) {
        const uint32_t ip = HostToNetwork32(0x0A000005u);
        TTrackerPeerAddress named;
        named.address = ip;
        named.port = 6881;
        ASSERT_TRUE(pool.AddTrackerPeer(named));
        TPeerId *address = pool.candidateIndex.Find(ip, 6881);
        ASSERT_NE(address, nullptr);
        auto *self = new TBtDouble(&peerTask);
        self->ourselves = ourselves;
        self->planted = !ourselves;
        pool.connections.push_back(TRef<TPeerObject>::Adopt(self));
        ASSERT_TRUE(self->AttachAddress(address));

        // Removing that connection also removes its address and bans it, so that host and port are
        // refused both from a tracker and by a direct add.
        pool.RemoveConnection(self, 1);
        EXPECT_TRUE(pool.candidates.empty());
        EXPECT_FALSE(pool.AddTrackerPeer(named)) << "a tracker naming it again is refused";
        EXPECT_EQ(pool.AddBtAddress(ip, 6881, PEER_KIND_BT, false, ORIGIN_LAN), nullptr);
        EXPECT_TRUE(pool.candidates.empty());
        // The ban covers one port only.
        named.port = 6882;
        EXPECT_TRUE(pool.AddTrackerPeer(named)) << "another port of the host is another party";
        // The bans are cleared by hand as well as the pool being reset, so the second pass starts
        // with no ban.
        pool.Reset();
        pool.bans.Clear();
    }
}

TEST_F(PeerPoolPartTest, APeerCondemnedForBadDataIsBannedAndEndsTheTaskWhenNoSourceIsLeft)
{
    const uint32_t ip = HostToNetwork32(0x0A000009u);
    TTrackerPeerAddress named;
    named.address = ip;
    named.port = 6881;
    ASSERT_TRUE(pool.AddTrackerPeer(named));
    TTrackerPeerAddress other = named;
    other.address = HostToNetwork32(0x0A00000Au);
    ASSERT_TRUE(pool.AddTrackerPeer(other));
    auto *liar = new TBtDouble(&peerTask);
    liar->peerId.fill(0x4C);
    pool.connections.push_back(TRef<TPeerObject>::Adopt(liar));
    ASSERT_TRUE(liar->AttachAddress(pool.candidateIndex.Find(ip, 6881)));

    // A failure shared with other peers only makes it a suspect. A failure it alone took part in
    // condemns it.
    liar->CountBadPiece(3, TPieceBlame::Shared);
    pool.DropBadPeers();
    EXPECT_EQ(pool.connections.size(), 1u) << "one shared failure only suspects it";
    liar->CountBadPiece(5, TPieceBlame::Sole);
    pool.DropBadPeers();
    // The peer is dropped with its address, which is banned. Its peer id is banned too, so a
    // connection with the same id from any port counts as a duplicate, while one with another id
    // does not.
    EXPECT_TRUE(pool.connections.empty());
    EXPECT_EQ(pool.candidateIndex.Find(ip, 6881), nullptr);
    EXPECT_FALSE(pool.AddTrackerPeer(named)) << "banned by address";
    auto back = TRef<TBtDouble>::Adopt(new TBtDouble(&peerTask));
    back->peerId.fill(0x4C);
    EXPECT_TRUE(pool.DuplicatePeer(*back, back->peerId.data())) << "banned by peer id from any port";
    back->peerId.fill(0x4D);
    EXPECT_FALSE(pool.DuplicatePeer(*back, back->peerId.data()));

    // While another candidate remains, the task does not end on bad data.
    EXPECT_FALSE(pool.OnlyBadDataLeft()) << "another peer may still deliver";
    pool.RemoveAddress(pool.candidateIndex.Find(other.address, 6881));
    // With the other candidate removed, only the banned peer's data is left. badData names its
    // host and port, the last bad piece 5 and two failures, and records that the other peer went
    // for another reason.
    ASSERT_TRUE(pool.OnlyBadDataLeft());
    EXPECT_EQ(pool.badData.host, "10.0.0.9:6881");
    EXPECT_EQ(pool.badData.piece, 5);
    EXPECT_EQ(pool.badData.failures, 2);
    EXPECT_TRUE(pool.badData.othersLost) << "the other peer was lost for another reason";
}

// A suspected peer that left before the piece was settled is still found
// out: the verdict reaches its address, which is banned.
TEST_F(PeerPoolPartTest, APeerProvenBadAfterItLeftIsBannedAndNamedAlone)
{
    TTrackerPeerAddress named;
    named.address = HostToNetwork32(0x0A00000Bu);
    named.port = 7000;
    ASSERT_TRUE(pool.AddTrackerPeer(named));
    auto *liar = new TBtDouble(&peerTask);
    pool.connections.push_back(TRef<TPeerObject>::Adopt(liar));
    ASSERT_TRUE(liar->AttachAddress(pool.candidateIndex.Find(named.address, 7000)));
    // This extra reference keeps the double alive after the pool removes its connection, so the
    // later verdict can still reach it.
    auto held = TRef<TBtDouble>::Share(liar); // as the piece store holds a writer
    liar->CountBadPiece(2, TPieceBlame::Shared);
    pool.RemoveConnection(liar, 0);
    // It left while only suspected, so its address is still a candidate.
    ASSERT_NE(pool.candidateIndex.Find(named.address, 7000), nullptr) << "only suspected when it left";

    // A proof arriving after the peer left still reaches the address. DropBadPeers removes and
    // bans it, and since no other peer was lost, badData names it alone.
    liar->CountBadPiece(2, TPieceBlame::Proven);
    pool.DropBadPeers();
    EXPECT_TRUE(pool.candidates.empty());
    EXPECT_FALSE(pool.AddTrackerPeer(named));
    ASSERT_TRUE(pool.OnlyBadDataLeft());
    EXPECT_EQ(pool.badData.host, "10.0.0.11:7000");
    EXPECT_FALSE(pool.badData.othersLost);
}

TEST_F(PeerPoolPartTest, OurOwnDialArrivingAtOurListenerForgetsTheAddressDialled)
{
    std::array<uint8_t, 20> ownId{};
    ownId.fill('q');
    owner.ownId = ownId.data();
    const uint32_t ip = HostToNetwork32(0x0A000007u);
    TTrackerPeerAddress named;
    named.address = ip;
    named.port = 6881;
    ASSERT_TRUE(pool.AddTrackerPeer(named));
    // An outgoing dial to the address. Its socket will be the one that sends the handshake below.
    TBtDouble *dial = AddBtDouble(ip);
    std::unique_ptr<QSocket> accepted = AcceptedLoopback();
    ASSERT_NE(accepted, nullptr);
    // The dialling side's socket, and our own handshake arriving at the listener.
    std::vector<uint8_t> handshake(68, 0);
    std::memcpy(handshake.data() + 48, ownId.data(), 20);
    dialers.back()->Send(handshake.data(), 68);
    dialers.back()->Flush();
    // The dialling socket moves into the dial, so the accepted end and the pool's own outgoing
    // connection are one connection.
    dial->UseSocket(std::move(dialers.back()));
    // Reads until all 68 bytes have arrived, giving up after 2000 polls a millisecond apart.
    for (int i = 0; i < 2000 && accepted->ReceiveLength() < 68; ++i) {
        accepted->Receive(68);
        platform::SleepMs(1);
    }
    ASSERT_EQ(accepted->ReceiveLength(), 68);

    // Seeing its own id, the pool refuses the incoming socket, closes the dial, forgets the
    // address and bans it.
    EXPECT_FALSE(pool.OfferIncomingPeer(accepted));
    EXPECT_TRUE(pool.connections.empty()) << "the dial is closed";
    EXPECT_TRUE(pool.candidates.empty());
    EXPECT_FALSE(pool.AddTrackerPeer(named));
}

TEST_F(PeerPoolPartTest, AFullPoolMakesRoomForANewcomerAndOneAddressHoldsAtMostEight)
{
    const int64_t now = EngineTime();
    // Full from four connections on.
    task.settings.connectionBudget = 0;
    // Eight connected peers, at 127.0.0.2..9, moving blocks.
    std::vector<TBtDouble *> peers;
    // Peer i is at 127.0.0.(2+i) with a rate of 10000 + 1000 i, so peer 0 is the slowest. Each
    // peer has a distinct first id byte.
    for (uint32_t i = 0; i < 8; ++i) {
        TBtDouble *peer = AddBtDouble(HostToNetwork32(0x7F000002u + i));
        peer->lastPayload = now;
        peer->period.downRate = 10000 + static_cast<int32_t>(i) * 1000;
        peer->peerId[0] = static_cast<uint8_t>(i + 1);
        peers.push_back(peer);
    }
    auto isOpen = [&](TBtDouble *peer) {
        return std::find(pool.connections.begin(), pool.connections.end(), peer) != pool.connections.end();
    };
    auto offer = [&] {
        std::unique_ptr<QSocket> socket = AcceptedLoopback();
        ASSERT_NE(socket, nullptr);
        pool.OfferIncomingPeer(socket);
    };
    // Each newcomer here is refused by the double owner (no peer kind), but
    // room is made first: the rule is seen in who leaves.
    peers[5]->lastPayload = now - tuning::kEvictIdleSeconds - 5;
    peers[6]->lastPayload = now - tuning::kEvictIdleSeconds - 1;
    peers[2]->interested = false;
    offer();
    EXPECT_FALSE(isOpen(peers[5])) << "the longest idle goes first";
    EXPECT_TRUE(isOpen(peers[6]));
    offer();
    EXPECT_FALSE(isOpen(peers[6]));
    offer();
    EXPECT_FALSE(isOpen(peers[2])) << "then one not interested";
    offer();
    EXPECT_FALSE(isOpen(peers[0])) << "then the slowest";
    EXPECT_TRUE(isOpen(peers[1]));
    EXPECT_EQ(pool.connections.size(), 4u);

    // Eight from the newcomer's address already: it is refused, nobody leaves.
    for (int i = 0; i < 8; ++i)
        AddBtDouble(Loopback());
    std::unique_ptr<QSocket> ninth = AcceptedLoopback();
    ASSERT_NE(ninth, nullptr);
    // A ninth from that address is refused before any room is made, so all 12 stay.
    EXPECT_FALSE(pool.OfferIncomingPeer(ninth));
    EXPECT_EQ(pool.connections.size(), 12u);
}

TEST_F(PeerPoolPartTest, ChokeRoundsHandSlotsToTheBestGiversAndOneOptimistic)
{
    std::vector<TBtDouble *> peers;
    for (uint32_t i = 0; i < 8; ++i) {
        TBtDouble *peer = AddBtDouble(HostToNetwork32(0x7F000002u + i));
        peer->stage = PEER_STAGE_USABLE;
        // Totals by index are 1000, 200000, 3000, 400000, 5000, 600000, 7000 and 800000. The odd
        // peers give far more, and peer 7 gives the most.
        peer->totalBytes = (i % 2 == 0 ? 1000 : 100000) * (i + 1);
        peers.push_back(peer);
    }
    peers[7]->interested = false;
    pool.ChokeRound();
    auto unchoked = [&] {
        std::vector<int> which;
        for (size_t i = 0; i < peers.size(); ++i)
            if (!peers[i]->choked)
                which.push_back(static_cast<int>(i));
        return which;
    };
    // 7 gave most but is not interested; then 5, 3, 1 and 6 in turn take
    // the regular slots, and one more slot is the optimistic one.
    std::vector<int> first = unchoked();
    ASSERT_EQ(first.size(), static_cast<size_t>(TChoker::Slots()));
    std::vector<int> byGift{5, 3, 1, 6};
    for (int k = 0; k < tuning::kRegularUnchokes; ++k) {
        int best = byGift[static_cast<size_t>(k)];
        EXPECT_NE(std::find(first.begin(), first.end(), best), first.end()) << best;
    }
    EXPECT_EQ(std::find(first.begin(), first.end(), 7), first.end());
    // Peer 0 now gives the most; the slots move at the next round only.
    peers[0]->totalBytes += 10'000'000;
    pool.ChokeRound();
    EXPECT_EQ(unchoked(), first);
    AdvanceEngineClock(tuning::kChokeRoundSeconds);
    pool.ChokeRound();
    std::vector<int> second = unchoked();
    EXPECT_NE(std::find(second.begin(), second.end(), 0), second.end());
    EXPECT_EQ(second.size(), static_cast<size_t>(TChoker::Slots()));
}

TEST_F(PeerPoolPartTest, PeersAtLoopbackAndOurOwnIdAreRefused)
{
    auto own = TRef<TPeerId>::Adopt(new TPeerId);
    ASSERT_TRUE(own->Parse("btnode://127.0.0.1:6881"));
    EXPECT_FALSE(pool.AddCandidate(own, true, false));
    EXPECT_TRUE(pool.candidates.empty());
}

TEST_F(PeerPoolTest, MirrorsBeyondTheHostListKeepTheirOwnHost)
{
    // Two mirrors and one host name. The first mirror takes cdn.example; the second, past the end
    // of the host list, keeps its own 127.0.0.1.
    task.AddMirrors("http://127.0.0.1:8001/a\nhttp://127.0.0.1:8002/b", "cdn.example");
    task.pool.AddMirrorsLocked("", "");
    // Draws are random; enough of them find both mirrors.
    for (int i = 0; i < 20 && task.pool.candidates.size() < 2; ++i)
        task.pool.AddMirrors(2, false);
    ASSERT_EQ(task.pool.candidates.size(), 2u);
    for (TPeerId *c : task.pool.candidates) {
        if (c->port == 8001) {
            EXPECT_EQ(c->Parts().host, "cdn.example");
        } else {
            EXPECT_EQ(c->Parts().host, "127.0.0.1") << "a missing host name reads as null";
        }
    }
    // With the mirrors cleared, a draw of 3 adds nothing to the two candidates.
    task.ClearMirrors();
    // No mirrors: nothing to draw from, and no division by zero.
    task.pool.AddMirrors(3, false);
    EXPECT_EQ(task.pool.candidates.size(), 2u);
}

TEST_F(PeerPoolTest, SwitchOffDropsTwoPeersATick)
{
    // With listening switched off, each StatTick drops two BitTorrent connections: four become
    // two, then none, while the HTTP connection stays.
    SetListenEnabled(false);
    for (int i = 0; i < 4; ++i)
        task.AddPeer(PEER_KIND_BT);
    task.AddPeer(PEER_KIND_HTTP);
    task.StatTick(false);
    EXPECT_EQ(task.pool.PeerConnectionCount(), 2);
    task.StatTick(false);
    EXPECT_EQ(task.pool.PeerConnectionCount(), 0);
    EXPECT_EQ(task.pool.connections.size(), 1u) << "server connections stay";
}

TEST_F(PeerPoolTest, DroppedConnectionReturnsItsBlocksAndReleasesItsRange)
{
    // A data file of 10 * 65536 bytes gives the peer a range to plan blocks in.
    ASSERT_TRUE(task.MakeDataFile(10 * 65536));
    TPeerId *server = task.AddServer(8001);
    TScriptedPeer *peer = task.AddPeer(PEER_KIND_HTTP);
    peer->AttachAddress(server);
    server->useCount = 1;
    ASSERT_TRUE(peer->PlanRequests());
    ASSERT_NE(peer->Range(), nullptr);
    TPieceRange *range = peer->Range();
    // The extra reference keeps the removed peer readable for the checks after RemoveConnection.
    auto held = TRef<TPeerObject>::Share(peer);
    // Removing with a failure returns the range's four planned blocks to the pending list and
    // frees the range. It also drops the server's use count to 0 and counts one failure.
    task.pool.RemoveConnection(peer, 1);
    EXPECT_EQ(task.Scheduling().Pending().size(), 4u);
    EXPECT_EQ(range->owner, nullptr);
    EXPECT_EQ(server->useCount, 0);
    EXPECT_EQ(server->failures, 1);
    // A server stream that plans those blocks takes them off the pending list.
    TScriptedPeer *next = task.AddPeer(PEER_KIND_HTTP);
    // With no last finished piece, the next stream plans from the pending blocks and takes all
    // four.
    next->lastFinishedPiece = -1;
    ASSERT_TRUE(next->PlanRequests());
    EXPECT_EQ(next->requests.size(), 4u);
    EXPECT_TRUE(task.Scheduling().Pending().empty());
}

TEST_F(PeerPoolTest, RedirectTargetOnTheSameServerReplacesTheRedirectedAddress)
{
    // An address on the same server as a candidate that still answers is accepted, but the old
    // candidate stays.
    TPeerId *moved = task.AddServer(8001);
    auto target = TRef<TPeerId>::Adopt(new TPeerId);
    ASSERT_TRUE(target->Parse("http://127.0.0.1:8001/elsewhere.bin"));
    EXPECT_TRUE(task.pool.AddAddress(target));
    ASSERT_EQ(task.pool.candidates.size(), 1u) << "one server is one candidate";
    EXPECT_EQ(task.pool.candidates.front(), moved) << "an address that still answers keeps its place";

    // Once the candidate is marked redirected, the target replaces it.
    moved->Parts().redirected = true;
    EXPECT_TRUE(task.pool.AddAddress(target));
    ASSERT_EQ(task.pool.candidates.size(), 1u);
    EXPECT_EQ(task.pool.candidates.front(), target.Get()) << "the redirected address gives way to its target";
}

TEST_F(PeerPoolTest, FtpAndHttpSourcesConnectInOneRound)
{
    // An FTP and an HTTP source on different ports. One ConnectServers round opens both kinds and
    // backs neither off.
    task.sources = {{"ftp://127.0.0.1:2121/f.bin", 0}, {"http://127.0.0.1:9/f.bin", 0}};
    task.pool.ProcessSources();
    ASSERT_EQ(task.pool.candidates.size(), 2u);
    task.pool.ConnectServers();
    ASSERT_EQ(task.pool.connections.size(), 2u);
    int32_t kinds = 0;
    for (TPeerObject *peer : task.pool.connections)
        kinds |= peer->Kind();
    EXPECT_EQ(kinds, PEER_KIND_FTP | PEER_KIND_HTTP);
    for (TPeerId *c : task.pool.candidates)
        EXPECT_EQ(c->backOff, 0) << c->url;
}

// A torrent of one 40000-byte file whose trackers are the given URLs.
std::string TorrentWithTrackers(const std::vector<std::string> &urls)
{
    std::string list = "l";
    for (const std::string &url : urls)
        list += "l" + std::to_string(url.size()) + ":" + url + "e";
    list += "e";
    std::string hashes(40, 'h');
    return "d8:announce" + std::to_string(urls[0].size()) + ":" + urls[0] + "13:announce-list" + list +
           "4:infod6:lengthi40000e4:name4:data12:piece lengthi32768e6:pieces40:" + hashes + "ee";
}

TEST_F(PeerPoolTest, TorrentTrackersBecomeCandidatesOnceWithoutHttps)
{
    task.isP2sp = true;
    // Six tracker URLs. https and wss are dropped. The upper-case http duplicate and the /other
    // path on the same host and port fold into one. udp on the same port stays separate. That
    // leaves two tracker candidates.
    ASSERT_TRUE(task.pieceLayer.LoadTorrent(TorrentWithTrackers(
        {"http://127.0.0.1:6969/announce", "https://127.0.0.1:6970/a", "HTTP://127.0.0.1:6969/announce",
         "udp://127.0.0.1:6969/announce", "wss://127.0.0.1:6971/a", "http://127.0.0.1:6969/other"})));
    task.BuildHandshake();
    std::vector<std::string> urls;
    for (TPeerId *c : task.pool.candidates) {
        EXPECT_EQ(c->kind, PEER_KIND_TRACKER);
        EXPECT_EQ(c->origin, ORIGIN_SOURCE);
        urls.push_back(c->url);
    }
    std::sort(urls.begin(), urls.end());
    // One port serving HTTP and UDP is two trackers; two paths of one are one.
    EXPECT_EQ(urls, (std::vector<std::string>{"tracker://http://127.0.0.1:6969/announce",
                                              "tracker://udp://127.0.0.1:6969/announce"}));
}

TEST_F(PeerPoolTest, TrackerPeersBecomeBitTorrentCandidatesExceptLoopbackOne)
{
    auto peer = [](uint32_t hostOrder, int32_t port) {
        TTrackerPeerAddress address;
        address.address = HostToNetwork32(hostOrder);
        address.port = port;
        return address;
    };
    EXPECT_FALSE(task.AddTrackerPeer(peer(0x7F000001u, 6881))) << "the tracker lists the asker itself";
    ASSERT_TRUE(task.AddTrackerPeer(peer(0x7F000002u, 6881)));
    TTrackerPeerAddress named = peer(0x0A000005u, 51413);
    named.hasPeerId = true;
    named.peerId.fill('n');
    ASSERT_TRUE(task.AddTrackerPeer(named));
    ASSERT_TRUE(task.AddTrackerPeer(peer(0x7F000002u, 6881))) << "a known peer counts as taken";
    ASSERT_EQ(task.pool.candidates.size(), 2u);
    for (TPeerId *c : task.pool.candidates) {
        EXPECT_EQ(c->kind, PEER_KIND_BT);
        EXPECT_TRUE(c->parsed);
        EXPECT_EQ(c->origin, ORIGIN_BT_MINIMUM);
        if (c->port == 6881) {
            EXPECT_EQ(c->url, "btnode://127.0.0.2:6881");
            // Without an id the address and port stand in its last six bytes.
            EXPECT_EQ(std::vector<uint8_t>(c->peerId.begin() + 14, c->peerId.end()),
                      (std::vector<uint8_t>{127, 0, 0, 2, 0x1A, 0xE1}));
        } else {
            EXPECT_EQ(c->peerId, named.peerId);
        }
    }
}

TEST_F(PeerPoolTest, AnnounceFactsNeedTheInfoHashAndCarryTheHandshakesPeerId)
{
    TAnnounceFacts facts;
    // With no torrent loaded there are no facts.
    EXPECT_FALSE(task.FillAnnounceFacts(facts)) << "no torrent, no announce";
    task.isP2sp = true;
    ASSERT_TRUE(task.pieceLayer.LoadTorrent(TorrentWithTrackers({"http://127.0.0.1:6969/announce"})));
    EXPECT_FALSE(task.FillAnnounceFacts(facts)) << "the task's own id comes with its handshake";
    task.BuildHandshake();
    ASSERT_TRUE(task.FillAnnounceFacts(facts));
    // The handshake ends with the peer id.
    ASSERT_NE(task.Handshake(), nullptr);
    // The peer id matches the handshake's bytes 48 to 67, left is the whole 40000-byte file
    // because nothing is downloaded, and the info hash is the piece layer's.
    EXPECT_EQ(std::memcmp(facts.peerId.data(), task.Handshake() + 48, 20), 0);
    EXPECT_EQ(facts.left, 40000);
    EXPECT_EQ(std::memcmp(facts.infoHash.data(), task.pieceLayer.InfoHash(), 20), 0);
    // A later clock reading gives the same peer id, so the id is fixed for the task rather than
    // made anew for each announce.
    platform::SleepMs(2);
    TAnnounceFacts later;
    ASSERT_TRUE(task.FillAnnounceFacts(later));
    EXPECT_EQ(later.peerId, facts.peerId) << "one peer id for the whole task, at every tracker";
    EXPECT_EQ(std::vector<uint8_t>(later.peerId.begin(), later.peerId.begin() + 4),
              (std::vector<uint8_t>{0, 1, 'Q', 'l'}));
}

} // namespace
