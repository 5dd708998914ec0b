#pragma once
// The rendezvous server's logic, without a socket: each datagram in, with
// its source and the time, and the datagrams it answers out through a
// sender. Engines register (and learn their public address), keep their
// NAT mapping alive, and ask for other engines by identity or by address;
// the engine asked for is told to punch towards the one asking.
//
// Sources can be forged, so:
// - nothing goes to an address that has not proved it receives there beyond
//   what that address sent: every answer is at most as long as what it
//   answers, and notices (which go to a third address and make it punch)
//   are earned only by requests that echo the token of their source;
// - a registered identity stays with its source while it is heard, unless
//   the newcomer echoes the token of that source; another identity does not
//   replace it at its source without the same proof;
// - notices are rationed per source IPv4 and per target IPv4, and the table
//   per source /24.
// Older engines that know no tokens still register, keep alive, ask by
// identity and are introduced; they earn no notices and no address-form
// answers.
#include <cstddef>
#include <cstdint>

#include "engine/net/rendezvous_packet.h"
#include "tools/qlrendezvous/rendezvous_budget.h"
#include "tools/qlrendezvous/rendezvous_table.h"
#include "tools/qlrendezvous/rendezvous_token.h"
#include "tools/qlrendezvous/rendezvous_tuning.h"

class IRendezvousSender {
public:
    virtual ~IRendezvousSender() = default;
    virtual void Send(TRendezvousEndpoint to, const uint8_t *bytes, size_t length) = 0;
};

class TRendezvousServer {
public:
    explicit TRendezvousServer(const TRendezvousLimits &limits = {});
    // For tests: tokens under a fixed key.
    TRendezvousServer(const TRendezvousLimits &limits, const TRendezvousTokens &tokens);

    // now: seconds of a monotonic clock.
    void Handle(const uint8_t *bytes, size_t length, TRendezvousEndpoint source, uint32_t now,
                IRendezvousSender &sender);

    size_t HostCount() const { return table.Size(); }

private:
    void KeepAlive(TRendezvousEndpoint source, uint32_t now, IRendezvousSender &sender);
    void Register(const TRegistration &registration, TRendezvousEndpoint source, uint32_t now,
                  IRendezvousSender &sender);
    // Whether the registration may take the identity (and the source).
    bool MayRegister(const TRegistration &registration, TRendezvousHost *known, TRendezvousEndpoint source,
                     bool provesSource, uint32_t now);
    void AnswerRegistration(const TRegistration &registration, TRendezvousHost *host, TRendezvousEndpoint source,
                            uint32_t now, IRendezvousSender &sender);
    void Introduce(const TIntroduction &request, TRendezvousHost &requester, uint32_t now, IRendezvousSender &sender);
    // Where requester reaches target: behind one public IPv4 the local
    // address, as NATs seldom hairpin, but only a private or loopback one.
    static TRendezvousEndpoint ReachableAt(const TRendezvousHost &from, const TRendezvousHost &target);
    void Notify(const TRendezvousHost &requester, const TRendezvousHost &target, uint32_t now,
                IRendezvousSender &sender);

    TRendezvousLimits limits;
    TRendezvousTokens tokens;
    TRendezvousTable table;
    TSecondBudget noticesFromSource;
    TSecondBudget noticesToTarget;
    TSecondBudget addressQueries;
};
