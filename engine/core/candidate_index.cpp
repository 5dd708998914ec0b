/*
 * Keeps two maps in step: from an address-and-port key to its candidate, and from a candidate to
 * the key it went in under. Remove therefore needs only the pointer. Add keeps the first candidate
 * for each key, and Matches checks both maps against a list.
 */
#include "engine/core/candidate_index.h"

#include "engine/base/peer_kind.h"
#include "engine/net/peer_id.h"

bool TCandidateIndex::Covers(const TPeerId &candidate)
{
    return candidate.kind == PEER_KIND_BT && candidate.parsed;
}

uint64_t TCandidateIndex::KeyOf(uint32_t address, int32_t port)
{
    // The address goes in the high 32 bits and the port in the low ones. The port is cast to
    // uint32_t, so a negative port cannot set the high bits. Example: 0x0A000001 with port 6881
    // gives 0x0A00000100001AE1.
    return (static_cast<uint64_t>(address) << 32) | static_cast<uint32_t>(port);
}

TPeerId *TCandidateIndex::Find(uint32_t address, int32_t port) const
{
    auto it = byAddress.find(KeyOf(address, port));
    return it != byAddress.end() ? it->second : nullptr;
}

void TCandidateIndex::Add(TPeerId *candidate)
{
    if (!Covers(*candidate))
        return;
    uint64_t key = KeyOf(candidate->address, candidate->port);
    // On a duplicate key the earlier candidate stays indexed, and the newcomer is not recorded in
    // keys.
    if (byAddress.emplace(key, candidate).second)
        keys.emplace(candidate, key);
}

void TCandidateIndex::Remove(const TPeerId *candidate)
{
    auto it = keys.find(candidate);
    if (it == keys.end())
        return;
    byAddress.erase(it->second);
    keys.erase(it);
}

void TCandidateIndex::Clear()
{
    byAddress.clear();
    keys.clear();
}

void TCandidateIndex::Rebuild(const std::vector<TRef<TPeerId>> &candidates)
{
    Clear();
    for (TPeerId *candidate : candidates)
        Add(candidate);
}

bool TCandidateIndex::Matches(const std::vector<TRef<TPeerId>> &candidates) const
{
    size_t covered = 0;
    for (TPeerId *candidate : candidates) {
        if (!Covers(*candidate))
            continue;
        ++covered;
        if (Find(candidate->address, candidate->port) != candidate)
            return false;
    }
    // Equal counts rule out entries left for candidates that are no longer in the list.
    return covered == byAddress.size() && covered == keys.size();
}
