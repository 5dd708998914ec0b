/*
 * Decides once a second whether the servers are wanted. It waits briefly for peers that are still
 * coming. It keeps the servers while this engine is outside a swarm, while rare pieces remain, or
 * while a hold lasts. Otherwise it lets them go, and takes them back when the peers fall short.
 */
#include "engine/core/origin_relief.h"

#include <algorithm>

#include "engine/core/task_tuning.h"

using namespace tuning;

bool TOriginRelief::ServersWanted(const TSwarmLook &look, int64_t now)
{
    inSwarm = look.swarm;
    if (firstLook < 0)
        firstLook = now;
    waitingForPeers = !look.swarm && look.peersComing && now - firstLook < kPeerWaitSeconds;
    if (waitingForPeers)
        return false;
    if (!look.swarm || look.rarePieces > 0 || (relievedAt < 0 && now < holdUntil)) {
        relievedAt = -1;
        rateBefore = look.peerRate + look.serverRate;
        return true;
    }
    if (relievedAt < 0) {
        relievedAt = now;
        return false;
    }
    const int64_t enough = std::max(rateBefore / kReliefShareDivisor, kReliefLeastPeerRate);
    if (now - relievedAt >= kReliefGraceSeconds && look.peerRate < enough) {
        relievedAt = -1;
        // The hold is shifted left by the shortfall count before the increment, capped at
        // kReliefHoldDoublings. The first shortfall holds kReliefHoldSeconds, the second twice
        // that, the third four times.
        holdUntil = now + (kReliefHoldSeconds << std::min(shortfalls++, kReliefHoldDoublings));
        return true;
    }
    return false;
}
