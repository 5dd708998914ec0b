#include "engine/net/recent_rate.h"

#include <gtest/gtest.h>

TEST(RecentRateTest, ForgetsOldSecondsAndShowsTheRunningOneAtOnce)
{
    TRecentRate rate;
    for (int64_t second = 100; second < 110; ++second)
        rate.Add(300'000, second);
    EXPECT_EQ(rate.Rate(110), 300'000) << "the last three whole seconds";
    // A long choke: nothing for a minute, and the old bytes are gone.
    EXPECT_EQ(rate.Rate(170), 0);
    // Unchoked again: the first second counts at once, so the request depth
    // grows within it instead of after an average recovers.
    rate.Add(500'000, 170);
    EXPECT_EQ(rate.Rate(170), 500'000);
    EXPECT_EQ(rate.Rate(171), 500'000 / TRecentRate::kSeconds);
    EXPECT_EQ(rate.Rate(174), 0);
    // A clock that steps back starts afresh instead of reading stale buckets.
    rate.Add(1000, 174);
    EXPECT_EQ(rate.Rate(150), 0);
}
