/*
 * Counts punches in fixed one-second windows and refuses one once the window's total or that
 * target's own count has reached its cap.
 */
#include "engine/net/punch_budget.h"

#include "engine/net/rendezvous_tuning.h"

namespace {
constexpr uint32_t kSecondMs = 1000;
}

bool TPunchBudget::Take(uint32_t ipv4, uint32_t tick)
{
    // Unsigned subtraction survives the tick wrapping: a window starting at 4294967000 and a tick
    // of 500 give 796, which is still the same window.
    if (!started || tick - windowStart >= kSecondMs) {
        started = true;
        windowStart = tick;
        total = 0;
        perTarget.clear();
    }
    if (total >= kPunchesPerSecond)
        return false;
    for (auto &[ip, count] : perTarget) {
        if (ip != ipv4)
            continue;
        if (count >= kPunchesPerTargetPerSecond)
            return false;
        ++count;
        ++total;
        return true;
    }
    perTarget.emplace_back(ipv4, 1);
    ++total;
    return true;
}
