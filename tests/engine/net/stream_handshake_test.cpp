/*
 * Exercises the stream transport's connection handshake between two in-memory ends of a
 * StreamPipe. In the plain case the connect opens a half-open socket on the listener. In the
 * extended case the listener answers with a cookie and opens a socket only when the requester's
 * acknowledgement echoes it unchanged from the same address. The tests also cover repeated, older,
 * spoofed and forged packets. Helpers forge connects from a fixed foreign host, hand queued
 * datagrams from one end's outbox to the other's HandleDatagram, and count datagrams by the type
 * word at byte 16. Time moves by Advance or RunMs, and ConnectionTimers is called where repeats
 * and time-outs must fire.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/net/bt_wire.h"
#include "platform/winsock_codes.h"
#include "tests/engine/net/stream_pipe.h"

namespace {
// Bind and Listen failures are reported through EXPECT, but the socket number is still returned
// and the test carries on with it.
int32_t StartListener(QStreamSockets &sockets, int32_t port)
{
    int32_t listener = sockets.Socket();
    TSockAddr bind;
    bind.port = static_cast<uint16_t>(port);
    EXPECT_EQ(sockets.Bind(listener, bind), 0);
    EXPECT_EQ(sockets.Listen(listener, 32), 0);
    return listener;
}

// A connect as host 0x33.. would send it to b.
std::vector<uint8_t> ForgedConnect(const PipeEnd &target, uint32_t connectionId, uint32_t attempt,
                                   uint32_t sequence = 1, int32_t servicePort = 7000, bool extended = false)
{
    TStreamPacket packet;
    packet.connectionId = connectionId;
    packet.sequence = sequence;
    packet.type = STREAM_CONNECT;
    // The target is named by its 8-byte identity followed by UDP0, the same 12-byte form the
    // requester's identity takes below.
    std::memcpy(packet.identity, target.sockets.Identity(), 8);
    std::memcpy(packet.identity + 8, "UDP0", 4);
    packet.SetField(32, static_cast<uint32_t>(servicePort));
    const uint8_t requester[12] = {0x33, 2, 3, 4, 5, 6, 7, 8, 'U', 'D', 'P', '0'};
    std::memcpy(packet.fields + 4, requester, 12);
    packet.SetField(48, static_cast<uint32_t>(servicePort));
    // Extended connects carry both marks; the last test clears the cookie mark again to look like
    // an extended connect without cookies.
    if (extended) {
        packet.SetField(52, stream_tuning::kExtensionMark);
        packet.SetField(56, stream_tuning::kCookieEchoMark);
    }
    // The listener orders connects with one id by this attempt: a lower one is ignored and a
    // higher one replaces the half-open socket.
    packet.SetField(60, attempt);
    return EncodeStreamPacket(packet);
}

// Hands what from sent to to, nothing lost; the datagrams handed.
std::deque<TPipeDatagram> Hand(PipeEnd &from, PipeEnd &to)
{
    // Swapping first hands each datagram exactly once, empties from's outbox and returns exactly
    // what was handed; replies land in to's outbox.
    std::deque<TPipeDatagram> sent;
    sent.swap(from.outbox);
    for (const TPipeDatagram &datagram : sent)
        to.sockets.HandleDatagram(datagram.bytes.data(), datagram.bytes.size(), datagram.ip, datagram.port);
    return sent;
}

// Unlike Hand, this lets the test choose the source address and port, which is how spoofed or
// misdirected datagrams arrive.
void HandOne(const std::vector<uint8_t> &bytes, PipeEnd &to, uint32_t ip, int32_t port)
{
    to.sockets.HandleDatagram(bytes.data(), bytes.size(), ip, port);
}

size_t CountType(const std::deque<TPipeDatagram> &sent, uint32_t type)
{
    size_t count = 0;
    for (const TPipeDatagram &datagram : sent)
        count += ReadBigEndian32(datagram.bytes.data() + 16) == type ? 1 : 0;
    return count;
}

// Forged datagrams come from this address; tests add source << 24 to vary the top byte when they
// need many distinct addresses.
constexpr uint32_t kSpoofer = 0x0909090A;
} // namespace

TEST(StreamHandshake, ConnectEstablishesBothSidesAndAcceptHandsOutThePeer)
{
    StreamPipe pipe;
    auto [client, server] = pipe.Connect();
    ASSERT_GT(client, 0);
    EXPECT_EQ(pipe.a.sockets.PendingError(client), 0);
    TSockAddr local;
    ASSERT_EQ(pipe.a.sockets.GetSockName(client, &local), 0);
    EXPECT_EQ(local.port, 7000);
    // GetSockName puts the local identity in the first 8 bytes of padding.
    EXPECT_EQ(std::memcmp(local.padding, pipe.a.sockets.Identity(), 8), 0);
    EXPECT_GE(pipe.b.punchDrops, 1); // a connect clears the requester's punches
}

TEST(StreamHandshake, NoListenerMeansRefusedAndAnUnansweredIntroductionTimesOut)
{
    StreamPipe pipe;
    int32_t client = pipe.a.sockets.Socket();
    TSockAddr to;
    to.ip = pipe.b.ip;
    to.port = 7100;
    std::memcpy(to.padding, pipe.b.sockets.Identity(), 8);
    // The first connect starts the handshake and reports WSAEWOULDBLOCK; a second call while it is
    // pending reports WSAEINTR.
    EXPECT_EQ(pipe.a.sockets.Connect(client, to), -1);
    EXPECT_EQ(pipe.a.sockets.LastError(), platform::WSAEWOULDBLOCK);
    EXPECT_EQ(pipe.a.sockets.Connect(client, to), -1);
    EXPECT_EQ(pipe.a.sockets.LastError(), platform::WSAEINTR);
    // The connect can leave only once the introduction supplies b's address; b has no listener on
    // 7100, so it answers with a refuse.
    pipe.a.sockets.Introduced(pipe.b.sockets.Identity(), pipe.b.ip, pipe.b.port);
    pipe.Deliver(); // connect → refuse
    pipe.Deliver();
    EXPECT_EQ(pipe.a.sockets.Ready(client, TWaitFor::Write), 1);
    EXPECT_EQ(pipe.a.sockets.PendingError(client), platform::WSAECONNREFUSED);

    // An identity the rendezvous server never answers for: 30 s, then 10060.
    int32_t lost = pipe.a.sockets.Socket();
    // Changing one identity byte keeps b's address but names an identity that neither end of the
    // pipe has.
    to.padding[0] = 0x77;
    pipe.a.sockets.Connect(lost, to);
    // Ten rounds of 3001 ms add up to 30,010 ms, just past the limit; the ConnectionTimers call
    // after each advance re-asks and finally fails the socket.
    for (int round = 0; round < 10; ++round) {
        pipe.Advance(3001);
        pipe.a.sockets.ConnectionTimers();
    }
    EXPECT_EQ(pipe.a.sockets.PendingError(lost), platform::WSAETIMEDOUT);
    EXPECT_GE(pipe.a.introductions.size(), 10u); // re-asked every 3 s
}

TEST(StreamHandshake, RepeatedNewerAndOlderConnectAttempts)
{
    StreamPipe pipe;
    StartListener(pipe.b.sockets, 7000);
    auto connect = ForgedConnect(pipe.b, 0xABCDEF01, 5000);
    pipe.b.sockets.HandleDatagram(connect.data(), connect.size(), kSpoofer, 4000);
    // The second copy from the same source is answered again but opens no second socket.
    pipe.b.sockets.HandleDatagram(connect.data(), connect.size(), kSpoofer, 4000);
    EXPECT_EQ(pipe.b.sockets.SocketCount(), 2u); // listener + one half-open
    EXPECT_EQ(CountType(pipe.b.outbox, STREAM_ACCEPT), 2u);

    auto older = ForgedConnect(pipe.b, 0xABCDEF01, 4000, 2);
    // Attempt 4000 is older than 5000, so it gets neither a socket nor an accept.
    pipe.b.sockets.HandleDatagram(older.data(), older.size(), kSpoofer, 4000);
    EXPECT_EQ(pipe.b.sockets.SocketCount(), 2u);
    EXPECT_EQ(CountType(pipe.b.outbox, STREAM_ACCEPT), 2u);

    // A newer attempt (also across the wrap of the counter) replaces it.
    auto newer = ForgedConnect(pipe.b, 0xABCDEF01, 5001, 3);
    // The newer attempt replaces the half-open socket, so the count stays at two while a third
    // accept goes out.
    pipe.b.sockets.HandleDatagram(newer.data(), newer.size(), kSpoofer, 4000);
    EXPECT_EQ(pipe.b.sockets.SocketCount(), 2u);
    EXPECT_EQ(CountType(pipe.b.outbox, STREAM_ACCEPT), 3u);
    // These expectations fit a wrapping comparison: 5 lies 21 steps past 0xFFFFFFF0 modulo 2^32,
    // while 0xFFFFFFF0 lies 2^32 − 21 steps past 5.
    EXPECT_TRUE(IsNewerAttempt(5, 0xFFFFFFF0u));
    EXPECT_FALSE(IsNewerAttempt(0xFFFFFFF0u, 5));
}

TEST(StreamHandshake, ASpoofedConnectEarnsOneAcceptAndOneSourceAtMostEightHalfOpen)
{
    StreamPipe pipe;
    StartListener(pipe.b.sockets, 7000);
    auto connect = ForgedConnect(pipe.b, 0x10203040, 77);
    pipe.b.sockets.HandleDatagram(connect.data(), connect.size(), kSpoofer, 4000);
    // Five timer rounds send no further accept: the listener does not repeat an accept by itself,
    // so a spoofed source gets exactly one.
    for (int round = 0; round < 5; ++round) {
        pipe.Advance(3001);
        pipe.b.sockets.ConnectionTimers();
    }
    EXPECT_EQ(CountType(pipe.b.outbox, STREAM_ACCEPT), 1u);
    // A real requester repeats its connect each round, and gets the accept again.
    pipe.b.sockets.HandleDatagram(connect.data(), connect.size(), kSpoofer, 4000);
    pipe.Advance(3001);
    pipe.b.sockets.ConnectionTimers();
    EXPECT_EQ(CountType(pipe.b.outbox, STREAM_ACCEPT), 2u);
    // With no acknowledgement, 30 s more drops the half-open socket and leaves only the listener.
    pipe.Advance(30000);
    pipe.b.sockets.ConnectionTimers();
    EXPECT_EQ(pipe.b.sockets.SocketCount(), 1u); // half-open dropped after the time-out

    // Twelve connection ids come from one ip on ports 4001 to 4012; the limit holds although the
    // ports differ.
    for (uint32_t id = 1; id <= 12; ++id) {
        auto each = ForgedConnect(pipe.b, id, 77);
        pipe.b.sockets.HandleDatagram(each.data(), each.size(), kSpoofer, 4000 + static_cast<int32_t>(id));
    }
    EXPECT_EQ(pipe.b.sockets.SocketCount(), 1u + stream_tuning::kHalfOpenPerSource);
}

TEST(StreamHandshake, AcceptMustEchoOurAttemptAndConnectionId)
{
    StreamPipe pipe;
    StartListener(pipe.b.sockets, 7000);
    int32_t client = pipe.StartConnect(7000);
    QUSocket *socket = pipe.a.sockets.Find(client);
    // An off-path accept echoing attempt 0 for the right connection id.
    TStreamPacket accept;
    // Everything here matches our connection except the attempt at byte 56, which is 0.
    accept.connectionId = 0x5555;
    accept.sequence = 1;
    accept.type = STREAM_ACCEPT;
    std::memcpy(accept.identity, pipe.a.sockets.Identity(), 12);
    std::memcpy(accept.fields + 4, pipe.a.sockets.Identity(), 12);
    accept.SetField(48, 7000);
    accept.SetField(56, 0);
    accept.SetField(60, socket->localConnectionId);
    auto forged = EncodeStreamPacket(accept);
    pipe.a.sockets.HandleDatagram(forged.data(), forged.size(), pipe.b.ip, pipe.b.port);
    EXPECT_EQ(socket->state, STREAM_CONNECTING);
    // With the right attempt, the accept is sent from kSpoofer instead of b's address.
    accept.SetField(56, socket->attempt);
    forged = EncodeStreamPacket(accept);
    pipe.a.sockets.HandleDatagram(forged.data(), forged.size(), kSpoofer, pipe.b.port);
    EXPECT_EQ(socket->state, STREAM_CONNECTING); // wrong source
    // Foreign identity in bytes 20-27: dropped before anything else.
    accept.identity[0] ^= 1;
    forged = EncodeStreamPacket(accept);
    // This copy comes from b's real address, so only the identity is wrong.
    pipe.a.sockets.HandleDatagram(forged.data(), forged.size(), pipe.b.ip, pipe.b.port);
    EXPECT_EQ(socket->state, STREAM_CONNECTING);
}

TEST(StreamHandshake, LostAcceptAcknowledgementsOfAPlainConnectionAreMadeUpForByTheFirstData)
{
    StreamPipe pipe;
    // With the extension off, the listener keeps a half-open socket from the connect on.
    pipe.MakePlain();
    int32_t listener = StartListener(pipe.b.sockets, 7000);
    int32_t client = pipe.StartConnect(7000);
    Hand(pipe.a, pipe.b);  // connect → accept
    Hand(pipe.b, pipe.a);  // accept → established, accept acks
    pipe.a.outbox.clear(); // both acknowledgements lost
    // listener + 1 is the half-open socket, the number allocated right after the listener.
    ASSERT_NE(pipe.b.sockets.Find(listener + 1), nullptr);
    EXPECT_EQ(pipe.b.sockets.Find(listener + 1)->state, STREAM_HALF_OPEN);
    const uint8_t byte = 'q';
    // This data reaches the half-open socket and completes it, so Accept returns it and the byte
    // is readable.
    ASSERT_EQ(pipe.a.sockets.Send(client, &byte, 1), 1);
    pipe.Deliver();
    TSockAddr peer;
    int32_t accepted = pipe.b.sockets.Accept(listener, &peer);
    ASSERT_GT(accepted, 0);
    uint8_t out = 0;
    EXPECT_EQ(pipe.b.sockets.Recv(accepted, &out, 1), 1);
    EXPECT_EQ(out, 'q');
}

TEST(StreamHandshake, ForgedConnectsFillingTheBacklogDoNotLockARealRequesterOut)
{
    StreamPipe pipe;
    int32_t listener = StartListener(pipe.b.sockets, 7000);
    // Eight half-open connections from each of many forged addresses: more
    // than the backlog holds, one accept each.
    const int32_t backlog = stream_tuning::kInitialBacklog;
    size_t connects = 0;
    // Each forged source gets its own top address byte, and ports 4001 to 4008 for its eight ids.
    for (uint32_t source = 1; source <= static_cast<uint32_t>(backlog); ++source) {
        for (uint32_t id = 1; id <= 8; ++id) {
            auto forged = ForgedConnect(pipe.b, source * 100 + id, 77);
            pipe.b.sockets.HandleDatagram(forged.data(), forged.size(), kSpoofer + (source << 24),
                                          4000 + static_cast<int32_t>(id));
            ++connects;
        }
    }
    // Every forged connect is answered and none is refused, yet sockets stop at one listener plus
    // the backlog.
    EXPECT_EQ(CountType(pipe.b.outbox, STREAM_ACCEPT), connects);
    EXPECT_EQ(CountType(pipe.b.outbox, STREAM_REFUSE), 0u);
    EXPECT_EQ(pipe.b.sockets.SocketCount(), 1u + static_cast<size_t>(backlog));
    pipe.b.outbox.clear();

    // The real requester still becomes established within five delivery rounds and is accepted
    // with its own address.
    int32_t client = pipe.StartConnect(7000);
    for (int round = 0; round < 5; ++round)
        pipe.Deliver();
    EXPECT_EQ(pipe.a.sockets.Find(client)->state, STREAM_ESTABLISHED);
    TSockAddr peer;
    EXPECT_GT(pipe.b.sockets.Accept(listener, &peer), 0);
    EXPECT_EQ(peer.ip, pipe.a.ip);
}

TEST(StreamHandshake, AnExtendedConnectCostsNoSocketUntilTheRequesterEchoesItsCookie)
{
    StreamPipe pipe;
    int32_t listener = StartListener(pipe.b.sockets, 7000);
    // Forged extended connects from many addresses: one accept each, and
    // not one socket.
    for (uint32_t source = 1; source <= 200; ++source) {
        // Each source is a different address; with both marks set, the listener answers every
        // connect without allocating a socket.
        HandOne(ForgedConnect(pipe.b, source, 77, 1, 7000, true), pipe.b, kSpoofer + (source << 24), 4000);
    }
    EXPECT_EQ(CountType(pipe.b.outbox, STREAM_ACCEPT), 200u);
    EXPECT_EQ(pipe.b.sockets.SocketCount(), 1u);
    pipe.b.outbox.clear();

    int32_t client = pipe.StartConnect(7000);
    Hand(pipe.a, pipe.b);
    EXPECT_EQ(pipe.b.sockets.SocketCount(), 1u);
    ASSERT_EQ(CountType(pipe.b.outbox, STREAM_ACCEPT), 1u);
    Hand(pipe.b, pipe.a);
    ASSERT_EQ(pipe.a.sockets.Find(client)->state, STREAM_ESTABLISHED);
    std::deque<TPipeDatagram> acks;
    acks.swap(pipe.a.outbox);
    // The requester sends its acknowledgement twice; only the first copy is kept to echo.
    ASSERT_EQ(CountType(acks, STREAM_ACCEPT_ACK), 2u);
    const std::vector<uint8_t> ack = acks.front().bytes;

    // An echo must come from the connect's address and name it unchanged.
    TStreamPacket parsed;
    ASSERT_TRUE(ParseStreamPacket(ack.data(), ack.size(), parsed));
    auto altered = [&](int offset, uint32_t value) {
        TStreamPacket copy = parsed;
        copy.SetField(offset, value);
        return EncodeStreamPacket(copy);
    };
    // First a wrong address, then the right address with port + 1.
    HandOne(ack, pipe.b, kSpoofer, pipe.a.port);
    HandOne(ack, pipe.b, pipe.a.ip, pipe.a.port + 1);
    HandOne(altered(32, parsed.Field(32) + 1), pipe.b, pipe.a.ip, pipe.a.port);      // attempt
    HandOne(altered(36, parsed.Field(36) ^ 4), pipe.b, pipe.a.ip, pipe.a.port);      // requester's id
    HandOne(altered(48, 7001), pipe.b, pipe.a.ip, pipe.a.port);                      // service
    // A guessed connection id with bit 8 flipped; like the altered fields above, it comes from the
    // right address and still opens nothing.
    TStreamPacket guessed = parsed;
    guessed.connectionId ^= 0x100;
    HandOne(EncodeStreamPacket(guessed), pipe.b, pipe.a.ip, pipe.a.port);
    EXPECT_EQ(pipe.b.sockets.SocketCount(), 1u);

    // Only the unchanged echo from the requester's own address and port opens the socket, and the
    // duplicate adds none.
    HandOne(ack, pipe.b, pipe.a.ip, pipe.a.port);
    HandOne(ack, pipe.b, pipe.a.ip, pipe.a.port); // the second copy, or a replay
    EXPECT_EQ(pipe.b.sockets.SocketCount(), 2u);
    TSockAddr peer;
    const int32_t accepted = pipe.b.sockets.Accept(listener, &peer);
    ASSERT_GT(accepted, 0);
    EXPECT_EQ(peer.ip, pipe.a.ip);
    // The socket built from the cookie is extended and carries data like any established one.
    EXPECT_TRUE(pipe.b.sockets.Find(accepted)->extended);
    const char hello[] = "hello";
    ASSERT_EQ(pipe.a.sockets.Send(client, reinterpret_cast<const uint8_t *>(hello), 5), 5);
    pipe.Deliver();
    uint8_t out[8] = {};
    EXPECT_EQ(pipe.b.sockets.Recv(accepted, out, sizeof out), 5);
    EXPECT_EQ(std::memcmp(out, hello, 5), 0);
}

TEST(StreamHandshake, ACookieEchoedAfterTwoPeriodsOpensNothing)
{
    StreamPipe pipe;
    StartListener(pipe.b.sockets, 7000);
    pipe.StartConnect(7000);
    Hand(pipe.a, pipe.b);
    Hand(pipe.b, pipe.a);
    std::deque<TPipeDatagram> acks;
    acks.swap(pipe.a.outbox);
    // Two cookie periods after the accept, the echo is already stale and opens no socket.
    pipe.Advance(stream_tuning::kCookiePeriodMs * 2);
    HandOne(acks.front().bytes, pipe.b, pipe.a.ip, pipe.a.port);
    EXPECT_EQ(pipe.b.sockets.SocketCount(), 1u);
}

TEST(StreamHandshake, LostCookieAcknowledgementsAreRepeatedUntilTheListenerIsHeard)
{
    StreamPipe pipe;
    int32_t listener = StartListener(pipe.b.sockets, 7000);
    int32_t client = pipe.StartConnect(7000);
    Hand(pipe.a, pipe.b);
    Hand(pipe.b, pipe.a);
    pipe.a.outbox.clear(); // both acknowledgements lost
    const uint8_t byte = 'q';
    ASSERT_EQ(pipe.a.sockets.Send(client, &byte, 1), 1);
    pipe.Deliver(); // data for a connection the listener does not know
    // Unlike the plain case, the listener holds no socket here, so data arriving before a cookie
    // echo opens nothing.
    EXPECT_EQ(pipe.b.sockets.SocketCount(), 1u);
    TSockAddr peer;
    int32_t accepted = -1;
    // Polls in 100 ms steps for up to 10 s while the requester repeats its acknowledgement; the
    // listener opens the socket when one arrives.
    for (int ms = 0; ms < 10000 && accepted <= 0; ms += 100) {
        pipe.RunMs(100);
        accepted = pipe.b.sockets.Accept(listener, &peer);
    }
    ASSERT_GT(accepted, 0);
    uint8_t out = 0;
    // The byte sent earlier arrives only after it is sent again, hence this second loop.
    for (int ms = 0; ms < 10000 && pipe.b.sockets.Recv(accepted, &out, 1) != 1; ms += 100)
        pipe.RunMs(100);
    EXPECT_EQ(out, 'q');
    // heardSinceAccept records that the listener was heard after the accept.
    EXPECT_TRUE(pipe.a.sockets.Find(client)->heardSinceAccept);
}

TEST(StreamHandshake, AListenerThatBehavesAsBeforeKeepsAHalfOpenSocketAndThePlainAcknowledgement)
{
    StreamPipe pipe;
    // This listener answers plainly, so the requester stays plain and the listener keeps the
    // half-open socket.
    pipe.b.sockets.SetExtensionOffered(false);
    int32_t listener = StartListener(pipe.b.sockets, 7000);
    int32_t client = pipe.StartConnect(7000);
    Hand(pipe.a, pipe.b);
    ASSERT_NE(pipe.b.sockets.Find(listener + 1), nullptr); // the half-open socket
    Hand(pipe.b, pipe.a);
    EXPECT_FALSE(pipe.a.sockets.Find(client)->extended);
    std::deque<TPipeDatagram> acks = Hand(pipe.a, pipe.b);
    ASSERT_EQ(CountType(acks, STREAM_ACCEPT_ACK), 2u);
    TStreamPacket ack;
    ASSERT_TRUE(ParseStreamPacket(acks.front().bytes.data(), acks.front().bytes.size(), ack));
    // A plain acknowledgement leaves every word from byte 36 to 60 zero.
    for (int offset = 36; offset < 64; offset += 4)
        EXPECT_EQ(ack.Field(offset), 0u) << "offset " << offset;
    // The acknowledgement completes the half-open socket made at the connect.
    EXPECT_EQ(pipe.b.sockets.Find(listener + 1)->state, STREAM_ESTABLISHED);
}

TEST(StreamHandshake, AnExtendedConnectWithoutTheCookieMarkGetsAHalfOpenSocketAsBefore)
{
    // An extended engine from before cookies would never echo one.
    StreamPipe pipe;
    StartListener(pipe.b.sockets, 7000);
    TStreamPacket older;
    const auto bytes = ForgedConnect(pipe.b, 999, 77, 1, 7000, true);
    ASSERT_TRUE(ParseStreamPacket(bytes.data(), bytes.size(), older));
    // Clearing byte 56 drops the cookie mark but keeps the extension mark at 52.
    older.SetField(56, 0);
    HandOne(EncodeStreamPacket(older), pipe.b, kSpoofer, 4000);
    // Without the cookie mark the listener allocates a half-open socket at once, yet its accept
    // still carries the extension mark.
    EXPECT_EQ(pipe.b.sockets.SocketCount(), 2u);
    ASSERT_EQ(CountType(pipe.b.outbox, STREAM_ACCEPT), 1u);
    TStreamPacket accept;
    ASSERT_TRUE(ParseStreamPacket(pipe.b.outbox.front().bytes.data(), pipe.b.outbox.front().bytes.size(), accept));
    EXPECT_EQ(accept.Field(52), stream_tuning::kExtensionMark); // still extended
}
