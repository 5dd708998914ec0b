#pragma once
#include <cstdint>

// Round-trip estimate and re-send time-out of one extended connection, as
// RFC 6298 has them: SRTT and RTTVAR from samples taken only from packets
// sent once (Karn), the time-out SRTT + 4 RTTVAR within a floor and a
// ceiling, doubled by each time-out until a new sample arrives.
class TStreamRtt {
public:
    TStreamRtt();
    void Sample(uint32_t ms);
    void BackOff();
    uint32_t TimeoutMs() const { return timeoutMs; }
    // The smoothed round trip; 0 before the first sample.
    uint32_t SmoothedMs() const { return static_cast<uint32_t>(smoothedUs / 1000); }
    uint64_t SmoothedUs() const { return smoothedUs; }
    bool Measured() const { return measured; }

private:
    bool measured = false;
    // Microseconds: millisecond samples averaged in eighths keep their fractions.
    uint64_t smoothedUs = 0;
    uint64_t variationUs = 0;
    uint32_t timeoutMs;
};
