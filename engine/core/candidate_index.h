#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/base/ref_handle.h"

class TPeerId;

// The pool's BitTorrent candidates by address and port. Trackers and peers
// name the same addresses over and over, in lists of hundreds; with the
// index a known one is found without a pass over every candidate. Servers
// and trackers are few and still compared one by one.
class TCandidateIndex {
public:
    // Parsed BitTorrent addresses are indexed; other candidates are not.
    static bool Covers(const TPeerId &candidate);

    // The indexed candidate at the address, or null.
    TPeerId *Find(uint32_t address, int32_t port) const;
    // Indexes the candidate unless another one holds its address already.
    void Add(TPeerId *candidate);
    // Forgets the candidate; the key it was indexed under is kept, so an
    // address changed since does not leave a stale entry.
    void Remove(const TPeerId *candidate);
    void Clear();
    // After a bulk change of the list: the index of exactly these candidates.
    void Rebuild(const std::vector<TRef<TPeerId>> &candidates);
    size_t Size() const { return byAddress.size(); }
    // Every covered candidate of the list is indexed and nothing else is.
    bool Matches(const std::vector<TRef<TPeerId>> &candidates) const;

private:
    static uint64_t KeyOf(uint32_t address, int32_t port);

    std::unordered_map<uint64_t, TPeerId *> byAddress;
    std::unordered_map<const TPeerId *, uint64_t> keys;
};
