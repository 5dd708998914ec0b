#include <gtest/gtest.h>

#include <vector>

#include "tools/qlrendezvous/store_patience.h"

namespace {

using namespace std::chrono_literals;
using Clock = TStorePatience::Clock;

// A store busy with a long backlog answers a little at a time: kept however
// long the backlog lasts. A silent one is given up after the deadline.
TEST(StorePatienceTest, AStoreAnsweringSlowlyIsKeptAndASilentOneGivenUp)
{
    TStorePatience patience;
    const Clock::time_point start{};
    patience.Heard(start);
    for (int step = 1; step <= 10; ++step) {
        const Clock::time_point now = start + step * 900ms;
        ASSERT_FALSE(patience.Overdue(now)) << "a reply came 900 ms ago";
        patience.Heard(now);
    }
    const Clock::time_point last = start + 9000ms;
    EXPECT_FALSE(patience.Overdue(last + 1000ms));
    EXPECT_TRUE(patience.Overdue(last + 1001ms));
}

// Each give-up doubles the wait up to 8 s while the store keeps stalling
// soon after each rejoin, so an instance republishes to it at most every
// 8 s; a connection that held for a minute starts again at 1 s.
TEST(StorePatienceTest, AStoreLostSoonAfterEachRejoinIsTriedLessOftenAndASteadyOneAtOnce)
{
    TStorePatience patience;
    uint32_t now = 100;
    patience.Connected(now);
    std::vector<uint32_t> waits;
    for (int loss = 0; loss < 6; ++loss) {
        now += 5;
        const uint32_t next = patience.NextTry(now);
        waits.push_back(next - now);
        now = next;
        patience.Connected(now);
    }
    EXPECT_EQ(waits, (std::vector<uint32_t>{1, 2, 4, 8, 8, 8}));

    now += TStorePatience::kSteadySeconds;
    EXPECT_EQ(patience.NextTry(now), now + 1);
    // Tries that fail in a row back off as well.
    EXPECT_EQ(patience.NextTry(now + 1), now + 1 + 2);
    EXPECT_EQ(patience.NextTry(now + 3), now + 3 + 4);
}

} // namespace
