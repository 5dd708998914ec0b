#pragma once
// The group of instances over one Redis: the shared table as one key per
// engine (its entry as text, expiring 660 s after the engine was last heard,
// as the table's silence rule) and the same entry as a field, named by its
// public IPv4 and local port, of a hash per 660 s period for address-form
// queries, a channel per instance for notices and releases, and the token
// key all instances share.
//
// Nothing on the way of a registration waits for the store: a new engine's
// entry is claimed (SET ... NX GET, which needs Redis 7: it writes ours when
// no instance holds the engine and names the holder otherwise), and its
// outcome is read with the next datagrams. Only introductions for engines
// not held here wait: what a batch asks about is looked up in one round trip
// before it is handled, and what was sent before comes back on the way.
// Writes are not waited for either: their replies are read with later ones,
// and a turn's writes go out with the next turn's claims, or before the
// instance sleeps, so one write to the store (and one wake-up of it) serves
// both; a turn's entries by address are one command. When the store cannot
// be reached the instance keeps serving from its own table (engines held
// elsewhere are unknown meanwhile, claims in flight are settled as if nobody
// held them), tries again after 1 s and then less often (at most 8 s apart),
// and republishes every engine it holds when the store is back, since a
// restarted store has lost them.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/qlrendezvous/redis_link.h"
#include "tools/qlrendezvous/rendezvous_group.h"
#include "tools/qlrendezvous/rendezvous_metrics.h"
#include "tools/qlrendezvous/store_patience.h"

class TRedisGroup : public IRendezvousGroup {
public:
    // unixNow: wall-clock seconds, for the "heard" field other instances read.
    TRedisGroup(TRedisAddress address, std::string instance, TRendezvousCounters &counters, std::ostream &log,
                std::function<uint64_t()> unixNow);

    // Connects when the store is down and the wait since the last try has
    // passed (now: monotonic seconds); gives it up when replies are overdue.
    // True when it has just come (back): the caller republishes the engines
    // it holds.
    bool Maintain(uint32_t now);
    bool Up() const { return up; }
    // The token key the group shares, once the store gave one.
    std::optional<std::pair<uint64_t, uint64_t>> TokenKey() const { return tokenKey; }

    // Looks up the entries asked about for the batch to come.
    void LookUp(const TAskedAbout &asked);
    // Sends what was queued.
    void Send();
    bool HasUnsent() const { return up && (queuedCount != sentCount || addressWriteCount != 0); }
    // Sends what was queued and reads the replies that have come. It waits
    // only while more than kMostAwaited replies are outstanding.
    void Flush();
    bool AwaitsClaims() const { return up && !claims.empty(); }
    // Replies not read yet.
    size_t Awaited() const { return expected.size(); }
    // Claims whose outcome is known, in the order they were made.
    bool HasSettled() const { return !settled.empty(); }
    void TakeSettled(std::vector<TClaimOutcome> &outcomes);

    // The channel's socket (-1 while down), and what arrived on it.
    int SubscriberFd() const { return up ? subscriber.Fd() : -1; }
    void Receive(std::vector<TGroupMessage> &messages);

    const TGroupEntry *Elsewhere(uint64_t identity) const override;
    const TGroupEntry *ElsewhereAt(uint32_t publicIpv4, uint32_t localPort) const override;
    void Holds(const TRendezvousHost &host, std::string_view claimedEntry) override;
    void Tell(const std::string &toInstance, const TGroupMessage &message) override;
    bool Claim(const TClaim &claim) override;

private:
    // What each command's reply is to.
    enum class TExpected : uint8_t { Write, Publish, Claim, LookUp };

    bool Connect();
    bool ShareTokenKey();
    void Lost(const std::string &why);
    void Queue(TExpected what);
    // Sends once a pipeline is long enough.
    void FlushIfFull();
    // Takes the replies in order: what they say went wrong is counted, the
    // claims they answer are settled. A look-up's reply is left to it.
    void TakeReplies(std::vector<TRedisReply> &replies);
    void TakeClaimReply(const TRedisReply &reply);
    // An entry of another instance in a look-up's reply.
    std::optional<TGroupEntry> TakeEntry(const TRedisReply &value) const;
    void AppendAddressWrites();
    // Times the round trips of the batches whose last reply has come.
    void TimeBatches();
    void RoundTrip(uint64_t microseconds);

    TRedisAddress address;
    std::string instance;
    std::string channel;
    TRendezvousCounters &counters;
    std::ostream &log;
    std::function<uint64_t()> unixNow;
    TRedisLink commands;
    TRedisLink subscriber;
    bool up = false;
    bool saidUnreachable = false;
    uint32_t nextAttempt = 0;
    TStorePatience patience;
    uint32_t lastNow = 0;
    std::optional<std::pair<uint64_t, uint64_t>> tokenKey;
    std::unordered_map<uint64_t, TGroupEntry> found;
    std::unordered_map<uint64_t, TGroupEntry> foundAt;
    // This turn's entries by address, written in one command: field and
    // entry after field and entry, already in the wire format.
    std::string addressWrites;
    size_t addressWriteCount = 0;
    uint64_t periodUnlinked = 0;
    // One for each command whose reply is not read yet, in order.
    std::deque<TExpected> expected;
    // The claims among them, in order (their outcomes to be), and those
    // settled since last taken.
    std::deque<TClaimOutcome> claims;
    std::vector<TClaimOutcome> settled;
    // Commands queued and replies read since connecting, and for each batch
    // sent the count its last command made and when it went.
    uint64_t queuedCount = 0;
    uint64_t sentCount = 0;
    uint64_t repliedCount = 0;
    // What repliedCount was when the store was last heard.
    uint64_t repliedBefore = 0;
    std::deque<std::pair<uint64_t, std::chrono::steady_clock::time_point>> batches;
};
