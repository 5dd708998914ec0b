#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/net/stream_congestion.h"
#include "engine/net/stream_pacer.h"
#include "engine/net/stream_rtt.h"
#include "platform/winsock_codes.h"
#include "tests/engine/net/stream_pipe.h"

using namespace stream_tuning;

TEST(StreamRtt, FollowsRfc6298WithItsFloorCeilingAndBackOff)
{
    TStreamRtt rtt;
    EXPECT_EQ(rtt.TimeoutMs(), kInitialRtoMs);
    rtt.Sample(100); // SRTT 100, RTTVAR 50
    EXPECT_EQ(rtt.SmoothedMs(), 100u);
    EXPECT_EQ(rtt.TimeoutMs(), 300u);
    rtt.Sample(180); // RTTVAR (150 + 80) / 4 = 57.5, SRTT 110
    EXPECT_EQ(rtt.SmoothedMs(), 110u);
    EXPECT_EQ(rtt.TimeoutMs(), 340u);
    rtt.BackOff();
    EXPECT_EQ(rtt.TimeoutMs(), 680u);
    for (int i = 0; i < 10; ++i)
        rtt.BackOff();
    EXPECT_EQ(rtt.TimeoutMs(), kMaxRtoMs);
    // A new sample ends the back-off; a short round trip meets the floor.
    TStreamRtt fast;
    for (int i = 0; i < 50; ++i)
        fast.Sample(1);
    EXPECT_EQ(fast.TimeoutMs(), kMinRtoMs);
}

TEST(StreamCongestion, GrowsWhileNoQueueFormsAndYieldsToOne)
{
    TStreamCongestion window;
    uint32_t now = 5000;
    // The receiver's clock is far from ours: only differences count.
    const uint32_t offset = 0xFFFFFF00u;
    window.OnDelay(offset + 10, now);
    window.OnAcknowledged(kInitialWindowPackets);
    EXPECT_TRUE(window.InSlowStart());
    EXPECT_EQ(window.Window(), 2 * kInitialWindowPackets);
    // A queue past half the target ends slow start; past the target the
    // window shrinks round trip by round trip.
    window.OnDelay(offset + 10 + kTargetDelayMs * 2, now);
    EXPECT_EQ(window.QueueingDelayMs(), kTargetDelayMs * 2);
    const int32_t before = window.Window();
    for (int round = 0; round < 5; ++round)
        window.OnAcknowledged(window.Window());
    EXPECT_FALSE(window.InSlowStart());
    EXPECT_LE(window.Window(), before / 8);
    EXPECT_GE(window.Window(), kMinWindowPackets);
    // The queue drains: the window grows again, slowly.
    window.OnDelay(offset + 10, now);
    const int32_t drained = window.Window();
    for (int round = 0; round < 10; ++round)
        window.OnAcknowledged(window.Window());
    EXPECT_GT(window.Window(), drained);
    EXPECT_LE(window.Window(), drained + 10 * kLedbatGainPackets);
    // The least delay ages out with its periods (a route change).
    for (int period = 0; period <= kBaseDelayPeriods; ++period) {
        now += kBaseDelayPeriodMs;
        window.OnDelay(offset + 40, now);
    }
    EXPECT_EQ(window.QueueingDelayMs(), 0u);
}

TEST(StreamCongestion, LossIsTheBackstop)
{
    // Isolated losses on an empty queue are the path's: the window stays.
    TStreamCongestion window;
    window.OnDelay(50, 0);
    for (int i = 0; i < 6; ++i)
        window.OnAcknowledged(window.Window());
    const int32_t wide = window.Window();
    window.OnLoss(100, 100 + static_cast<uint32_t>(wide));
    EXPECT_EQ(window.Window(), wide);
    EXPECT_TRUE(window.InSlowStart());
    // Many in one round trip are congestion: halved once for the round.
    uint32_t end = 200 + static_cast<uint32_t>(wide);
    for (uint32_t sequence = 200; sequence < 200 + static_cast<uint32_t>(wide) / 4; ++sequence)
        window.OnLoss(sequence, end);
    EXPECT_EQ(window.Window(), wide / 2);
    EXPECT_FALSE(window.InSlowStart());
    // With a queue, one loss is enough.
    window.OnDelay(50 + kCongestedDelayMs + 1, 0);
    window.OnLoss(end + 1, end + 100);
    EXPECT_EQ(window.Window(), wide / 4);
    // A time-out starts over from the least window, slow start to half.
    window.OnTimeout();
    EXPECT_EQ(window.Window(), kMinWindowPackets);
    EXPECT_TRUE(window.InSlowStart());
}

