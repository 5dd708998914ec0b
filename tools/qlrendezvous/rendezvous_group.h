#pragma once
// What the server logic needs of the other instances of its group: the
// shared table's entries for engines held elsewhere (looked up before each
// batch), word of the engines held here, and messages to the instance that
// holds an engine. Without a group the server is a single instance.
#include <cstdint>
#include <string>

#include "tools/qlrendezvous/group_record.h"

class IRendezvousGroup {
public:
    virtual ~IRendezvousGroup() = default;
    // The entry of identity when another instance holds it, else nullptr.
    virtual const TGroupEntry *Elsewhere(uint64_t identity) const = 0;
    // This instance holds host: it registered, or was heard.
    virtual void Holds(const TRendezvousHost &host) = 0;
    virtual void Tell(const std::string &instance, const TGroupMessage &message) = 0;
};
