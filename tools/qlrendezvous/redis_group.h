#pragma once
// The group of instances over one Redis: the shared table as one key per
// engine (its entry as text, expiring 660 s after the engine was last heard,
// as the table's silence rule) and the same entry under its public IPv4 and
// local port for address-form queries, a channel per instance for notices and
// releases, and the token key all instances share.
//
// The store is reached between batches: the identities a batch asks about
// are looked up in one round trip before it is handled, what it changed goes
// in one pipeline after. When the store cannot be reached the instance keeps
// serving from its own table (engines held elsewhere are unknown meanwhile),
// tries again after 1 s and then less often (at most 8 s apart), and republishes every engine it holds when the
// store is back, since a restarted store has lost them.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/qlrendezvous/redis_link.h"
#include "tools/qlrendezvous/rendezvous_group.h"
#include "tools/qlrendezvous/rendezvous_metrics.h"

class TRedisGroup : public IRendezvousGroup {
public:
    // unixNow: wall-clock seconds, for the "heard" field other instances read.
    TRedisGroup(TRedisAddress address, std::string instance, TRendezvousCounters &counters, std::ostream &log,
                std::function<uint64_t()> unixNow);

    // Connects when the store is down and the wait since the last try has
    // passed (now: monotonic seconds). True when it has just come (back):
    // the caller republishes the engines it holds.
    bool Maintain(uint32_t now);
    bool Up() const { return up; }
    // The token key the group shares, once the store gave one.
    std::optional<std::pair<uint64_t, uint64_t>> TokenKey() const { return tokenKey; }

    // Looks up the entries asked about for the batch to come.
    void LookUp(const TAskedAbout &asked);
    // Sends what the batch queued; its replies are read at the next Flush
    // or look-up, by when they have come, so writing never waits.
    void Flush();

    // The channel's socket (-1 while down), and what arrived on it.
    int SubscriberFd() const { return up ? subscriber.Fd() : -1; }
    void Receive(std::vector<TGroupMessage> &messages);

    const TGroupEntry *Elsewhere(uint64_t identity) const override;
    const TGroupEntry *ElsewhereAt(uint32_t publicIpv4, uint32_t localPort) const override;
    void Holds(const TRendezvousHost &host) override;
    void Tell(const std::string &toInstance, const TGroupMessage &message) override;

private:
    bool Connect();
    bool ShareTokenKey();
    void Lost(const std::string &why);
    // Reads the replies of the commands already sent.
    void Collect();
    // Counts what the first `count` replies (to writes) say went wrong.
    void TakeWriteReplies(const std::vector<TRedisReply> &replies, size_t count);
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
    uint32_t retrySeconds = 1;
    uint32_t lastNow = 0;
    std::optional<std::pair<uint64_t, uint64_t>> tokenKey;
    std::unordered_map<uint64_t, TGroupEntry> found;
    std::unordered_map<uint64_t, TGroupEntry> foundAt;
    // Whether each queued command is a PUBLISH, whose reply counts takers.
    std::deque<bool> queuedPublish;
    // Commands sent whose replies are not read yet.
    size_t sent = 0;
};
