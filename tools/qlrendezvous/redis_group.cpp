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
// Entries expire as the table forgets a silent engine.
constexpr char kEntrySeconds[] = "660";
constexpr uint64_t kEntryLifeSeconds = 660;
// Entries by address are fields of one hash per period of this length, which
// expires a period after its last one ends: every entry written in it lives
// at least kEntryLifeSeconds, and a look-up reads this period's and the
// last. Fields of one hash cost the store about a third of a key with its
// own expiry, and all a turn's go in one command.
constexpr uint64_t kAddressPeriodSeconds = kEntryLifeSeconds;
// Past its expiry a hash is taken apart by the store's own thread (UNLINK),
// not inline by expiry; the expiry is for a group with no instance left.
constexpr uint64_t kAddressUnlinkLeadSeconds = 60;
constexpr size_t kMostAddressFieldsPerWrite = 1024;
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
    const auto overdue = [&] { return !batches.empty() && patience.Overdue(SteadyClock::now()); };
    if (up && overdue())
        Flush();
    if (up && overdue())
        Lost("nothing answered for " + std::to_string(TStorePatience::kReplyDeadline.count()) + " ms");
    if (up || now < nextAttempt)
        return false;
    if (!Connect()) {
        nextAttempt = patience.NextTry(now);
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
    patience.Connected(now);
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
    queuedCount = repliedCount = sentCount = repliedBefore = 0;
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
    nextAttempt = patience.NextTry(lastNow);
    if (up)
        log << "qlrendezvous: redis at " << address.host << ":" << address.port << " lost (" << why
            << "); serving the engines held here from the local table, trying again in " << nextAttempt - lastNow
            << " s" << std::endl;
    up = false;
    counters.redisUp = 0;
    commands.Close();
    subscriber.Close();
    // Nobody can be asked: claims in flight are settled from this table.
    for (TClaimOutcome &outcome : claims)
        settled.push_back({std::move(outcome.claim), std::nullopt, false, {}});
    claims.clear();
    expected.clear();
    batches.clear();
    found.clear();
    foundAt.clear();
    addressWrites.clear();
    addressWriteCount = 0;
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
    // One MGET by identity; by address, an HMGET of this period's hash and
    // one of the last's.
    std::vector<std::string> names;
    names.reserve(asked.identities.size() + asked.addresses.size());
    for (const uint64_t identity : asked.identities)
        names.push_back(GroupEntryKey(identity));
    for (const auto &[ipv4, port] : asked.addresses)
        names.push_back(GroupAddressField(ipv4, port));
    const auto identityKeys = names.begin() + static_cast<ptrdiff_t>(asked.identities.size());
    const uint64_t period = unixNow() / kAddressPeriodSeconds;
    const std::string periodKeys[2] = {GroupAddressesKey(period), GroupAddressesKey(period - 1)};
    size_t lookUps = 0;
    if (!asked.identities.empty()) {
        std::vector<std::string_view> args{"MGET"};
        args.insert(args.end(), names.begin(), identityKeys);
        commands.Append(args);
        ++lookUps;
    }
    if (!asked.addresses.empty()) {
        for (const std::string &key : periodKeys) {
            std::vector<std::string_view> args{"HMGET", key};
            args.insert(args.end(), identityKeys, names.end());
            commands.Append(args);
            ++lookUps;
        }
    }
    for (size_t i = 0; i < lookUps; ++i)
        Queue(TExpected::LookUp);
    // Whatever is outstanding comes back first, in the same wait.
    const auto start = SteadyClock::now();
    std::vector<TRedisReply> replies;
    if (!commands.Replies(replies) || replies.size() < lookUps) {
        Lost("a look-up failed");
        return;
    }
    sentCount = queuedCount;
    std::vector<TRedisReply> values(std::make_move_iterator(replies.end() - static_cast<ptrdiff_t>(lookUps)),
                                    std::make_move_iterator(replies.end()));
    replies.resize(replies.size() - lookUps);
    TakeReplies(replies);
    for (size_t i = 0; i < lookUps; ++i)
        expected.pop_front();
    repliedCount += lookUps;
    RoundTrip(MicrosecondsSince(start));
    const auto items = [&](const TRedisReply &reply, size_t count) -> const std::vector<TRedisReply> * {
        if (reply.kind == TRedisReply::Kind::Array && reply.items.size() == count)
            return &reply.items;
        TRendezvousCounters::Add(counters.redisErrors);
        return nullptr;
    };
    size_t next = 0;
    if (!asked.identities.empty()) {
        if (const auto *byIdentity = items(values[next++], asked.identities.size()))
            for (size_t i = 0; i < asked.identities.size(); ++i)
                if (auto entry = TakeEntry((*byIdentity)[i]); entry && entry->identity == asked.identities[i])
                    found[entry->identity] = std::move(*entry);
    }
    if (asked.addresses.empty())
        return;
    const uint64_t now = unixNow();
    for (const TRedisReply &periodValues : {std::cref(values[next]), std::cref(values[next + 1])}) {
        const auto *byAddress = items(periodValues, asked.addresses.size());
        for (size_t i = 0; byAddress != nullptr && i < asked.addresses.size(); ++i) {
            const auto &[ipv4, port] = asked.addresses[i];
            auto entry = TakeEntry((*byAddress)[i]);
            // The hash outlives its entries: one written longer ago than a
            // key would live is gone.
            if (!entry || entry->publicAddress.ipv4 != ipv4 || entry->localPort != port ||
                entry->heard + kEntryLifeSeconds < now)
                continue;
            auto &slot = foundAt[AddressKey(ipv4, port)];
            if (slot.instance.empty() || entry->heard > slot.heard)
                slot = std::move(*entry);
        }
    }
}

