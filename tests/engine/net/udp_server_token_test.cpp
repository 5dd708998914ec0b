// ctest-labels: threading
// The real UDP server thread on loopback against a rendezvous server that
// gives tokens (this test plays it): the engine echoes its token, takes only
// notices that carry it (a notice forged from the server's address has none),
// ignores registration answers to ids it did not send, repeats an unanswered
// registration after 1 s and then twice as long each time up to the
// keep-alive period, keeps alive every 25 s and registers again when told or
// when three keep-alives go unanswered. Timers are moved by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "engine/core/engine_state.h"
#include "engine/net/qudp_socket.h"
#include "engine/net/rendezvous_packet.h"
#include "engine/net/rendezvous_tuning.h"
#include "engine/net/udp_server.h"
#include "platform/free_port.h"
#include "platform/tick.h"
#include "tests/engine/net/loopback.h"
#include "tests/engine/net/moved_tick.h"
#include "tests/engine/net/serve_until.h"

namespace {
const uint8_t kIdentity[8] = {0x6B, 0x22, 3, 4, 5, 6, 7, 9};
constexpr TRendezvousToken kToken = 0x5151A2A2C3C3D4D4ULL;
const uint32_t kNatPublicAddress = HostToNetwork32(0x7F000009u);

// A rendezvous server that gives kToken, answers keep-alives as told, and
// records what the engine sent.
class TokenRendezvous {
public:
    TokenRendezvous() { socket.Open(0, Loopback()); }

    void Serve()
    {
        uint8_t bytes[QUdpSocket::kMaxDatagram];
        int32_t length;
        while ((length = socket.RecvFrom(bytes, sizeof bytes)) > 0) {
            const auto size = static_cast<size_t>(length);
            engineAt = socket.SourcePort();
            if (auto registration = ParseRegistration(bytes, size)) {
                registrations.push_back(*registration);
                if (!answerRegistrations)
                    continue;
                const auto answer = EncodeRegistrationAnswer(
                    {registration->identity, registration->requestId, kNatPublicAddress,
                     static_cast<uint32_t>(engineAt), kToken});
                Reply(answer.data(), answer.size());
            } else if (IsKeepAlive(bytes, size)) {
                ++keepAlives;
                if (keepAliveAnswer == Answer::Alive)
                    ReplyReport({kNatPublicAddress, static_cast<uint32_t>(engineAt)});
                else if (keepAliveAnswer == Answer::RegisterAgain)
                    ReplyReport(kRegisterAgain);
            } else if (auto request = ParseIntroductionRequest(bytes, size)) {
                requests.push_back(*request);
            }
        }
    }

    void Reply(const uint8_t *bytes, size_t size)
    {
        socket.SendTo(bytes, static_cast<int32_t>(size), Loopback(), engineAt);
    }

    enum class Answer { Alive, RegisterAgain, Silent };

    QUdpSocket socket;
    int32_t engineAt = 0;
    Answer keepAliveAnswer = Answer::Alive;
    bool answerRegistrations = true;
    std::vector<TRegistration> registrations;
    std::vector<TIntroduction> requests;
    int keepAlives = 0;

    void ReplyReport(const TPublicAddressReport &report)
    {
        const auto bytes = EncodePublicAddressReport(report);
        Reply(bytes.data(), bytes.size());
    }
};

class UdpServerTokenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engineIdle = false;
        enginePort = platform::FreeLoopbackPort();
        ASSERT_GT(enginePort, 0);
        TUdpServerSettings settings;
        settings.rendezvousHost = "127.0.0.1";
        settings.rendezvousPort = static_cast<uint16_t>(rendezvous.socket.BoundPort());
        std::memcpy(settings.identity, kIdentity, 8);
        server.SetLocalAddress(Loopback(), enginePort);
        ASSERT_EQ(server.StartServer(settings), 0);
        // The first registration learns the token, the second echoes it.
        ASSERT_TRUE(Until([&] { return rendezvous.registrations.size() == 2; }));
        ASSERT_TRUE(Until([&] { return server.PublicAddress() == kNatPublicAddress; }));
    }
    void TearDown() override
    {
        server.StopServer();
        engineIdle = true;
    }
    template <typename Done> bool Until(Done done, int seconds = 10)
    {
        return ServeUntil([&] { rendezvous.Serve(); }, done, seconds);
    }
    void SendFromServer(const uint8_t *bytes, size_t size) { rendezvous.Reply(bytes, size); }

    QUInternalServer &server = QUInternalServer::Instance();
    TokenRendezvous rendezvous;
    int32_t enginePort = 0;
};

