#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/qlrendezvous/flat_index.h"

// Where a datagram came from or goes: IPv4 in network order, port in host
// order.
struct TRendezvousEndpoint {
    uint32_t ipv4 = 0;
    uint16_t port = 0;
    bool operator==(const TRendezvousEndpoint &) const = default;
};

// One registered engine: its identity (bytes 0-7), the public address the
// server sees it at, the local address it says it has, when it was last
// heard and last registered, and the token it was last given. One cache
// line each: a look-up touches one line of the host it finds.
struct alignas(64) TRendezvousHost {
    uint64_t identity = 0;
    uint64_t token = 0;
    TRendezvousEndpoint publicAddress;
    uint32_t localIpv4 = 0;
    uint32_t localPort = 0;
    uint32_t lastHeard = 0;
    uint32_t lastRegistered = 0;
    // When the group's shared table was last told of it.
    uint32_t published = 0;
    // Neighbours in the order of last hearing (slot numbers), in the whole
    // table and within its source /24 (0: none).
    uint32_t older = 0;
    uint32_t newer = 0;
    uint32_t groupOlder = 0;
    uint32_t groupNewer = 0;
    // Its last registration echoed the token of its source.
    bool proved = false;
};

// The engines the server knows, bounded in all and per source /24. When full,
// a newcomer pushes out the oldest host of the /24 holding the most, so a
// flood from few networks displaces its own entries first; only when every
// /24 holds one host does the one heard from longest ago go. Expire drops the
// silent ones. Which registrations may add, move or replace a host is the
// server's decision; the table only keeps one host per source.
class TRendezvousTable {
public:
    TRendezvousTable(size_t capacity, uint32_t hostsPerSlash24);

    // A new host at source, or nullptr when its /24 holds its share already.
    // Another host at the same source must have been removed first.
    TRendezvousHost *Add(uint64_t identity, TRendezvousEndpoint source, uint32_t now);
    // The host is now heard at source (nobody else's).
    void Move(TRendezvousHost &host, TRendezvousEndpoint source);
    // Its claimed local address changed.
    void SetLocal(TRendezvousHost &host, uint32_t localIpv4, uint32_t localPort);
    void Remove(TRendezvousHost &host);
    // The host heard at source, or nullptr.
    TRendezvousHost *FromSource(TRendezvousEndpoint source);
    TRendezvousHost *ByIdentity(uint64_t identity);
    // The host that last registered at this public IPv4 with this local port.
    TRendezvousHost *ByPublicIpv4AndLocalPort(uint32_t publicIpv4, uint32_t localPort);
    // Heard from now: it becomes the newest.
    void Touch(TRendezvousHost &host, uint32_t now);
    // Drops every host not heard from for more than silenceSeconds.
    void Expire(uint32_t now, uint32_t silenceSeconds);

    size_t Size() const { return byIdentity.Size(); }
    // From the longest silent to the last heard.
    template <typename Visit>
    void ForEach(Visit visit) const
    {
        for (uint32_t slot = slots[kRing].newer; slot != kRing; slot = slots[slot].newer)
            visit(slots[slot]);
    }
    // Hosts held from the /24 of this address.
    uint32_t HostsInSlash24(uint32_t ipv4) const;
    // Whether a newcomer at source would be held, the host there (which it
    // replaces) not counted.
    bool HasRoomAt(TRendezvousEndpoint source);

private:
    // Slot 0 is the head of the ring ordered by last hearing; hosts take
    // slots 1..capacity. Group 0 is none; /24s take 1.. as they come.
    static constexpr uint32_t kRing = 0;
    static constexpr uint32_t kNone = 0;

    // The hosts held from one /24, oldest to newest, and its neighbours
    // among the /24s holding as many.
    struct TGroup {
        uint32_t slash24 = 0;
        uint32_t count = 0;
        uint32_t oldest = kNone;
        uint32_t newest = kNone;
        uint32_t lighter = kNone;
        uint32_t heavier = kNone;
    };

    static uint64_t SourceKey(TRendezvousEndpoint source);
    static uint64_t LocalKey(uint32_t publicIpv4, uint32_t localPort);
    static uint32_t Slash24(uint32_t ipv4);
    uint32_t SlotOf(const TRendezvousHost &host) const;
    TRendezvousHost *SlotOrNull(uint32_t slot);
    void Unlink(uint32_t slot);
    void LinkNewest(uint32_t slot);
    void LinkNewestInGroup(uint32_t slot, TGroup &group);
    void UnlinkInGroup(uint32_t slot, TGroup &group);
    void JoinGroup(uint32_t slot);
    void LeaveGroup(uint32_t slot);
    uint32_t GroupOf(uint32_t ipv4) const;
    // Moves a /24 from the list of those holding `before` to `after`.
    void Reweigh(uint32_t group, uint32_t before, uint32_t after);
    void RemoveSlot(uint32_t slot);
    // The host to push out for a newcomer.
    uint32_t Victim() const;
    void IndexAddresses(uint32_t slot);
    void UnindexAddresses(uint32_t slot);

    size_t capacity;
    uint32_t hostsPerSlash24;
    // Reserved for the capacity up front (memory is taken as slots are
    // used): a host stays where it is while others come.
    std::vector<TRendezvousHost> slots;
    std::vector<uint32_t> freeSlots;
    TFlatIndex byIdentity;
    TFlatIndex bySource;
    TFlatIndex byLocalPort;
    std::vector<TGroup> groups;
    std::vector<uint32_t> freeGroups;
    TFlatIndex groupBySlash24;
    // The first /24 holding each count of hosts (index: the count), and the
    // highest count any holds.
    std::vector<uint32_t> heaviestOf;
    uint32_t heaviest = 0;
};
