// Three qlrendezvous instances on 127.0.0.2-4 sharing one redis-server of the
// test's own, and real engines (qlstream) registered at different instances:
// they are introduced across instances by identity and by address and move
// verified bytes; an engine whose instance dies registers with another
// within the fail-over bound and is reachable again. An instance whose
// store goes away keeps serving and publishes its engines again when the
// store comes back.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <sstream>
#include <string>

#include "platform/child_process.h"
#include "platform/free_port.h"
#include "platform/tick.h"
#include "tests/integration/child_exit.h"
#include "tests/integration/download_fixture.h"
#include "tests/integration/rendezvous_ends.h"
#include "tests/integration/rendezvous_group.h"
#include "tools/qlrendezvous/redis_group.h"

namespace {

constexpr uint32_t kTransferLimitMs = 60000;
// The engines' fail-over bound here; they keep alive every half of it.
constexpr uint32_t kFailoverSeconds = 3;
constexpr char kBytes[] = "1048576";

class RendezvousGroupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(redis.Start(scratch.path)) << "redis-server did not start";
        port = std::to_string(platform::FreeLoopbackPort());
        for (size_t i = 0; i < instances.size(); ++i) {
            instances[i] = std::make_unique<TGroupInstance>();
            ASSERT_TRUE(instances[i]->Start(scratch.path, Name(i), Address(i), redis.Url()))
                << ReadLog(instances[i]->log);
        }
    }

    static std::string Name(size_t i) { return "i" + std::to_string(i + 1); }
    std::string Address(size_t i) const { return "127.0.0." + std::to_string(i + 2) + ":" + port; }
    size_t IndexOf(const std::string &name) const { return static_cast<size_t>(name[1] - '1'); }

    // A listener registered with the group (every instance named); its
    // identity once it has its public address.
    std::string StartListener(const std::string &servicePort, const std::string &name)
    {
        listenLog = scratch.path / (name + ".log");
        listener =
            StartLogged("", listenLog,
                        {QLSTREAM_PROGRAM, "listen", "--port", servicePort, "--local", "127.0.0.1", "--bytes", kBytes},
                        {"QUARROWLIGHT_RENDEZVOUS=" + Address(0) + "," + Address(1) + "," + Address(2),
                         "QUARROWLIGHT_RENDEZVOUS_FAILOVER=" + std::to_string(kFailoverSeconds)});
        if (listener <= 0 || !WaitForText(listenLog, "listening on"))
            return std::string();
        const std::string text = ReadLog(listenLog);
        const size_t at = text.find("identity ");
        return at != std::string::npos ? text.substr(at + 9, 16) : std::string();
    }

    // The instance the store says holds identity (empty: none yet).
    std::string HolderOf(const std::string &identity)
    {
        const auto entry = redis.EntryOf(identity);
        return entry ? entry->instance : std::string();
    }

    // Connects from an engine registered only with instance `at`; the
    // connector's output, empty when both sides did not verify the bytes.
    std::string ConnectVia(size_t at, const std::string &tag, const std::string &servicePort, const std::string &name)
    {
        const auto log = scratch.path / (name + ".log");
        const int connector =
            StartLogged("", log,
                        {QLSTREAM_PROGRAM, "connect", tag + "@127.0.0.1:" + servicePort, "--port",
                         std::to_string(platform::FreeLoopbackPort()), "--local", "127.0.0.1", "--bytes", kBytes},
                        {"QUARROWLIGHT_RENDEZVOUS=" + Address(at)});
        const int connected = WaitExitWithin(connector, kTransferLimitMs);
        const int listened = WaitExitWithin(listener, connected == 0 ? kTransferLimitMs : 2000);
        listener = -1;
        const std::string output = ReadLog(log);
        EXPECT_EQ(connected, 0) << output << ReadLog(listenLog);
        EXPECT_EQ(listened, 0) << ReadLog(listenLog);
        return connected == 0 && listened == 0 ? output : std::string();
    }

    void TearDown() override
    {
        if (listener > 0)
            platform::StopChildProcess(listener);
    }

    TScratch scratch;
    TRedisServerProcess redis;
    std::string port;
    std::array<std::unique_ptr<TGroupInstance>, 3> instances;
    std::filesystem::path listenLog;
    int listener = -1;
};

