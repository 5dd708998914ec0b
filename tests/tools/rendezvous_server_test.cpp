#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "engine/net/rendezvous_packet.h"
#include "tests/tools/recording_sender.h"
#include "tools/qlrendezvous/rendezvous_command.h"
#include "tools/qlrendezvous/rendezvous_server.h"

namespace {

// Addresses in network order as the server keeps them.
constexpr uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return uint32_t{a} | uint32_t{b} << 8 | uint32_t{c} << 16 | uint32_t{d} << 24;
}

const uint32_t kHomeA = Ip(198, 51, 100, 1);
const uint32_t kHomeB = Ip(203, 0, 113, 7);

TUdpIdentity IdentityOf(uint8_t n)
{
    const uint8_t random[8] = {n, 0x55, 1, 2, 3, 4, 5, n};
    return MakeUdpIdentity(random);
}

class RendezvousServerTest : public ::testing::Test {
protected:
    explicit RendezvousServerTest(TRendezvousLimits limits = {}) : server(limits, TRendezvousTokens(600, 11, 22)) {}

    void Feed(const uint8_t *bytes, size_t length, TRendezvousEndpoint from)
    {
        server.Handle(bytes, length, from, now, sender);
    }

    template <size_t N>
    void Feed(const std::array<uint8_t, N> &bytes, TRendezvousEndpoint from)
    {
        Feed(bytes.data(), bytes.size(), from);
    }

    // As an engine built before tokens registers: one report back.
    void Register(uint8_t n, TRendezvousEndpoint from, uint32_t localIpv4 = Ip(192, 168, 1, 10),
                  uint32_t localPort = 8080)
    {
        Feed(EncodeRegistration({IdentityOf(n), 1, localIpv4, localPort}), from);
        ASSERT_EQ(sender.Take().size(), 1u);
    }

    // Registers as an engine that knows tokens, with token (0: none yet);
    // the token the server answers with, or 0 when it did not answer.
    TRendezvousToken RegisterWithToken(uint8_t n, TRendezvousEndpoint from, TRendezvousToken token,
                                       uint32_t localIpv4 = Ip(192, 168, 1, 10), uint32_t localPort = 8080)
    {
        TRegistration registration{IdentityOf(n), 7, localIpv4, localPort};
        registration.knowsTokens = true;
        registration.token = token;
        Feed(EncodeRegistration(registration), from);
        const std::vector<TSent> sent = sender.Take();
        if (sent.empty())
            return 0;
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].to, from);
        const auto answer = ParseRegistrationAnswer(sent[0].bytes.data(), sent[0].bytes.size());
        EXPECT_TRUE(answer);
        return answer ? answer->token : 0;
    }

    // What a current engine does: registers, then echoes its token.
    void RegisterProved(uint8_t n, TRendezvousEndpoint from, uint32_t localIpv4 = Ip(192, 168, 1, 10),
                        uint32_t localPort = 8080)
    {
        const TRendezvousToken token = RegisterWithToken(n, from, 0, localIpv4, localPort);
        ASSERT_NE(token, 0u);
        ASSERT_EQ(RegisterWithToken(n, from, token, localIpv4, localPort), token);
        tokens[Key(from)] = token;
    }

    // A request; from a proved source it carries that source's token.
    size_t Ask(TRendezvousEndpoint from, std::vector<TUdpTag> tags, uint32_t requestId = 42)
    {
        TIntroduction request;
        request.identity = IdentityOf(1);
        request.requestId = requestId;
        request.token = tokens.count(Key(from)) != 0 ? tokens[Key(from)] : 0;
        for (const TUdpTag &tag : tags)
            request.Add({kHomeB, 0, tag});
        const TIntroductionBytes bytes = EncodeIntroductionRequest(request);
        Feed(bytes.data.data(), bytes.size, from);
        return bytes.size;
    }

    // The answer among what was sent (to from), and the notices.
    TIntroduction AnswerTo(TRendezvousEndpoint from, const std::vector<TSent> &sent)
    {
        for (const TSent &datagram : sent) {
            if (auto answer = ParseIntroductionAnswer(datagram.bytes.data(), datagram.bytes.size())) {
                EXPECT_EQ(datagram.to, from);
                return *answer;
            }
        }
        ADD_FAILURE() << "no answer";
        return {};
    }

    static std::vector<TSent> NoticesIn(const std::vector<TSent> &sent)
    {
        std::vector<TSent> out;
        for (const TSent &datagram : sent)
            if (ParseIntroductionNotice(datagram.bytes.data(), datagram.bytes.size()))
                out.push_back(datagram);
        return out;
    }

    // Where the server says identity n is (port -1: unknown), asked by a
    // registered onlooker.
    int32_t PortOf(uint8_t n)
    {
        Ask(kOnlooker, {UdpIdentityTag(IdentityOf(n))});
        return AnswerTo(kOnlooker, sender.Take()).entries[0].port;
    }

    // The 8-byte answer to a keep-alive from source.
    TPublicAddressReport KeepAliveAnswer(TRendezvousEndpoint from)
    {
        Feed(EncodeKeepAlive(), from);
        const std::vector<TSent> sent = sender.Take();
        EXPECT_EQ(sent.size(), 1u);
        if (sent.size() != 1)
            return {};
        EXPECT_EQ(sent[0].to, from);
        EXPECT_EQ(sent[0].bytes.size(), kKeepAliveBytes) << "no larger than the keep-alive";
        return *ParsePublicAddressReport(sent[0].bytes.data(), sent[0].bytes.size());
    }

    const TRendezvousEndpoint kOnlooker{Ip(192, 0, 2, 50), 30000};
    TRendezvousServer server;
    TRecordingSender sender;
    static uint64_t Key(TRendezvousEndpoint endpoint) { return uint64_t{endpoint.ipv4} << 16 | endpoint.port; }
    std::map<uint64_t, TRendezvousToken> tokens;
    uint32_t now = 1000;
};

