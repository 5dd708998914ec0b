// Instances of one group, each a server of its own, over an in-memory store
// that behaves as the Redis one does: the shared table by identity, and
// messages to an instance by name.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/net/rendezvous_packet.h"
#include "tests/tools/recording_sender.h"
#include "tools/qlrendezvous/rendezvous_group.h"
#include "tools/qlrendezvous/rendezvous_server.h"

namespace {

// Shared store for all instances: entries keyed by identity, a count of writes made through Holds,
// and messages (instance name, message) queued until Deliver hands them on.
struct TStore {
    std::map<uint64_t, TGroupEntry> entries;
    int writes = 0;
    std::vector<std::pair<std::string, TGroupMessage>> messages;
};

// One instance's view of the shared store. An entry is "elsewhere" when its instance name differs
// from this one's.
class TMemoryGroup : public IRendezvousGroup {
public:
    TMemoryGroup(TStore &store, std::string instance) : store(store), instance(std::move(instance)) {}

    // Entries held by this instance give nullptr, so the server only ever sees other instances'
    // engines here.
    const TGroupEntry *Elsewhere(uint64_t identity) const override
    {
        const auto entry = store.entries.find(identity);
        return entry != store.entries.end() && entry->second.instance != instance ? &entry->second : nullptr;
    }
    // Linear scan on public IPv4 and local port. It returns the first match in key order and skips
    // this instance's own entries.
    const TGroupEntry *ElsewhereAt(uint32_t publicIpv4, uint32_t localPort) const override
    {
        for (const auto &[identity, entry] : store.entries)
            if (entry.instance != instance && entry.publicAddress.ipv4 == publicIpv4 && entry.localPort == localPort)
                return &entry;
        return nullptr;
    }
    // While down, nothing is written and `writes` does not move. Otherwise each call counts one
    // write and overwrites the entry with the host's current state.
    void Holds(const TRendezvousHost &host, std::string_view claimedEntry) override
    {
        if (down)
            return;
        // A claim that took the entry wrote it as the host now is, and
        // hands that same entry on.
        if (!claimedEntry.empty()) {
            // Claim must already have written exactly what the host now is, and the encoded entry
            // handed back must parse to the same.
            EXPECT_EQ(store.entries.at(host.identity), EntryOf(host));
            EXPECT_EQ(ParseGroupEntry(claimedEntry), EntryOf(host));
        }
        ++store.writes;
        store.entries[host.identity] = EntryOf(host);
    }
    // As the store does: ours when nobody holds it, else the holder's entry.
    bool Claim(const TClaim &claim) override
    {
        // False stands for an unreachable store; the test further down shows the server then
        // settling from its own table at once.
        if (down)
            return false;
        // Starts as not taken and held by nobody. A claim for an identity this instance already
        // holds stays that way.
        TClaimOutcome outcome{claim, std::nullopt, false, {}};
        const auto held = store.entries.find(claim.identity);
        if (held == store.entries.end()) {
            // A free identity is written with the claim's source as its public address, a zero for
            // the next field, and this instance as holder.
            store.entries[claim.identity] = {claim.identity, claim.source, claim.registration.localIpv4,
                                             claim.registration.localPort, claim.proved, 0, instance};
            outcome.taken = true;
            outcome.entry = EncodeGroupEntry(store.entries[claim.identity]);
        } else if (held->second.instance != instance) {
            // Held by another instance: the holder's entry comes back so the server can decide
            // without taking it.
            outcome.heldElsewhere = held->second;
        }
        // The outcome is only queued; Feed or Settle passes it to SettleClaim. This lets a test
        // hold a claim "in flight" while another instance claims the same identity.
        settled.push_back(outcome);
        return true;
    }

