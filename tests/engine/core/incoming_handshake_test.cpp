/*
 * Checks how the engine recognises an incoming BitTorrent connection, with or without an
 * HTTP-looking header in front of the handshake, and hands it to the task whose info hash it
 * names. The parsing helpers are tested on plain byte strings. HashedTask wires a peer pool to a
 * piece double that reports an info hash of twenty 7s. Client drives a real loopback connection
 * through the engine's listener. A UDP server double decides, through the public address it
 * returns, whether the task dials over a stream transport. Tests that change listening or UDP
 * state switch listening off and clear the UDP server before returning.
 */
#include "engine/core/incoming_handshake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "engine/core/engine_interface.h"
#include "engine/core/engine_state.h"
#include "engine/core/udp_server_slot.h"
#include "engine/net/ipv4_address.h"
#include "engine/net/listening_service.h"
#include "platform/free_port.h"
#include "tests/engine/core/part_doubles.h"
#include "tests/engine/core/task_harness.h"
#include "tests/engine/net/fake_stream_transport.h"

namespace {

// Views the string's bytes without copying, so the pointer is valid only while the string lives
// unchanged.
const uint8_t *Bytes(const std::string &text)
{
    return reinterpret_cast<const uint8_t *>(text.data());
}

// Builds the standard 68-byte BitTorrent handshake: the length byte 19 and the protocol name,
// eight zero reserved bytes, an info hash of twenty copies of hashByte, then a 20-byte peer id.
std::string Handshake(uint8_t hashByte)
{
    std::string bytes("\x13" "BitTorrent protocol", 20);
    bytes.append(8, '\0');
    bytes.append(20, static_cast<char>(hashByte));
    bytes.append("-XX0001-abcdefghijkl");
    return bytes;
}

TEST(DisguiseTest, HeaderEndsAtTheBlankLine)
{
    std::string crlf = "GET / HTTP/1.0\r\nHost: x\r\n\r\nrest";
    // The header is counted up to and including its blank line. "GET / HTTP/1.0\r\nHost:
    // x\r\n\r\n" is 27 bytes and the whole string is 31, so the trailing 4-byte "rest" is left
    // out.
    EXPECT_EQ(DisguiseLength(Bytes(crlf), static_cast<int32_t>(crlf.size())), static_cast<int32_t>(crlf.size()) - 4);
    std::string lf = "HTTP/1.1 200 OK\nA: b\n\nrest";
    EXPECT_EQ(DisguiseLength(Bytes(lf), static_cast<int32_t>(lf.size())), static_cast<int32_t>(lf.size()) - 4);
    std::string open = "POST /x HTTP/1.1\r\nHost";
    // A header whose blank line has not arrived yet gives -1, meaning more bytes are needed. Input
    // that cannot begin a header gives 0.
    EXPECT_EQ(DisguiseLength(Bytes(open), static_cast<int32_t>(open.size())), -1) << "wait for the rest";
    std::string plain = Handshake(1);
    EXPECT_EQ(DisguiseLength(Bytes(plain), static_cast<int32_t>(plain.size())), 0);
    EXPECT_EQ(DisguiseLength(Bytes("GE"), 2), 0) << "a partial method is no disguise";
    EXPECT_EQ(DisguiseLength(nullptr, 0), 0);
}

TEST(DisguiseTest, HandshakeNamesItsHashOnlyWhenComplete)
{
    std::string bytes = Handshake(7);
    const uint8_t *hash = HandshakeInfoHash(Bytes(bytes), static_cast<int32_t>(bytes.size()));
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(hash[0], 7);
    // One byte short of the hash's end yields null, so a hash is named only once all of it has
    // arrived.
    EXPECT_EQ(HandshakeInfoHash(Bytes(bytes), kHandshakeHashEnd - 1), nullptr);
    // Index 5 lies inside the protocol name, so the bytes no longer form a handshake at all.
    bytes[5] = 'X';
    EXPECT_EQ(HandshakeInfoHash(Bytes(bytes), static_cast<int32_t>(bytes.size())), nullptr);
}

// A task's pool whose piece layer knows an info hash of twenty bytes 7.
class HashedTask {
public:
    // pieces keeps a pointer into this object's own array, so the object must stay where it was
    // built for the hash to stay readable.
    HashedTask()
    {
        hash.fill(7);
        pieces.infoHash = hash.data();
    }
    // Reset runs in the destructor body, before any member is destroyed, so whatever the pool lets
    // go of is released while work and pieces still exist.
    ~HashedTask() { pool.Reset(); }
    bool WantsUdp() const { return work.WantsUdp(); }

