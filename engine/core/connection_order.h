#pragma once
#include <cstdint>
#include <vector>

#include "engine/base/ref_handle.h"

class TPeerObject;

// Sorts connections best first, the worst last, so that dropping walks from
// the end: connected before unconnected; while downloading by download rate,
// socket download speed, upload rate and received total; once complete by
// choke state and piece count, then upload rate and socket upload speed.
// Rates and speeds compare in 2048-byte steps.
void SortConnections(std::vector<TRef<TPeerObject>> &connections, bool complete);

// The BitTorrent connection that makes room for a newcomer when the pool is
// full: one that moved no block for over kEvictIdleSeconds (the longest
// idle), else one the remote is not interested in, else the slowest; null
// when there is no BitTorrent connection.
TPeerObject *LeastUsefulPeer(const std::vector<TRef<TPeerObject>> &connections, int64_t now);