TEST_F(RendezvousGroupTest, EnginesAtDifferentInstancesMeetByIdentityAndByAddress)
{
    for (const std::string tag : {"identity", "address"}) {
        const std::string servicePort = std::to_string(platform::FreeLoopbackPort());
        const std::string identity = StartListener(servicePort, "listen_" + tag);
        ASSERT_FALSE(identity.empty()) << ReadLog(listenLog);
        std::string holder;
        ASSERT_TRUE(WaitUntil(5000, [&] { return !(holder = HolderOf(identity)).empty(); }));
        const size_t other = (IndexOf(holder) + 1) % instances.size();
        const std::string output =
            ConnectVia(other, tag == "identity" ? identity : "address", servicePort, "connect_" + tag);
        EXPECT_NE(output.find("verified 1048576 bytes each way"), std::string::npos) << output;
        const std::string figures = instances[IndexOf(holder)]->Scrape();
        EXPECT_NE(figures.find("qlrendezvous_redis_up{rendezvous_instance=\"" + holder + "\"} 1"), std::string::npos)
            << figures;
    }
}

TEST_F(RendezvousGroupTest, AnEngineWhoseInstanceDiesRegistersWithAnotherWithinTheBound)
{
    const std::string servicePort = std::to_string(platform::FreeLoopbackPort());
    const std::string identity = StartListener(servicePort, "listen");
    ASSERT_FALSE(identity.empty()) << ReadLog(listenLog);
    std::string holder;
    ASSERT_TRUE(WaitUntil(5000, [&] { return !(holder = HolderOf(identity)).empty(); }));

    const uint32_t killed = platform::TickCount();
    instances[IndexOf(holder)]->Stop();
    std::string next;
    // Silence is noticed at the first keep-alive after the kill (half the
    // bound at most) and left after the bound.
    ASSERT_TRUE(WaitUntil(kFailoverSeconds * 1500 + 3000, [&] {
        next = HolderOf(identity);
        return !next.empty() && next != holder;
    })) << ReadLog(listenLog);
    const uint32_t failoverMs = platform::TickCount() - killed;
    // The bound and a keep-alive interval, and time to register on a loaded
    // machine.
    EXPECT_LE(failoverMs, kFailoverSeconds * 1500 + 1500);
    RecordProperty("failover_ms", static_cast<int>(failoverMs));
    std::printf("re-registered with %s %u ms after %s was killed\n", next.c_str(), failoverMs, holder.c_str());

    // Reachable again, from the third instance.
    size_t third = 0;
    while (third == IndexOf(holder) || third == IndexOf(next))
        ++third;
    const std::string output = ConnectVia(third, identity, servicePort, "connect");
    EXPECT_NE(output.find("verified 1048576 bytes each way"), std::string::npos) << output;
}

// The identity as the store's keys spell it.
std::string IdentityText(const TEngineEnd &end)
{
    std::string text;
    char digit[3];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(digit, sizeof digit, "%02x", end.identity[i]);
        text += digit;
    }
    return text;
}

// Whether a keep-alive from end is answered "alive" within limitMs.
bool Alive(TEngineEnd &end, int udpPort, uint32_t limitMs)
{
    end.SendTo(udpPort, EncodeKeepAlive(), kKeepAliveBytes);
    const auto reply = end.Receive(limitMs);
    const auto report = reply ? ParsePublicAddressReport(reply->data(), reply->size()) : std::nullopt;
    return report && !(*report == kRegisterAgain);
}

// An instance of its own over a store of its own, outside the group.
class RendezvousStoreOutageTest : public ::testing::Test {
protected:
    void StartInstance(const std::string &name)
    {
        ASSERT_TRUE(redis.Start(scratch.path));
        ASSERT_TRUE(instance.Start(scratch.path, name, "127.0.0.1:" + std::to_string(udpPort), redis.Url()));
    }

    TScratch scratch;
    TRedisServerProcess redis;
    TGroupInstance instance;
    const int udpPort = platform::FreeLoopbackPort();
};

