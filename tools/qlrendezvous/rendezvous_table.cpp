/*
 * Keeps hosts in a pool of slots linked three ways: a ring ordered by last hearing, a list per
 * source /24 ordered the same way, and, for each host count, a list of the /24s holding that many.
 * Flat indexes map identity, source, and public IPv4 with local port to a slot, and each /24 to
 * its group. Add and Remove update all of these together. Move, SetLocal and Touch re-file only
 * what their change affects. Victim reads the count lists to pick whom a newcomer pushes out.
 */
#include "tools/qlrendezvous/rendezvous_table.h"

#include <algorithm>

#include "engine/net/ipv4_address.h"

namespace {
// A free place in a pool: one given back, or a new one at its end.
template <typename Item>
uint32_t TakePlace(std::vector<Item> &pool, std::vector<uint32_t> &given)
{
    // Given-back places are reused last in, first out; the pool grows only when none is free.
    if (!given.empty()) {
        const uint32_t place = given.back();
        given.pop_back();
        return place;
    }
    pool.emplace_back();
    return static_cast<uint32_t>(pool.size() - 1);
}
} // namespace

// Every index holds at most one key per host, and so never refuses one.
TRendezvousTable::TRendezvousTable(size_t capacity, uint32_t hostsPerSlash24)
    : capacity(capacity == 0 ? 1 : capacity), hostsPerSlash24(hostsPerSlash24 == 0 ? 1 : hostsPerSlash24),
      slots(1), byIdentity(this->capacity), bySource(this->capacity), byLocalPort(this->capacity),
      groups(1), groupBySlash24(this->capacity),
      heaviestOf(2, kNone)
{
    // Add pushes out a victim before taking a new place, so slots never exceed capacity plus the
    // ring head. The reserve therefore means the vector never reallocates, and host references and
    // SlotOf stay valid.
    slots.reserve(this->capacity + 1);
}

uint64_t TRendezvousTable::SourceKey(TRendezvousEndpoint source)
{
    // 48 bits, with the address above the port, so each source gives a distinct key.
    return uint64_t{source.ipv4} << 16 | source.port;
}

uint64_t TRendezvousTable::LocalKey(uint32_t publicIpv4, uint32_t localPort)
{
    return uint64_t{publicIpv4} << 32 | localPort;
}

uint32_t TRendezvousTable::Slash24(uint32_t ipv4)
{
    return NetworkToHost32(ipv4) >> 8;
}

uint32_t TRendezvousTable::SlotOf(const TRendezvousHost &host) const
{
    // Meaningful only for a reference into slots, which stays put because of the reserve.
    return static_cast<uint32_t>(&host - slots.data());
}

void TRendezvousTable::Unlink(uint32_t slot)
{
    // With the ring head at slot 0, the first and last hosts need no special case.
    TRendezvousHost &host = slots[slot];
    slots[host.older].newer = host.newer;
    slots[host.newer].older = host.older;
}

void TRendezvousTable::LinkNewest(uint32_t slot)
{
    TRendezvousHost &host = slots[slot];
    // The newest sits just before the head: the head's older is the newest host and its newer the
    // oldest.
    host.newer = kRing;
    host.older = slots[kRing].older;
    slots[host.older].newer = slot;
    slots[kRing].older = slot;
}

// Counts change by one, so the heaviest count moves by at most one too.
void TRendezvousTable::Reweigh(uint32_t index, uint32_t before, uint32_t after)
{
    // Each count's list starts at heaviestOf[count] and runs through heavier away from that start
    // and lighter back towards it.
    TGroup &group = groups[index];
    if (before > 0) {
        if (group.lighter != kNone)
            groups[group.lighter].heavier = group.heavier;
        else
            heaviestOf[before] = group.heavier;
        if (group.heavier != kNone)
            groups[group.heavier].lighter = group.lighter;
    }
    group.lighter = group.heavier = kNone;
    if (after > 0) {
        // Grows the list heads on demand for a count not seen before.
        if (after >= heaviestOf.size())
            heaviestOf.resize(after + 1, kNone);
        group.heavier = heaviestOf[after];
        if (group.heavier != kNone)
            groups[group.heavier].lighter = index;
        heaviestOf[after] = index;
    }
    heaviest = std::max(heaviest, after);
    // Counts move by one, so this drops at most one step: if the only /24 at 3 goes to 2,
    // heaviestOf[2] is now filled and heaviest goes from 3 to 2.
    while (heaviest > 0 && heaviestOf[heaviest] == kNone)
        --heaviest;
}

