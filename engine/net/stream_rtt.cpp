/*
 * Keeps the estimate in microseconds: the first sample seeds SRTT, with half of it as RTTVAR, and
 * later samples blend in by quarters and eighths. For example, 100 ms then 60 ms gives an SRTT of
 * 95000 us and an RTTVAR of 47500 us, so the time-out is 285 ms before the clamp.
 */
#include "engine/net/stream_rtt.h"

#include <algorithm>

#include "engine/net/stream_tuning.h"

using namespace stream_tuning;

TStreamRtt::TStreamRtt() : timeoutMs(kInitialRtoMs) {}

void TStreamRtt::Sample(uint32_t ms)
{
    const uint64_t sampleUs = static_cast<uint64_t>(ms) * 1000;
    if (!measured) {
        smoothedUs = sampleUs;
        variationUs = sampleUs / 2;
        measured = true;
    } else {
        const uint64_t error = sampleUs > smoothedUs ? sampleUs - smoothedUs : smoothedUs - sampleUs;
        variationUs = (3 * variationUs + error) / 4;
        smoothedUs = (7 * smoothedUs + sampleUs) / 8;
    }
    // The clock's granularity is 1 ms: the variation term is at least that.
    const uint64_t timeoutUs = smoothedUs + std::max<uint64_t>(1000, 4 * variationUs);
    timeoutMs = static_cast<uint32_t>(std::clamp<uint64_t>(timeoutUs / 1000, kMinRtoMs, kMaxRtoMs));
}

void TStreamRtt::BackOff()
{
    timeoutMs = std::min(kMaxRtoMs, timeoutMs * 2);
}