    THarnessTask work;
    std::array<uint8_t, 20> hash;
    TPiecesDouble pieces;
    // Declared last, so work, hash and pieces are built before the pool binds to them.
    TPeerPool pool{work, pieces, work.meter, work};
};

TEST(AcceptIncomingTest, DisguisedHandshakeForTheTaskIsTaken)
{
    HashedTask task;
    QSocket socket;
    std::string bytes = "GET / HTTP/1.0\r\nHost: peer\r\n\r\n" + Handshake(7);
    socket.ReceiveBuffer().Append(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_TRUE(task.pool.AcceptIncoming(socket));
    // Only the handshake's bytes remain in the receive buffer, because the disguise header was
    // removed.
    EXPECT_EQ(socket.ReceiveLength(), kHandshakeBytes) << "the disguise is consumed";
    EXPECT_TRUE(socket.IsDisguised()) << "so the peer answers in kind";

    QSocket other;
    std::string foreign = Handshake(8);
    other.ReceiveBuffer().Append(foreign.data(), static_cast<int32_t>(foreign.size()));
    // A handshake naming hash 8 is refused by a task whose hash is 7, and the socket is not marked
    // disguised.
    EXPECT_FALSE(task.pool.AcceptIncoming(other));

    EXPECT_FALSE(other.IsDisguised());

    // A connection that is no longer open is taken and closed, never kept.
    auto offered = std::make_unique<QSocket>();
    EXPECT_TRUE(task.pool.OfferIncomingPeer(offered));
    EXPECT_TRUE(task.pool.connections.empty());
}

// A client that sent its first bytes to the engine's listener.
class Client {
public:
    Client(int port, const std::string &bytes)
    {
        connected = socket.Connect(HostToNetwork32(0x7F000001), port, true);
        socket.Send(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    // Whether the engine closed the connection within the given rounds.
    bool ClosedAfter(HashedTask &task, int rounds)
    {
        // Each round lets the pool accept and read pending connections, then checks without
        // blocking whether the far end closed. A readable socket whose Receive is negative counts
        // as closed. Rounds are 10 ms apart, so 100 rounds allow about a second.
        for (int i = 0; i < rounds; ++i) {
            task.pool.DispatchIncoming();
            if (socket.WaitReadable(0) && socket.Receive() < 0)
                return true;
            platform::SleepMs(10);
        }
        return false;
    }
    QSocket socket;
    bool connected = false;
};

TEST(DispatchIncomingTest, ConnectionsAreReadAndClosedUntilPeersCanTakeThem)
{
    int port = platform::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    SetListenPort(port);
    EnableListen(true);
    HashedTask task;
    task.pool.DispatchIncoming(); // opens the listener

    Client ours(port, "GET / HTTP/1.0\r\n\r\n" + Handshake(7));
    ASSERT_TRUE(ours.connected);
    EXPECT_TRUE(ours.ClosedAfter(task, 100)) << "no BitTorrent peer can take it yet";

    Client stranger(port, Handshake(9));
    ASSERT_TRUE(stranger.connected);
    EXPECT_TRUE(stranger.ClosedAfter(task, 100)) << "a hash no task registered is dropped";
    // After both connections were closed, the listening service holds none waiting to be claimed.
    EXPECT_TRUE(ListeningService().Pending().empty());
    EnableListen(false);
    task.pool.DispatchIncoming();
}

// The UDP server as the task sees it: only the public address it learnt.
std::atomic<uint32_t> publicAddress{0xFFFFFFFFu};
class PublicAddressServer : public IUdpServer {
public:
    void NoTaskLeft() override {}
    // Reads the shared atomic on every call, so the test changes what the task sees without
    // rebuilding the server.
    uint32_t PublicAddress() override { return publicAddress.load(); }
};

TEST(OfferIncomingPeerTest, ATransportSocketIsTakenOnlyWhileTheTaskDialsOverTheTransport)
{
    DestroyUdpServer();
    // The existing server is destroyed first, so every UDP server the engine creates from here on
    // comes from this factory.
    SetUdpServerFactory([](const TUdpServerSettings &) { return std::make_unique<PublicAddressServer>(); });
    FakeStreamTransport transport;
    TransportRegistered registered(&transport);
    const uint8_t tag[8] = {0x5A, 0x11, 3, 4, 5, 6, 7, 8};
    {
        HashedTask task;
        // Each call builds a fresh socket holding a hash-7 handshake, so between the three offers
        // only the task's view of the transport changes.
        auto offer = [&] {
            auto socket = std::make_unique<QSocket>();
            EXPECT_TRUE(socket->Connect(HostToNetwork32(0xC6336406), 46881, false, 0, tag));
            const std::string handshake = Handshake(7);
            socket->ReceiveBuffer().Append(handshake.data(), static_cast<int32_t>(handshake.size()));
            return task.pool.OfferIncomingPeer(socket);
        };
        publicAddress = 0xFFFFFFFFu;
        EXPECT_FALSE(task.WantsUdp());
        EXPECT_FALSE(offer()) << "no public address known: the task does not use the transport";
        publicAddress = HostToNetwork32(0xC6336402);
        EXPECT_TRUE(task.WantsUdp());
        EXPECT_TRUE(offer());
        // Being reachable from outside turns WantsUdp off even with a public address known. The
        // flag is set back so later tests start unreachable.
        outsideReachable = true;
        EXPECT_FALSE(task.WantsUdp());
        EXPECT_FALSE(offer()) << "reachable from outside: TCP serves";
        outsideReachable = false;
    }
    // The UDP server and its factory are cleared so later tests build their own.
    DestroyUdpServer();
    SetUdpServerFactory({});
}

} // namespace
