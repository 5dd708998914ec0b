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
// In a group of instances sharing one table, an engine held elsewhere is
// answered from the shared table, and the notice goes out from the instance
// holding it (its NAT only lets that one's datagrams in), which applies the
// per-target budget; the per-source budgets are this instance's own. A
// registration of an engine not held here is claimed in the store and
// answered once the claim's outcome is back, by the same rules.
//
// Older engines that know no tokens still register, keep alive, ask by
// identity and are introduced; they earn no notices and no address-form
// answers.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/net/rendezvous_packet.h"
#include "tools/qlrendezvous/rendezvous_budget.h"
#include "tools/qlrendezvous/rendezvous_group.h"
#include "tools/qlrendezvous/rendezvous_metrics.h"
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

    // A message from another instance of the group.
    void OnGroupMessage(const TGroupMessage &message, uint32_t now, IRendezvousSender &sender);
    // The store answered a claim: the registration is settled now.
    void SettleClaim(const TClaimOutcome &outcome, IRendezvousSender &sender);

    // Joins a group (nullptr: alone again). The group outlives the server.
    void SetGroup(IRendezvousGroup *joined) { group = joined; }
    // The group's token key, so a token from one instance holds at all.
    void SetTokens(const TRendezvousTokens &shared) { tokens = shared; }
    // Adds what this datagram asks about that is not held here: the group
    // looks it up before the datagram is handled.
    void AskedAbout(const uint8_t *bytes, size_t length, TRendezvousEndpoint source, uint32_t now,
                    TAskedAbout &asked);
    // Tells the group of every engine held here (after the store came back),
    // a slice at a time so the serving thread is not held for the whole
    // table: Republish writes up to `most` more and says whether any are left.
    void StartRepublishing();
    bool Republish(size_t most);

    size_t HostCount() const { return table.Size(); }
    const TRendezvousCounters &Counters() const { return counters; }
    TRendezvousCounters &Counters() { return counters; }

private:
    void KeepAlive(TRendezvousEndpoint source, uint32_t now, IRendezvousSender &sender);
    void Register(const TRegistration &registration, TRendezvousEndpoint source, uint32_t now,
                  IRendezvousSender &sender);
    // Takes, moves or refuses the registration. known: the identity's host
    // here; elsewhere: its entry when another instance holds it;
    // claimedEntry: the store's entry its claim took (empty: none).
    void Settle(const TRegistration &registration, TRendezvousEndpoint source, uint32_t now, bool provesSource,
                TRendezvousHost *known, const TGroupEntry *elsewhere, std::string_view claimedEntry,
                IRendezvousSender &sender);
    // Whether the registration may take the identity (and the source).
    // knownAt: where the identity is held now (here or elsewhere), if it is.
    bool MayRegister(const TRegistration &registration, const TRendezvousEndpoint *knownAt,
                     TRendezvousEndpoint source, bool provesSource, uint32_t now);
    // changed: where it is or what it proved is new, so the group learns it
    // at once (claimedEntry: what its claim wrote under its identity).
    void Heard(TRendezvousHost &host, uint32_t now, bool changed = false, std::string_view claimedEntry = {});
    void AnswerRegistration(const TRegistration &registration, TRendezvousHost *host, TRendezvousEndpoint source,
                            uint32_t now, IRendezvousSender &sender);
    void Introduce(const TIntroduction &request, TRendezvousHost &requester, uint32_t now, IRendezvousSender &sender);
    // Where requester reaches target: behind one public IPv4 the local
    // address, as NATs seldom hairpin, but only a private or loopback one.
    static TRendezvousEndpoint ReachableAt(const TRendezvousHost &from, const TRendezvousHost &target);
    // Whether a notice for requester fits the budget of its source IPv4.
    bool SourceMayNotify(const TRendezvousHost &requester, uint32_t now);
    // Sends the notice to a target held here, within its budget (false:
    // over it).
    bool Notify(const TUdpIdentity &requester, TRendezvousEndpoint punchTo, const TRendezvousHost &target,
                uint32_t now, IRendezvousSender &sender);

    TRendezvousLimits limits;
    TRendezvousTokens tokens;
    TRendezvousTable table;
    TSecondBudget noticesFromSource;
    TSecondBudget noticesToTarget;
    TSecondBudget addressQueries;
    IRendezvousGroup *group = nullptr;
    TRendezvousCounters counters;
    std::vector<uint64_t> toRepublish;
};
