#include "tools/qlrendezvous/redis_group.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "platform/random_bytes.h"

namespace {
// A stalled store holds the serving thread at most this long per try.
constexpr uint32_t kTimeoutMs = 250;
// Replies not waited for are given up this late: on a machine whose cores
// are shared, the store may simply not have been scheduled for a while, and
// giving it up costs a republish of every engine.
constexpr uint32_t kReplyDeadlineMs = 1000;
// Tries after a failure come after 1 s, then twice as long each time up to
// 8 s: a store that black-holes connections costs the serving thread at
// most a few per cent, and one that restarted is found again within seconds.
constexpr uint32_t kFirstRetrySeconds = 1;
constexpr uint32_t kLastRetrySeconds = 8;
// Entries expire as the table forgets a silent engine.
constexpr char kEntrySeconds[] = "660";
// A pipeline is sent once this long, so a republish of the whole table
// goes in pieces.
constexpr size_t kMostQueued = 4096;
// Replies outstanding before Flush waits for some: bounds the claims (and
// the registrations they answer) held while the store is slow.
constexpr size_t kMostAwaited = 16384;
constexpr size_t kMostMessagesPerRead = 4096;
constexpr char kTokenKeyName[] = "qlrendezvous:token-key";

using SteadyClock = std::chrono::steady_clock;

uint64_t AddressKey(uint32_t ipv4, uint32_t port)
{
    return uint64_t{ipv4} << 32 | port;
}

uint64_t MicrosecondsSince(SteadyClock::time_point start)
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - start).count());
}

// 32 hexadecimal digits: the two 64-bit halves of the token key.
std::optional<std::pair<uint64_t, uint64_t>> ParseTokenKey(const std::string &text)
{
    if (text.size() != 32)
        return std::nullopt;
    std::pair<uint64_t, uint64_t> key;
    const auto first = std::from_chars(text.data(), text.data() + 16, key.first, 16);
    const auto second = std::from_chars(text.data() + 16, text.data() + 32, key.second, 16);
    if (first.ec != std::errc() || first.ptr != text.data() + 16 || second.ec != std::errc() ||
        second.ptr != text.data() + 32)
        return std::nullopt;
    return key;
}
} // namespace

TRedisGroup::TRedisGroup(TRedisAddress address, std::string instance, TRendezvousCounters &counters, std::ostream &log,
                         std::function<uint64_t()> unixNow)
    : address(std::move(address)), instance(std::move(instance)), channel(InstanceChannel(this->instance)),
      counters(counters), log(log), unixNow(std::move(unixNow))
{
    counters.redisConfigured = 1;
}

bool TRedisGroup::Maintain(uint32_t now)
{
    lastNow = now;
    // Replies are not waited for, so a store that stalls with its
    // connection open is noticed here: the registrations its claims hold
    // must not wait longer than a blocking command would. What came while
    // this thread was busy is read first.
    const auto overdue = [&] {
        return !batches.empty() && MicrosecondsSince(batches.front().second) > uint64_t{kReplyDeadlineMs} * 1000;
    };
    if (up && overdue())
        Flush();
    if (up && overdue())
        Lost("no answer within " + std::to_string(kReplyDeadlineMs) + " ms");
    if (up || now < nextAttempt)
        return false;
    if (!Connect()) {
        nextAttempt = now + retrySeconds;
        retrySeconds = std::min(retrySeconds * 2, kLastRetrySeconds);
        commands.Close();
        subscriber.Close();
        // Said once per outage; the counter and the gauge tell the rest.
        if (!saidUnreachable) {
            saidUnreachable = true;
            log << "qlrendezvous: redis at " << address.host << ":" << address.port
                << " unreachable; serving the engines held here from the local table" << std::endl;
        }
        TRendezvousCounters::Add(counters.redisErrors);
        return false;
    }
    up = true;
    saidUnreachable = false;
    retrySeconds = kFirstRetrySeconds;
    counters.redisUp = 1;
    log << "qlrendezvous: redis at " << address.host << ":" << address.port
        << " reachable; publishing the engines held here" << std::endl;
    return true;
}

bool TRedisGroup::Connect()
{
    const auto start = SteadyClock::now();
    if (!commands.Connect(address, kTimeoutMs) || !subscriber.Connect(address, kTimeoutMs) || !ShareTokenKey())
        return false;
    TRedisReply reply;
    if (!subscriber.Command({"SUBSCRIBE", channel}, reply) || reply.kind != TRedisReply::Kind::Array)
        return false;
    RoundTrip(MicrosecondsSince(start));
    queuedCount = repliedCount = sentCount = 0;
    return true;
}

