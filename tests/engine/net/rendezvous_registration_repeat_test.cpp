/*
 * Checks the repeat schedule of a rendezvous registration: a fresh send makes the next one due a
 * second later, each repeat doubles the wait, and the keep-alive period caps every wait.
 */
#include <gtest/gtest.h>

#include "engine/net/rendezvous_registration_repeat.h"

namespace {
constexpr uint32_t kKeepAliveMs = 25000;

TEST(RegistrationRepeatTest, RepeatsAfterOneSecondThenTwiceAsLongUpToTheKeepAlivePeriod)
{
    TRegistrationRepeat repeat;
    // This start is 4096 ms below the wrap, so the 4000 ms wait ends past zero, and Due must
    // compare elapsed time rather than raw ticks.
    uint32_t now = 0xFFFFF000u; // the tick wraps within the test
    repeat.Sent(now, false, kKeepAliveMs);
    for (const uint32_t wait : {1000u, 2000u, 4000u, 8000u, 16000u, 25000u, 25000u}) {
        EXPECT_FALSE(repeat.Due(now + wait - 1)) << "before its " << wait << " ms";
        EXPECT_TRUE(repeat.Due(now + wait));
        now += wait;
        repeat.Sent(now, true, kKeepAliveMs);
    }
}

TEST(RegistrationRepeatTest, AFreshRegistrationStartsAtOneSecondAndAShortKeepAliveCapsEvenTheFirst)
{
    TRegistrationRepeat repeat;
    repeat.Sent(0, false, kKeepAliveMs);
    repeat.Sent(1000, true, kKeepAliveMs);
    repeat.Sent(3000, true, kKeepAliveMs);
    EXPECT_EQ(repeat.WaitMs(), 4000u);
    // Answered, later registered anew (told to, or a new socket).
    repeat.Sent(90000, false, kKeepAliveMs);
    EXPECT_TRUE(repeat.Due(91000));

    // 700 ms is below the first second, so even the first wait is 700, and doubling stays capped
    // there.
    repeat.Sent(0, false, 700);
    EXPECT_TRUE(repeat.Due(700));
    repeat.Sent(700, true, 700);
    EXPECT_TRUE(repeat.Due(1400));
}
} // namespace