const TRendezvousEndpoint kA{kHomeA, 40001};
const TRendezvousEndpoint kB{kHomeB, 51000};

TEST_F(RendezvousServerTest, RegistrationIsAnsweredWithTheSourceAddressOnlyAtItsExactLength)
{
    const auto registration = EncodeRegistration({IdentityOf(1), 9, Ip(10, 0, 0, 2), 8080});
    Feed(registration, kA);
    std::vector<TSent> sent = sender.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, kA);
    const auto report = ParsePublicAddressReport(sent[0].bytes.data(), sent[0].bytes.size());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->ipv4, kHomeA);
    EXPECT_EQ(report->port, 40001u);

    std::vector<uint8_t> longer(registration.begin(), registration.end());
    longer.push_back(0);
    Feed(longer.data(), longer.size(), kB);
    Feed(registration.data(), 63, kB);
    const uint8_t eightNonZero[8] = {1};
    Feed(eightNonZero, sizeof eightNonZero, kA);
    EXPECT_TRUE(sender.Take().empty());
    EXPECT_EQ(server.HostCount(), 1u);
}

TEST_F(RendezvousServerTest, AnEngineThatKnowsTokensGetsItsSourcesTokenInAnAnswerNoLongerThanItsRegistration)
{
    TRegistration registration{IdentityOf(1), 0xC0FFEE, Ip(10, 0, 0, 2), 8080};
    registration.knowsTokens = true;
    Feed(EncodeRegistration(registration), kA);
    const std::vector<TSent> sent = sender.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_LE(sent[0].bytes.size(), kRegistrationBytes);
    const auto answer = ParseRegistrationAnswer(sent[0].bytes.data(), sent[0].bytes.size());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->requestId, 0xC0FFEEu);
    EXPECT_EQ(answer->publicIpv4, kHomeA);
    EXPECT_EQ(answer->publicPort, 40001u);
    EXPECT_NE(answer->token, 0u);
    // Another source has another token; the same source keeps its own.
    EXPECT_NE(RegisterWithToken(2, kB, 0), answer->token);
    EXPECT_EQ(RegisterWithToken(1, kA, answer->token), answer->token);
}

TEST_F(RendezvousServerTest, EveryKeepAliveIsAnsweredAliveOrRegisterAgain)
{
    Register(1, kA);
    EXPECT_EQ(KeepAliveAnswer(kA), (TPublicAddressReport{kHomeA, 40001}));
    EXPECT_EQ(KeepAliveAnswer(kB), kRegisterAgain) << "an unknown source learns to register";
    EXPECT_EQ(server.HostCount(), 1u) << "a keep-alive adds nobody";
}

