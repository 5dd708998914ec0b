/*
 * Implements TFlatIndex, an open-addressing table with linear probing over one vector of key/value
 * entries, where the value kAbsent marks an empty bucket. Probe is the single look-up path: Find,
 * Put, EraseIf and Erase all start from the bucket it returns. Put counts new keys against most
 * and doubles the array before it passes 4/5 full. RemoveAt closes each gap by shifting later
 * entries back, so a probe can stop at the first empty bucket.
 */
#include "tools/qlrendezvous/flat_index.h"

#include <algorithm>
#include <stdexcept>

#include "platform/random_bytes.h"

namespace {
// A power of two, kept that way by doubling, so that mask = size - 1 picks a bucket.
constexpr size_t kFirstBuckets = 16;

uint64_t RandomSeed()
{
    uint64_t seed = 0;
    if (!platform::RandomBytes(&seed, sizeof seed))
        throw std::runtime_error("no random source for the index seed");
    // The low bit is forced on, so a random seed is never 0.
    return seed | 1;
}

// Grows past 4/5 full: linear probing stays at a few probes a look-up.
bool TooFull(size_t keys, size_t buckets)
{
    // With 16 buckets, 12 keys give 60 ≤ 64 and fit, while 13 give 65 > 64. The 13th new key
    // therefore doubles the array to 32.
    return keys * 5 > buckets * 4;
}
} // namespace

TFlatIndex::TFlatIndex(size_t most, uint64_t seed)
    : entries(kFirstBuckets), mask(kFirstBuckets - 1), most(most), seed(seed != 0 ? seed : RandomSeed())
{
}

// Mixes the key with this index's seed through shifts and multiplies, then keeps only the bits
// under mask.
size_t TFlatIndex::Home(uint64_t key) const
{
    uint64_t x = key ^ seed;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<size_t>(x) & mask;
}

size_t TFlatIndex::Probe(uint64_t key) const
{
    size_t bucket = Home(key);
    // Stops at the key or at the first empty bucket. The load limit keeps at least one bucket
    // empty, so the loop always ends.
    while (entries[bucket].value != kAbsent && entries[bucket].key != key)
        bucket = (bucket + 1) & mask;
    return bucket;
}

uint32_t TFlatIndex::Find(uint64_t key) const
{
    return entries[Probe(key)].value;
}

bool TFlatIndex::Put(uint64_t key, uint32_t value)
{
    size_t bucket = Probe(key);
    if (entries[bucket].value == kAbsent) {
        // The bound applies only to new keys; overwriting an existing key always succeeds.
        if (count >= most)
            return false;
        if (TooFull(count + 1, entries.size())) {
            Grow();
            // Growing rehashes every entry, so the bucket found earlier is stale and the key must
            // be probed again.
            bucket = Probe(key);
        }
        ++count;
    }
    entries[bucket] = {key, value};
    return true;
}

bool TFlatIndex::EraseIf(uint64_t key, uint32_t value)
{
    const size_t bucket = Probe(key);
    if (entries[bucket].value == kAbsent || entries[bucket].value != value)
        return false;
    RemoveAt(bucket);
    return true;
}

bool TFlatIndex::Erase(uint64_t key)
{
    const size_t bucket = Probe(key);
    if (entries[bucket].value == kAbsent)
        return false;
    RemoveAt(bucket);
    return true;
}

// Moves back every later entry of the run that may sit in the hole (its
// home is not cyclically within (hole, at]), so each key stays reachable
// from its home without a gap.
void TFlatIndex::RemoveAt(size_t hole)
{
    --count;
    for (size_t at = (hole + 1) & mask; entries[at].value != kAbsent; at = (at + 1) & mask) {
        const size_t home = Home(entries[at].key);
        // (at - home) & mask is the entry's distance from its home, and (at - hole) & mask is its
        // distance from the hole. For example, with mask 15, hole 3, at 5 and home 2: 3 ≥ 2, so
        // the entry moves into bucket 3 and bucket 5 becomes the hole.
        if (((at - home) & mask) >= ((at - hole) & mask)) {
            entries[hole] = entries[at];
            hole = at;
        }
    }
    entries[hole] = TEntry{};
}

void TFlatIndex::Clear()
{
    // An empty index skips rewriting the array.
    if (count == 0)
        return;
    std::fill(entries.begin(), entries.end(), TEntry{});
    count = 0;
}

void TFlatIndex::Grow()
{
    // The new doubled array is swapped in, leaving old with the previous entries. mask must be
    // updated before Probe calls Home. Reinsertion bypasses the most check, since every key was
    // already counted.
    std::vector<TEntry> old(entries.size() * 2);
    old.swap(entries);
    mask = entries.size() - 1;
    for (const TEntry &entry : old)
        if (entry.value != kAbsent)
            entries[Probe(entry.key)] = entry;
}