TEST_F(RendezvousStoreOutageTest, AnInstanceServesThroughAnOutageAndPublishesItsEnginesWhenTheStoreIsBack)
{
    ASSERT_NO_FATAL_FAILURE(StartInstance("solo"));

    TEngineEnd before(kLoopback, 1);
    ASSERT_TRUE(before.RegisterWithToken(udpPort));
    ASSERT_TRUE(WaitUntil(3000, [&] { return redis.EntryOf(IdentityText(before)).has_value(); }));

    redis.Stop();
    // Keep-alives are answered "alive" and newcomers register all the while.
    const auto alive = [&](TEngineEnd &end) { return Alive(end, udpPort, 2000); };
    EXPECT_TRUE(alive(before));
    TEngineEnd during(kLoopback, 2);
    EXPECT_TRUE(during.RegisterWithToken(udpPort));
    EXPECT_TRUE(alive(during));
    EXPECT_TRUE(WaitUntil(3000, [&] {
        return instance.Scrape().find("qlrendezvous_redis_up{rendezvous_instance=\"solo\"} 0") != std::string::npos;
    })) << instance.Scrape();
    EXPECT_TRUE(alive(before));
    EXPECT_NE(ReadLog(instance.log).find("serving the engines held here from the local table"), std::string::npos)
        << ReadLog(instance.log);

    // A store that restarted knows nothing: the instance writes both again.
    ASSERT_TRUE(redis.Start(scratch.path, redis.port));
    // Tries back off to 8 s apart.
    EXPECT_TRUE(WaitUntil(10000, [&] {
        return redis.EntryOf(IdentityText(before)).has_value() && redis.EntryOf(IdentityText(during)).has_value();
    })) << ReadLog(instance.log);
    EXPECT_NE(instance.Scrape().find("qlrendezvous_redis_up{rendezvous_instance=\"solo\"} 1"), std::string::npos);
    EXPECT_TRUE(alive(during));
}

// A store that stops answering with its connections open holds the
// instance up only for its short time-out, not until it answers again.
TEST_F(RendezvousStoreOutageTest, AStalledStoreDelaysAnswersOnlyBriefly)
{
    ASSERT_NO_FATAL_FAILURE(StartInstance("stalled"));
    TEngineEnd held(kLoopback, 3);
    ASSERT_TRUE(held.RegisterWithToken(udpPort));

    ASSERT_TRUE(redis.Freeze());
    // A newcomer's registration is claimed; the claim's reply is overdue,
    // the store is given up and the newcomer answered from the own table.
    TEngineEnd newcomer(kLoopback, 4);
    EXPECT_TRUE(newcomer.RegisterWithToken(udpPort));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(Alive(held, udpPort, 1000)) << "keep-alive " << i;
    EXPECT_NE(instance.Scrape().find("qlrendezvous_redis_up{rendezvous_instance=\"stalled\"} 0"), std::string::npos);

    ASSERT_TRUE(redis.Thaw());
    EXPECT_TRUE(WaitUntil(10000, [&] { return redis.EntryOf(IdentityText(newcomer)).has_value(); }))
        << ReadLog(instance.log);
}

// Claims against the real store (SET ... NX GET): the first instance takes
// a new engine, any other hears who holds it, and the holder's own entry
// comes back to it as stale, not as another's.
TEST(RendezvousStoreClaimTest, TheFirstClaimTakesAnEngineAndLaterOnesNameItsHolder)
{
    TScratch scratch;
    TRedisServerProcess redis;
    ASSERT_TRUE(redis.Start(scratch.path));
    std::ostringstream log;
    TRendezvousCounters countersA, countersB;
    const TRedisAddress store{"127.0.0.1", static_cast<uint16_t>(redis.port), 1};
    TRedisGroup a(store, "a", countersA, log, [] { return uint64_t{1700000000}; });
    TRedisGroup b(store, "b", countersB, log, [] { return uint64_t{1700000000}; });
    ASSERT_TRUE(a.Maintain(0)) << log.str();
    ASSERT_TRUE(b.Maintain(0)) << log.str();
    const auto outcomeOf = [](TRedisGroup &group, const TClaim &claim) {
        std::vector<TClaimOutcome> outcomes;
        EXPECT_TRUE(group.Claim(claim));
        EXPECT_TRUE(WaitUntil(2000, [&] {
            group.Flush();
            group.TakeSettled(outcomes);
            return !outcomes.empty();
        }));
        return outcomes.empty() ? TClaimOutcome{} : outcomes.front();
    };

    TClaim claim{0x1122334455667788, {}, {0x0100007F, 4000}, 5, true};
    claim.registration.localPort = 8080;
    const TClaimOutcome first = outcomeOf(a, claim);
    EXPECT_TRUE(first.taken);
    EXPECT_FALSE(first.heldElsewhere);
    EXPECT_EQ(first.claim.source, claim.source);
    // The entry taken comes with the outcome as the store holds it, and the
    // holder writes that same text under the engine's address.
    TRedisLink link;
    TRedisReply stored;
    ASSERT_TRUE(link.Connect(store, 1000));
    ASSERT_TRUE(link.Command({"GET", GroupEntryKey(claim.identity)}, stored));
    EXPECT_EQ(stored.text, first.entry);
    TRendezvousHost host;
    host.identity = claim.identity;
    host.publicAddress = claim.source;
    host.localPort = 8080;
    host.proved = true;
    a.Holds(host, first.entry);
    a.Send();
    EXPECT_TRUE(WaitUntil(2000, [&] {
        b.LookUp({{}, {{host.publicAddress.ipv4, host.localPort}}});
        const TGroupEntry *entry = b.ElsewhereAt(host.publicAddress.ipv4, host.localPort);
        return entry != nullptr && *entry == ParseGroupEntry(first.entry);
    }));

    claim.source.port = 4001;
    const TClaimOutcome second = outcomeOf(b, claim);
    EXPECT_FALSE(second.taken);
    ASSERT_TRUE(second.heldElsewhere);
    EXPECT_EQ(second.heldElsewhere->instance, "a");
    EXPECT_EQ(second.heldElsewhere->publicAddress, (TRendezvousEndpoint{0x0100007F, 4000}));
    EXPECT_TRUE(second.heldElsewhere->proved);

    const TClaimOutcome own = outcomeOf(a, claim);
    EXPECT_FALSE(own.taken);
    EXPECT_FALSE(own.heldElsewhere);
    EXPECT_EQ(countersA.redisErrors + countersB.redisErrors, 0u);
    EXPECT_GE(countersA.redisRoundTrips, 3u) << "the connection and each claim's batch";
}

