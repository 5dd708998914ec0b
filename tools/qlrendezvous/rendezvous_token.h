#pragma once
// Tokens that prove a host receives at a source address: a keyed hash of the
// address and the period, under a key drawn at start. Nothing is stored per
// source; a token of this period or the last one is accepted.
#include <cstdint>

#include "engine/net/rendezvous_packet.h"
#include "tools/qlrendezvous/rendezvous_table.h"

class TRendezvousTokens {
public:
    // periodSeconds: how long a token is issued for (at least 1).
    explicit TRendezvousTokens(uint32_t periodSeconds);
    // For tests: a fixed key.
    TRendezvousTokens(uint32_t periodSeconds, uint64_t key0, uint64_t key1);

    TRendezvousToken Issue(TRendezvousEndpoint source, uint32_t now) const;
    bool Valid(TRendezvousToken token, TRendezvousEndpoint source, uint32_t now) const;

private:
    TRendezvousToken Of(TRendezvousEndpoint source, uint32_t period) const;

    uint32_t periodSeconds;
    uint64_t key0 = 0;
    uint64_t key1 = 0;
};