namespace {
// Sends total bytes from a to b in the pipe, as fast as the transport
// takes them; the simulated milliseconds it took, or 0 when it failed.
// mostPerMs, when given, gets the most datagrams a sent in one millisecond.
uint32_t TransferMs(StreamPipe &pipe, int32_t client, int32_t server, size_t total, uint32_t limitMs,
                    size_t *mostPerMs = nullptr)
{
    std::vector<uint8_t> chunk(64 * 1024, 'd');
    std::vector<uint8_t> in(64 * 1024);
    size_t sent = 0;
    size_t received = 0;
    const uint32_t start = pipe.tick.Now();
    while (received < total && pipe.tick.Now() - start < limitMs) {
        const size_t before = pipe.a.datagramsSent;
        while (sent < total) {
            const int32_t taken =
                pipe.a.sockets.Send(client, chunk.data(), static_cast<int32_t>(std::min(chunk.size(), total - sent)));
            if (taken <= 0)
                break;
            sent += static_cast<size_t>(taken);
        }
        int32_t got;
        while ((got = pipe.b.sockets.Recv(server, in.data(), static_cast<int32_t>(in.size()))) > 0)
            received += static_cast<size_t>(got);
        pipe.b.sockets.SendDueAcknowledgements();
        pipe.RunMs(1);
        if (mostPerMs != nullptr)
            *mostPerMs = std::max(*mostPerMs, pipe.a.datagramsSent - before);
    }
    return received == total ? pipe.tick.Now() - start : 0;
}
} // namespace

TEST(StreamCongestion, ALossyDelayedPathCarriesTheExtendedWindow)
{
    // 10 ms each way and 1 % loss: the plain window of 12 packets and its
    // 1.6 s re-sends move about 0.07 MB/s; the extended one must do far
    // better (no real time passes: the pipe's tick is moved by hand).
    StreamPipe pipe(1000000, 3);
    auto [client, server] = pipe.Connect();
    ASSERT_GT(client, 0);
    pipe.faults.lossPercent = 1;
    pipe.faults.delayMs = 10;
    const size_t total = 16u << 20;
    const uint32_t ms = TransferMs(pipe, client, server, total, 600000);
    ASSERT_GT(ms, 0u);
    EXPECT_LT(ms, 4000u) << total / 1000.0 / ms << " MB/s";
    QUSocket *sender = pipe.a.sockets.Find(client);
    EXPECT_GT(sender->retransmissions, 0u);
    EXPECT_GE(sender->rtt.SmoothedMs(), 20u);
    EXPECT_LT(sender->rtt.SmoothedMs(), 60u);
}

TEST(StreamCongestion, AHoleWithThreePacketsAcknowledgedPastItIsResentBeforeTheTimeOut)
{
    StreamPipe pipe(1000000, 9);
    auto [client, server] = pipe.Connect();
    ASSERT_GT(client, 0);
    pipe.faults.delayMs = 10;
    std::vector<uint8_t> data(8 * kFullPayload);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13);
    ASSERT_EQ(pipe.a.sockets.Send(client, data.data(), static_cast<int32_t>(data.size())),
              static_cast<int32_t>(data.size()));
    // The third data packet never arrives.
    int dataSeen = 0;
    for (auto each = pipe.a.outbox.begin(); each != pipe.a.outbox.end(); ++each) {
        TStreamPacket packet;
        if (ParseStreamPacket(each->bytes.data(), each->bytes.size(), packet) && packet.type == STREAM_DATA &&
            ++dataSeen == 3) {
            pipe.a.outbox.erase(each);
            break;
        }
    }
    ASSERT_EQ(dataSeen, 3);
    QUSocket *sender = pipe.a.sockets.Find(client);
    // Well inside the first time-out (1 s before any sample): a round trip
    // and a little.
    pipe.RunMs(40);
    EXPECT_EQ(sender->retransmissions, 1u);
    std::vector<uint8_t> got(data.size());
    EXPECT_EQ(pipe.b.sockets.Recv(server, got.data(), static_cast<int32_t>(got.size())),
              static_cast<int32_t>(got.size()));
    EXPECT_EQ(got, data);
    pipe.RunMs(30);
    EXPECT_EQ(sender->SendCount(), 0);
}