TEST_F(RendezvousServerTest, IdentityThatLooksLikeAnAddressTagIsRefused)
{
    TRegistration registration{IdentityOf(1), 1, 0, 8080};
    registration.identity[0] = 0;
    registration.identity[1] = 0;
    Feed(EncodeRegistration(registration), kA);
    EXPECT_TRUE(sender.Take().empty());
    EXPECT_EQ(server.HostCount(), 0u);
}

TEST_F(RendezvousServerTest, IntroductionByIdentityAnswersTheAskerAndNotifiesTheTargetWithItsToken)
{
    RegisterProved(1, kA);
    RegisterProved(2, kB);
    const TUdpTag unknown = UdpIdentityTag(IdentityOf(3));
    Ask(kA, {UdpIdentityTag(IdentityOf(2)), unknown}, 4242);
    const std::vector<TSent> sent = sender.Take();
    const TIntroduction answer = AnswerTo(kA, sent);
    EXPECT_EQ(answer.requestId, 4242u);
    ASSERT_EQ(answer.entryCount, 2u);
    EXPECT_EQ(answer.entries[0].ipv4, kHomeB);
    EXPECT_EQ(answer.entries[0].port, 51000);
    EXPECT_EQ(answer.entries[0].tag, UdpIdentityTag(IdentityOf(2)));
    EXPECT_EQ(answer.entries[1].port, kIntroductionPortUnknown);
    EXPECT_EQ(answer.entries[1].tag, unknown);

    const std::vector<TSent> notices = NoticesIn(sent);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].to, kB);
    const auto notice = ParseIntroductionNotice(notices[0].bytes.data(), notices[0].bytes.size());
    EXPECT_EQ(notice->requester, IdentityOf(1));
    EXPECT_EQ(notice->ipv4, kHomeA);
    EXPECT_EQ(notice->port, 40001u);
    EXPECT_EQ(notice->token, tokens[Key(kB)]) << "the target tells a forged notice by it";
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(RendezvousServerTest, AnOlderEngineRegistersKeepsAliveAndIsIntroducedButEarnsNoNotices)
{
    Register(1, kA);
    RegisterProved(2, kB);
    Register(3, kOnlooker);
    EXPECT_EQ(KeepAliveAnswer(kA).port, 40001u);
    EXPECT_EQ(PortOf(1), 40001);
    // It asks without a token: answered, but a source that may be forged
    // makes nobody punch.
    Ask(kA, {UdpIdentityTag(IdentityOf(2))});
    const std::vector<TSent> sent = sender.Take();
    EXPECT_EQ(AnswerTo(kA, sent).entries[0].port, 51000);
    EXPECT_TRUE(NoticesIn(sent).empty());
    // Asked for by a proved engine, it is notified (without a token).
    Ask(kB, {UdpIdentityTag(IdentityOf(1))});
    const std::vector<TSent> notices = NoticesIn(sender.Take());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].to, kA);
}

TEST_F(RendezvousServerTest, AForgedSourceEarnsNoMoreBytesThanItSent)
{
    for (uint8_t n = 2; n < 14; ++n)
        RegisterProved(n, {kHomeB, static_cast<uint16_t>(51000 + n)}, Ip(192, 168, 9, n), 7000 + n);
    Register(1, kA);
    // Every kind of request from a source that did not prove itself: the
    // answer is at most as long, and nothing goes anywhere else.
    std::vector<std::vector<TUdpTag>> requests;
    for (size_t count = 1; count <= kIntroductionMaxEntries; ++count) {
        std::vector<TUdpTag> byIdentity, byAddress, mixed;
        for (size_t i = 0; i < count; ++i) {
            const auto n = static_cast<uint8_t>(2 + i);
            byIdentity.push_back(UdpIdentityTag(IdentityOf(n)));
            byAddress.push_back(UdpAddressTag(kHomeB, static_cast<uint16_t>(7000 + n)));
            mixed.push_back(i % 2 ? byIdentity.back() : byAddress.back());
        }
        requests.insert(requests.end(), {byIdentity, byAddress, mixed});
    }
    for (const auto &tags : requests) {
        const size_t in = Ask(kA, tags);
        size_t out = 0;
        for (const TSent &datagram : sender.Take()) {
            EXPECT_EQ(datagram.to, kA);
            out += datagram.bytes.size();
        }
        EXPECT_LE(out, in) << tags.size() << " queries";
    }
    EXPECT_LE(KeepAliveAnswer({kHomeA, 1}).port, 0u);
    Feed(EncodeRegistration({IdentityOf(20), 1, 0, 0}), {kHomeA, 2});
    for (const TSent &datagram : sender.Take())
        EXPECT_LE(datagram.bytes.size(), kRegistrationBytes);
}

