#pragma once
// Counts per key (a source or target IPv4) within the current second, so one
// address earns a bounded share however many identities it claims. Bounded:
// past kMostKeys addresses in one second, new ones are refused until the
// next.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

class TSecondBudget {
public:
    static constexpr size_t kMostKeys = 1 << 16;

    // Whether key may spend one more this second (at most `most`).
    bool Allows(uint32_t key, uint32_t now, uint32_t most);
    void Spend(uint32_t key);

private:
    std::unordered_map<uint32_t, uint32_t> spent;
    uint32_t second = 0;
};
