// ctest-labels: threading
// The real UDP server thread on loopback, with this test as its rendezvous
// server: it registers, learns its public address, and its own stream
// sockets reach each other through an introduction (by address form, answered
// with a pair) and carry data both ways; a service port without listener is
// refused. Behind a NAT (a public address unlike the local one) it keeps its
// mapping alive, registers again when no report came, and punches towards
// whoever the rendezvous server names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/zero_bytes.h"
#include "engine/core/engine_state.h"
#include "engine/core/udp_server_slot.h"
#include "engine/net/qsocket.h"
#include "engine/net/qudp_socket.h"
#include "engine/net/rendezvous_packet.h"
#include "engine/net/udp_server.h"
#include "platform/free_port.h"
#include "platform/socket_os.h"
#include "platform/tick.h"
#include "platform/winsock_codes.h"
#include "tests/engine/net/loopback.h"
#include "tests/engine/net/moved_tick.h"
#include "tests/engine/net/serve_until.h"

namespace {
// The server's eight-byte identity; the rendezvous compares entry tags with it to decide which
// entries it can resolve to the server's port.
const uint8_t kIdentity[8] = {0x5A, 0x11, 3, 4, 5, 6, 7, 8};
// The stream service port the listener uses; connections name it alongside a tag.
constexpr int32_t kServicePort = 7000;

// Plays the rendezvous server for one engine at serverPort.
class TestRendezvous {
public:
    // Binds to any free loopback port; the fixture gives the server this port as its rendezvous
    // port.
    TestRendezvous() { socket.Open(0, Loopback()); }

    // Drains every datagram waiting on the socket and handles each by its parsed form:
    // registration first, then keep-alive, then introduction request; anything else is ignored.
    void Serve(int32_t serverPort)
    {
        uint8_t bytes[QUdpSocket::kMaxDatagram];
        int32_t length;
        while ((length = socket.RecvFrom(bytes, sizeof bytes)) > 0) {
            const auto size = static_cast<size_t>(length);
            if (auto registration = ParseRegistration(bytes, size)) {
                ++registrations;
                registeredFrom = socket.SourcePort();
                if (silent)
                    continue;
                // The report names reportedAddress when set, otherwise the source address, so a
                // nonzero value makes the server see a public address unlike its local one.
                const uint32_t seenAt = reportedAddress != 0 ? reportedAddress : socket.SourceAddress();
                const auto report = EncodePublicAddressReport({seenAt, static_cast<uint32_t>(socket.SourcePort())});
                socket.SendTo(report.data(), static_cast<int32_t>(report.size()), socket.SourceAddress(),
                              socket.SourcePort());
            } else if (size == kKeepAliveBytes && AllZeroBytes(bytes, size)) {
                // A keep-alive is kKeepAliveBytes zero bytes, counted only when it did not parse
                // as a registration.
                ++keepAlives;
            } else if (auto request = ParseIntroductionRequest(bytes, size)) {
                for (size_t i = 0; i < request->entryCount; ++i)
                    addressQueries += IsUdpAddressTag(request->entries[i].tag) ? 1 : 0;
                // Keeps the largest entry count AnswerEntries gives for any request, for the
                // twelve-entry test.
                mostAnswerEntries = std::max(mostAnswerEntries, AnswerEntries(*request));
                Answer(*request, serverPort);
            }
        }
    }

