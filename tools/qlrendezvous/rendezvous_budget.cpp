/*
 * Allows looks up a key's count for the current second, first forgetting every count when the
 * second changes; Spend then adds one.
 */
#include "tools/qlrendezvous/rendezvous_budget.h"

bool TSecondBudget::Allows(uint32_t key, uint32_t now, uint32_t most)
{
    if (now != second) {
        second = now;
        spent.clear();
    }
    auto found = spent.find(key);
    if (found == spent.end())
        return most > 0 && spent.size() < kMostKeys;
    return found->second < most;
}

void TSecondBudget::Spend(uint32_t key)
{
    ++spent[key];
}