void TRendezvousTable::LinkNewestInGroup(uint32_t slot, TGroup &group)
{
    TRendezvousHost &host = slots[slot];
    host.groupOlder = group.newest;
    host.groupNewer = kNone;
    if (group.newest != kNone)
        slots[group.newest].groupNewer = slot;
    else
        group.oldest = slot;
    group.newest = slot;
}

void TRendezvousTable::UnlinkInGroup(uint32_t slot, TGroup &group)
{
    TRendezvousHost &host = slots[slot];
    if (host.groupOlder != kNone)
        slots[host.groupOlder].groupNewer = host.groupNewer;
    else
        group.oldest = host.groupNewer;
    if (host.groupNewer != kNone)
        slots[host.groupNewer].groupOlder = host.groupOlder;
    else
        group.newest = host.groupOlder;
    host.groupOlder = host.groupNewer = kNone;
}

uint32_t TRendezvousTable::GroupOf(uint32_t ipv4) const
{
    const uint32_t index = groupBySlash24.Find(Slash24(ipv4));
    // Group 0 is none, so an unknown /24 maps to kNone.
    return index == TFlatIndex::kAbsent ? kNone : index;
}

void TRendezvousTable::JoinGroup(uint32_t slot)
{
    const uint32_t key = Slash24(slots[slot].publicAddress.ipv4);
    uint32_t index = GroupOf(slots[slot].publicAddress.ipv4);
    // The first host of a /24 takes a group place. It is reset because given-back places keep old
    // links.
    if (index == kNone) {
        index = TakePlace(groups, freeGroups);
        groups[index] = TGroup{};
        groups[index].slash24 = key;
        groupBySlash24.Put(key, index);
    }
    LinkNewestInGroup(slot, groups[index]);
    // Reweigh runs before the increment because it needs the count the group is listed under.
    Reweigh(index, groups[index].count, groups[index].count + 1);
    ++groups[index].count;
}

void TRendezvousTable::LeaveGroup(uint32_t slot)
{
    const uint32_t index = GroupOf(slots[slot].publicAddress.ipv4);
    if (index == kNone)
        return;
    TGroup &group = groups[index];
    UnlinkInGroup(slot, group);
    Reweigh(index, group.count, group.count - 1);
    // An emptied group leaves the index and its place is given back; JoinGroup resets it on reuse.
    if (--group.count == 0) {
        groupBySlash24.Erase(group.slash24);
        freeGroups.push_back(index);
    }
}

void TRendezvousTable::IndexAddresses(uint32_t slot)
{
    const TRendezvousHost &host = slots[slot];
    bySource.Put(SourceKey(host.publicAddress), slot);
    byLocalPort.Put(LocalKey(host.publicAddress.ipv4, host.localPort), slot);
}

void TRendezvousTable::UnindexAddresses(uint32_t slot)
{
    const TRendezvousHost &host = slots[slot];
    bySource.EraseIf(SourceKey(host.publicAddress), slot);
    byLocalPort.EraseIf(LocalKey(host.publicAddress.ipv4, host.localPort), slot);
}

void TRendezvousTable::RemoveSlot(uint32_t slot)
{
    // Addresses and group are dropped first, while the slot still holds the host's data; freeing
    // the slot comes last.
    UnindexAddresses(slot);
    LeaveGroup(slot);
    byIdentity.Erase(slots[slot].identity);
    Unlink(slot);
    freeSlots.push_back(slot);
}

void TRendezvousTable::Remove(TRendezvousHost &host)
{
    RemoveSlot(SlotOf(host));
}

uint32_t TRendezvousTable::Victim() const
{
    // When no /24 holds more than one host, the oldest of the ring goes. Otherwise the oldest of
    // the first /24 listed at the top count goes.
    if (heaviest <= 1)
        return slots[kRing].newer;
    return groups[heaviestOf[heaviest]].oldest;
}