    QUdpSocket socket;
    uint32_t reportedAddress = 0; // the public address told; 0: the source's
    bool silent = false;          // registrations go unanswered
    int registrations = 0;
    int keepAlives = 0;
    // Source port of the last registration, showing which local socket of the server registered.
    int32_t registeredFrom = 0;
    // How many extra entries the answers added for address queries.
    int addressPairs = 0;
    int addressQueries = 0;
    size_t mostAnswerEntries = 0;

private:
    void Answer(const TIntroduction &request, int32_t serverPort)
    {
        // Copies the request and rebuilds its entries: each keeps its tag and gets serverPort if
        // the tag equals kIdentity, else kIntroductionPortUnknown.
        TIntroduction answer = request;
        answer.entryCount = 0;
        for (size_t i = 0; i < request.entryCount; ++i) {
            TIntroductionEntry entry = request.entries[i];
            const bool ours = std::memcmp(entry.tag.data(), kIdentity, 8) == 0;
            entry.port = ours ? serverPort : kIntroductionPortUnknown;
            answer.Add(entry);
            // An address-form query is answered with a pair: the entry itself and a second entry
            // with loopback, serverPort and kIdentity, so one query yields two entries.
            if (IsUdpAddressTag(entry.tag)) {
                ++addressPairs;
                TIntroductionEntry found{Loopback(), serverPort, {}};
                std::memcpy(found.tag.data(), kIdentity, 8);
                answer.Add(found);
            }
        }
        const TIntroductionBytes bytes = EncodeIntroductionAnswer(answer);
        socket.SendTo(bytes.data.data(), static_cast<int32_t>(bytes.size), socket.SourceAddress(), socket.SourcePort());
    }
};

class UdpServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // engineIdle stays false while the transport runs; TearDown sets it back to true.
        engineIdle = false;
        serverPort = platform::FreeLoopbackPort();
        ASSERT_GT(serverPort, 0);
        TUdpServerSettings settings;
        settings.rendezvousHost = "127.0.0.1";
        settings.rendezvousPort = static_cast<uint16_t>(rendezvous.socket.BoundPort());
        std::memcpy(settings.identity, kIdentity, 8);
        // The local address is set before StartServer, which must return 0; setup then waits for
        // the reported public address.
        server.SetLocalAddress(Loopback(), serverPort);
        ASSERT_EQ(server.StartServer(settings), 0);
        // Expected is what the rendezvous will report: kNatPublicAddress in the NAT fixture,
        // loopback otherwise; BehindNat must match whether it differs.
        const uint32_t expected = rendezvous.reportedAddress != 0 ? rendezvous.reportedAddress : Loopback();
        ASSERT_TRUE(Until([&] { return server.PublicAddress() == expected; }));
        EXPECT_EQ(server.BehindNat(), rendezvous.reportedAddress != 0);
    }
    void TearDown() override
    {
        // The server is one shared instance, so it is stopped after each test.
        server.StopServer();
        engineIdle = true;
    }
    // By the real clock: the tests behind a NAT move the tick by hand.
    template <typename Done> bool Until(Done done)
    {
        return ServeUntil([&] { rendezvous.Serve(serverPort); }, done);
    }

    // More than a window's first burst: the close leaves data in flight.
    static constexpr int32_t kClosedSocketBytes = 200000;
    static void SendAllThenClose(QSocket &client)
    {
        // 200000 bytes of 'w' in one Send; SendLength 0 afterwards shows nothing is still queued
        // in the socket before Close.
        const std::vector<uint8_t> data(kClosedSocketBytes, 'w');
        ASSERT_EQ(client.Send(data.data(), kClosedSocketBytes), kClosedSocketBytes);
        ASSERT_EQ(client.SendLength(), 0); // all of it in the transport
        client.Close();
    }

    // Two of the server's own stream sockets connected through an address
    // introduction, the client's in client, the accepted one returned.
    std::unique_ptr<QSocket> ConnectOwnSockets(QSocket &listener, QSocket &client)
    {
        // The listener carries kIdentity; the client names the service port with an address tag
        // built from loopback and serverPort, which the rendezvous answers with a pair.
        EXPECT_TRUE(listener.Listen(kServicePort, Loopback(), kIdentity));
        const TUdpTag address = UdpAddressTag(Loopback(), static_cast<uint16_t>(serverPort));
        EXPECT_TRUE(client.Connect(Loopback(), kServicePort, false, 0, address.data()));
        std::unique_ptr<QSocket> accepted;
        // Accept is retried until it yields a socket, and the wait ends once the client side also
        // reports connected.
        EXPECT_TRUE(Until([&] {
            if (!accepted)
                accepted = listener.Accept();
            return accepted && client.IsConnected();
        }));
        return accepted;
    }

    // One process-wide server, started in each SetUp and stopped in each TearDown.
    QUInternalServer &server = QUInternalServer::Instance();
    TestRendezvous rendezvous;
    int32_t serverPort = 0;
};

const uint32_t kNatPublicAddress = HostToNetwork32(0x7F000009u);

