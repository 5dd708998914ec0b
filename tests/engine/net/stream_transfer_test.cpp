#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "platform/winsock_codes.h"
#include "tests/engine/net/stream_pipe.h"

namespace {
// A seeded byte stream written on one side and checked on the other.
class Direction {
public:
    Direction(QStreamSockets &fromIn, int32_t fromHandle, QStreamSockets &toIn, int32_t toHandle, size_t total,
              unsigned seed)
        : from(fromIn), sender(fromHandle), to(toIn), receiver(toHandle), bytes(total), write(seed), check(seed)
    {
    }

    void Step()
    {
        uint8_t chunk[5000];
        while (sent < bytes) {
            size_t count = std::min(sizeof chunk, bytes - sent);
            auto keep = write;
            for (size_t i = 0; i < count; ++i)
                chunk[i] = static_cast<uint8_t>(write());
            int32_t taken = from.Send(sender, chunk, static_cast<int32_t>(count));
            if (taken <= 0) {
                write = keep;
                break;
            }
            // Rewind the generator to just past what was taken.
            write = keep;
            write.discard(static_cast<unsigned long long>(taken));
            sent += static_cast<size_t>(taken);
        }
        while (true) {
            int32_t got = to.Recv(receiver, chunk, sizeof chunk);
            if (got <= 0)
                break;
            for (int32_t i = 0; i < got; ++i)
                mismatches += chunk[i] != static_cast<uint8_t>(check()) ? 1 : 0;
            received += static_cast<size_t>(got);
        }
    }
    bool Done() const { return received == bytes; }

    QStreamSockets &from;
    int32_t sender;
    QStreamSockets &to;
    int32_t receiver;
    size_t bytes;
    std::mt19937 write;
    std::mt19937 check;
    size_t sent = 0;
    size_t received = 0;
    size_t mismatches = 0;
};

// Runs both directions until done or the round budget is spent.
void Transfer(StreamPipe &pipe, Direction &forth, Direction &back, int rounds)
{
    for (int round = 0; round < rounds && !(forth.Done() && back.Done()); ++round) {
        forth.Step();
        back.Step();
        if (pipe.Deliver() == 0)
            pipe.TimerStep();
        else
            pipe.Advance(1);
    }
}
} // namespace

// Connects a plain or an extended pair, then moves forthBytes from a to b
// and backBytes back through the faults; both arrive whole and unchanged.
// The two handles.
static std::pair<int32_t, int32_t> TransferIntact(StreamPipe &pipe, bool plain, const TPipeFaults &faults, size_t forthBytes,
                                           size_t backBytes)
{
    if (plain)
        pipe.MakePlain();
    auto [client, server] = pipe.Connect();
    EXPECT_GT(client, 0);
    pipe.faults = faults;
    Direction forth(pipe.a.sockets, client, pipe.b.sockets, server, forthBytes, 11);
    Direction back(pipe.b.sockets, server, pipe.a.sockets, client, backBytes, 12);
    Transfer(pipe, forth, back, 3000000);
    EXPECT_TRUE(forth.Done()) << forth.received;
    EXPECT_TRUE(back.Done()) << back.received;
    EXPECT_EQ(forth.mismatches, 0u);
    EXPECT_EQ(back.mismatches, 0u);
    return {client, server};
}

TEST(StreamTransfer, EightMebibytesArriveIntactThroughLossReorderingAndDuplicates)
{
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "extended");
        StreamPipe pipe(1000000, 7);
        auto [client, server] = TransferIntact(pipe, plain, {3, 3, 10}, 8u << 20, 1u << 20);
        ASSERT_GT(client, 0);
        QUSocket *sending = pipe.a.sockets.Find(client);
        EXPECT_EQ(sending->bytesAcknowledged, 8u << 20);
        EXPECT_GT(sending->retransmissions, 0u);
        EXPECT_EQ(pipe.b.sockets.Find(server)->bytesReceived, 8u << 20);
    }
}

// Payloads are summed as they are copied into Recv's queue: a damaged one
// must leave nothing there, in order or beyond a hole.
TEST(StreamTransfer, DamagedPayloadsNeverReachRecv)
{
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "extended");
        StreamPipe pipe(1000000, 5);
        TPipeFaults faults;
        faults.damagePercent = 5;
        faults.reorderPercent = 10;
        auto [client, server] = TransferIntact(pipe, plain, faults, 2u << 20, 256u << 10);
        ASSERT_GT(client, 0);
        EXPECT_GT(pipe.a.sockets.Find(client)->retransmissions, 0u);
    }
}

