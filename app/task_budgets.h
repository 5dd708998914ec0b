#pragma once
#include <cstdint>
#include <vector>

#include "app/app_tuning.h"
#include "app/connection_override.h"
#include "app/package_engine.h"

// The user's download limit and the connection budgets, shared among the
// package's unfinished tasks: each gets an even part of the limit (never
// below a floor) and of the server and peer connections (at least one of
// each). The controller calls it under its lock.
class CTaskBudgets {
public:
    // The engine's "no limit".
    static constexpr int32_t kNoLimit = 32767;

    explicit CTaskBudgets(IPackageEngine &engine) : engine(engine) {}

    // At start-up: no limit, the server connections as configured.
    void Reset(uint32_t serverConnections);
    // KB/s; 0 or out of range for none. Takes effect at the next Apply.
    void SetLimit(int32_t kbps);
    // KB/s, 0 for none.
    int32_t Limit() const { return speedLimitKBps == kNoLimit ? 0 : speedLimitKBps; }
    bool Limited() const { return speedLimitKBps > 0 && speedLimitKBps < kNoLimit; }
    // Each of so many tasks' part of the limit, 0 without one.
    int32_t Share(int tasks) const;
    // Gives every open task its part, the limit split among unfinished tasks.
    void Apply(const std::vector<TTaskHandle> &open, int unfinished);
    // Splits the connections among the unfinished tasks, when their number
    // or the budget changed since the last split.
    void Spread(const std::vector<TTaskHandle> &unfinished);
    // The speed to show next: under a limit the engine's one-second figures
    // overshoot now and then, so the shown speed approaches the limit
    // instead of jumping past it.
    uint32_t ShownSpeed(uint32_t total, uint32_t shownBefore) const;

private:
    IPackageEngine &engine;
    uint32_t httpConnections = kDefaultHttpConnections;
    uint32_t peerConnections = app_tuning::kPeerConnections;
    int32_t speedLimitKBps = kNoLimit;
    uint32_t spreadHttp = 0;
    int spreadCount = -1;
};