TEST_F(RendezvousServerTest, OnlyRegisteredSourcesAreIntroduced)
{
    Register(2, kB);
    // The identity of a registered host from another source gets nothing.
    Ask({kHomeA, 40002}, {UdpIdentityTag(IdentityOf(2))});
    EXPECT_TRUE(sender.Take().empty());
}

TEST_F(RendezvousServerTest, AddressFormIsAnsweredByAPairOnlyToAProvedRequester)
{
    RegisterProved(1, kA);
    Register(2, kB, Ip(192, 168, 7, 20), 6881);
    const TUdpTag known = UdpAddressTag(kHomeB, 6881);     // public IPv4, local port
    const TUdpTag missing = UdpAddressTag(kHomeB, 6882);
    Ask(kA, {known, missing});
    const std::vector<TSent> sent = sender.Take();
    const TIntroduction answer = AnswerTo(kA, sent);
    ASSERT_EQ(answer.entryCount, 4u);
    EXPECT_EQ(answer.entries[0].tag, known);
    EXPECT_EQ(answer.entries[0].port, kIntroductionPortUnknown);
    EXPECT_EQ(answer.entries[1].ipv4, kHomeB);
    EXPECT_EQ(answer.entries[1].port, 51000);
    EXPECT_EQ(answer.entries[1].tag, UdpIdentityTag(IdentityOf(2)));
    EXPECT_EQ(answer.entries[2].tag, missing);
    EXPECT_EQ(answer.entries[2].port, kIntroductionPortUnknown);
    EXPECT_EQ(answer.entries[3].tag, missing);
    EXPECT_EQ(answer.entries[3].port, kIntroductionPortUnknown);
    EXPECT_EQ(NoticesIn(sent).size(), 1u);

    // Without a token nobody learns who sits behind an address; the query
    // is left out, never answered alone (an engine pairs it with the next).
    Register(3, kOnlooker);
    Ask(kOnlooker, {known, UdpIdentityTag(IdentityOf(2))});
    const TIntroduction blind = AnswerTo(kOnlooker, sender.Take());
    ASSERT_EQ(blind.entryCount, 1u);
    EXPECT_EQ(blind.entries[0].tag, UdpIdentityTag(IdentityOf(2)));

    // Nor does the group's store get asked for such a query; a proved
    // request's address held nowhere here is.
    const TUdpTag elsewhere = UdpAddressTag(kHomeB, 7000);
    TAskedAbout asked;
    const auto askedAbout = [&](TRendezvousEndpoint from) {
        asked = {};
        TIntroduction request;
        request.identity = IdentityOf(1);
        request.token = tokens.count(Key(from)) != 0 ? tokens[Key(from)] : 0;
        request.Add({0, 0, elsewhere});
        request.Add({0, 0, known});
        const TIntroductionBytes bytes = EncodeIntroductionRequest(request);
        server.AskedAbout(bytes.data.data(), bytes.size, from, now, asked);
    };
    askedAbout(kOnlooker);
    EXPECT_TRUE(asked.Empty());
    askedAbout(kA);
    EXPECT_EQ(asked.addresses, (std::vector<std::pair<uint32_t, uint32_t>>{{kHomeB, 7000}}));
}