bool TRendezvousTable::HasRoomAt(TRendezvousEndpoint source)
{
    // The host already at source is not counted, since it is removed before the newcomer is added.
    // For example, with a limit of 256, 256 held and one at this source: 255 < 256, so there is
    // room.
    return HostsInSlash24(source.ipv4) - (FromSource(source) != nullptr ? 1 : 0) < hostsPerSlash24;
}

TRendezvousHost *TRendezvousTable::Add(uint64_t identity, TRendezvousEndpoint source, uint32_t now)
{
    if (!HasRoomAt(source))
        return nullptr;
    // The victim goes after the /24 check, so a refused newcomer never pushes anyone out.
    if (byIdentity.Size() >= capacity)
        RemoveSlot(Victim());
    const uint32_t slot = TakePlace(slots, freeSlots);
    TRendezvousHost &host = slots[slot];
    // Reset because a reused slot keeps the old host's data and links.
    host = TRendezvousHost{};
    host.identity = identity;
    host.publicAddress = source;
    host.lastHeard = now;
    host.lastRegistered = now;
    byIdentity.Put(identity, slot);
    IndexAddresses(slot);
    JoinGroup(slot);
    LinkNewest(slot);
    return &host;
}

void TRendezvousTable::Move(TRendezvousHost &host, TRendezvousEndpoint source)
{
    const uint32_t slot = SlotOf(host);
    UnindexAddresses(slot);
    // The group is left before the address changes, since LeaveGroup finds it by the old address;
    // the ring place stays.
    LeaveGroup(slot);
    host.publicAddress = source;
    IndexAddresses(slot);
    JoinGroup(slot);
}

// Only the index by local port follows it (the source stays), and the last
// host to register at an address answers for it.
void TRendezvousTable::SetLocal(TRendezvousHost &host, uint32_t localIpv4, uint32_t localPort)
{
    const uint32_t slot = SlotOf(host);
    // With an unchanged port the key stays. Otherwise the old key is erased only where it still
    // names this slot, so a host registered there later keeps it.
    if (host.localPort != localPort)
        byLocalPort.EraseIf(LocalKey(host.publicAddress.ipv4, host.localPort), slot);
    host.localIpv4 = localIpv4;
    host.localPort = localPort;
    byLocalPort.Put(LocalKey(host.publicAddress.ipv4, localPort), slot);
}

TRendezvousHost *TRendezvousTable::SlotOrNull(uint32_t slot)
{
    return slot == TFlatIndex::kAbsent ? nullptr : &slots[slot];
}

TRendezvousHost *TRendezvousTable::FromSource(TRendezvousEndpoint source)
{
    return SlotOrNull(bySource.Find(SourceKey(source)));
}

TRendezvousHost *TRendezvousTable::ByIdentity(uint64_t identity)
{
    return SlotOrNull(byIdentity.Find(identity));
}

TRendezvousHost *TRendezvousTable::ByPublicIpv4AndLocalPort(uint32_t publicIpv4, uint32_t localPort)
{
    return SlotOrNull(byLocalPort.Find(LocalKey(publicIpv4, localPort)));
}

uint32_t TRendezvousTable::HostsInSlash24(uint32_t ipv4) const
{
    // An unknown /24 reads group 0, whose count stays 0.
    return groups[GroupOf(ipv4)].count;
}

void TRendezvousTable::Touch(TRendezvousHost &host, uint32_t now)
{
    const uint32_t slot = SlotOf(host);
    host.lastHeard = now;
    Unlink(slot);
    LinkNewest(slot);
    // Within its /24 too, so the group gives up its most silent host first;
    // what the /24 holds, and so its weight, stays.
    const uint32_t index = GroupOf(host.publicAddress.ipv4);
    // A host that is already newest in its group needs no move.
    if (index != kNone && groups[index].newest != slot) {
        UnlinkInGroup(slot, groups[index]);
        LinkNewestInGroup(slot, groups[index]);
    }
}

void TRendezvousTable::Expire(uint32_t now, uint32_t silenceSeconds)
{
    // The ring runs from the longest silent; stop at the first still heard.
    for (uint32_t oldest = slots[kRing].newer; oldest != kRing; oldest = slots[kRing].newer) {
        // The difference is unsigned, and the head's newer is read afresh after each removal.
        if (now - slots[oldest].lastHeard <= silenceSeconds)
            break;
        RemoveSlot(oldest);
    }
}