    std::vector<TClaimOutcome> settled;
    bool down = false;
    // Queues the message; no instance sees it until Deliver.
    void Tell(const std::string &to, const TGroupMessage &message) override
    {
        store.messages.emplace_back(to, message);
    }

private:
    // Field order matches the entry Claim writes, so the check in Holds compares like with like.
    TGroupEntry EntryOf(const TRendezvousHost &host) const
    {
        return {host.identity, host.publicAddress, host.localIpv4, host.localPort, host.proved, 0, instance};
    }

    TStore &store;
    std::string instance;
};

constexpr uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    // The first octet goes in the lowest byte: Ip(10, 9, 8, 1) is 0x0108090A.
    return uint32_t{a} | uint32_t{b} << 8 | uint32_t{c} << 16 | uint32_t{d} << 24;
}

TUdpIdentity IdentityOf(uint8_t n)
{
    // The same n always gives the same identity, so registrations at different instances name one
    // engine.
    const uint8_t random[8] = {n, 0x77, 1, 2, 3, 4, 5, n};
    return MakeUdpIdentity(random);
}

uint64_t KeyOf(uint8_t n)
{
    // The first 8 bytes of the identity's tag, in host byte order. The tests index store.entries
    // by this key.
    uint64_t key = 0;
    const TUdpTag tag = UdpIdentityTag(IdentityOf(n));
    std::memcpy(&key, tag.data(), sizeof key);
    return key;
}

const TRendezvousEndpoint kRequester{Ip(198, 51, 100, 1), 40001};
const TRendezvousEndpoint kTarget{Ip(203, 0, 113, 7), 51000};
const TRendezvousEndpoint kElsewhere{Ip(192, 0, 2, 99), 61000};

class RendezvousGroupTest : public ::testing::Test {
protected:
    RendezvousGroupTest()
    {
        // Three instances share one store, and each server gets its group before any datagram
        // arrives.
        for (const char *name : {"a", "b", "c"}) {
            // One token key for the group, as the store hands it out.
            auto instance = std::make_unique<TInstance>(store, name);
            instance->server.SetGroup(&instance->group);
            instances[name] = std::move(instance);
        }
    }

    // Kept behind unique_ptr: the server holds a pointer to `group`, so the instance must not move
    // once SetGroup has run.
    struct TInstance {
        TInstance(TStore &store, const std::string &name)
            : group(store, name), server(TRendezvousLimits(), TRendezvousTokens(600, 11, 22))
        {
        }
        TMemoryGroup group;
        TRendezvousServer server;
        TRecordingSender sender;
    };

    TRendezvousServer &Server(const std::string &name) { return instances[name]->server; }

    // Handles the datagram and then settles every claim it raised before returning, as though the
    // store answered at once. The result includes whatever SettleClaim sends.
    std::vector<TSent> Feed(const std::string &at, const uint8_t *bytes, size_t length, TRendezvousEndpoint from)
    {
        TInstance &instance = *instances[at];
        instance.server.Handle(bytes, length, from, now, instance.sender);
        // The store answers claims before the next datagram comes.
        for (const TClaimOutcome &outcome : std::exchange(instance.group.settled, {}))
            instance.server.SettleClaim(outcome, instance.sender);
        return instance.sender.Take();
    }

    // Registers n at an instance with token (0: none); the token answered.
    TRendezvousToken Register(const std::string &at, uint8_t n, TRendezvousEndpoint from, TRendezvousToken token)
    {
        // A token of 0 means none is shown. knowsTokens marks an engine that takes tokens in its
        // answer.
        TRegistration registration{IdentityOf(n), 7, Ip(192, 168, 1, 10), 8080};
        registration.knowsTokens = true;
        registration.token = token;
        const auto bytes = EncodeRegistration(registration);
        const std::vector<TSent> sent = Feed(at, bytes.data(), bytes.size(), from);
        // Counts as answered only if exactly one datagram went out and it parses as a registration
        // answer; a refusal therefore reads as 0.
        const auto answer =
            sent.size() == 1 ? ParseRegistrationAnswer(sent[0].bytes.data(), sent[0].bytes.size()) : std::nullopt;
        return answer ? answer->token : 0;
    }