TEST_F(RendezvousServerTest, AnswerNeverExceedsTwelveEntriesNorSplitsAPair)
{
    RegisterProved(1, kA);
    std::vector<TUdpTag> tags;
    tags.push_back(UdpIdentityTag(IdentityOf(9)));
    for (uint16_t port = 1; port <= 11; ++port)
        tags.push_back(UdpAddressTag(kHomeB, port));
    Ask(kA, tags);
    const TIntroduction answer = AnswerTo(kA, sender.Take());
    // One identity entry and five pairs; the sixth pair would make thirteen.
    EXPECT_EQ(answer.entryCount, 11u);
    EXPECT_EQ(answer.entries[10].tag, UdpAddressTag(kHomeB, 5));
}

TEST_F(RendezvousServerTest, BehindOnePublicAddressOnlyPrivateLocalAddressesAreGiven)
{
    const TRendezvousEndpoint sibling{kHomeA, 40777};
    RegisterProved(1, kA, Ip(192, 168, 1, 10), 8080);
    RegisterProved(2, sibling, Ip(192, 168, 1, 11), 8081);
    Ask(kA, {UdpIdentityTag(IdentityOf(2))});
    const std::vector<TSent> sent = sender.Take();
    const TIntroduction answer = AnswerTo(kA, sent);
    EXPECT_EQ(answer.entries[0].ipv4, Ip(192, 168, 1, 11));
    EXPECT_EQ(answer.entries[0].port, 8081);
    const std::vector<TSent> notices = NoticesIn(sent);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].to, sibling); // the server itself still reaches it at its public address
    const auto notice = ParseIntroductionNotice(notices[0].bytes.data(), notices[0].bytes.size());
    EXPECT_EQ(notice->ipv4, Ip(192, 168, 1, 10));
    EXPECT_EQ(notice->port, 8080u);

    // A "local" address on the Internet would aim the sibling's punches at
    // a third party: the public address is given instead.
    now += 1;
    RegisterProved(1, kA, Ip(203, 0, 113, 99), 53);
    Ask(sibling, {UdpIdentityTag(IdentityOf(1))});
    const std::vector<TSent> again = sender.Take();
    EXPECT_EQ(AnswerTo(sibling, again).entries[0].ipv4, kHomeA);
    EXPECT_EQ(AnswerTo(sibling, again).entries[0].port, 40001);
    const auto toA = ParseIntroductionNotice(NoticesIn(again)[0].bytes.data(), kIntroductionNoticeBytes);
    EXPECT_EQ(toA->ipv4, Ip(192, 168, 1, 11)) << "the sibling's private address still serves";
}

TEST_F(RendezvousServerTest, SilenceExpiresAHostAndKeepAlivesPreventIt)
{
    Register(1, kA);
    Register(2, kB);
    now += 600;
    KeepAliveAnswer(kB);
    now += 60; // A silent for exactly 660 s: still known
    Ask(kB, {UdpIdentityTag(IdentityOf(1))});
    EXPECT_EQ(AnswerTo(kB, sender.Take()).entries[0].port, 40001);
    now += 1; // B's request counts as hearing from it, A stays silent
    Ask(kB, {UdpIdentityTag(IdentityOf(1))});
    EXPECT_EQ(AnswerTo(kB, sender.Take()).entries[0].port, kIntroductionPortUnknown);
    EXPECT_EQ(server.HostCount(), 1u);
    // An expired host's keep-alive does not bring it back but tells it to
    // register, which does.
    EXPECT_EQ(KeepAliveAnswer(kA), kRegisterAgain);
    EXPECT_EQ(server.HostCount(), 1u);
    Register(1, kA);
    EXPECT_EQ(server.HostCount(), 2u);
}

TEST_F(RendezvousServerTest, ALiveIdentityStaysWithItsSourceUnlessTheNewcomerShowsThatSourcesToken)
{
    Register(9, kOnlooker);
    Register(1, kA);
    // One registration from anywhere else, old or new style, takes nothing.
    const TRendezvousEndpoint attacker{Ip(198, 18, 0, 3), 5000};
    Feed(EncodeRegistration({IdentityOf(1), 1, 0, 0}), attacker);
    EXPECT_TRUE(sender.Take().empty());
    const TRendezvousToken attackersOwn = RegisterWithToken(1, attacker, 0);
    EXPECT_EQ(RegisterWithToken(1, attacker, attackersOwn), attackersOwn);
    EXPECT_EQ(PortOf(1), 40001);
    EXPECT_EQ(KeepAliveAnswer(kA).port, 40001u) << "the real engine's keep-alives still count";

    // A current engine whose mapping changed shows the token of its old
    // source and moves.
    RegisterProved(2, kB);
    const TRendezvousEndpoint remapped{kHomeB, 52222};
    const TRendezvousToken fresh = RegisterWithToken(2, remapped, tokens[Key(kB)]);
    EXPECT_NE(fresh, 0u);
    EXPECT_EQ(PortOf(2), 52222);
    EXPECT_EQ(KeepAliveAnswer(kB), kRegisterAgain) << "the old mapping is nobody's now";

    // Once silent past its expiry, the identity is free again.
    now += 661;
    Register(9, kOnlooker);
    Register(1, attacker);
    EXPECT_EQ(PortOf(1), 5000);
}

