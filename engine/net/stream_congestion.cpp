/*
 * Updates a packet window from three kinds of event. OnDelay feeds one-way delay samples,
 * OnAcknowledged grows or shrinks the window by the queueing delay those samples yield, and OnLoss
 * and OnTimeout cut it. The base delay is the minimum over per-period slots in a circular array,
 * so an old minimum ages out after kBaseDelayPeriods periods.
 */
#include "engine/net/stream_congestion.h"

#include <algorithm>
#include <iterator>

using namespace stream_tuning;

namespace {
// Delays compare by signed difference: the two clocks' offset may put
// them anywhere, also across the wrap.
bool Less(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) < 0;
}

double Clamped(double window)
{
    return std::clamp(window, static_cast<double>(kMinWindowPackets), static_cast<double>(kMaxWindowPackets));
}
} // namespace

TStreamCongestion::TStreamCongestion() : window(kInitialWindowPackets), slowStartLimit(kMaxWindowPackets) {}

uint32_t TStreamCongestion::BaseDelay() const
{
    uint32_t least = baseDelays[0];
    for (uint32_t each : baseDelays) {
        if (Less(each, least))
            least = each;
    }
    return least;
}

void TStreamCongestion::OnDelay(uint32_t oneWayDelay, uint32_t now)
{
    if (!haveBase) {
        // The first sample seeds every period, so queueing starts at zero.
        std::fill(std::begin(baseDelays), std::end(baseDelays), oneWayDelay);
        haveBase = true;
        periodStart = now;
    }
    if (now - periodStart >= kBaseDelayPeriodMs) {
        baseIndex = (baseIndex + 1) % kBaseDelayPeriods;
        baseDelays[baseIndex] = oneWayDelay;
        periodStart = now;
    }
    if (Less(oneWayDelay, baseDelays[baseIndex]))
        baseDelays[baseIndex] = oneWayDelay;
    // The current slot never exceeds this sample, so the difference cannot go below zero.
    queueingMs = oneWayDelay - BaseDelay();
}

void TStreamCongestion::OnAcknowledged(int32_t packets)
{
    if (packets <= 0)
        return;
    if (slowStart && (queueingMs > kSlowStartExitDelayMs || window >= slowStartLimit))
        slowStart = false;
    if (slowStart) {
        window = Clamped(window + packets);
        return;
    }
    const double offTarget =
        (static_cast<double>(kTargetDelayMs) - static_cast<double>(queueingMs)) / static_cast<double>(kTargetDelayMs);
    if (offTarget >= 0) {
        // The window grows by about gain times offTarget packets per window of acknowledgements.
        // For example, 50 ms of queueing under a 100 ms target gives an offTarget of 0.5.
        window = Clamped(window + kLedbatGainPackets * offTarget * packets / window);
        return;
    }
    // Above the target the window shrinks by a share of itself per round
    // trip (up to half at twice the target), so a queue another flow
    // builds drains within a few round trips.
    const double share = std::min(1.0, -offTarget) / 2;
    window = Clamped(window - share * packets);
}

void TStreamCongestion::OnLoss(uint32_t sequence, uint32_t nextSend)
{
    // A loss at or after lossRoundEnd opens a new round, so the window halves at most once per
    // round trip. For example, with 40 packets at the round's start and a 10 percent burst limit,
    // the fifth loss halves it.
    if (!inLossRound || !Less(sequence, lossRoundEnd)) {
        inLossRound = true;
        lossRoundEnd = nextSend;
        lossRoundLosses = 0;
        lossRoundWindow = window;
        lossRoundReduced = false;
    }
    ++lossRoundLosses;
    if (lossRoundReduced)
        return;
    if (queueingMs > kCongestedDelayMs || lossRoundLosses * 100 > lossRoundWindow * kBurstLossPercent) {
        window = Clamped(window / 2);
        slowStart = false;
        lossRoundReduced = true;
    }
}

void TStreamCongestion::OnTimeout()
{
    slowStartLimit = std::max(static_cast<double>(kMinWindowPackets), window / 2);
    window = kMinWindowPackets;
    slowStart = true;
    inLossRound = false;
}
