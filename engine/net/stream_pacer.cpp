/*
 * Token bucket for sending. Allowed refills at window times gain per round trip, caps the count at
 * a burst and grants whole tokens. Take removes the packets sent. A round trip under 1 ms turns
 * pacing off and refills the bucket on the next start.
 */
#include "engine/net/stream_pacer.h"

#include <algorithm>
#include <limits>

#include "engine/net/stream_tuning.h"

using namespace stream_tuning;

int32_t TStreamPacer::Allowed(uint32_t now, int32_t window, uint64_t roundTripUs, bool slowStart)
{
    if (roundTripUs < 1000) {
        started = false;
        return std::numeric_limits<int32_t>::max();
    }
    const double gain = (slowStart ? kPacingGainSlowStartPercent : kPacingGainPercent) / 100.0;
    // A window of 50 at a gain of 125 percent over 10 000 µs gives 6.25 packets per ms.
    const double perMs = static_cast<double>(window) * gain * 1000.0 / static_cast<double>(roundTripUs);
    const double burst = std::max(static_cast<double>(kPacingBurstPackets), perMs * kPacingSlackMs);
    if (!started) {
        started = true;
        tokens = burst;
    } else {
        tokens = std::min(burst, tokens + perMs * static_cast<double>(now - lastTick));
    }
    lastTick = now;
    return static_cast<int32_t>(tokens);
}

void TStreamPacer::Take(int32_t packets)
{
    tokens -= packets;
}