// Our own entries are stale (what we hold is in our table).
std::optional<TGroupEntry> TRedisGroup::TakeEntry(const TRedisReply &value) const
{
    if (value.kind != TRedisReply::Kind::Text)
        return std::nullopt;
    auto entry = ParseGroupEntry(value.text);
    if (!entry || entry->instance == instance)
        return std::nullopt;
    return entry;
}

void TRedisGroup::Send()
{
    AppendAddressWrites();
    if (!up || queuedCount == sentCount)
        return;
    if (!commands.Send()) {
        Lost("a write failed");
        return;
    }
    const auto now = SteadyClock::now();
    // The store's silence is counted from when it was first owed a reply.
    if (batches.empty())
        patience.Heard(now);
    batches.emplace_back(queuedCount, now);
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
    TClaimOutcome outcome = std::move(claims.front());
    claims.pop_front();
    if (reply.kind == TRedisReply::Kind::Nil) {
        outcome.taken = true;
        settled.push_back(std::move(outcome));
        return;
    }
    outcome.entry.clear();
    if (reply.kind == TRedisReply::Kind::Text) {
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
    if (repliedCount != repliedBefore)
        patience.Heard(SteadyClock::now());
    repliedBefore = repliedCount;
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

void TRedisGroup::Holds(const TRendezvousHost &host, std::string_view claimedEntry)
{
    if (!up)
        return;
    // Now ours: a look-up later in this batch must not name the old holder.
    if (!found.empty())
        found.erase(host.identity);
    if (!foundAt.empty())
        foundAt.erase(AddressKey(host.publicAddress.ipv4, host.localPort));
    std::string encoded;
    if (claimedEntry.empty()) {
        encoded = EncodeGroupEntry({host.identity, host.publicAddress, host.localIpv4, host.localPort, host.proved,
                                    unixNow(), instance});
        commands.Append({"SET", GroupEntryKey(host.identity), encoded, "EX", kEntrySeconds});
        Queue(TExpected::Write);
        claimedEntry = encoded;
    }
    AppendArgument(addressWrites, GroupAddressField(host.publicAddress.ipv4, host.localPort));
    AppendArgument(addressWrites, claimedEntry);
    if (++addressWriteCount >= kMostAddressFieldsPerWrite)
        AppendAddressWrites();
    FlushIfFull();
}

// One HSET for what the turn wrote by address, the hash's expiry, and once a
// period the hash before the last taken away.
void TRedisGroup::AppendAddressWrites()
{
    if (addressWriteCount == 0)
        return;
    const size_t fields = addressWriteCount;
    addressWriteCount = 0;
    if (!up) {
        addressWrites.clear();
        return;
    }
    const uint64_t now = unixNow();
    const uint64_t period = now / kAddressPeriodSeconds;
    const std::string key = GroupAddressesKey(period);
    commands.Append({"HSET", key}, addressWrites, 2 * fields);
    Queue(TExpected::Write);
    addressWrites.clear();
    const std::string seconds =
        std::to_string((period + 2) * kAddressPeriodSeconds + kAddressUnlinkLeadSeconds - now);
    commands.Append({"EXPIRE", key, seconds});
    Queue(TExpected::Write);
    if (period != periodUnlinked && period >= 2) {
        commands.Append({"UNLINK", GroupAddressesKey(period - 2)});
        Queue(TExpected::Write);
        periodUnlinked = period;
    }
}

bool TRedisGroup::Claim(const TClaim &claim)
{
    if (!up)
        return false;
    const TGroupEntry entry{claim.identity,   claim.source, claim.registration.localIpv4, claim.registration.localPort,
                            claim.proved,     unixNow(),    instance};
    TClaimOutcome &outcome = claims.emplace_back(TClaimOutcome{claim, std::nullopt, false, EncodeGroupEntry(entry)});
    commands.Append({"SET", GroupEntryKey(claim.identity), outcome.entry, "NX", "GET", "EX", kEntrySeconds});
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