    // A registration handled at an instance whose claim the store has not
    // answered yet; Settle answers it.
    std::vector<TSent> Unsettled(const std::string &at, uint8_t n, TRendezvousEndpoint from)
    {
        // A registration without knowsTokens, handled but not settled; its claim waits in
        // `settled` until Settle.
        TInstance &instance = *instances[at];
        const auto bytes = EncodeRegistration({IdentityOf(n), 7, Ip(192, 168, 1, 10), 8080});
        instance.server.Handle(bytes.data(), bytes.size(), from, now, instance.sender);
        return instance.sender.Take();
    }
    std::vector<TSent> Settle(const std::string &at)
    {
        TInstance &instance = *instances[at];
        for (const TClaimOutcome &outcome : std::exchange(instance.group.settled, {}))
            instance.server.SettleClaim(outcome, instance.sender);
        return instance.sender.Take();
    }

    TRendezvousToken RegisterProved(const std::string &at, uint8_t n, TRendezvousEndpoint from)
    {
        // The first registration earns a token and the second shows it; the same token must come
        // back.
        const TRendezvousToken token = Register(at, n, from, 0);
        EXPECT_EQ(Register(at, n, from, token), token);
        return token;
    }

    std::vector<TSent> Ask(const std::string &at, TRendezvousEndpoint from, TRendezvousToken token, uint8_t target)
    {
        return Ask(at, from, token, UdpIdentityTag(IdentityOf(target)));
    }

    std::vector<TSent> Ask(const std::string &at, TRendezvousEndpoint from, TRendezvousToken token, const TUdpTag &tag)
    {
        // The request always comes from identity 1 and carries one entry, the tag asked about,
        // plus `token` as the requester's proof.
        TIntroduction request;
        request.identity = IdentityOf(1);
        request.requestId = 99;
        request.token = token;
        request.Add({0, 0, tag});
        const TIntroductionBytes bytes = EncodeIntroductionRequest(request);
        return Feed(at, bytes.data.data(), bytes.size, from);
    }

    // Hands every queued message to its instance; what they sent.
    std::vector<TSent> Deliver()
    {
        std::vector<TSent> sent;
        // Moving the queue out first means messages queued during delivery wait for the next call;
        // clear() leaves the moved-from vector empty for certain.
        auto messages = std::move(store.messages);
        store.messages.clear();
        for (const auto &[to, message] : messages) {
            TInstance &instance = *instances.at(to);
            instance.server.OnGroupMessage(message, now, instance.sender);
            const std::vector<TSent> more = instance.sender.Take();
            sent.insert(sent.end(), more.begin(), more.end());
        }
        return sent;
    }

    TStore store;
    std::map<std::string, std::unique_ptr<TInstance>> instances;
    uint32_t now = 1000;
};

TEST_F(RendezvousGroupTest, AnEngineHeldElsewhereIsAnsweredHereAndNoticedByItsHolder)
{
    const TRendezvousToken requesterToken = RegisterProved("a", 1, kRequester);
    const TRendezvousToken targetToken = RegisterProved("b", 2, kTarget);
    ASSERT_EQ(store.entries.at(KeyOf(2)).instance, "b");

    // a answers from the shared table with the target's public address and sends exactly one
    // datagram, the answer.
    const std::vector<TSent> answered = Ask("a", kRequester, requesterToken, 2);
    ASSERT_EQ(answered.size(), 1u) << "no notice leaves the requester's instance";
    const auto answer = ParseIntroductionAnswer(answered[0].bytes.data(), answered[0].bytes.size());
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->entryCount, 1u);
    EXPECT_EQ(answer->entries[0].ipv4, kTarget.ipv4);
    EXPECT_EQ(answer->entries[0].port, kTarget.port);

    // The notice goes through the store to b, the holder, rather than from a.
    ASSERT_EQ(store.messages.size(), 1u);
    EXPECT_EQ(store.messages[0].first, "b");
    const std::vector<TSent> noticed = Deliver();
    ASSERT_EQ(noticed.size(), 1u);
    EXPECT_EQ(noticed[0].to, kTarget) << "the holder, which the target's NAT lets in, sends it";
    const auto notice = ParseIntroductionNotice(noticed[0].bytes.data(), noticed[0].bytes.size());
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->requester, IdentityOf(1));
    EXPECT_EQ(notice->ipv4, kRequester.ipv4);
    EXPECT_EQ(notice->port, kRequester.port);
    // The notice carries the token b gave the target, not one of a's.
    EXPECT_EQ(notice->token, targetToken);
}

