/*
 * Keeps the speed limit and the connection budgets, and pushes each task's share of them to the
 * engine. Apply and Spread read the state that Reset and SetLimit set.
 */
#include "app/task_budgets.h"

#include <algorithm>

namespace {
// The engine's kind of limit for downloading.
constexpr int32_t kDownloadLimitKind = 1;
} // namespace

void CTaskBudgets::Reset(uint32_t serverConnections)
{
    speedLimitKBps = kNoLimit;
    httpConnections = serverConnections;
    peerConnections = app_tuning::kPeerConnections;
}

void CTaskBudgets::SetLimit(int32_t kbps)
{
    // Zero, negative values and values of 32767 or more all mean no limit.
    speedLimitKBps = kbps > 0 && kbps < kNoLimit ? kbps : kNoLimit;
}

int32_t CTaskBudgets::Share(int tasks) const
{
    if (speedLimitKBps == kNoLimit)
        return 0; // the engine's "no limit"
    // For example, a 100 KB/s limit over 3 tasks gives 33 each, raised to the floor if 33 is below
    // it. Zero or one task gets the whole limit.
    return std::max(tasks > 1 ? speedLimitKBps / tasks : speedLimitKBps, app_tuning::kMinTaskLimitKBps);
}

void CTaskBudgets::Apply(const std::vector<TTaskHandle> &open, int unfinished)
{
    const int32_t share = Share(unfinished);
    for (TTaskHandle handle : open)
        engine.SetTaskSpeedLimit(handle, kDownloadLimitKind, share);
}

void CTaskBudgets::Spread(const std::vector<TTaskHandle> &unfinished)
{
    const auto n = static_cast<int>(unfinished.size());
    // spreadCount starts at -1, so the first non-empty call always splits.
    if (n == 0 || (httpConnections == spreadHttp && n == spreadCount))
        return;
    spreadHttp = httpConnections;
    spreadCount = n;
    // For example, 10 server connections over 3 tasks gives 3 each, and the remainder 1 goes to
    // the first task: 4, 3, 3. The max below still gives each task one connection when the budget
    // is smaller than the number of tasks.
    const uint32_t servers = httpConnections / n, serversLeft = httpConnections % n;
    const uint32_t peers = peerConnections / n, peersLeft = peerConnections % n;
    uint32_t given = 0;
    for (TTaskHandle handle : unfinished) {
        const uint32_t maxServers = std::max<uint32_t>(servers + (given < serversLeft ? 1 : 0), 1);
        const uint32_t maxPeers = std::max<uint32_t>(peers + (given < peersLeft ? 1 : 0), 1);
        engine.SetTaskPeerLimits(handle, static_cast<int32_t>(maxServers), static_cast<int32_t>(maxPeers));
        ++given;
    }
}

uint32_t CTaskBudgets::ShownSpeed(uint32_t total, uint32_t shownBefore) const
{
    const uint64_t cap = static_cast<uint64_t>(speedLimitKBps) * 1024;
    uint64_t shown = shownBefore;
    // Above the cap, the shown speed moves halfway: toward total while it is still below the cap,
    // otherwise toward the cap. For example, cap 102400, shown 80000 and total 150000 give 115000,
    // then (102400+115000)/2 = 108700.
    if (Limited() && total > cap)
        shown = shown < cap ? (total + shown) / 2 : (cap + shown) / 2;
    else
        shown = total;
    return static_cast<uint32_t>(shown);
}