// Punches that arrive at socket within a short wait.
int PunchesAt(QUdpSocket &socket, int waitMs)
{
    int punches = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < limit) {
        uint8_t datagram[QUdpSocket::kMaxDatagram];
        const int32_t length = socket.RecvFrom(datagram, sizeof datagram);
        if (length > 0 && ParsePunch(datagram, static_cast<size_t>(length)))
            ++punches;
        else
            platform::SleepMs(2);
    }
    return punches;
}
} // namespace

TEST_F(UdpServerTokenTest, EchoesItsTokenAndPunchesOnlyForNoticesThatCarryIt)
{
    EXPECT_TRUE(rendezvous.registrations[0].knowsTokens);
    EXPECT_EQ(rendezvous.registrations[0].token, 0u);
    EXPECT_EQ(rendezvous.registrations[1].token, kToken);
    EXPECT_NE(rendezvous.registrations[0].requestId + 1, rendezvous.registrations[1].requestId)
        << "request ids are random, not a counter";

    QUdpSocket third;
    ASSERT_TRUE(third.Open(0, Loopback()));
    TIntroductionNotice notice;
    notice.requester = {0x77, 0x66, 5, 4, 3, 2, 1, 9, 'U', 'D', 'P', '0'};
    notice.ipv4 = Loopback();
    notice.port = static_cast<uint32_t>(third.BoundPort());
    // What a forger on the server's address can send: no token, or a guess.
    for (TRendezvousToken guess : {TRendezvousToken{0}, kToken ^ 1}) {
        notice.token = guess;
        const auto bytes = EncodeIntroductionNotice(notice);
        SendFromServer(bytes.data(), bytes.size());
    }
    // A registration answer the engine did not ask for cannot plant a token.
    const TRendezvousToken planted = 0x0BADC0DEULL;
    const auto forgedAnswer = EncodeRegistrationAnswer(
        {rendezvous.registrations[1].identity, rendezvous.registrations[1].requestId + 1, kNatPublicAddress, 1, planted});
    SendFromServer(forgedAnswer.data(), forgedAnswer.size());
    notice.token = planted;
    const auto plantedNotice = EncodeIntroductionNotice(notice);
    SendFromServer(plantedNotice.data(), plantedNotice.size());
    EXPECT_EQ(PunchesAt(third, 300), 0);
    EXPECT_EQ(rendezvous.registrations.size(), 2u) << "the forged answer made it register again";

    notice.token = kToken;
    const auto genuine = EncodeIntroductionNotice(notice);
    SendFromServer(genuine.data(), genuine.size());
    EXPECT_EQ(PunchesAt(third, 300), 1);
}

