#include "tools/qlrendezvous/rendezvous_table.h"

#include "engine/net/ipv4_address.h"

namespace {
constexpr uint32_t kRing = 0;
constexpr uint32_t kNone = 0;

template <typename Map>
void EraseIfPointsTo(Map &map, uint64_t key, uint32_t slot)
{
    auto found = map.find(key);
    if (found != map.end() && found->second == slot)
        map.erase(found);
}
} // namespace

TRendezvousTable::TRendezvousTable(size_t capacity, uint32_t hostsPerSlash24)
    : capacity(capacity == 0 ? 1 : capacity), hostsPerSlash24(hostsPerSlash24 == 0 ? 1 : hostsPerSlash24), slots(1)
{
    byIdentity.reserve(this->capacity);
    bySource.reserve(this->capacity);
    byLocalPort.reserve(this->capacity);
}

uint64_t TRendezvousTable::SourceKey(TRendezvousEndpoint source)
{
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
    return static_cast<uint32_t>(&host - slots.data());
}

void TRendezvousTable::Unlink(uint32_t slot)
{
    TRendezvousHost &host = slots[slot];
    slots[host.older].newer = host.newer;
    slots[host.newer].older = host.older;
}

void TRendezvousTable::LinkNewest(uint32_t slot)
{
    TRendezvousHost &host = slots[slot];
    host.newer = kRing;
    host.older = slots[kRing].older;
    slots[host.older].newer = slot;
    slots[kRing].older = slot;
}

void TRendezvousTable::Reweigh(uint32_t group, uint32_t before, uint32_t after)
{
    if (before > 0)
        byWeight.erase({before, group});
    if (after > 0)
        byWeight.insert({after, group});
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

void TRendezvousTable::JoinGroup(uint32_t slot)
{
    const uint32_t key = Slash24(slots[slot].publicAddress.ipv4);
    TGroup &group = groups[key];
    LinkNewestInGroup(slot, group);
    Reweigh(key, group.count, group.count + 1);
    ++group.count;
}

void TRendezvousTable::LeaveGroup(uint32_t slot)
{
    const uint32_t key = Slash24(slots[slot].publicAddress.ipv4);
    auto found = groups.find(key);
    if (found == groups.end())
        return;
    TGroup &group = found->second;
    UnlinkInGroup(slot, group);
    Reweigh(key, group.count, group.count - 1);
    if (--group.count == 0)
        groups.erase(found);
}

void TRendezvousTable::IndexAddresses(uint32_t slot)
{
    const TRendezvousHost &host = slots[slot];
    bySource[SourceKey(host.publicAddress)] = slot;
    byLocalPort[LocalKey(host.publicAddress.ipv4, host.localPort)] = slot;
}

void TRendezvousTable::UnindexAddresses(uint32_t slot)
{
    const TRendezvousHost &host = slots[slot];
    EraseIfPointsTo(bySource, SourceKey(host.publicAddress), slot);
    EraseIfPointsTo(byLocalPort, LocalKey(host.publicAddress.ipv4, host.localPort), slot);
}

void TRendezvousTable::RemoveSlot(uint32_t slot)
{
    UnindexAddresses(slot);
    LeaveGroup(slot);
    byIdentity.erase(slots[slot].identity);
    Unlink(slot);
    freeSlots.push_back(slot);
}

void TRendezvousTable::Remove(TRendezvousHost &host)
{
    RemoveSlot(SlotOf(host));
}

uint32_t TRendezvousTable::Victim() const
{
    const auto &[count, key] = *byWeight.rbegin();
    if (count <= 1)
        return slots[kRing].newer;
    return groups.at(key).oldest;
}

bool TRendezvousTable::HasRoomAt(TRendezvousEndpoint source)
{
    return HostsInSlash24(source.ipv4) - (FromSource(source) != nullptr ? 1 : 0) < hostsPerSlash24;
}

TRendezvousHost *TRendezvousTable::Add(uint64_t identity, TRendezvousEndpoint source, uint32_t now)
{
    if (!HasRoomAt(source))
        return nullptr;
    if (byIdentity.size() >= capacity)
        RemoveSlot(Victim());
    uint32_t slot;
    if (!freeSlots.empty()) {
        slot = freeSlots.back();
        freeSlots.pop_back();
    } else {
        slot = static_cast<uint32_t>(slots.size());
        slots.emplace_back();
    }
    TRendezvousHost &host = slots[slot];
    host = TRendezvousHost{};
    host.identity = identity;
    host.publicAddress = source;
    host.lastHeard = now;
    host.lastRegistered = now;
    byIdentity.emplace(identity, slot);
    IndexAddresses(slot);
    JoinGroup(slot);
    LinkNewest(slot);
    return &host;
}

void TRendezvousTable::Move(TRendezvousHost &host, TRendezvousEndpoint source)
{
    const uint32_t slot = SlotOf(host);
    UnindexAddresses(slot);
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
    if (host.localPort != localPort)
        EraseIfPointsTo(byLocalPort, LocalKey(host.publicAddress.ipv4, host.localPort), slot);
    host.localIpv4 = localIpv4;
    host.localPort = localPort;
    byLocalPort[LocalKey(host.publicAddress.ipv4, localPort)] = slot;
}

TRendezvousHost *TRendezvousTable::FromSource(TRendezvousEndpoint source)
{
    auto found = bySource.find(SourceKey(source));
    return found == bySource.end() ? nullptr : &slots[found->second];
}

TRendezvousHost *TRendezvousTable::ByIdentity(uint64_t identity)
{
    auto found = byIdentity.find(identity);
    return found == byIdentity.end() ? nullptr : &slots[found->second];
}

TRendezvousHost *TRendezvousTable::ByPublicIpv4AndLocalPort(uint32_t publicIpv4, uint32_t localPort)
{
    auto found = byLocalPort.find(LocalKey(publicIpv4, localPort));
    return found == byLocalPort.end() ? nullptr : &slots[found->second];
}

uint32_t TRendezvousTable::HostsInSlash24(uint32_t ipv4) const
{
    auto found = groups.find(Slash24(ipv4));
    return found == groups.end() ? 0 : found->second.count;
}

void TRendezvousTable::Touch(TRendezvousHost &host, uint32_t now)
{
    const uint32_t slot = SlotOf(host);
    host.lastHeard = now;
    Unlink(slot);
    LinkNewest(slot);
    // Within its /24 too, so the group gives up its most silent host first;
    // what the /24 holds, and so its weight, stays.
    auto found = groups.find(Slash24(host.publicAddress.ipv4));
    if (found != groups.end() && found->second.newest != slot) {
        UnlinkInGroup(slot, found->second);
        LinkNewestInGroup(slot, found->second);
    }
}

void TRendezvousTable::Expire(uint32_t now, uint32_t silenceSeconds)
{
    // The ring runs from the longest silent; stop at the first still heard.
    for (uint32_t oldest = slots[kRing].newer; oldest != kRing; oldest = slots[kRing].newer) {
        if (now - slots[oldest].lastHeard <= silenceSeconds)
            break;
        RemoveSlot(oldest);
    }
}