TEST(StreamTransfer, SurvivesTheTickWrappingMidTransfer)
{
    // Starts shortly before the 32-bit tick wraps, with loss so re-send
    // timers straddle the wrap.
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "extended");
        StreamPipe pipe(0xFFFFFFFFu - (plain ? 3000 : 100), 5);
        if (plain)
            pipe.MakePlain();
        auto [client, server] = pipe.Connect();
        ASSERT_GT(client, 0);
        if (!plain) {
            // An extended transfer is over in tens of milliseconds: the
            // wrap falls 10 ms into it.
            ASSERT_LT(pipe.tick.Now(), 0xFFFFFFF5u);
            pipe.Advance(0xFFFFFFF5u - pipe.tick.Now());
        }
        pipe.faults = {5, 0, 0};
        Direction forth(pipe.a.sockets, client, pipe.b.sockets, server, 2u << 20, 3);
        Direction back(pipe.b.sockets, server, pipe.a.sockets, client, 0, 4);
        Transfer(pipe, forth, back, 1000000);
        EXPECT_TRUE(forth.Done());
        EXPECT_EQ(forth.mismatches, 0u);
        EXPECT_LT(pipe.tick.Now(), 0x10000000u); // it did wrap
    }
}

TEST(StreamTransfer, APacketResentOneHundredTwentyEightTimesFailsTheConnection)
{
    StreamPipe pipe;
    pipe.MakePlain();
    auto [client, server] = pipe.Connect();
    ASSERT_GT(client, 0);
    pipe.faults.lossPercent = 100;
    const uint8_t byte = 'x';
    ASSERT_EQ(pipe.a.sockets.Send(client, &byte, 1), 1);
    QUSocket *socket = pipe.a.sockets.Find(client);
    uint32_t resends = 0;
    for (int step = 0; step < 100000 && socket->state == STREAM_ESTABLISHED; ++step) {
        // Keep the connection timers out of it: only the re-send rule may
        // end the connection.
        socket->lastHeardTick = pipe.tick.Now();
        resends = socket->SendSlot(socket->sendBase).retries;
        pipe.Deliver();
        pipe.Advance(400);
        pipe.a.sockets.RetransmissionPass();
    }
    EXPECT_EQ(socket->state, STREAM_CLOSED);
    EXPECT_EQ(resends, stream_tuning::kMaxRetries);
    EXPECT_EQ(pipe.a.sockets.PendingError(client),
              0); // it was connected: no connect error
    uint8_t out;
    EXPECT_EQ(pipe.a.sockets.Send(client, &out, 1), -1);
    EXPECT_EQ(pipe.a.sockets.LastError(), platform::WSAENOTCONN);
    EXPECT_EQ(pipe.a.sockets.Ready(client, TWaitFor::Read),
              1); // closed reads as ready
}

TEST(StreamTransfer, SilenceBringsKeepAlivesAndThenTheTimeOut)
{
    StreamPipe pipe;
    auto [client, server] = pipe.Connect();
    ASSERT_GT(client, 0);
    // Both sides quiet but alive: keep-alives hold the connection open.
    for (int step = 0; step < 3000; ++step) { // 60 s
        pipe.Deliver();
        pipe.TimerStep();
    }
    EXPECT_EQ(pipe.a.sockets.Find(client)->state, STREAM_ESTABLISHED);
    EXPECT_EQ(pipe.b.sockets.Find(server)->state, STREAM_ESTABLISHED);
    // The wire goes dead: after 30 s of silence both ends give up.
    pipe.faults.lossPercent = 100;
    for (int step = 0; step < 1700; ++step) { // 34 s
        pipe.Deliver();
        pipe.TimerStep();
    }
    EXPECT_EQ(pipe.a.sockets.Find(client)->state, STREAM_CLOSED);
    EXPECT_EQ(pipe.b.sockets.Find(server)->state, STREAM_CLOSED);
}

TEST(StreamTransfer, CloseRightAfterSendingStillDeliversEverythingThenEnds)
{
    StreamPipe pipe;
    auto [client, server] = pipe.Connect();
    ASSERT_GT(client, 0);
    pipe.faults.lossPercent = 30;
    std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(pipe.a.sockets.Send(client, data.data(), static_cast<int32_t>(data.size())),
              static_cast<int32_t>(data.size()));
    EXPECT_EQ(pipe.a.sockets.Close(client), 0);
    EXPECT_EQ(pipe.a.sockets.Send(client, data.data(), 1),
              -1); // the handle is gone at once
    // A process that exits now takes the data with it: it waits for this.
    EXPECT_EQ(pipe.a.sockets.ClosingCount(), 1u);
    std::vector<uint8_t> got;
    uint8_t out[4096];
    bool ended = false;
    for (int step = 0; step < 200000 && !ended; ++step) {
        if (pipe.Deliver() == 0)
            pipe.TimerStep();
        int32_t count;
        while ((count = pipe.b.sockets.Recv(server, out, sizeof out)) > 0)
            got.insert(got.end(), out, out + count);
        ended = pipe.b.sockets.LastError() != platform::WSAEWOULDBLOCK;
        if (pipe.a.sockets.ClosingCount() == 0) {
            EXPECT_EQ(got.size() + pipe.b.sockets.Find(server)->ReadyBytes(), data.size()) << "closed before delivery";
        }
    }
    EXPECT_EQ(got, data);
    EXPECT_EQ(pipe.b.sockets.LastError(), platform::WSAENOTCONN);
    EXPECT_EQ(pipe.a.sockets.SocketCount(), 0u);
    EXPECT_EQ(pipe.a.sockets.ClosingCount(), 0u);
}