class UdpServerBehindNatTest : public UdpServerTest {
protected:
    void SetUp() override
    {
        // Set before the base SetUp so the very first report already names the public address.
        rendezvous.reportedAddress = kNatPublicAddress;
        UdpServerTest::SetUp();
    }
    // The default keepAliveSeconds in milliseconds, the step the moved tick takes to make one
    // keep-alive due.
    const uint32_t kKeepAliveMs = TUdpServerSettings{}.keepAliveSeconds * 1000;
};
} // namespace

TEST_F(UdpServerTest, OwnSocketsMeetThroughAnAddressIntroductionAndCarryDataBothWays)
{
    QSocket listener;
    QSocket client;
    std::unique_ptr<QSocket> accepted = ConnectOwnSockets(listener, client);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(rendezvous.addressPairs, 1);
    EXPECT_EQ(std::memcmp(accepted->AddressTag(), kIdentity, 8), 0); // the requester's identity
    EXPECT_GE(client.WaitHandle(), 0);

    // Different lengths and byte patterns each way, so a mixed or reordered stream fails the
    // memcmp.
    std::vector<uint8_t> forth(300000);
    std::vector<uint8_t> back(200000);
    for (size_t i = 0; i < forth.size(); ++i)
        forth[i] = static_cast<uint8_t>(i * 31 + 7);
    for (size_t i = 0; i < back.size(); ++i)
        back[i] = static_cast<uint8_t>(i * 13 + 1);
    ASSERT_GE(client.Send(forth.data(), static_cast<int32_t>(forth.size())), 0);
    ASSERT_GE(accepted->Send(back.data(), static_cast<int32_t>(back.size())), 0);
    // Each round flushes and receives on both sides until each holds every byte the other sent.
    ASSERT_TRUE(Until([&] {
        client.Flush();
        accepted->Flush();
        accepted->Receive();
        client.Receive();
        return accepted->ReceiveLength() == static_cast<int32_t>(forth.size()) &&
               client.ReceiveLength() == static_cast<int32_t>(back.size());
    }));
    EXPECT_EQ(std::memcmp(accepted->ReceiveBuffer().Data(), forth.data(), forth.size()), 0);
    EXPECT_EQ(std::memcmp(client.ReceiveBuffer().Data(), back.data(), back.size()), 0);
}

TEST_F(UdpServerTest, ArrivingDataMakesTheReceiversWaitHandleReadable)
{
    QSocket listener;
    QSocket client;
    std::unique_ptr<QSocket> accepted = ConnectOwnSockets(listener, client);
    ASSERT_TRUE(accepted);
    // Receive returns 0 here: nothing has arrived, and the handle must not be readable at a zero
    // timeout.
    EXPECT_EQ(accepted->Receive(), 0);
    const int fd = accepted->WaitHandle();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::OsWait(fd, platform::WaitFor::Read, 0), 0); // drained: nothing to read
    // sizeof message counts the trailing NUL, so 8 bytes are sent and compared.
    const char message[] = "have 17";
    ASSERT_GE(client.Send(message, sizeof message), 0);
    // The wake is given once the server's batch is done; a lost one would
    // leave a caller that polls the handle waiting.
    ASSERT_EQ(platform::OsWait(fd, platform::WaitFor::Read, 5000), 1);
    EXPECT_EQ(accepted->Receive(), static_cast<int32_t>(sizeof message));
    EXPECT_EQ(std::memcmp(accepted->ReceiveBuffer().Data(), message, sizeof message), 0);
}