TEST_F(RendezvousServerTest, AnotherIdentityAtASourceReplacesItOnlyWithItsTokenOrAfterItStoppedRegistering)
{
    Register(9, kOnlooker);
    Register(1, kA);
    // Forged from A's own source with another identity: A stays.
    Feed(EncodeRegistration({IdentityOf(3), 1, 0, 0}), kA);
    EXPECT_TRUE(sender.Take().empty());
    EXPECT_EQ(PortOf(1), 40001);
    EXPECT_EQ(PortOf(3), kIntroductionPortUnknown);
    // A current engine restarted at A's source (a new identity) is given
    // the source's token and proves it holds the source.
    const TRendezvousToken token = RegisterWithToken(3, kA, 0);
    EXPECT_EQ(PortOf(1), 40001);
    EXPECT_EQ(RegisterWithToken(3, kA, token), token);
    EXPECT_EQ(PortOf(1), kIntroductionPortUnknown);
    EXPECT_EQ(PortOf(3), 40001);
    // An older engine restarted there gets in once the identity it replaces
    // has not registered for a registration period, keep-alives or not.
    now += 300;
    KeepAliveAnswer(kA);
    Register(9, kOnlooker);
    Feed(EncodeRegistration({IdentityOf(4), 1, 0, 0}), kA);
    EXPECT_TRUE(sender.Take().empty());
    now += 31;
    Register(4, kA);
    EXPECT_EQ(PortOf(4), 40001);
    EXPECT_EQ(PortOf(3), kIntroductionPortUnknown);
}

TEST_F(RendezvousServerTest, NoticesAreRationedPerSourceAddressNotPerClaimedIdentity)
{
    RegisterProved(2, kB);
    const TUdpTag target = UdpIdentityTag(IdentityOf(2));
    // Many identities behind one source IPv4 share its budget.
    int notices = 0;
    for (uint8_t n = 10; n < 40; ++n) {
        const TRendezvousEndpoint requester{kHomeA, static_cast<uint16_t>(41000 + n)};
        RegisterProved(n, requester);
        Ask(requester, {target});
        notices += static_cast<int>(NoticesIn(sender.Take()).size());
    }
    const TRendezvousLimits limits;
    EXPECT_EQ(notices, static_cast<int>(std::min(limits.noticesPerSourcePerSecond, limits.noticesPerTargetPerSecond)));
    now += 1;
    Ask({kHomeA, 41010}, {target});
    EXPECT_EQ(NoticesIn(sender.Take()).size(), 1u) << "a new second, a new budget";
}

TEST_F(RendezvousServerTest, NoticesTowardsOneTargetAddressAreRationedWhoeverAsks)
{
    for (uint8_t n = 2; n < 14; ++n)
        RegisterProved(n, {kHomeB, static_cast<uint16_t>(51000 + n)});
    int notices = 0;
    for (uint8_t r = 0; r < 4; ++r) {
        const TRendezvousEndpoint requester{Ip(192, 0, 2, static_cast<uint8_t>(100 + r)), 9000};
        RegisterProved(static_cast<uint8_t>(60 + r), requester);
        std::vector<TUdpTag> all;
        for (uint8_t n = 2; n < 14; ++n)
            all.push_back(UdpIdentityTag(IdentityOf(n)));
        Ask(requester, all);
        notices += static_cast<int>(NoticesIn(sender.Take()).size());
    }
    EXPECT_EQ(notices, static_cast<int>(TRendezvousLimits{}.noticesPerTargetPerSecond));

    // Registrations forged from a victim's address prove nothing: the
    // victim hears one notice a second however many identities sit there.
    now += 1;
    const uint32_t victim = Ip(198, 18, 5, 5);
    std::vector<TUdpTag> atVictim;
    for (uint8_t n = 70; n < 82; ++n) {
        Register(n, {victim, static_cast<uint16_t>(1000 + n)});
        atVictim.push_back(UdpIdentityTag(IdentityOf(n)));
    }
    const TRendezvousEndpoint asker{Ip(192, 0, 2, 100), 9000};
    Ask(asker, atVictim);
    EXPECT_EQ(NoticesIn(sender.Take()).size(), TRendezvousLimits{}.noticesPerUnprovedTargetPerSecond);
}

