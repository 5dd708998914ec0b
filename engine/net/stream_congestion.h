#pragma once
#include <cstdint>

#include "engine/net/stream_tuning.h"

// The congestion window of one extended connection, in packets. Delay-based
// in the manner of LEDBAT: the receiver reports each data packet's one-way
// delay (its clock minus ours, so only differences mean anything); the
// least delay seen is the path's own, anything above it is queueing. The
// window grows while the queue stays below the target and shrinks above
// it, so the transport yields to other traffic on the same link. Slow
// start opens the window until a queue forms; loss is the backstop: a loss
// with a queue, or too many in one round trip, halves the window, and a
// re-send time-out starts over from the least window.
class TStreamCongestion {
public:
    TStreamCongestion();

    void OnDelay(uint32_t oneWayDelay, uint32_t now);
    void OnAcknowledged(int32_t packets);
    // Packet sequence was taken for lost; nextSend (the sequence to be sent
    // next) bounds the round trip the loss belongs to.
    void OnLoss(uint32_t sequence, uint32_t nextSend);
    void OnTimeout();

    int32_t Window() const { return static_cast<int32_t>(window); }
    uint32_t QueueingDelayMs() const { return queueingMs; }
    bool InSlowStart() const { return slowStart; }

private:
    uint32_t BaseDelay() const;

    double window;
    double slowStartLimit;
    bool slowStart = true;

    bool haveBase = false;
    uint32_t baseDelays[stream_tuning::kBaseDelayPeriods] = {};
    int baseIndex = 0;
    uint32_t periodStart = 0;
    uint32_t queueingMs = 0;

    bool inLossRound = false;
    uint32_t lossRoundEnd = 0;
    int32_t lossRoundLosses = 0;
    double lossRoundWindow = 0;
    bool lossRoundReduced = false;
};
