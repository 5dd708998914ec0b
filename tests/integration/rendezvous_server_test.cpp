// The built qlrendezvous on loopback: an engine built before tokens and a
// current one register, learn their public address, keep alive and are
// introduced to each other; only the current one, which proved its source,
// makes the other punch. As root, datagrams with forged sources try to take
// an identity, delete an entry, and make the server send a victim more than
// the attacker sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "tests/integration/forged_udp_source.h"
#include "tests/integration/rendezvous_ends.h"

namespace {
// Bytes that reach the sockets within waitMs.
size_t BytesArriving(std::vector<TEngineEnd *> ends, uint32_t waitMs)
{
    size_t total = 0;
    const uint32_t start = platform::TickCount();
    while (platform::TickCount() - start < waitMs) {
        bool any = false;
        for (TEngineEnd *end : ends)
            while (auto datagram = end->Receive(0)) {
                total += datagram->size();
                any = true;
            }
        if (!any)
            platform::SleepMs(5);
    }
    return total;
}
} // namespace

TEST(RendezvousServerProcess, AnOlderAndACurrentEngineAreIntroducedAndItStopsOnSigterm)
{
    TRendezvousProcess server;
    ASSERT_TRUE(server.Start());
    TEngineEnd older(kLoopback, 1);
    TEngineEnd current(kSecondLoopback, 2);
    ASSERT_TRUE(older.socket.IsOpen() && current.socket.IsOpen());

    const auto report = older.Register(server.port);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->ipv4, kLoopback);
    EXPECT_EQ(report->port, static_cast<uint32_t>(older.socket.BoundPort()));
    ASSERT_TRUE(current.RegisterWithToken(server.port));
    EXPECT_NE(current.token, 0u);

    // A keep-alive is answered "alive" with no more bytes; a wrong length
    // is not answered.
    const auto keepAlive = EncodeKeepAlive();
    older.SendTo(server.port, keepAlive, keepAlive.size());
    const auto alive = older.Receive(5000);
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->size(), kKeepAliveBytes);
    EXPECT_EQ(ParsePublicAddressReport(alive->data(), alive->size())->port,
              static_cast<uint32_t>(older.socket.BoundPort()));
    const auto registration = EncodeRegistration({older.identity, 2, 0, 8080});
    older.SendTo(server.port, registration, 63);

    // The older engine finds the current one, which is not told to punch a
    // source that proved nothing.
    const auto found = older.Ask(server.port, current.identity, kSecondLoopback);
    ASSERT_TRUE(found) << "the short registration was answered, or no answer";
    EXPECT_EQ(found->ipv4, kSecondLoopback);
    EXPECT_EQ(found->port, current.socket.BoundPort());
    EXPECT_FALSE(current.Receive(200));

    // The current engine finds the older one, which is told to punch it.
    const auto back = current.Ask(server.port, older.identity, kLoopback);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->port, older.socket.BoundPort());
    const auto noticeBytes = older.Receive(5000);
    ASSERT_TRUE(noticeBytes);
    const auto notice = ParseIntroductionNotice(noticeBytes->data(), noticeBytes->size());
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->requester, current.identity);
    EXPECT_EQ(notice->ipv4, kSecondLoopback);
    EXPECT_EQ(notice->port, static_cast<uint32_t>(current.socket.BoundPort()));

    EXPECT_TRUE(server.Stop());
}


TEST(RendezvousServerProcess, ForgedSourcesTakeNoIdentityDeleteNoEntryAndAmplifyNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "forging source addresses needs root (a raw socket)";
    TForgedUdpSource forger;
    ASSERT_TRUE(forger.Usable());
    TRendezvousProcess server;
    ASSERT_TRUE(server.Start());
    const auto serverPort = static_cast<uint16_t>(server.port);
    TEngineEnd legit(kLoopback, 1);
    TEngineEnd onlooker(kSecondLoopback, 2);
    ASSERT_TRUE(legit.RegisterWithToken(server.port));
    ASSERT_TRUE(onlooker.RegisterWithToken(server.port));
    const auto legitPort = static_cast<uint16_t>(legit.socket.BoundPort());

    // Its identity claimed from elsewhere, and another identity forged from
    // its own source: it stays where it is.
    const uint32_t elsewhere = HostToNetwork32(0x7F000003);
    const auto claim = EncodeRegistration({legit.identity, 1, 0, 0});
    ASSERT_TRUE(forger.Send(elsewhere, 5555, kLoopback, serverPort, claim.data(), claim.size()));
    const uint8_t otherRandom[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    const auto replace = EncodeRegistration({MakeUdpIdentity(otherRandom), 1, 0, 0});
    ASSERT_TRUE(forger.Send(kLoopback, legitPort, kLoopback, serverPort, replace.data(), replace.size()));
    platform::SleepMs(100);
    legit.Receive(0);
    const auto found = onlooker.Ask(server.port, legit.identity, kLoopback);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ipv4, kLoopback);
    EXPECT_EQ(found->port, legitPort);

    // A victim's sockets registered and asking by forgery, for real engines:
    // the victim gets no more bytes than were forged, and the engines asked
    // for are not made to punch it.
    const uint32_t victimAddress = HostToNetwork32(0x7F000063);
    std::vector<std::unique_ptr<TEngineEnd>> victims;
    for (uint8_t n = 10; n < 14; ++n)
        victims.push_back(std::make_unique<TEngineEnd>(victimAddress, n));
    std::vector<TEngineEnd *> watched{&legit, &onlooker};
    size_t forged = 0;
    for (auto &victim : victims) {
        watched.push_back(victim.get());
        const auto registration = EncodeRegistration({victim->identity, 1, 0, 0});
        const auto from = static_cast<uint16_t>(victim->socket.BoundPort());
        ASSERT_TRUE(forger.Send(victimAddress, from, kLoopback, serverPort, registration.data(), registration.size()));
        forged += registration.size();
        for (int round = 0; round < 5; ++round) {
            TIntroduction request;
            request.identity = victim->identity;
            request.requestId = 7;
            for (int i = 0; i < 6; ++i) {
                request.Add({kLoopback, 0, UdpIdentityTag(legit.identity)});
                request.Add({kSecondLoopback, 0, UdpIdentityTag(onlooker.identity)});
            }
            const TIntroductionBytes bytes = EncodeIntroductionRequest(request);
            ASSERT_TRUE(forger.Send(victimAddress, from, kLoopback, serverPort, bytes.data.data(), bytes.size));
            forged += bytes.size;
        }
    }
    const size_t arrived = BytesArriving(watched, 500);
    EXPECT_GT(arrived, 0u) << "the server answered nothing at all";
    EXPECT_LE(arrived, forged) << "bytes out per byte forged above 1";
    EXPECT_TRUE(server.Stop());
}