TEST_F(UdpServerTest, SwitchingTheTransportOffFailsEstablishedConnectionsWithinASecond)
{
    QSocket listener;
    QSocket client;
    std::unique_ptr<QSocket> accepted = ConnectOwnSockets(listener, client);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(client.Receive(), 0); // nothing yet, and alive
    const auto start = std::chrono::steady_clock::now();
    // Setting engineIdle switches the transport off; Receive then turns from 0 to -1.
    engineIdle = true;
    while (client.Receive() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        client.WaitReadable(1);
    EXPECT_EQ(client.Receive(), -1);
    EXPECT_EQ(accepted->Receive(), -1);
    // Both ends must fail within one second of the switch.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(UdpServerTest, AWaitForClosingSocketsEndsOnceTheClosedSocketsDataIsThrough)
{
    QSocket listener;
    QSocket client;
    std::unique_ptr<QSocket> accepted = ConnectOwnSockets(listener, client);
    ASSERT_TRUE(accepted);
    SendAllThenClose(client);
    // Must return true within 10000 ms once the closed client's data is through.
    EXPECT_TRUE(server.WaitForClosingSockets(10000));
    // Delivered, not dropped: the receiver holds every byte.
    ASSERT_TRUE(Until([&] {
        accepted->Receive();
        return accepted->ReceiveLength() == kClosedSocketBytes;
    }));
}

TEST_F(UdpServerTest, TheLastTasksEndLetsAClosedSocketsDataThroughBeforeForgettingTheSockets)
{
    // With the server already running, EnsureUdpServer only takes a hold;
    // NotifyUdpServerNoTaskLeft then lets the closed socket's data finish before forgetting the
    // sockets.
    InstallUdpServerFactory();
    EnsureUdpServer(TUdpServerSettings()); // the server runs already: this only takes hold of it
    QSocket listener;
    QSocket client;
    std::unique_ptr<QSocket> accepted = ConnectOwnSockets(listener, client);
    ASSERT_TRUE(accepted);
    SendAllThenClose(client);
    const uint64_t droppedBefore = server.ClosingSocketsDropped();
    NotifyUdpServerNoTaskLeft();
    // No closing socket was dropped, and afterwards the accepted socket reads -1.
    EXPECT_EQ(server.ClosingSocketsDropped(), droppedBefore);
    EXPECT_EQ(accepted->Receive(), -1); // forgotten after all
    // With nothing closing, neither the next end nor the shut-down waits.
    const auto start = std::chrono::steady_clock::now();
    NotifyUdpServerNoTaskLeft();
    DestroyUdpServer();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500)); // the bound is 2 s
}

TEST_F(UdpServerTest, AServicePortWithoutListenerIsRefused)
{
    QSocket client;
    // kServicePort + 1 has no listener, so the connect is refused.
    ASSERT_TRUE(client.Connect(Loopback(), kServicePort + 1, false, 0, kIdentity));
    // Waits until the client is neither connected nor holding a handle, then checks the refusal
    // error.
    ASSERT_TRUE(Until([&] { return !client.IsConnected() && !client.HasHandle(); }));
    EXPECT_EQ(client.LastError(), static_cast<uint32_t>(platform::WSAECONNREFUSED));
}

TEST_F(UdpServerTest, ANewLocalPortRegistersTheNewSocket)
{
    // The first registration came from the port set in SetUp.
    ASSERT_EQ(rendezvous.registeredFrom, serverPort);
    const int32_t moved = platform::FreeLoopbackPort();
    ASSERT_GT(moved, 0);
    // Moving the local port must make a registration arrive from the new socket; moving back
    // registers the first port again.
    server.SetLocalAddress(Loopback(), moved);
    EXPECT_TRUE(Until([&] { return rendezvous.registeredFrom == moved; }))
        << "the rendezvous server still knows the closed socket";
    server.SetLocalAddress(Loopback(), serverPort);
    EXPECT_TRUE(Until([&] { return rendezvous.registeredFrom == serverPort; }));
}

TEST_F(UdpServerTest, AnAnswerNeverOutgrowsItsTwelveEntries)
{
    QSocket listener;
    ASSERT_TRUE(listener.Listen(kServicePort, Loopback(), kIdentity));
    // Seven queries by address at once: their answers take fourteen entries.
    std::vector<std::unique_ptr<QSocket>> clients;
    // Seven address queries; at two entries per query in this rendezvous they would need fourteen
    // entries, beyond twelve.
    for (int i = 0; i < 7; ++i) {
        clients.push_back(std::make_unique<QSocket>());
        const TUdpTag address = UdpAddressTag(Loopback(), static_cast<uint16_t>(serverPort));
        ASSERT_TRUE(clients.back()->Connect(Loopback(), kServicePort, false, 0, address.data()));
    }
    std::vector<std::unique_ptr<QSocket>> accepted;
    EXPECT_TRUE(Until([&] {
        while (auto one = listener.Accept())
            accepted.push_back(std::move(one));
        // Every client must connect, so no query may be dropped from an answer that fills up.
        return std::all_of(clients.begin(), clients.end(), [](auto &c) { return c->IsConnected(); });
    })) << "a query left out of a full answer fails its connect";
    EXPECT_EQ(rendezvous.addressQueries, 7);
    EXPECT_LE(rendezvous.mostAnswerEntries, kIntroductionMaxEntries);
}

