/*
 * The pool's ranking and admission rules: an ordering of candidates, a readiness test that changes
 * the back-off each time it runs, a forecast of that test for servers that changes nothing, and
 * the room left for new BitTorrent connections.
 */
#include "engine/core/candidate_rules.h"

#include <algorithm>

#include "engine/core/task_tuning.h"
#include "engine/net/peer_id.h"

using namespace tuning;

bool CandidateBefore(const TPeerId &a, const TPeerId &b)
{
    // A strict weak order, usable with std::sort; candidates equal on all five keys come before
    // neither.
    if (a.origin != b.origin)
        return a.origin > b.origin;
    if (a.outcomes != b.outcomes)
        return a.outcomes > b.outcomes;
    if (a.failures != b.failures)
        return a.failures < b.failures;
    if (a.attempts != b.attempts)
        return a.attempts < b.attempts;
    return a.backOff < b.backOff;
}

namespace {
// A server's back-off as the readiness test shrinks it: a server that
// delivered whole pieces, or any server while nothing arrives, waits less.
int32_t ShrunkServerBackOff(int32_t backOff, int32_t outcomes, bool unused, bool speedZero)
{
    // Example for an unused server with backOff 40: 8 outcomes give 4, and 3 outcomes give 8. With
    // speedZero the result shrinks again, so 40 with 8 outcomes ends at 0.
    if (unused) {
        if (outcomes > 15)
            return 0;
        if (outcomes > 5)
            backOff = backOff < 10 ? 0 : backOff / 10;
        else if (outcomes > 0)
            backOff = backOff < 5 ? 0 : backOff / 5;
    }
    if (speedZero)
        backOff = backOff <= 10 ? 0 : backOff / 10;
    return backOff;
}
} // namespace

bool CandidateReady(TPeerId &c, bool speedZero, int64_t taskClock)
{
    if (!c.parsed)
        return false;
    // BitTorrent peers and trackers are used by one connection at a time.
    if ((c.kind == PEER_KIND_BT || c.kind == PEER_KIND_TRACKER) && c.useCount > 0)
        return false;
    if (c.IsServer()) {
        if (c.useCount >= c.allowance)
            return false;
        const TUrlParts *parts = c.PartsIfAny();
        // A second use of a server needs its parts with a known server size.
        if (c.useCount == 1 && (parts == nullptr || parts->serverSize <= 0))
            return false;
        c.backOff = ShrunkServerBackOff(c.backOff, c.outcomes, c.useCount == 0, speedZero);
        // An unused server with many outcomes is admitted without counting down.
        if (c.useCount == 0 && c.outcomes > 15)
            return true;
    }
    // A tracker is asked again after the interval it gave, never sooner than
    // the pause.
    if (c.kind == PEER_KIND_TRACKER && c.lastConnect != 0 &&
        taskClock - c.lastConnect < std::max<int64_t>(kTrackerPause, c.announceInterval))
        return false;
    // Each call counts down by one. A backOff of 3 is admitted on the third call.
    if (c.backOff > 0)
        --c.backOff;
    return c.backOff <= 0;
}

int32_t ServerRoundsUntilReady(const TPeerId &c, bool speedZero)
{
    int32_t backOff = c.backOff;
    // One readiness test per connect round; a long back-off is cut short.
    for (int32_t rounds = 0; rounds < kMostRetryRounds; ++rounds) {
        backOff = ShrunkServerBackOff(backOff, c.outcomes, c.useCount == 0, speedZero);
        if (backOff > 0)
            --backOff;
        if (backOff <= 0)
            return rounds;
    }
    return kMostRetryRounds;
}

int32_t RoomForPeers(int32_t halfOpenLimit, int32_t budget, int32_t connections, int32_t establishing,
                     bool outsideReachable)
{
    // Example: halfOpenLimit 10, budget 50, 5 connections, 15 establishing, reachable from
    // outside. The cap is 10, then min(20, 50) = 20, and the step is 16. The room is 16 because 50
    // >= 21, but 15 + 16 >= 20, so it becomes 20 - 15 - 1 = 4.
    int32_t cap = std::min(halfOpenLimit, budget);
    cap = std::min(2 * cap, budget);
    int32_t step = budget >= 100 && !outsideReachable ? 32 : 16;
    int32_t room = budget < step + connections ? budget - connections : step;
    if (establishing + room >= cap)
        room = cap - establishing - 1;
    return std::max(room, 0);
}
