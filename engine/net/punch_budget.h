#pragma once
// How many punches the engine may send now: at most kPunchesPerSecond in
// each second and kPunchesPerTargetPerSecond towards one IPv4.
#include <cstdint>
#include <utility>
#include <vector>

class TPunchBudget {
public:
    // Spends one punch towards ipv4 at tick (ms) when the budget allows it.
    bool Take(uint32_t ipv4, uint32_t tick);

private:
    uint32_t windowStart = 0;
    bool started = false;
    uint32_t total = 0;
    // (IPv4, punches) of this second: at most kPunchesPerSecond entries.
    std::vector<std::pair<uint32_t, uint32_t>> perTarget;
};
