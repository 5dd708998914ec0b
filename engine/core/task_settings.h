#pragma once
#include <cstdint>

#include "engine/core/engine_records.h"

// Per-task settings; every change through the interface re-validates the
// ranged fields, putting an out-of-range value back to its default.
struct TTaskSettings {
    int32_t connectionBudget = 52; // 1..20480
    int32_t limitA = 1;            // 1..20
    int32_t limitB = 64;           // 1..8000, cache budget in 256 KiB units
    int32_t seedHours = 12;        // 0..20480
    int32_t speedLimit1 = 0;       // download KB/s, 0..32766
    int32_t speedLimit0 = 0;       // upload KB/s, 0..32766
    uint8_t randomStart = 1;
    uint8_t storeMode = 0;
    int32_t sizeTimeout = 45;

    // Connections a task may open to one server address (limitA).
    int32_t ConnectionsPerServer() const { return limitA; }
    // The data file's cache budget in 256 KiB units (limitB).
    int32_t CacheBudgetUnits() const { return limitB; }
    // Speed limits in KB/s, 0 for none (speedLimit1, speedLimit0).
    int32_t DownloadLimitKB() const { return speedLimit1; }
    int32_t UploadLimitKB() const { return speedLimit0; }
    // Sets the limit SetTaskSpeedLimit names; false for an unknown kind.
    bool SetSpeedLimit(TSpeedLimitKind kind, int32_t kb);

    void Validate();
};
