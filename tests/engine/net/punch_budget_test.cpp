#include <gtest/gtest.h>

#include "engine/net/punch_budget.h"
#include "engine/net/rendezvous_tuning.h"

namespace {

int Granted(TPunchBudget &budget, uint32_t ipv4, uint32_t tick, int tries)
{
    int granted = 0;
    for (int i = 0; i < tries; ++i)
        granted += budget.Take(ipv4, tick) ? 1 : 0;
    return granted;
}

TEST(PunchBudgetTest, AtMostTenASecondInAllAndThreeTowardsOneAddress)
{
    TPunchBudget budget;
    const uint32_t start = 0xFFFFFE00u; // the tick wraps within the test
    EXPECT_EQ(Granted(budget, 1, start, 10), static_cast<int>(kPunchesPerTargetPerSecond));
    int others = 0;
    for (uint32_t ip = 2; ip < 20; ++ip)
        others += Granted(budget, ip, start + 500, 1);
    EXPECT_EQ(static_cast<uint32_t>(others) + kPunchesPerTargetPerSecond, kPunchesPerSecond);
    EXPECT_FALSE(budget.Take(99, start + 999));
    // The next second has a budget of its own.
    EXPECT_EQ(Granted(budget, 1, start + 1000, 10), static_cast<int>(kPunchesPerTargetPerSecond));
    EXPECT_TRUE(budget.Take(2, start + 1000));
}

} // namespace
