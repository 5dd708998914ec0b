#pragma once
#include <cstdint>

// The application layer's tunables in one table: each value with what it
// governs. Texts, event codes and file formats stay beside their users.
namespace app_tuning {

// --- the controller ---
// Above this total speed (bytes per second) the package counts as
// downloading.
inline constexpr uint32_t kFlowingSpeed = 1024;
// The remote resource list is read again every so many speed refreshes
// (one a second) while downloading.
inline constexpr uint32_t kResourceListEvery = 600;
// Download statistics go to the report every so many active ticks.
inline constexpr uint32_t kStatsEveryTicks = 300;
// A short pause at start-up once the tasks are to be reopened, before they are.
inline constexpr uint32_t kReopenSettleMs = 100;
// A wait before the files are counted again: a file being renamed or
// extended may count short for a moment.
inline constexpr uint32_t kRecountWaitMs = 50;

// --- the budgets shared among the unfinished tasks ---
// No task's part of the user's limit is below this (KB/s).
inline constexpr int32_t kMinTaskLimitKBps = 10;
// Peer connections shared among the tasks.
inline constexpr uint32_t kPeerConnections = 126;

// --- elsewhere ---
// The package ini's downloaded size is written at most this often.
inline constexpr uint32_t kSizeWriteGapMs = 1000;
// The verifier waits for a task in slices of this length, to notice a stop.
inline constexpr uint32_t kWaitSliceMs = 100;
// A background read of the resource list gives up after this long, so that
// hung reads never pile up.
inline constexpr long kResourceListFetchSeconds = 60;

} // namespace app_tuning