TEST_F(UdpServerTokenTest, RequestsCarryTheToken)
{
    QSocket client;
    const TUdpTag target = {0x11, 0x22, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(client.Connect(Loopback(), 7000, false, 0, target.data()));
    ASSERT_TRUE(Until([&] { return !rendezvous.requests.empty(); }));
    EXPECT_EQ(rendezvous.requests[0].token, kToken);
}

TEST_F(UdpServerTokenTest, KeepsAliveEvery25SecondsAndRegistersAgainWhenToldOrUnheard)
{
    TMovedTick tick;
    const size_t registered = rendezvous.registrations.size();
    tick.Advance(kKeepAliveMostSeconds * 1000);
    ASSERT_TRUE(Until([&] { return rendezvous.keepAlives == 1; })) << "no keep-alive within 25 s";
    EXPECT_EQ(rendezvous.registrations.size(), registered) << "an answered keep-alive is enough";

    // A server that lost us says so, and the next round registers.
    rendezvous.keepAliveAnswer = TokenRendezvous::Answer::RegisterAgain;
    tick.Advance(kKeepAliveMostSeconds * 1000);
    ASSERT_TRUE(Until([&] { return rendezvous.registrations.size() == registered + 1; }));

    // Three keep-alives without an answer: the mapping is gone; register.
    rendezvous.keepAliveAnswer = TokenRendezvous::Answer::Silent;
    const int keepAlivesBefore = rendezvous.keepAlives;
    for (int32_t i = 0; i < kKeepAlivesUnansweredMost; ++i) {
        tick.Advance(kKeepAliveMostSeconds * 1000);
        ASSERT_TRUE(Until([&] { return rendezvous.keepAlives == keepAlivesBefore + i + 1; }));
    }
    EXPECT_EQ(rendezvous.registrations.size(), registered + 1);
    tick.Advance(kKeepAliveMostSeconds * 1000);
    EXPECT_TRUE(Until([&] { return rendezvous.registrations.size() == registered + 2; }));
}

TEST_F(UdpServerTokenTest, AnUnansweredRegistrationIsRepeatedWithABackOffThatForgedReportsNeitherSpeedNorStop)
{
    TMovedTick tick;
    rendezvous.answerRegistrations = false;
    rendezvous.keepAliveAnswer = TokenRendezvous::Answer::RegisterAgain;
    tick.Advance(kKeepAliveMostSeconds * 1000);
    ASSERT_TRUE(Until([&] { return rendezvous.registrations.size() == 3; }));
    rendezvous.keepAliveAnswer = TokenRendezvous::Answer::Alive;
    EXPECT_FALSE(server.Registered());

    // From the server's address but answering nothing: a report would end
    // the repeats, a "register again" would bring the next one forward.
    rendezvous.ReplyReport({kNatPublicAddress, static_cast<uint32_t>(rendezvous.engineAt)});
    rendezvous.ReplyReport(kRegisterAgain);
    tick.Advance(kRegistrationFirstRepeatMs - 1);
    platform::SleepMs(200);
    EXPECT_EQ(rendezvous.registrations.size(), 3u) << "a forged datagram brought the repeat forward";
    tick.Advance(1);
    ASSERT_TRUE(Until([&] { return rendezvous.registrations.size() == 4; })) << "no repeat within 1 s";

    // Then after 2, 4, 8 and 16 s, and every keep-alive period from there.
    size_t expected = 4;
    for (const uint32_t waitMs :
         {2000u, 4000u, 8000u, 16000u, kKeepAliveMostSeconds * 1000, kKeepAliveMostSeconds * 1000}) {
        tick.Advance(waitMs);
        ASSERT_TRUE(Until([&] { return rendezvous.registrations.size() == expected + 1; })) << waitMs << " ms";
        ++expected;
    }
    EXPECT_NE(rendezvous.registrations[3].requestId, rendezvous.registrations[4].requestId);
    EXPECT_EQ(rendezvous.keepAlives, 1) << "registrations keep the mapping open meanwhile";

    // Answered: keep-alives follow, no more registrations.
    rendezvous.answerRegistrations = true;
    tick.Advance(kKeepAliveMostSeconds * 1000);
    ASSERT_TRUE(Until([&] { return server.Registered(); }));
    tick.Advance(kKeepAliveMostSeconds * 1000);
    ASSERT_TRUE(Until([&] { return rendezvous.keepAlives == 2; }));
    EXPECT_EQ(rendezvous.registrations.size(), expected + 1);
}