TEST(StreamTransfer, AClosedSocketWhosePeerIsGoneStopsCountingAsClosingWhenItFails)
{
    // A wait for closing sockets must not last longer than the connection.
    StreamPipe pipe;
    auto [client, server] = pipe.Connect();
    ASSERT_GT(client, 0);
    pipe.faults.lossPercent = 100;
    const uint8_t byte = 'q';
    ASSERT_EQ(pipe.a.sockets.Send(client, &byte, 1), 1);
    EXPECT_EQ(pipe.a.sockets.Close(client), 0);
    uint32_t elapsed = 0;
    for (; elapsed < 200000 && pipe.a.sockets.ClosingCount() == 1; elapsed += 20)
        pipe.TimerStep();
    EXPECT_EQ(pipe.a.sockets.ClosingCount(), 0u);
    EXPECT_LE(elapsed, stream_tuning::kUserTimeoutMs + 100);
}

TEST(StreamTransfer, SwitchingTheTransportOffFailsRecvAndSendAtOnce)
{
    StreamPipe pipe;
    auto [client, server] = pipe.Connect();
    ASSERT_GT(client, 0);
    const uint8_t byte = 'z';
    ASSERT_EQ(pipe.b.sockets.Send(server, &byte, 1), 1);
    pipe.Deliver();
    pipe.a.sockets.SetEnabled(false);
    uint8_t out[4];
    // What had arrived is still read; then the error, not would-block.
    EXPECT_EQ(pipe.a.sockets.Ready(client, TWaitFor::Read), 1);
    EXPECT_EQ(pipe.a.sockets.Recv(client, out, sizeof out), 1);
    EXPECT_EQ(pipe.a.sockets.Recv(client, out, sizeof out), -1);
    EXPECT_EQ(pipe.a.sockets.LastError(), platform::WSAENOTCONN);
    EXPECT_EQ(pipe.a.sockets.Send(client, &byte, 1), -1);
    EXPECT_NE(pipe.a.sockets.LastError(), platform::WSAEWOULDBLOCK);
}

TEST(StreamTransfer, AnExtendedConnectionWithNoAcknowledgementForAMinuteFails)
{
    StreamPipe pipe;
    auto [client, server] = pipe.Connect();
    ASSERT_GT(client, 0);
    QUSocket *socket = pipe.a.sockets.Find(client);
    ASSERT_TRUE(socket->extended);
    pipe.faults.lossPercent = 100;
    const uint8_t byte = 'x';
    ASSERT_EQ(pipe.a.sockets.Send(client, &byte, 1), 1);
    uint32_t elapsed = 0;
    for (; elapsed < 120000 && socket->state == STREAM_ESTABLISHED; elapsed += 40) {
        // The remote side is heard (keep-alives get through): only the
        // missing acknowledgements may end the connection.
        socket->lastHeardTick = pipe.tick.Now();
        pipe.Advance(40);
        pipe.a.sockets.RetransmissionPass();
    }
    EXPECT_EQ(socket->state, STREAM_CLOSED);
    EXPECT_GE(elapsed, stream_tuning::kUserTimeoutMs);
    EXPECT_LE(elapsed, stream_tuning::kUserTimeoutMs + 100);
    // Backed-off re-sends, not one every pass.
    EXPECT_LT(socket->retransmissions, 20u);
}

TEST(StreamTransfer, AConnectionThatEndsHandsOverEverythingHeldInOrderBeyondAFullQueue)
{
    // Packets past a full queue wait in the receive window, acknowledged;
    // when the connection ends they are the caller's as much as the queue.
    StreamPipe pipe;
    auto [client, server] = pipe.Connect();
    ASSERT_GT(client, 0);
    std::vector<uint8_t> data(2 * 1024 * 1024);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 11 + i / 4093);
    size_t sent = 0;
    for (int step = 0; step < 2000; ++step) {
        const int32_t taken = pipe.a.sockets.Send(
            client, data.data() + sent, static_cast<int32_t>(std::min<size_t>(64 * 1024, data.size() - sent)));
        sent += taken > 0 ? static_cast<size_t>(taken) : 0;
        if (pipe.Deliver() == 0)
            pipe.TimerStep();
    }
    const QUSocket *receiver = pipe.b.sockets.Find(server);
    size_t held = receiver->ReadyBytes();
    for (uint32_t sequence = receiver->nextExpected;; ++sequence) {
        const TStreamReceiveSlot &slot = receiver->receiveSlots[sequence % receiver->receiveSlots.size()];
        if (!slot.filled)
            break;
        held += slot.payload.size();
    }
    ASSERT_GT(held, receiver->ReadyBytes()) << "in-order packets should wait past the full queue";
    pipe.b.sockets.SetEnabled(false);
    std::vector<uint8_t> got;
    uint8_t out[64 * 1024];
    for (int32_t count; (count = pipe.b.sockets.Recv(server, out, sizeof out)) > 0;)
        got.insert(got.end(), out, out + count);
    ASSERT_EQ(got.size(), held);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
}