TEST(StreamPacer, EarnsTheWindowPerRoundTripWithinABurstAndHoldsNothingUnderAMillisecond)
{
    TStreamPacer pacer;
    // 100 packets per 100 ms round trip at 125 %: 1.25 packets a millisecond.
    EXPECT_EQ(pacer.Allowed(5000, 100, 100000, false), kPacingBurstPackets);
    pacer.Take(kPacingBurstPackets);
    EXPECT_EQ(pacer.Allowed(5000, 100, 100000, false), 0);
    EXPECT_EQ(pacer.Allowed(5004, 100, 100000, false), 5);
    pacer.Take(5);
    // Slow start earns twice the window; an idle spell earns no more than a
    // burst.
    EXPECT_EQ(pacer.Allowed(5008, 100, 100000, true), 8);
    EXPECT_EQ(pacer.Allowed(9000, 100, 100000, false), kPacingBurstPackets);
    // A large window on a short path bursts what two milliseconds earn.
    EXPECT_EQ(pacer.Allowed(9002, 1000, 10000, false), 250);
    EXPECT_GE(pacer.Allowed(9000, 10, 900, false), 1 << 30);
}

TEST(StreamCongestion, ALongRoundTripSpreadsTheWindowInsteadOfSendingItInBursts)
{
    StreamPipe pipe(1000000, 5);
    auto [client, server] = pipe.Connect();
    ASSERT_GT(client, 0);
    pipe.faults.delayMs = 50;
    size_t mostPerMs = 0;
    const size_t total = 8u << 20;
    const uint32_t ms = TransferMs(pipe, client, server, total, 600000, &mostPerMs);
    ASSERT_GT(ms, 0u);
    const QUSocket *sender = pipe.a.sockets.Find(client);
    // Unpaced, each acknowledgement of a slow-start round released a burst
    // as large as the window.
    EXPECT_GT(sender->congestion.Window(), 8 * kPacingBurstPackets);
    EXPECT_LE(mostPerMs, static_cast<size_t>(2 * kPacingBurstPackets));
    // And the pacer did not hold the window back: about 6,400 packets at a
    // window of hundreds per 100 ms round trip.
    EXPECT_LT(ms, 4000u) << total / 1000.0 / ms << " MB/s";
}

TEST(StreamCongestion, AConnectionThatEndsWhileThePacerHoldsItKeepsNoTimerBusy)
{
    StreamPipe pipe(1000000, 6);
    auto [client, server] = pipe.Connect();
    ASSERT_GT(client, 0);
    pipe.faults.delayMs = 50;
    std::vector<uint8_t> chunk(64 * 1024, 'p');
    bool held = false;
    for (int ms = 0; ms < 2000 && !held; ++ms) {
        pipe.a.sockets.Send(client, chunk.data(), static_cast<int32_t>(chunk.size()));
        uint8_t in[64 * 1024];
        while (pipe.b.sockets.Recv(server, in, sizeof in) > 0) {
        }
        pipe.RunMs(1);
        held = pipe.a.sockets.PacingHeld();
    }
    ASSERT_TRUE(held);
    // The server loop would look every millisecond for as long as a closed
    // socket seemed held.
    pipe.a.sockets.SetEnabled(false);
    pipe.a.sockets.PacingPass();
    EXPECT_FALSE(pipe.a.sockets.PacingHeld());
}
