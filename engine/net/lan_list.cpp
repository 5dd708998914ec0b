/*
 * Holds LAN announcements in arrival order for the engine's tasks. Keep appends one per peer id
 * and drops the oldest when full. Each task's Visit takes out those of its own torrent and ages
 * out or retires the rest. EngineLanList gives the single shared instance.
 */
#include "engine/net/lan_list.h"

#include <algorithm>

void TLanList::Keep(const TLanDatagram &datagram, uint32_t source, uint32_t now, const void *seenBy)
{
    const bool known = std::any_of(entries.begin(), entries.end(),
                                   [&](const TLanEntry &entry) { return entry.datagram.peerId == datagram.peerId; });
    if (known)
        return;
    // Visit keeps the arrival order, so the front is always the oldest entry.
    if (entries.size() >= kMaxEntries)
        entries.erase(entries.begin());
    TLanEntry entry;
    entry.datagram = datagram;
    entry.source = source;
    entry.arrival = now;
    if (seenBy != nullptr)
        entry.seenBy.insert(seenBy);
    entries.push_back(std::move(entry));
}

std::vector<TLanEntry> TLanList::Visit(const void *task, const TLanHash &infoHash, uint32_t now, size_t taskCount,
                                       size_t most)
{
    std::vector<TLanEntry> taken;
    std::vector<TLanEntry> kept;
    for (TLanEntry &entry : entries) {
        if (entry.seenBy.count(task) != 0) {
            kept.push_back(std::move(entry));
            continue;
        }
        if (entry.datagram.infoHash == infoHash) {
            if (taken.size() < most)
                taken.push_back(std::move(entry));
            else
                kept.push_back(std::move(entry));
            continue;
        }
        // With taskCount 3, an entry two other tasks have seen gives 2 + 1 >= 3 and is dropped,
        // since this task was the last that could use it.
        if (now - entry.arrival > kLanListMaxAgeSeconds || entry.seenBy.size() + 1 >= taskCount)
            continue;
        entry.seenBy.insert(task);
        kept.push_back(std::move(entry));
    }
    entries = std::move(kept);
    return taken;
}

void TLanList::RemoveOwnPeerId(const TLanHash &peerId)
{
    // ownPeerIds is a multiset, so two tasks with the same peer id each add it, and removing one
    // leaves the other's.
    auto found = ownPeerIds.find(peerId);
    if (found != ownPeerIds.end())
        ownPeerIds.erase(found);
}

TLanList &EngineLanList()
{
    static TLanList list;
    return list;
}