TEST_F(RendezvousGroupTest, AnAddressFormQueryFindsAnEngineHeldElsewhere)
{
    const TRendezvousToken requesterToken = RegisterProved("a", 1, kRequester);
    RegisterProved("b", 2, kTarget);
    // The address form is the target's public IPv4 with its local port 8080, which a finds through
    // ElsewhereAt.
    const std::vector<TSent> answered = Ask("a", kRequester, requesterToken, UdpAddressTag(kTarget.ipv4, 8080));
    ASSERT_EQ(answered.size(), 1u);
    const auto answer = ParseIntroductionAnswer(answered[0].bytes.data(), answered[0].bytes.size());
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->entryCount, 2u) << "the address asked for, then who is there";
    EXPECT_EQ(answer->entries[1].tag, UdpIdentityTag(IdentityOf(2)));
    EXPECT_EQ(answer->entries[1].port, kTarget.port);
    ASSERT_EQ(store.messages.size(), 1u);
    EXPECT_EQ(store.messages[0].first, "b");
}

TEST_F(RendezvousGroupTest, AnUnprovedRequestEarnsNoNoticeFromAnyInstance)
{
    RegisterProved("a", 1, kRequester);
    RegisterProved("b", 2, kTarget);
    // Token 0: an answer still comes, but no message is queued for the holder.
    const std::vector<TSent> answered = Ask("a", kRequester, 0, 2);
    EXPECT_EQ(answered.size(), 1u);
    EXPECT_TRUE(store.messages.empty());
}

TEST_F(RendezvousGroupTest, AnIdentityHeldElsewhereStaysWithItsSourceUnlessTheNewcomerShowsItsToken)
{
    const TRendezvousToken targetToken = RegisterProved("b", 2, kTarget);
    // A forged registration of the same identity at another instance.
    Register("a", 2, kElsewhere, 0);
    EXPECT_EQ(Server("a").HostCount(), 0u);
    EXPECT_EQ(store.entries.at(KeyOf(2)).instance, "b");
    EXPECT_TRUE(store.messages.empty());

    // The engine itself behind a new mapping: the group's token proves it.
    EXPECT_NE(Register("a", 2, kElsewhere, targetToken), 0u);
    EXPECT_EQ(store.entries.at(KeyOf(2)).instance, "a");
    EXPECT_EQ(store.entries.at(KeyOf(2)).publicAddress, kElsewhere);
    EXPECT_EQ(Server("b").HostCount(), 1u);
    Deliver();
    EXPECT_EQ(Server("b").HostCount(), 0u) << "the old holder lets it go";
}

TEST_F(RendezvousGroupTest, AnEngineFailingOverFromItsSourceMovesToTheNewInstance)
{
    const TRendezvousToken requesterToken = RegisterProved("a", 1, kRequester);
    RegisterProved("b", 2, kTarget);
    // b fell silent for the engine: it registers at c from the same source.
    Register("c", 2, kTarget, 0);
    EXPECT_EQ(store.entries.at(KeyOf(2)).instance, "c");
    Deliver();
    EXPECT_EQ(Server("b").HostCount(), 0u);

    Ask("a", kRequester, requesterToken, 2);
    ASSERT_EQ(store.messages.size(), 1u);
    // Later notices follow the entry to c.
    EXPECT_EQ(store.messages[0].first, "c");
}

