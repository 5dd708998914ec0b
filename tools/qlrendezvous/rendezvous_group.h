#pragma once
// What the server logic needs of the other instances of its group: the
// shared table's entries for engines held elsewhere (looked up before each
// batch), claims on engines that register here, word of the engines held
// here, and messages to the instance that holds an engine. Without a group
// the server is a single instance.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/net/rendezvous_packet.h"
#include "tools/qlrendezvous/group_record.h"

// What a batch asks about that is not held here: identities, and (public
// IPv4, local port) pairs of address-form queries.
struct TAskedAbout {
    std::vector<uint64_t> identities;
    std::vector<std::pair<uint32_t, uint32_t>> addresses;
    bool Empty() const { return identities.empty() && addresses.empty(); }
};

// A registration of an engine not held here, waiting for the store to say
// whether another instance holds it. The store records it as held here when
// none does, in the same round trip: a new engine costs no look-up first,
// and two instances cannot both take one identity.
struct TClaim {
    uint64_t identity = 0;
    TRegistration registration;
    TRendezvousEndpoint source;
    uint32_t now = 0;
    // Its token proves its source.
    bool proved = false;
};

struct TClaimOutcome {
    TClaim claim;
    // The entry of the instance that holds it, when another does.
    std::optional<TGroupEntry> heldElsewhere;
    // The store took this instance's entry for it under its identity.
    bool taken = false;
    // That entry as the store holds it (when taken): the same text goes
    // under the engine's address, encoded once.
    std::string entry;
};

class IRendezvousGroup {
public:
    virtual ~IRendezvousGroup() = default;
    // The entry of identity when another instance holds it, else nullptr.
    virtual const TGroupEntry *Elsewhere(uint64_t identity) const = 0;
    // The entry of the engine another instance holds that last registered
    // at this public IPv4 with this local port, else nullptr.
    virtual const TGroupEntry *ElsewhereAt(uint32_t publicIpv4, uint32_t localPort) const = 0;
    // This instance holds host: it registered, or was heard. claimedEntry:
    // the entry its claim just took under its identity, as host is now
    // (empty: none).
    virtual void Holds(const TRendezvousHost &host, std::string_view claimedEntry) = 0;
    // Sends the claim; its outcome comes back to the server later. False
    // when the store cannot be asked now: the server settles it at once.
    virtual bool Claim(const TClaim &claim) = 0;
    virtual void Tell(const std::string &instance, const TGroupMessage &message) = 0;
};
