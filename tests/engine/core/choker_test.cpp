#include "engine/core/choker.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using TCandidate = TChoker::TCandidate;

// A swarm of interested peers whose byte totals the test moves, applying
// each decision to the unchoked flags as the pool does.
struct Swarm {
    std::vector<TCandidate> peers;
    TChoker choker;
    int64_t now = 1000;

    Swarm(int count)
    {
        for (int i = 0; i < count; ++i) {
            TCandidate peer;
            peer.key = static_cast<uintptr_t>(i + 1);
            peer.interested = true;
            peer.connectedAt = 100 + i;
            peers.push_back(peer);
        }
    }
    std::vector<bool> Round(bool seeding)
    {
        std::vector<bool> chosen = choker.Decide(peers, seeding, now);
        Apply(chosen);
        return chosen;
    }
    void Apply(const std::vector<bool> &chosen)
    {
        for (size_t i = 0; i < peers.size(); ++i)
            peers[i].unchoked = chosen[i];
    }
    std::vector<int> Unchoked() const
    {
        std::vector<int> which;
        for (size_t i = 0; i < peers.size(); ++i)
            if (peers[i].unchoked)
                which.push_back(static_cast<int>(i));
        return which;
    }
    // Each unchoked peer takes bytes of its rate in one round.
    void Upload(const std::vector<uint64_t> &rates)
    {
        for (size_t i = 0; i < peers.size(); ++i)
            if (peers[i].unchoked)
                peers[i].sentTotal += rates[i] * tuning::kChokeRoundSeconds;
    }
};

} // namespace

TEST(ChokerTest, LeechingUnchokesTheBestGiversOfTheLastTwoRoundsPlusOneOptimistic)
{
    constexpr int64_t kRound = tuning::kChokeRoundSeconds;
    Swarm swarm(8);
    // Peers 0..7 gave 10, 80, 30, 70, 0, 50, 60, 20 KiB/s.
    std::vector<uint64_t> gave{10, 80, 30, 70, 0, 50, 60, 20};
    for (size_t i = 0; i < gave.size(); ++i)
        swarm.peers[i].receivedTotal = gave[i] * 1024 * kRound;
    std::vector<bool> chosen = swarm.Round(false);
    EXPECT_EQ(std::count(chosen.begin(), chosen.end(), true), TChoker::Slots());
    // The regular slots go by what they gave, best first.
    std::vector<int> byGift{1, 3, 6, 5, 2, 7, 0};
    for (int k = 0; k < tuning::kRegularUnchokes; ++k)
        EXPECT_TRUE(chosen[static_cast<size_t>(byGift[static_cast<size_t>(k)])]) << byGift[static_cast<size_t>(k)];
    // The optimistic slot goes to the newest connection left over.
    EXPECT_TRUE(chosen[7]);

    // A round on, peer 4 gave the most over the window; peer 1 went quiet,
    // and its earlier bytes fall out of the window a round later.
    EXPECT_FALSE(swarm.choker.RoundDue(swarm.now + kRound - 1));
    swarm.now += kRound;
    ASSERT_TRUE(swarm.choker.RoundDue(swarm.now));
    swarm.peers[4].receivedTotal += 200 * 1024 * kRound;
    swarm.Round(false);
    swarm.now += kRound;
    for (int keep : {3, 6, 5})
        swarm.peers[static_cast<size_t>(keep)].receivedTotal += gave[static_cast<size_t>(keep)] * 1024 * kRound;
    chosen = swarm.Round(false);
    EXPECT_TRUE(chosen[4]);
    EXPECT_FALSE(chosen[1]) << "what it gave two rounds ago no longer counts";
}

TEST(ChokerTest, OptimisticSlotRotatesNewcomersFirst)
{
    constexpr int64_t kRound = tuning::kChokeRoundSeconds;
    constexpr int kRegular = tuning::kRegularUnchokes;
    constexpr int64_t kRoundsPerMove = tuning::kOptimisticUnchokeSeconds / kRound;
    // The first peers hold the regular slots by what they give; three more
    // wait for the optimistic one.
    Swarm swarm(kRegular + 3);
    auto feed = [&] {
        for (int i = 0; i < kRegular; ++i)
            swarm.peers[static_cast<size_t>(i)].receivedTotal += 1'000'000;
    };
    feed();
    swarm.Round(false);
    std::vector<int> optimistic;
    std::vector<int> expected;
    // The newest first, then the older ones never tried; then round again.
    for (int holder : {kRegular + 2, kRegular + 1, kRegular, kRegular + 2})
        expected.insert(expected.end(), static_cast<size_t>(kRoundsPerMove), holder);
    while (optimistic.size() < expected.size()) {
        std::vector<int> unchoked = swarm.Unchoked();
        ASSERT_EQ(unchoked.size(), static_cast<size_t>(TChoker::Slots()));
        optimistic.push_back(unchoked.back());
        swarm.now += kRound;
        feed();
        swarm.Round(false);
    }
    EXPECT_EQ(optimistic, expected);
    // A newcomer is taken at the next move ahead of those tried before.
    TCandidate newcomer;
    newcomer.key = 99;
    newcomer.interested = true;
    newcomer.connectedAt = 500;
    swarm.peers.push_back(newcomer);
    for (int64_t round = 0; round < kRoundsPerMove; ++round) {
        swarm.now += kRound;
        feed();
        swarm.Round(false);
    }
    EXPECT_TRUE(swarm.peers.back().unchoked);
}

TEST(ChokerTest, SeedingGivesEveryLeecherATurn)
{
    Swarm swarm(10);
    std::vector<int> turns(10, 0);
    std::vector<uint64_t> rates(10, 100'000);
    rates[0] = 10'000'000; // a fast leecher must not hold a slot for ever
    constexpr int kRounds = 30;
    for (int round = 0; round < kRounds; ++round) {
        swarm.Round(true);
        for (int i : swarm.Unchoked())
            ++turns[static_cast<size_t>(i)];
        EXPECT_EQ(swarm.Unchoked().size(), static_cast<size_t>(TChoker::Slots()));
        swarm.Upload(rates);
        swarm.now += tuning::kChokeRoundSeconds;
    }
    for (size_t i = 0; i < turns.size(); ++i) {
        EXPECT_GE(turns[i], 3) << "leecher " << i;
        EXPECT_LE(turns[i], kRounds / 2) << "leecher " << i;
    }
}

TEST(ChokerTest, OnlyInterestedPeersHoldSlotsAndFreeOnesFillBetweenRounds)
{
    Swarm swarm(3);
    swarm.peers[1].interested = false;
    std::vector<bool> chosen = swarm.Round(false);
    EXPECT_EQ(chosen, (std::vector<bool>{true, false, true}));
    // Between rounds a peer that becomes interested takes a free slot, and
    // nobody loses one.
    swarm.peers[1].interested = true;
    swarm.now += 3;
    ASSERT_FALSE(swarm.choker.RoundDue(swarm.now));
    chosen = swarm.choker.FillFreeSlots(swarm.peers, swarm.now);
    EXPECT_EQ(chosen, (std::vector<bool>{true, true, true}));
    // With every slot taken a newcomer waits for the round.
    Swarm full(TChoker::Slots() + 1);
    full.peers.back().interested = false;
    full.Round(false);
    full.peers.back().interested = true;
    full.now += 3;
    chosen = full.choker.FillFreeSlots(full.peers, full.now);
    EXPECT_FALSE(chosen.back());
}