TEST_F(RendezvousGroupTest, TheTargetsBudgetHoldsWhicheverInstanceAsks)
{
    const TRendezvousToken atA = RegisterProved("a", 1, kRequester);
    const TRendezvousEndpoint second{Ip(198, 51, 100, 77), 40002};
    const TRendezvousToken atC = RegisterProved("c", 3, second);
    RegisterProved("b", 2, kTarget);
    // Twenty proved asks at one `now`, from two instances. Every notice is sent by b, the target's
    // holder, so one budget caps them all.
    for (int i = 0; i < 10; ++i) {
        Ask("a", kRequester, atA, 2);
        Ask("c", second, atC, 2);
    }
    EXPECT_EQ(Deliver().size(), TRendezvousLimits().noticesPerTargetPerSecond);
}

TEST_F(RendezvousGroupTest, TheSharedTableHearsOfChangesAtOnceAndOfAQuietEngineOnlyNowAndThen)
{
    RegisterProved("b", 2, kTarget);
    const auto keepAlive = EncodeKeepAlive();
    const int afterRegistration = store.writes;
    // Keep-alives at now 1000 through 1028 write nothing; the one at 1030, thirty seconds after
    // the registration at 1000, refreshes the entry.
    for (int second = 0; second < 29; ++second, ++now)
        Feed("b", keepAlive.data(), keepAlive.size(), kTarget);
    EXPECT_EQ(store.writes, afterRegistration) << "nothing new within the refresh period";
    now += 1;
    Feed("b", keepAlive.data(), keepAlive.size(), kTarget);
    EXPECT_EQ(store.writes, afterRegistration + 1) << "its entry must not lapse while it is heard";

    // A registration from a new local address is news at once.
    TRegistration moved{IdentityOf(2), 8, Ip(192, 168, 1, 11), 8080};
    const auto bytes = EncodeRegistration(moved);
    Feed("b", bytes.data(), bytes.size(), kTarget);
    EXPECT_EQ(store.writes, afterRegistration + 2);
    EXPECT_EQ(store.entries.at(KeyOf(2)).localIpv4, Ip(192, 168, 1, 11));
}

TEST_F(RendezvousGroupTest, AMessageForAnEngineNotHeldIsDropped)
{
    RegisterProved("b", 2, kTarget);
    // b does not hold identity 9, so the notice sends nothing.
    store.messages.emplace_back("b", TGroupMessage{TGroupMessage::Kind::Notice, KeyOf(9), KeyOf(1), kRequester});
    EXPECT_TRUE(Deliver().empty());
    // The release names a, which does not hold identity 2, so b keeps it.
    store.messages.emplace_back("a", TGroupMessage{TGroupMessage::Kind::Release, KeyOf(2), 0, {}});
    Deliver();
    EXPECT_EQ(Server("b").HostCount(), 1u) << "a release goes only to the holder it names";
}

TEST_F(RendezvousGroupTest, ANewEngineIsAnsweredOnceItsClaimIsSettledAndOnlyOneOfTwoInstancesTakesIt)
{
    // An older engine (no tokens): answered only when it is taken.
    EXPECT_TRUE(Unsettled("a", 5, kTarget).empty());
    EXPECT_EQ(Server("a").HostCount(), 0u);
    // The same identity from elsewhere at another instance, claimed while
    // a's claim is still on its way back: the store names a.
    Unsettled("b", 5, kElsewhere);
    EXPECT_TRUE(Settle("b").empty()) << "held at another source without its token";
    EXPECT_EQ(Server("b").HostCount(), 0u);
    EXPECT_EQ(Settle("a").size(), 1u);
    EXPECT_EQ(Server("a").HostCount(), 1u);
    EXPECT_EQ(store.entries.at(KeyOf(5)).instance, "a");
    EXPECT_EQ(store.entries.at(KeyOf(5)).publicAddress, kTarget);
    EXPECT_TRUE(store.messages.empty()) << "nobody held it before a";
}

