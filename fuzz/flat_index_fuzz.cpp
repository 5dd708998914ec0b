// The rendezvous table's index takes keys from the network: any sequence of
// puts, erases and clears must agree with std::unordered_map, its bound
// included, and a small seed makes runs collide and wrap.
#include <cstdint>
#include <cstdlib>
#include <unordered_map>

#include "tools/qlrendezvous/flat_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t most = 1 + data[0] % 64;
    TFlatIndex index(most, 0x9E3779B97F4A7C15ull);
    std::unordered_map<uint64_t, uint32_t> model;
    // Each operation: a byte of kind and value, a byte of key.
    for (size_t at = 1; at + 1 < size; at += 2) {
        const uint8_t op = data[at];
        const uint64_t key = uint64_t{data[at + 1]} * 0x100000001ull;
        const uint32_t value = op >> 3;
        switch (op & 7) {
        case 0:
        case 1:
        case 2: {
            const bool fits = model.count(key) != 0 || model.size() < most;
            if (index.Put(key, value) != fits)
                std::abort();
            if (fits)
                model[key] = value;
            break;
        }
        case 3:
            if (index.Erase(key) != (model.erase(key) == 1))
                std::abort();
            break;
        case 4: {
            auto found = model.find(key);
            const bool matches = found != model.end() && found->second == value;
            if (index.EraseIf(key, value) != matches)
                std::abort();
            if (matches)
                model.erase(found);
            break;
        }
        case 5:
            if (op == 5) {
                index.Clear();
                model.clear();
            }
            break;
        default: {
            auto found = model.find(key);
            if (index.Find(key) != (found == model.end() ? TFlatIndex::kAbsent : found->second))
                std::abort();
        }
        }
        if (index.Size() != model.size())
            std::abort();
    }
    for (const auto &[key, value] : model)
        if (index.Find(key) != value)
            std::abort();
    return 0;
}