// The first instance's random key stays in the store (without expiry), and
// every instance adopts it, so a token is valid at all of them. SET ... NX
// GET is also what claims need: a store that refuses it (older than Redis
// 7) is not joined.
bool TRedisGroup::ShareTokenKey()
{
    uint64_t drawn[2] = {0, 0};
    if (!platform::RandomBytes(drawn, sizeof drawn))
        return false;
    char text[33];
    std::snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64, drawn[0], drawn[1]);
    TRedisReply reply;
    if (!commands.Command({"SET", kTokenKeyName, text, "NX", "GET"}, reply))
        return false;
    if (reply.kind == TRedisReply::Kind::Error) {
        if (!saidUnreachable)
            log << "qlrendezvous: redis at " << address.host << ":" << address.port << " refused SET NX GET ("
                << reply.text << "); the group needs Redis 7 or later" << std::endl;
        return false;
    }
    const auto key = ParseTokenKey(reply.kind == TRedisReply::Kind::Nil ? std::string(text) : reply.text);
    if (!key)
        return false;
    tokenKey = key;
    return true;
}

void TRedisGroup::Lost(const std::string &why)
{
    TRendezvousCounters::Add(counters.redisErrors);
    // The loss is the outage's one line.
    saidUnreachable = up;
    if (up)
        log << "qlrendezvous: redis at " << address.host << ":" << address.port << " lost (" << why
            << "); serving the engines held here from the local table" << std::endl;
    up = false;
    counters.redisUp = 0;
    commands.Close();
    subscriber.Close();
    // Nobody can be asked: claims in flight are settled from this table.
    for (TClaim &claim : claims)
        settled.push_back({std::move(claim), std::nullopt, false});
    claims.clear();
    expected.clear();
    batches.clear();
    found.clear();
    foundAt.clear();
    nextAttempt = lastNow + kFirstRetrySeconds;
}

void TRedisGroup::RoundTrip(uint64_t microseconds)
{
    TRendezvousCounters::Add(counters.redisRoundTrips);
    TRendezvousCounters::Add(counters.redisRoundTripMicroseconds, microseconds);
}

void TRedisGroup::Queue(TExpected what)
{
    expected.push_back(what);
    ++queuedCount;
}

// Counts what is not sent yet: with replies outstanding, every command would
// otherwise flush on its own.
void TRedisGroup::FlushIfFull()
{
    if (queuedCount - sentCount >= kMostQueued)
        Flush();
}

void TRedisGroup::LookUp(const TAskedAbout &asked)
{
    found.clear();
    foundAt.clear();
    if (!up || asked.Empty())
        return;
    std::vector<std::string> keys;
    keys.reserve(asked.identities.size() + asked.addresses.size());
    for (const uint64_t identity : asked.identities)
        keys.push_back(GroupEntryKey(identity));
    for (const auto &[ipv4, port] : asked.addresses)
        keys.push_back(GroupAddressKey(ipv4, port));
    std::vector<std::string_view> args{"MGET"};
    for (const std::string &key : keys)
        args.push_back(key);
    // Whatever is outstanding comes back first, in the same wait.
    const auto start = SteadyClock::now();
    commands.Append(args);
    Queue(TExpected::LookUp);
    std::vector<TRedisReply> replies;
    if (!commands.Replies(replies) || replies.empty()) {
        Lost("a look-up failed");
        return;
    }
    const TRedisReply values = std::move(replies.back());
    replies.pop_back();
    TakeReplies(replies);
    expected.pop_front();
    ++repliedCount;
    RoundTrip(MicrosecondsSince(start));
    if (values.kind != TRedisReply::Kind::Array || values.items.size() != keys.size()) {
        TRendezvousCounters::Add(counters.redisErrors);
        return;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        if (values.items[i].kind != TRedisReply::Kind::Text)
            continue;
        auto entry = ParseGroupEntry(values.items[i].text);
        // Our own entries are stale (what we hold is in our table), and an
        // entry under a key that is not its own is not taken.
        if (!entry || entry->instance == instance)
            continue;
        if (i < asked.identities.size()) {
            if (entry->identity == asked.identities[i])
                found[entry->identity] = std::move(*entry);
            continue;
        }
        const auto &[ipv4, port] = asked.addresses[i - asked.identities.size()];
        if (entry->publicAddress.ipv4 == ipv4 && entry->localPort == port)
            foundAt[AddressKey(ipv4, port)] = std::move(*entry);
    }
}

void TRedisGroup::Send()
{
    if (!up || queuedCount == sentCount)
        return;
    if (!commands.Send()) {
        Lost("a write failed");
        return;
    }
    batches.emplace_back(queuedCount, SteadyClock::now());
    sentCount = queuedCount;
}

void TRedisGroup::Flush()
{
    Send();
    if (!up)
        return;
    std::vector<TRedisReply> replies;
    if (expected.size() > kMostAwaited && !commands.Replies(replies, expected.size() - kMostAwaited)) {
        Lost("a write failed");
        return;
    }
    TakeReplies(replies);
    if (!commands.RepliesCome(replies)) {
        Lost("a write failed");
        return;
    }
    TakeReplies(replies);
}