TEST_F(RendezvousGroupTest, WhatAnInstanceRefusesByItsOwnTableWritesNoClaim)
{
    const TRendezvousToken held = RegisterProved("a", 1, kRequester);
    // Another identity at a source whose engine registered just now.
    EXPECT_NE(Register("a", 6, kRequester, 0), 0u) << "it still learns its source's token";
    EXPECT_EQ(store.entries.count(KeyOf(6)), 0u);
    EXPECT_EQ(Server("a").Counters().droppedRegistrationRefused, 1u);
    // The source's token overrides the refusal, and identity 6 is claimed and written.
    EXPECT_NE(Register("a", 6, kRequester, held), 0u) << "the token of the source lets it in";
    EXPECT_EQ(store.entries.at(KeyOf(6)).instance, "a");

    // A /24 holding its share.
    for (uint16_t port = 1; port <= TRendezvousLimits().hostsPerSlash24; ++port)
        Unsettled("c", static_cast<uint8_t>(port), {Ip(10, 9, 8, 1), port});
    Settle("c");
    ASSERT_EQ(Server("c").HostCount(), TRendezvousLimits().hostsPerSlash24 - 2) << "1 and 6 are held at a";
    const size_t entries = store.entries.size();
    Unsettled("c", 250, {Ip(10, 9, 8, 2), 9});
    Unsettled("c", 251, {Ip(10, 9, 8, 3), 9});
    Unsettled("c", 252, {Ip(10, 9, 8, 4), 9});
    // Other addresses in the full /24 are refused by c's own table, so no claim adds an entry.
    EXPECT_EQ(store.entries.size(), entries);
}

TEST_F(RendezvousGroupTest, WithTheStoreDownARegistrationIsSettledAtOnceFromTheOwnTable)
{
    // Claim returns false, so the registration settles from a's own table in the same call.
    instances["a"]->group.down = true;
    EXPECT_NE(Register("a", 2, kTarget, 0), 0u);
    EXPECT_EQ(Server("a").HostCount(), 1u);
    EXPECT_TRUE(store.entries.empty());
}

TEST_F(RendezvousGroupTest, AfterTheStoreReturnsEveryHeldEngineIsWrittenAgainASliceAtATime)
{
    for (uint8_t n = 1; n <= 3; ++n)
        Register("a", n, {Ip(198, 51, 100, n), 40000}, 0);
    // Emptying the store stands for the store losing its data while a still holds three engines.
    store.entries.clear();
    Server("a").StartRepublishing();
    // At most two entries are written per slice; true means more remain.
    EXPECT_TRUE(Server("a").Republish(2)) << "one is left";
    EXPECT_EQ(store.entries.size(), 2u);
    EXPECT_FALSE(Server("a").Republish(2));
    EXPECT_EQ(store.entries.size(), 3u);
    for (uint8_t n = 1; n <= 3; ++n)
        EXPECT_EQ(store.entries.at(KeyOf(n)).instance, "a");
    // One forgotten meanwhile is not written.
    store.entries.clear();
    Server("a").StartRepublishing();
    // Empties the queue so that the next Deliver carries only the release.
    Deliver();
    store.messages.emplace_back("a", TGroupMessage{TGroupMessage::Kind::Release, KeyOf(2), 0, {}});
    Deliver();
    // a let identity 2 go before republishing finished, so only identities 1 and 3 are written
    // again.
    EXPECT_FALSE(Server("a").Republish(10));
    EXPECT_EQ(store.entries.size(), 2u);
    EXPECT_EQ(store.entries.count(KeyOf(2)), 0u);
}

} // namespace
