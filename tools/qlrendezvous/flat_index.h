#pragma once
// A hash index from 64-bit keys to 32-bit values (slot numbers) in one
// array: no allocation per entry and mostly one cache line per look-up,
// where a node-based map costs an allocation per insert and a miss per node.
// Linear probing; a removal shifts the run after it back, so no tombstones
// pile up under churn. It grows by doubling and holds at most `most` keys,
// the caller's own bound. Keys come from the network (identities,
// addresses), so the hash is mixed with a random seed per index: no fixed
// set of keys piles into one run.
#include <cstddef>
#include <cstdint>
#include <vector>

class TFlatIndex {
public:
    static constexpr uint32_t kAbsent = UINT32_MAX;

    // seed 0: a random one.
    explicit TFlatIndex(size_t most, uint64_t seed = 0);

    // The value under key, or kAbsent.
    uint32_t Find(uint64_t key) const;
    // Sets key's value (never kAbsent). False when key is new and `most`
    // keys are held already.
    bool Put(uint64_t key, uint32_t value);
    // Removes key if it has this value: an index by address keeps only the
    // last host seen there, which an older one must not take out.
    bool EraseIf(uint64_t key, uint32_t value);
    bool Erase(uint64_t key);
    // Drops every key and keeps the array.
    void Clear();

    size_t Size() const { return count; }
    size_t Buckets() const { return entries.size(); }
    // Bytes of the array, for memory figures.
    size_t Bytes() const { return entries.capacity() * sizeof(TEntry); }

private:
    struct TEntry {
        uint64_t key = 0;
        uint32_t value = kAbsent;
    };

    size_t Home(uint64_t key) const;
    // The bucket holding key, or of the empty bucket ending its run.
    size_t Probe(uint64_t key) const;
    void RemoveAt(size_t bucket);
    void Grow();

    std::vector<TEntry> entries;
    size_t mask;
    size_t count = 0;
    size_t most;
    uint64_t seed;
};
