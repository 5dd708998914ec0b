#pragma once
// When a registration the rendezvous server left unanswered goes again. On a
// lossy path a registration or its answer is lost now and then, and an
// engine behind a NAT cannot be introduced until one gets through: the
// first repeat waits 1 s, each next one twice as long, up to the keep-alive
// period (a registration keeps the mapping open as a keep-alive would).
#include <algorithm>
#include <cstdint>

constexpr uint32_t kRegistrationFirstRepeatMs = 1000;

class TRegistrationRepeat {
public:
    // A registration went at now; repeat: the one before it went unanswered.
    void Sent(uint32_t now, bool repeat, uint32_t mostWaitMs)
    {
        const uint64_t wanted = repeat ? uint64_t{waitMs} * 2 : kRegistrationFirstRepeatMs;
        waitMs = static_cast<uint32_t>(std::min<uint64_t>(wanted, mostWaitMs));
        sentAt = now;
    }
    // The last registration, if still unanswered, is due again.
    bool Due(uint32_t now) const { return now - sentAt >= waitMs; }
    uint32_t WaitMs() const { return waitMs; }

private:
    uint32_t sentAt = 0;
    uint32_t waitMs = kRegistrationFirstRepeatMs;
};