// Entries by address against the real store: written by one instance in
// one command a turn, found by another in their period and the next while
// no older than an entry lives, the newest of two kept; the hash of the
// period before the last is taken away and every hash expires.
TEST(RendezvousStoreAddressTest, AnEntryByAddressIsFoundWhileItLivesAndItsPeriodsHashGoesAway)
{
    TScratch scratch;
    TRedisServerProcess redis;
    ASSERT_TRUE(redis.Start(scratch.path));
    std::ostringstream log;
    TRendezvousCounters counters;
    const TRedisAddress store{"127.0.0.1", static_cast<uint16_t>(redis.port), 1};
    const uint64_t firstPeriod = 1700000000 / 660;
    uint64_t clock = firstPeriod * 660 + 600;
    TRedisGroup a(store, "a", counters, log, [&] { return clock; });
    TRedisGroup b(store, "b", counters, log, [&] { return clock; });
    TRedisGroup c(store, "c", counters, log, [&] { return clock; });
    for (TRedisGroup *group : {&a, &b, &c})
        ASSERT_TRUE(group->Maintain(0)) << log.str();
    TRendezvousHost host;
    host.identity = 0x1122334455667788;
    host.publicAddress = {0x0100007F, 4000};
    host.localPort = 8080;
    const auto holderSeenBy = [&](TRedisGroup &group) {
        group.LookUp({{}, {{host.publicAddress.ipv4, host.localPort}}});
        const TGroupEntry *entry = group.ElsewhereAt(host.publicAddress.ipv4, host.localPort);
        return entry != nullptr ? entry->instance : std::string();
    };
    const auto sent = [](TRedisGroup &group) {
        group.Send();
        return !group.HasUnsent();
    };

    a.Holds(host, {});
    EXPECT_TRUE(a.HasUnsent()) << "a turn's entries by address wait for its one write";
    ASSERT_TRUE(sent(a));
    EXPECT_TRUE(WaitUntil(2000, [&] { return holderSeenBy(b) == "a"; }));
    EXPECT_EQ(holderSeenBy(a), "") << "its own entry is not another's";

    // In the next period, 660 s after it was written.
    clock += 660;
    EXPECT_EQ(holderSeenBy(b), "a") << "the last period's hash is read too";
    clock += 1;
    EXPECT_EQ(holderSeenBy(b), "") << "older than an entry lives";

    // Early in the next period both entries live; the newer is taken.
    clock = (firstPeriod + 1) * 660 + 10;
    c.Holds(host, {});
    ASSERT_TRUE(sent(c));
    EXPECT_TRUE(WaitUntil(2000, [&] { return holderSeenBy(b) == "c"; }));

    // Two periods on, the first period's hash is taken away.
    clock = (firstPeriod + 2) * 660;
    c.Holds(host, {});
    ASSERT_TRUE(sent(c));
    TRedisLink link;
    TRedisReply reply;
    ASSERT_TRUE(link.Connect(store, 1000));
    EXPECT_TRUE(WaitUntil(2000, [&] {
        return link.Command({"EXISTS", GroupAddressesKey(firstPeriod)}, reply) && reply.integer == 0;
    }));
    ASSERT_TRUE(link.Command({"TTL", GroupAddressesKey(firstPeriod + 2)}, reply));
    EXPECT_GT(reply.integer, 660);
    EXPECT_LE(reply.integer, 2 * 660 + 60);
    a.Flush();
    c.Flush();
    EXPECT_EQ(counters.redisErrors, 0u) << log.str();
}

} // namespace