TEST_F(UdpServerBehindNatTest, KeepsItsMappingAliveAndRegistersAgainWhenNoReportCame)
{
    TMovedTick tick;
    // Advancing the moved tick by one keep-alive interval must bring one keep-alive to the
    // rendezvous.
    tick.Advance(kKeepAliveMs);
    EXPECT_TRUE(Until([&] { return rendezvous.keepAlives == 1; })) << "no keep-alive behind a NAT";
    // A registration from a new socket goes unanswered: it is repeated after
    // a second, long before the next keep-alive or the 300 s period.
    rendezvous.silent = true;
    const int before = rendezvous.registrations;
    const int32_t moved = platform::FreeLoopbackPort();
    ASSERT_GT(moved, 0);
    // The registration from the new port goes unanswered; advancing by kRegistrationFirstRepeatMs
    // must produce a second one.
    server.SetLocalAddress(Loopback(), moved);
    ASSERT_TRUE(Until([&] { return rendezvous.registrations == before + 1; }));
    tick.Advance(kRegistrationFirstRepeatMs);
    EXPECT_TRUE(Until([&] { return rendezvous.registrations == before + 2; }));
    // With answers back on, moving home registers serverPort again.
    rendezvous.silent = false;
    server.SetLocalAddress(Loopback(), serverPort);
    EXPECT_TRUE(Until([&] { return rendezvous.registeredFrom == serverPort; }));
}

TEST_F(UdpServerBehindNatTest, ANoticeIsPunchedAtOnceThenTwiceOnTheTimerAndNoMore)
{
    QUdpSocket requester;
    ASSERT_TRUE(requester.Open(0, Loopback()));
    TIntroductionNotice notice;
    // A twelve-byte requester tag and the requester socket's address; punches must come back
    // addressed to that tag.
    notice.requester = {0x77, 0x66, 5, 4, 3, 2, 1, 9, 'U', 'D', 'P', '0'};
    notice.ipv4 = Loopback();
    notice.port = static_cast<uint32_t>(requester.BoundPort());
    int punches = 0;
    auto punchesArrived = [&] {
        uint8_t datagram[QUdpSocket::kMaxDatagram];
        int32_t length;
        while ((length = requester.RecvFrom(datagram, sizeof datagram)) > 0) {
            const auto punch = ParsePunch(datagram, static_cast<size_t>(length));
            EXPECT_TRUE(punch) << "a datagram that is no punch, " << length << " bytes";
            if (!punch)
                continue;
            // The receiver sorts punches by the identity in them.
            EXPECT_EQ(punch->receiver, notice.requester);
            // Each punch names the server's identity and its serverPort as sender.
            EXPECT_EQ(std::memcmp(punch->sender.data(), kIdentity, 8), 0);
            EXPECT_EQ(punch->senderPort, serverPort);
            ++punches;
        }
        return punches;
    };

    TMovedTick tick;
    const auto bytes = EncodeIntroductionNotice(notice);
    // The notice goes from the rendezvous socket straight to the server's port.
    ASSERT_GT(rendezvous.socket.SendTo(bytes.data(), static_cast<int32_t>(bytes.size()), Loopback(), serverPort), 0);
    EXPECT_TRUE(Until([&] { return punchesArrived() == 1; })) << "the first punch waits for no timer";
    // Three-second steps of the moved tick bring the second and third punch.
    tick.Advance(3000);
    EXPECT_TRUE(Until([&] { return punchesArrived() == 2; }));
    tick.Advance(3000);
    EXPECT_TRUE(Until([&] { return punchesArrived() == 3; }));
    tick.Advance(3000);
    // After a third step, 200 ms of real time must pass with no fourth punch.
    platform::SleepMs(200);
    EXPECT_EQ(punchesArrived(), 3) << "an entry goes after its second timed punch";
}
