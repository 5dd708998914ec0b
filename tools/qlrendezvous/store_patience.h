#pragma once
// When the group gives the store up, and when it tries it again.
//
// A store that answers, however slowly, is kept: on shared cores it may only
// be busy (with other instances, or one republishing), and giving it up
// costs a republish of every engine held here, which loads it and the cores
// further, so one instance's give-up could bring on the next one's. Only a
// store silent for the deadline while replies are awaited is given up.
//
// Tries come after 1 s, then twice as long each time up to 8 s. A
// connection lost within a minute of being made counts as one more failed
// try, so a store that keeps stalling is rejoined, and republished to, at
// most every 8 s by each instance.
#include <chrono>
#include <cstdint>

class TStorePatience {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kReplyDeadline{1000};
    static constexpr uint32_t kFirstRetrySeconds = 1;
    static constexpr uint32_t kLastRetrySeconds = 8;
    static constexpr uint32_t kSteadySeconds = 60;

    // A reply came, or the wait for one began (nothing was awaited before).
    void Heard(Clock::time_point now) { lastHeard = now; }
    // With replies awaited: whether the store has been silent too long.
    bool Overdue(Clock::time_point now) const { return now - lastHeard > kReplyDeadline; }

    // Seconds of the group's monotonic clock.
    void Connected(uint32_t now);
    // A try failed or the connection was given up: when to try next.
    uint32_t NextTry(uint32_t now);

private:
    Clock::time_point lastHeard;
    bool connected = false;
    uint32_t connectedAt = 0;
    uint32_t retrySeconds = kFirstRetrySeconds;
};
