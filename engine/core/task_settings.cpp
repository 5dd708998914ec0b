/*
 * Range-checks the settings, putting any out-of-range value back to the default of a fresh
 * TTaskSettings, and routes a speed-limit kind to its field.
 */
#include "engine/core/task_settings.h"

namespace {
void Clamp(int32_t &value, int32_t low, int32_t high, int32_t fallback)
{
    if (value < low || value > high)
        value = fallback;
}
} // namespace

bool TTaskSettings::SetSpeedLimit(TSpeedLimitKind kind, int32_t kb)
{
    switch (kind) {
    case SPEED_LIMIT_DOWNLOAD:
        // Download limits go to speedLimit1 and upload limits to speedLimit0.
        speedLimit1 = kb;
        return true;
    case SPEED_LIMIT_UPLOAD:
        speedLimit0 = kb;
        return true;
    }
    // For an unknown kind no field changes.
    return false;
}

void TTaskSettings::Validate()
{
    // The defaults come from the member initializers.
    const TTaskSettings defaults;
    Clamp(connectionBudget, 1, 20480, defaults.connectionBudget);
    Clamp(limitA, 1, 20, defaults.limitA);
    Clamp(limitB, 1, 8000, defaults.limitB);
    Clamp(seedHours, 0, 20480, defaults.seedHours);
    Clamp(speedLimit1, 0, 32766, defaults.speedLimit1);
    Clamp(speedLimit0, 0, 32766, defaults.speedLimit0);
}
