#pragma once
// What the server logic needs of the other instances of its group: the
// shared table's entries for engines held elsewhere (looked up before each
// batch), word of the engines held here, and messages to the instance that
// holds an engine. Without a group the server is a single instance.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/qlrendezvous/group_record.h"

// What a batch asks about that is not held here: identities, and (public
// IPv4, local port) pairs of address-form queries.
struct TAskedAbout {
    std::vector<uint64_t> identities;
    std::vector<std::pair<uint32_t, uint32_t>> addresses;
    bool Empty() const { return identities.empty() && addresses.empty(); }
};

class IRendezvousGroup {
public:
    virtual ~IRendezvousGroup() = default;
    // The entry of identity when another instance holds it, else nullptr.
    virtual const TGroupEntry *Elsewhere(uint64_t identity) const = 0;
    // The entry of the engine another instance holds that last registered
    // at this public IPv4 with this local port, else nullptr.
    virtual const TGroupEntry *ElsewhereAt(uint32_t publicIpv4, uint32_t localPort) const = 0;
    // This instance holds host: it registered, or was heard.
    virtual void Holds(const TRendezvousHost &host) = 0;
    virtual void Tell(const std::string &instance, const TGroupMessage &message) = 0;
};
