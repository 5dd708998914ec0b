/*
 * Schedules the next store try, doubling the wait from 1 s up to 8 s.
 */
#include "tools/qlrendezvous/store_patience.h"

#include <algorithm>

void TStorePatience::Connected(uint32_t now)
{
    connected = true;
    connectedAt = now;
}

uint32_t TStorePatience::NextTry(uint32_t now)
{
    // Only a connection held for a full minute restarts the waits at 1 s.
    if (connected && now - connectedAt >= kSteadySeconds)
        retrySeconds = kFirstRetrySeconds;
    connected = false;
    const uint32_t wait = retrySeconds;
    retrySeconds = std::min(retrySeconds * 2, kLastRetrySeconds);
    return now + wait;
}
