#pragma once
#include <cstdint>

// Spreads an extended connection's sends over the round trip: tokens accrue
// at the congestion window per smoothed round trip (times a gain, so the
// pacer never holds the window below itself) and each packet sent takes
// one. A burst is bounded by what a couple of milliseconds earn, and at
// least by a small count, so the millisecond clock and the server loop's
// wake-ups do not cap the rate. Under a millisecond of round trip the
// clock cannot pace and nothing is held.
class TStreamPacer {
public:
    // Packets that may leave at now.
    int32_t Allowed(uint32_t now, int32_t window, uint64_t roundTripUs, bool slowStart);
    void Take(int32_t packets);

private:
    bool started = false;
    uint32_t lastTick = 0;
    double tokens = 0;
};
