/*
 * Shares the user's speed limit among the tasks through budgets and turns the engine's per-task
 * speeds into the shown speed text. OpenTasks feeds both ReapplySpeedLimit and Spread.
 * GetSpeedText also moves the state to PACKAGE_DOWNLOADING and paces the resource list.
 * ApplySpeedLimit and GetSpeedText take lock; NewTaskLimitShare and ReapplySpeedLimit do not take
 * it themselves.
 */
#include "app/package_controller.h"

#include "app/package_state.h"
#include "app/package_texts.h"

#include <algorithm>

namespace {

constexpr uint32_t kFlowingSpeed = 1024;

} // namespace

int CPackageController::UnfinishedCount()
{
    return static_cast<int>(OpenTasks(true).size());
}

// With unfinishedOnly false, any non-null slot counts. With true, the file must not be done and
// AskTask must succeed, and that call also refreshes lastDetail.
std::vector<TTaskHandle> CPackageController::OpenTasks(bool unfinishedOnly)
{
    std::vector<TTaskHandle> open;
    for (int i = 0; i < kPackageFileCount; ++i) {
        TTaskInfo info{};
        if (!unfinishedOnly ? task[i] != nullptr : !IsDone(i) && AskTask(i, info))
            open.push_back(task[i]);
    }
    return open;
}

void CPackageController::ApplySpeedLimit(int32_t kbps)
{
    QAutoLock hold(lock);
    budgets.SetLimit(kbps);
    ReapplySpeedLimit();
}

// Counts every index not yet done, whether or not it has a task, so a share given to a new task
// already allows for the files still to be created.
int32_t CPackageController::NewTaskLimitShare() const
{
    int unfinished = 0;
    for (int i = 0; i < kPackageFileCount; ++i)
        unfinished += IsDone(i) ? 0 : 1;
    return budgets.Share(unfinished);
}

void CPackageController::ReapplySpeedLimit()
{
    budgets.Apply(OpenTasks(false), UnfinishedCount());
}

std::string CPackageController::GetSpeedText()
{
    QAutoLock hold(lock);
    services.engine.EnableListen(p2pEnabled);
    if (exited)
        return "0 B/s";
    const uint32_t now = state;
    if (now == PACKAGE_CHECK_RECOVER) {
        ScheduleResourceList();
        return std::string();
    }
    const bool flowingState = now == PACKAGE_PREPARING || now == PACKAGE_DOWNLOADING || now == PACKAGE_RESUME ||
                              now == PACKAGE_RECOVER || now == PACKAGE_RELOAD;
    if (!flowingState) {
        speedRefreshes = 0;
        return "0 B/s";
    }
    uint64_t sum = 0;
    for (int i = 0; i < kPackageFileCount; ++i) {
        TTaskInfo info{};
        if (AskTask(i, info) && !IsDone(i) && info.speed > 0)
            sum += static_cast<uint64_t>(info.speed);
    }
    // The sum is kept in 64 bits and clamped, so many fast tasks cannot wrap the 32-bit total.
    totalSpeed = static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
    if (totalSpeed > kFlowingSpeed) {
        state = PACKAGE_DOWNLOADING;
        budgets.Spread(OpenTasks(true));
    }
    if (state == PACKAGE_DOWNLOADING)
        ScheduleResourceList();
    else
        speedRefreshes = 0;
    shownSpeed = budgets.ShownSpeed(totalSpeed, shownSpeed);
    return SpeedText(shownSpeed);
}
