/*
 * Exercises the stream socket's sliding window from both ends. It checks where a receiver stores a
 * data packet by its distance from nextExpected, how an acknowledgement's next sequence and
 * per-slot flag advance or mark the sender's slots, how an extended receiver's announced room
 * holds a sender back, and when slot buffers and the send backlog ring keep or release memory.
 * Each test builds a StreamPipe whose a side is the client and b side the server, moves datagrams
 * with Deliver, moves time with Advance and TimerStep, and checks QUSocket fields directly.
 * DataPacket and AckPacket forge datagrams so a test can inject sequences a real peer would not
 * send.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/storage/seeded_adler32.h"
#include "platform/winsock_codes.h"
#include "tests/engine/net/stream_pipe.h"

namespace {
// Data as the client would send it, with any data sequence.
std::vector<uint8_t> DataPacket(StreamPipe &pipe, int32_t client, uint32_t sequence, uint8_t fill,
                                size_t length = 100)
{
    // Takes the connection id and identity from the client's own socket, so the server accepts the
    // forged packet as coming from its peer; Find must return that socket, as the result is
    // dereferenced directly.
    QUSocket *from = pipe.a.sockets.Find(client);
    TStreamPacket packet;
    packet.connectionId = from->remoteConnectionId;
    packet.sequence = 1;
    packet.type = STREAM_DATA;
    std::memcpy(packet.identity, from->remoteIdentity, 12);
    // The data sequence the receiver places by goes in field 36, while the header's own sequence
    // stays 1 in every forged packet; the payload is length copies of fill, 100 bytes unless asked
    // otherwise.
    packet.SetField(36, sequence);
    std::vector<uint8_t> payload(length, fill);
    return EncodeStreamPacket(packet, payload.data(), static_cast<int32_t>(length));
}

// Forged from the server's side: field 36 holds the next sequence the receiver expects, and a
// flaggedSlot of 0 or more sets one byte of the flags that start at field 8, marking that one slot
// as received; -1 flags none.
std::vector<uint8_t> AckPacket(StreamPipe &pipe, int32_t server, uint32_t next, int flaggedSlot)
{
    QUSocket *from = pipe.b.sockets.Find(server);
    TStreamPacket packet;
    packet.connectionId = from->remoteConnectionId;
    packet.sequence = 1;
    packet.type = STREAM_ACK;
    std::memcpy(packet.identity, from->remoteIdentity, 12);
    packet.SetField(36, next);
    if (flaggedSlot >= 0)
        packet.fields[8 + flaggedSlot] = 1;
    return EncodeStreamPacket(packet);
}
} // namespace

// In plain mode the receive window spans 12 sequences from nextExpected, here 0: sequence 12 falls
// outside and is dropped, while 11 is the last slot and is held until 0 to 10 fill the hole.
TEST(StreamWindow, ReceiveSlotsCountFromTheNextExpectedSequence)
{
    StreamPipe pipe;
    pipe.MakePlain();
    auto [client, server] = pipe.Connect();
    ASSERT_GT(client, 0);
    QUSocket *receiver = pipe.b.sockets.Find(server);
    auto far = DataPacket(pipe, client, 12, 'f');
    pipe.b.sockets.HandleDatagram(far.data(), far.size(), pipe.a.ip, pipe.a.port);
    EXPECT_EQ(receiver->bytesReceived, 0u); // 12 ahead: dropped
    auto near = DataPacket(pipe, client, 11, 'n');
    pipe.b.sockets.HandleDatagram(near.data(), near.size(), pipe.a.ip, pipe.a.port);
    EXPECT_EQ(receiver->bytesReceived, 100u); // 11 ahead: stored
    // Far behind (a sequence from before a wrap): acknowledged, not stored.
    auto old = DataPacket(pipe, client, 0x80000001u, 'o');
    pipe.b.sockets.HandleDatagram(old.data(), old.size(), pipe.a.ip, pipe.a.port);
    EXPECT_EQ(receiver->bytesReceived, 100u);
    EXPECT_TRUE(receiver->ackDue);
    for (uint32_t sequence = 0; sequence < 11; ++sequence) {
        auto each = DataPacket(pipe, client, sequence, static_cast<uint8_t>('a' + sequence));
        pipe.b.sockets.HandleDatagram(each.data(), each.size(), pipe.a.ip, pipe.a.port);
    }
    uint8_t out[2000];
    // With 0 to 10 in place the hole before 11 is closed, so one Recv returns all twelve packets
    // in order: 12 × 100 = 1200 bytes, sequence 0's 'a' first and sequence 11's 'n' at 11 × 100 =
    // 1100.
    ASSERT_EQ(pipe.b.sockets.Recv(server, out, sizeof out), 1200);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[1100], 'n');
}

TEST(StreamWindow, BitmapFreesOneSlotWhichIsNotReusedBeforeTheBasePassesIt)
{
    StreamPipe pipe;
    pipe.MakePlain();
    auto [client, server] = pipe.Connect();
    ASSERT_GT(client, 0);
    QUSocket *sender = pipe.a.sockets.Find(client);
    // Twenty payloads of 660 bytes, the default PayloadSize at the assumed 50% loss; Send takes
    // all 13200 bytes, yet only 12 packets, sequences 0 to 11, go out and the rest stays with the
    // sender.
    std::vector<uint8_t> data(20 * 660, 'd');
    ASSERT_EQ(pipe.a.sockets.Send(client, data.data(), static_cast<int32_t>(data.size())),
              static_cast<int32_t>(data.size()));
    EXPECT_EQ(sender->SendCount(), 12);
    // With the outbox emptied no data reaches the server, so only the forged acknowledgements
    // below move the sender.
    pipe.a.outbox.clear(); // the data never arrives

    // Beyond the last sequence sent: ignored whole.
    auto beyond = AckPacket(pipe, server, 13, -1);
    pipe.a.sockets.HandleDatagram(beyond.data(), beyond.size(), pipe.b.ip, pipe.b.port);
    EXPECT_EQ(sender->bytesAcknowledged, 0u);

    // Next 0 with slot 3 flagged acknowledges sequence 3 alone: its 660 bytes count, but the base
    // stays at 0, so no slot frees and no new packet is sent.
    auto slotThree = AckPacket(pipe, server, 0, 3);
    pipe.a.sockets.HandleDatagram(slotThree.data(), slotThree.size(), pipe.b.ip, pipe.b.port);
    EXPECT_EQ(sender->bytesAcknowledged, 660u);
    EXPECT_TRUE(sender->SendSlot(3).acknowledged);
    EXPECT_EQ(sender->SendCount(), 12); // base still 0: nothing new went out
    EXPECT_EQ(sender->nextSendSequence, 12u);

    // Next 2 moves the base past 0 and 1, adding 2 × 660 to the 660 of sequence 3; two slots free,
    // so sequences 12 and 13 go out and nextSendSequence becomes 14, while slot 3 keeps its
    // acknowledgement rather than being refilled.
    auto firstTwo = AckPacket(pipe, server, 2, -1);
    pipe.a.sockets.HandleDatagram(firstTwo.data(), firstTwo.size(), pipe.b.ip, pipe.b.port);
    EXPECT_EQ(sender->sendBase, 2u);
    EXPECT_EQ(sender->nextSendSequence, 14u); // new data after the last sent
    EXPECT_EQ(sender->bytesAcknowledged, 3u * 660u);
}

TEST(StreamWindow, AReceiverThatStopsReadingHoldsTheSenderWithinItsWindow)
{
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "extended");
        StreamPipe pipe;
        auto [client, server] = pipe.ConnectEnds(plain);
        ASSERT_GT(client, 0);
        // More than the receiver queues for Recv and the sender buffers together.
        std::vector<uint8_t> data(stream_tuning::kSendBacklogBytes +
                                  (plain ? stream_tuning::kPlainReadyBytes
                                         : stream_tuning::kExtendedReadyBytes +
                                               stream_tuning::kMaxWindowPackets * stream_tuning::kFullPayload) +
                                  64 * 1024);
        // The i / 251 term keeps the pattern from repeating every 256 bytes, so a lost, doubled or
        // reordered packet shows in the final comparison.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 7 + i / 251);
        size_t sent = 0;
        std::vector<uint8_t> received;
        // No timer runs, so nothing is re-sent: only acknowledgements move the
        // sender on.
        auto pump = [&](bool read) {
            if (sent < data.size()) {
                const auto most = static_cast<int32_t>(std::min<size_t>(64 * 1024, data.size() - sent));
                const int32_t taken = pipe.a.sockets.Send(client, data.data() + sent, most);
                sent += taken > 0 ? static_cast<size_t>(taken) : 0;
            }
            // Returns the datagrams delivered plus the successful Recv calls; zero means the round
            // moved nothing, which ends the first loop.
            size_t moved = pipe.Deliver();
            uint8_t buffer[64 * 1024];
            for (int32_t got; read && (got = pipe.b.sockets.Recv(server, buffer, sizeof buffer)) > 0; ++moved)
                received.insert(received.end(), buffer, buffer + got);
            return moved;
        };
        // Phase one reads nothing, running until a round moves nothing or 10000 rounds pass.
        for (int round = 0; round < 10000 && pump(false) > 0; ++round) {
        }
        ASSERT_LT(sent, data.size()) << "the receiver's queue should have filled";
        if (!plain) {
            // The sender kept within the room the receiver announced.
            const QUSocket *receiver = pipe.b.sockets.Find(server);
            // Counts everything the receiver holds: bytes ready for Recv plus payloads parked out
            // of order in receive slots; the bound allows the announced room plus two full
            // payloads.
            size_t held = receiver->ReadyBytes();
            for (const TStreamReceiveSlot &slot : receiver->receiveSlots)
                held += slot.payload.size();
            EXPECT_LE(held, stream_tuning::kExtendedReadyBytes + 2 * stream_tuning::kFullPayload);
            // A sender that ignores the edge gets nothing stored beyond it,
            // though the window reaches further.
            const uint32_t beyond = receiver->promisedEdge;
            ASSERT_LT(static_cast<int32_t>(beyond - receiver->nextExpected), receiver->window);
            const uint64_t before = receiver->bytesReceived;
            auto forged = DataPacket(pipe, client, beyond, 'x');
            pipe.b.sockets.HandleDatagram(forged.data(), forged.size(), pipe.a.ip, pipe.a.port);
            EXPECT_EQ(receiver->bytesReceived, before);
        }
        // Phase two resumes reading until all data has arrived; with no TimerStep anywhere, a zero
        // retransmission count shows the held data went out only as acknowledgements made room.
        for (int round = 0; round < 10000 && received.size() < data.size(); ++round)
            pump(true);
        ASSERT_EQ(received.size(), data.size()) << "packets the receiver could not take wait for a re-send";
        EXPECT_TRUE(received == data);
        EXPECT_EQ(pipe.a.sockets.Find(client)->retransmissions, 0u);
    }
}

TEST(StreamWindow, AnExtendedReceiverTakesNoPayloadLargerThanAFullOne)
{
    // Its window and memory bound count full payloads: a peer sending the
    // largest the wire allows would make it hold six times as much.
    StreamPipe pipe;
    auto [client, server] = pipe.ConnectEnds(false);
    ASSERT_GT(client, 0);
    const QUSocket *receiver = pipe.b.sockets.Find(server);
    const uint32_t next = receiver->nextExpected;
    // One byte over kFullPayload is refused outright: neither bytesReceived nor nextExpected
    // moves, so the same sequence can then be taken with a full-size payload, which becomes ready
    // for Recv.
    auto large = DataPacket(pipe, client, next, 'l', stream_tuning::kFullPayload + 1);
    pipe.b.sockets.HandleDatagram(large.data(), large.size(), pipe.a.ip, pipe.a.port);
    EXPECT_EQ(receiver->bytesReceived, 0u);
    EXPECT_EQ(receiver->nextExpected, next);
    auto full = DataPacket(pipe, client, next, 'f', stream_tuning::kFullPayload);
    pipe.b.sockets.HandleDatagram(full.data(), full.size(), pipe.a.ip, pipe.a.port);
    EXPECT_EQ(receiver->ReadyBytes(), static_cast<size_t>(stream_tuning::kFullPayload));
}

TEST(StreamWindow, ReceiveSlotsKeepTheirBuffersWhilePacketsWaitAndReleaseThemWhenNoneHas)
{
    StreamPipe pipe;
    auto [client, server] = pipe.ConnectEnds(false);
    ASSERT_GT(client, 0);
    const QUSocket *receiver = pipe.b.sockets.Find(server);
    // Sums reserved capacity, not size, so a buffer that was emptied but kept still counts.
    const auto held = [&] {
        size_t bytes = 0;
        for (const TStreamReceiveSlot &slot : receiver->receiveSlots)
            bytes += slot.payload.capacity();
        return bytes;
    };
    // Two packets wait after a hole, then the hole fills.
    const uint32_t next = receiver->nextExpected;
    // The fill bytes 'c', 'b' and 'a' go to next + 2, next + 1 and next: the first two wait in
    // slots behind the hole, and the third closes it, so Recv returns 300 bytes in sequence order.
    for (const uint32_t sequence : {next + 2, next + 1, next}) {
        auto packet = DataPacket(pipe, client, sequence, static_cast<uint8_t>('a' + sequence - next));
        pipe.b.sockets.HandleDatagram(packet.data(), packet.size(), pipe.a.ip, pipe.a.port);
    }
    std::vector<uint8_t> got(400);
    ASSERT_EQ(pipe.b.sockets.Recv(server, got.data(), 400), 300);
    got.resize(300);
    std::vector<uint8_t> expected;
    for (const uint8_t fill : {'a', 'b', 'c'})
        expected.insert(expected.end(), 100, fill);
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(held(), 200u) << "the waiting packets' buffers stay for the next loss";
    // Just short of kIdleReceiveBuffersMs the two 100-byte buffers stay; 200 ms later, 100 past
    // the limit, the timer frees them.
    pipe.Advance(stream_tuning::kIdleReceiveBuffersMs - 100);
    pipe.TimerStep();
    pipe.TimerStep();
    EXPECT_EQ(held(), 200u);
    pipe.Advance(200);
    pipe.TimerStep();
    pipe.TimerStep();
    EXPECT_EQ(held(), 0u);
}

TEST(StreamWindow, LossRateDecidesSendLimitPayloadAndResendsPerPass)
{
    // A fresh socket assumes 50% loss, giving a send limit of 6 and a 660-byte payload; 2 re-sends
    // in 100 packets doubles both, to 12 and 1320.
    QUSocket socket;
    EXPECT_EQ(socket.LossRate(), 50); // too few sent to tell
    EXPECT_EQ(socket.SendLimit(), 6);
    EXPECT_EQ(socket.PayloadSize(), 660);
    socket.packetsSent = 100;
    socket.retransmissions = 2;
    EXPECT_EQ(socket.SendLimit(), 12);
    EXPECT_EQ(socket.PayloadSize(), 1320);
    // 64-bit counts: a long fast run cannot overflow the percentage.
    socket.packetsSent = 30000000000ull;
    socket.retransmissions = 3000000000ull;
    // 30000000000 alone exceeds 32 bits, and 3000000000 of it is the expected 10%.
    EXPECT_EQ(socket.LossRate(), 10);
}

TEST(StreamWindow, SendSlotsKeepTheirBuffersWhileDataFlowsAndReleaseThemWhenAllIsAcknowledged)
{
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "extended");
        StreamPipe pipe;
        auto [client, server] = pipe.ConnectEnds(plain);
        ASSERT_GT(client, 0);
        // 200 KiB goes out 8 KiB at a time, with a delivery, a full drain and a timer step each
        // round, so slots are filled, acknowledged and reused many times over.
        std::vector<uint8_t> data(200 * 1024);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 5 + i / 509);
        std::vector<uint8_t> received;
        size_t sent = 0;
        uint8_t buffer[64 * 1024];
        for (int round = 0; round < 5000 && received.size() < data.size(); ++round) {
            const int32_t taken = pipe.a.sockets.Send(client, data.data() + sent,
                                                      static_cast<int32_t>(std::min<size_t>(8192, data.size() - sent)));
            sent += taken > 0 ? static_cast<size_t>(taken) : 0;
            pipe.Deliver();
            for (int32_t got; (got = pipe.b.sockets.Recv(server, buffer, sizeof buffer)) > 0;)
                received.insert(received.end(), buffer, buffer + got);
            pipe.TimerStep();
        }
        // Reused buffers must not leak one packet's bytes into another's.
        ASSERT_TRUE(received == data);
        const QUSocket *sender = pipe.a.sockets.Find(client);
        // Deliver and TimerStep continue until every send slot is acknowledged, for at most 1000
        // steps.
        for (int step = 0; step < 1000 && sender->SendCount() != 0; ++step) {
            pipe.Deliver();
            pipe.TimerStep();
        }
        ASSERT_EQ(sender->SendCount(), 0);
        // The next re-send pass lets the buffers go.
        pipe.TimerStep();
        pipe.TimerStep();
        size_t held = 0;
        for (const TStreamSendSlot &slot : sender->sendSlots)
            held += slot.datagram.capacity();
        EXPECT_EQ(held, 0u);
    }
}

TEST(StreamWindow, TheSendBacklogRingKeepsOrderAndSumsAcrossWrapsAndGrowthAndStopsAtItsBound)
{
    QUSocket socket;
    // The fixed seed 7 makes every run draw the same append and take sizes.
    std::mt19937 sizes(7);
    uint8_t next = 0;     // the byte the next append starts with
    uint8_t expected = 0; // the byte the next take must start with
    std::vector<uint8_t> chunk(100000);
    std::vector<uint8_t> out(120000);
    for (int round = 0; round < 400; ++round) {
        // Appends outrun takes for a while, so the ring grows while wrapped.
        const size_t appendSize = sizes() % 90000 + 1;
        for (size_t i = 0; i < appendSize; ++i)
            chunk[i] = static_cast<uint8_t>(next + i);
        // AppendBacklog reports how many bytes it took, fewer than offered near the bound, so next
        // advances only by that count and the byte stream stays continuous.
        const size_t taken = socket.AppendBacklog(chunk.data(), appendSize);
        next = static_cast<uint8_t>(next + taken);
        ASSERT_LE(socket.BacklogBytes(), stream_tuning::kSendBacklogBytes);
        ASSERT_LE(socket.backlog.Size(), stream_tuning::kSendBacklogBytes);
        // For the first 200 rounds takes average under 30000 against appends near 45000, so the
        // backlog fills; afterwards takes reach up to 120000 and often empty it.
        const size_t takeSize = sizes() % (round < 200 ? 60000 : 120000);
        // The checksum is seeded with the round number; TakeBacklog updates it over the bytes it
        // moves, and the result is checked against SeededAdler32 with the same seed.
        uint32_t checksum = round;
        const size_t moved = socket.TakeBacklog(out.data(), takeSize, checksum);
        for (size_t i = 0; i < moved; ++i)
            ASSERT_EQ(out[i], static_cast<uint8_t>(expected + i)) << "round " << round << " byte " << i;
        // The sum taken on the way, over both parts of a wrapped ring.
        ASSERT_EQ(checksum, SeededAdler32(round, out.data(), moved)) << "round " << round;
        expected = static_cast<uint8_t>(expected + moved);
    }
    // Full: an append takes nothing.
    while (socket.AppendBacklog(chunk.data(), chunk.size()) > 0) {
    }
    // Once full, BacklogBytes equals the bound exactly, and even a one-byte append is refused with
    // 0.
    EXPECT_EQ(socket.BacklogBytes(), stream_tuning::kSendBacklogBytes);
    EXPECT_EQ(socket.AppendBacklog(chunk.data(), 1), 0u);
}