class SmallRendezvousServerTest : public RendezvousServerTest {
protected:
    static TRendezvousLimits Small()
    {
        TRendezvousLimits limits;
        limits.capacity = 6;
        limits.hostsPerSlash24 = 3;
        return limits;
    }
    SmallRendezvousServerTest() : RendezvousServerTest(Small()) {}
};

TEST_F(SmallRendezvousServerTest, OneSlash24HoldsOnlyItsShare)
{
    for (uint8_t n = 1; n <= 5; ++n)
        Feed(EncodeRegistration({IdentityOf(n), 1, 0, 0}), {Ip(198, 51, 100, n), 1000});
    EXPECT_EQ(sender.Take().size(), 3u) << "refused registrations are not answered";
    EXPECT_EQ(server.HostCount(), 3u);
    Register(9, {Ip(198, 51, 101, 1), 1000}); // the next /24 has its own share
    EXPECT_EQ(server.HostCount(), 4u);
}

TEST_F(SmallRendezvousServerTest, AFullTablePushesOutTheHeaviestSlash24First)
{
    Register(9, kOnlooker);
    Register(1, kA);
    for (uint8_t n = 20; n < 24; ++n) // two /24s of two hosts each
        Register(n, {Ip(203, 0, static_cast<uint8_t>(n / 2), n), 1000});
    ASSERT_EQ(server.HostCount(), 6u);
    // A flood from one /24: it displaces its own entries, never A, which is
    // alone in its /24 and the oldest.
    for (uint8_t n = 30; n < 60; ++n)
        Feed(EncodeRegistration({IdentityOf(n), 1, 0, 0}), {Ip(198, 18, 7, n), 1000});
    sender.Take();
    EXPECT_EQ(PortOf(1), 40001);
    EXPECT_EQ(server.HostCount(), 6u);
}

TEST(RendezvousTokensTest, ATokenHoldsForItsSourceThisPeriodAndTheLastOnly)
{
    const TRendezvousTokens tokens(600, 5, 6);
    const TRendezvousEndpoint source{Ip(198, 51, 100, 1), 4000};
    const TRendezvousToken token = tokens.Issue(source, 1300);
    EXPECT_TRUE(tokens.Valid(token, source, 1300));
    EXPECT_TRUE(tokens.Valid(token, source, 1799));
    EXPECT_FALSE(tokens.Valid(token, source, 2400)) << "two periods on";
    EXPECT_FALSE(tokens.Valid(token, {source.ipv4, 4001}, 1300));
    EXPECT_FALSE(tokens.Valid(token, {Ip(198, 51, 100, 2), 4000}, 1300));
    EXPECT_FALSE(tokens.Valid(0, source, 1300));
    EXPECT_NE(TRendezvousTokens(600, 5, 7).Issue(source, 1300), token) << "another key, another token";
}

TEST(RendezvousListenAddressTest, TakesOnlyAddressAndPort)
{
    const auto any = ParseListenAddress("0.0.0.0:82");
    ASSERT_TRUE(any);
    EXPECT_EQ(any->ipv4, 0u);
    EXPECT_EQ(any->port, 82);
    const auto loopback = ParseListenAddress("127.0.0.1:65535");
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->ipv4, Ip(127, 0, 0, 1));
    for (const char *bad : {"127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:8x", "host:82", ":82",
                            "127.0.0.1:", "127.0.0.1:-1"})
        EXPECT_FALSE(ParseListenAddress(bad)) << bad;
}

} // namespace