void TRedisGroup::TakeSettled(std::vector<TClaimOutcome> &outcomes)
{
    outcomes.clear();
    outcomes.swap(settled);
}

void TRedisGroup::TakeReplies(std::vector<TRedisReply> &replies)
{
    for (TRedisReply &reply : replies) {
        if (expected.empty())
            break;
        const TExpected what = expected.front();
        expected.pop_front();
        ++repliedCount;
        if (what == TExpected::Claim)
            TakeClaimReply(reply);
        else if (reply.kind == TRedisReply::Kind::Error)
            TRendezvousCounters::Add(counters.redisErrors);
        else if (what == TExpected::Publish && reply.kind == TRedisReply::Kind::Integer && reply.integer == 0)
            TRendezvousCounters::Add(counters.redisNoticesUndelivered);
    }
    TimeBatches();
}

// Nil: nobody held it and ours was written. An entry: the holder, unless it
// is our own (stale: what we hold is in our table) or not the engine's.
void TRedisGroup::TakeClaimReply(const TRedisReply &reply)
{
    if (claims.empty())
        return;
    TClaimOutcome outcome{std::move(claims.front()), std::nullopt, false};
    claims.pop_front();
    if (reply.kind == TRedisReply::Kind::Nil) {
        outcome.taken = true;
    } else if (reply.kind == TRedisReply::Kind::Text) {
        auto entry = ParseGroupEntry(reply.text);
        if (entry && entry->identity == outcome.claim.identity && entry->instance != instance)
            outcome.heldElsewhere = std::move(*entry);
    } else {
        TRendezvousCounters::Add(counters.redisErrors);
    }
    settled.push_back(std::move(outcome));
}

void TRedisGroup::TimeBatches()
{
    while (!batches.empty() && batches.front().first <= repliedCount) {
        RoundTrip(MicrosecondsSince(batches.front().second));
        batches.pop_front();
    }
}

void TRedisGroup::Receive(std::vector<TGroupMessage> &messages)
{
    messages.clear();
    if (!up)
        return;
    std::vector<std::string> payloads;
    if (!subscriber.ReadMessages(payloads, kMostMessagesPerRead)) {
        Lost("the channel closed");
        return;
    }
    for (const std::string &payload : payloads) {
        if (auto message = ParseGroupMessage(payload))
            messages.push_back(*message);
        else
            TRendezvousCounters::Add(counters.redisErrors);
    }
}

const TGroupEntry *TRedisGroup::Elsewhere(uint64_t identity) const
{
    const auto entry = found.find(identity);
    return entry != found.end() ? &entry->second : nullptr;
}

const TGroupEntry *TRedisGroup::ElsewhereAt(uint32_t publicIpv4, uint32_t localPort) const
{
    const auto entry = foundAt.find(AddressKey(publicIpv4, localPort));
    return entry != foundAt.end() ? &entry->second : nullptr;
}

void TRedisGroup::Holds(const TRendezvousHost &host, bool claimed)
{
    if (!up)
        return;
    TGroupEntry entry;
    entry.identity = host.identity;
    entry.publicAddress = host.publicAddress;
    entry.localIpv4 = host.localIpv4;
    entry.localPort = host.localPort;
    entry.proved = host.proved;
    entry.heard = unixNow();
    entry.instance = instance;
    // Now ours: a look-up later in this batch must not name the old holder.
    found.erase(host.identity);
    foundAt.erase(AddressKey(host.publicAddress.ipv4, host.localPort));
    const std::string text = EncodeGroupEntry(entry);
    if (!claimed) {
        commands.Append({"SET", GroupEntryKey(host.identity), text, "EX", kEntrySeconds});
        Queue(TExpected::Write);
    }
    commands.Append({"SET", GroupAddressKey(host.publicAddress.ipv4, host.localPort), text, "EX", kEntrySeconds});
    Queue(TExpected::Write);
    FlushIfFull();
}

bool TRedisGroup::Claim(const TClaim &claim)
{
    if (!up)
        return false;
    const TGroupEntry entry{claim.identity,   claim.source, claim.registration.localIpv4, claim.registration.localPort,
                            claim.proved,     unixNow(),    instance};
    commands.Append(
        {"SET", GroupEntryKey(claim.identity), EncodeGroupEntry(entry), "NX", "GET", "EX", kEntrySeconds});
    claims.push_back(claim);
    Queue(TExpected::Claim);
    FlushIfFull();
    return true;
}

void TRedisGroup::Tell(const std::string &toInstance, const TGroupMessage &message)
{
    if (!up)
        return;
    commands.Append({"PUBLISH", InstanceChannel(toInstance), EncodeGroupMessage(message)});
    Queue(TExpected::Publish);
    FlushIfFull();
}
