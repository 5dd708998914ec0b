#pragma once
#include <cstdint>
#include <vector>

#include "engine/base/ref_handle.h"
#include "engine/net/peer_id.h"

class IPeerTask;

// At the end of a task every tracker that acknowledged its "started" hears
// "stopped", so that it stops handing our address to the swarm; one that
// still owes the download's "completed" (the task ended right after
// completing) hears that first. The trackers are told at once, and the exit
// waits at most limitMs for their answers: a slow or vanished tracker is
// left behind, its entry expires by itself. Returns how many trackers
// acknowledged the "stopped".
int32_t AnnounceStopped(IPeerTask &task, const std::vector<TRef<TPeerId>> &candidates, uint32_t limitMs);
