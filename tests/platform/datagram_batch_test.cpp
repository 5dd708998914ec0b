#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/datagram_batch.h"
#include "platform/socket_os.h"

namespace {

// Builds 127.0.0.last as a network-order value on a little-endian host: the first octet lands in
// the low byte, so Loopback(7) sits in memory as the bytes 127, 0, 0, 7.
constexpr uint32_t Loopback(uint8_t last)
{
    return uint32_t{127} | uint32_t{last} << 24; // network order
}

// Opens a UDP socket, binds it to address and writes the address actually bound, port included,
// into bound. Returns -1 if opening, binding or naming fails, so callers need only one check.
int BoundSocket(uint32_t address, platform::SocketAddress &bound)
{
    const int fd = platform::OsUdpSocket();
    platform::SocketAddress local;
    local.ip = address;
    if (fd < 0 || platform::OsBind(fd, local) != 0 || platform::OsGetSockName(fd, &bound) != 0)
        return -1;
    return fd;
}

// A sender and a receiver on 127.0.0.1, closed when the test ends.
struct TLoopbackPair {
    platform::SocketAddress senderAt;
    platform::SocketAddress receiverAt;
    // Members initialise in declaration order, so senderAt and receiverAt already exist when
    // BoundSocket writes into them here.
    int sender = BoundSocket(Loopback(1), senderAt);
    int receiver = BoundSocket(Loopback(1), receiverAt);
    // Runs even when an ASSERT returns early from the test, so both descriptors are released on
    // every path.
    ~TLoopbackPair()
    {
        platform::OsClose(sender);
        platform::OsClose(receiver);
    }
};

// Sends 100 datagrams of 1 to 100 bytes that alternate between the default source and 127.0.0.7.
// Each must arrive in order, cut to 16 bytes, from the address it named and on the sender's port.
TEST(DatagramBatchTest, ABatchArrivesInOrderFromTheAddressEachNames)
{
    TLoopbackPair pair;
    ASSERT_GE(pair.sender, 0);
    ASSERT_GE(pair.receiver, 0);
    const int sender = pair.sender;
    const int receiver = pair.receiver;
    const platform::SocketAddress &senderAt = pair.senderAt;
    const platform::SocketAddress &receiverAt = pair.receiverAt;

    // 100 datagrams: more than one system call's worth.
    constexpr int kCount = 100;
    std::vector<std::vector<uint8_t>> payloads(kCount);
    std::vector<platform::DatagramSlot> out(kCount);
    for (int i = 0; i < kCount; ++i) {
        // Datagram i is i+1 bytes of the value i: datagram 0 is one byte 0 and datagram 99 is 100
        // bytes of 99.
        payloads[i].assign(static_cast<size_t>(1 + i), static_cast<uint8_t>(i));
        out[i].data = payloads[i].data();
        out[i].length = payloads[i].size();
        out[i].peer = receiverAt;
        // A from of 0 leaves the source to the socket's own bound address, 127.0.0.1. A nonzero
        // from makes that address the source the receiver reports as peer, as the check on peer.ip
        // below expects.
        out[i].from = i % 2 == 0 ? 0 : Loopback(7);
    }
    ASSERT_EQ(platform::OsSendDatagrams(sender, out.data(), kCount), kCount);

    // Every buffer holds 16 bytes, so datagrams from index 16 on (17 bytes and up) arrive cut,
    // while index 15 fits exactly.
    std::vector<std::vector<uint8_t>> buffers(kCount, std::vector<uint8_t>(16));
    std::vector<platform::DatagramSlot> in(kCount);
    for (int i = 0; i < kCount; ++i) {
        in[i].data = buffers[i].data();
        in[i].capacity = buffers[i].size();
    }
    ASSERT_EQ(platform::OsRecvDatagrams(receiver, in.data(), kCount), kCount);
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(in[i].length, static_cast<size_t>(std::min(1 + i, 16))) << i; // cut to the buffer
        EXPECT_EQ(in[i].data[0], static_cast<uint8_t>(i));
        EXPECT_EQ(in[i].peer.ip, i % 2 == 0 ? Loopback(1) : Loopback(7)) << i;
        EXPECT_EQ(in[i].peer.port, senderAt.port);
    }
    EXPECT_EQ(platform::OsRecvDatagrams(receiver, in.data(), kCount), 0); // nothing waits: no blocking
}

// Equal datagrams in a row to one peer may leave as one segmented message:
// each must still arrive on its own, whole, where and in the order sent.
TEST(DatagramBatchTest, RunsOfEqualDatagramsArriveOneByOneWithTheirBoundaries)
{
    platform::SocketAddress senderAt, firstAt, secondAt;
    const int sender = BoundSocket(Loopback(1), senderAt);
    const int first = BoundSocket(Loopback(1), firstAt);
    const int second = BoundSocket(Loopback(1), secondAt);
    ASSERT_GE(sender, 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // 40 to the first peer (a shorter one in the middle, 7 from another
    // address), then 3 to the second and 2 more to the first.
    struct TPlanned {
        size_t length;
        int to;
        bool otherSource;
    };
    std::vector<TPlanned> plan;
    for (int i = 0; i < 40; ++i)
        plan.push_back({i == 33 ? 500u : 1384u, 0, i >= 20 && i < 27});
    for (int i = 0; i < 3; ++i)
        plan.push_back({1384, 1, false});
    // After three to the second peer, two more go to the first: a change of destination ends a
    // run, and the 900-byte last one is shorter than its neighbour.
    plan.push_back({1384, 0, false});
    plan.push_back({900, 0, false});
    const int count = static_cast<int>(plan.size());
    std::vector<std::vector<uint8_t>> payloads(plan.size());
    std::vector<platform::DatagramSlot> out(plan.size());
    for (int i = 0; i < count; ++i) {
        payloads[i].resize(plan[i].length);
        for (size_t b = 0; b < payloads[i].size(); ++b)
            payloads[i][b] = static_cast<uint8_t>(i * 31 + b);
        out[i].data = payloads[i].data();
        out[i].length = payloads[i].size();
        out[i].peer = plan[i].to == 0 ? firstAt : secondAt;
        out[i].from = plan[i].otherSource ? Loopback(7) : 0;
    }
    ASSERT_EQ(platform::OsSendDatagrams(sender, out.data(), count), count);

    // Each peer is read in turn. expected lists the plan indices sent to it, in send order: 42 for
    // the first peer and 3 for the second.
    for (const int to : {0, 1}) {
        std::vector<int> expected;
        for (int i = 0; i < count; ++i) {
            if (plan[i].to == to)
                expected.push_back(i);
        }
        // One slot more than expected and 8192 bytes each, so no datagram is cut, and a stray
        // extra datagram would show up as a higher count.
        std::vector<std::vector<uint8_t>> buffers(expected.size() + 1, std::vector<uint8_t>(8192));
        std::vector<platform::DatagramSlot> in(buffers.size());
        for (size_t i = 0; i < in.size(); ++i) {
            in[i].data = buffers[i].data();
            in[i].capacity = buffers[i].size();
        }
        const int got = platform::OsRecvDatagrams(to == 0 ? first : second, in.data(), static_cast<int>(in.size()));
        ASSERT_EQ(got, static_cast<int>(expected.size()));
        for (int k = 0; k < got; ++k) {
            const int i = expected[k];
            // The length is asserted, not merely expected, because the memcmp below reads
            // plan[i].length bytes from the slot.
            ASSERT_EQ(in[k].length, plan[i].length) << i;
            EXPECT_EQ(std::memcmp(in[k].data, payloads[i].data(), plan[i].length), 0) << i;
            EXPECT_EQ(in[k].peer.ip, plan[i].otherSource ? Loopback(7) : Loopback(1)) << i;
        }
    }
    platform::OsClose(sender);
    platform::OsClose(first);
    platform::OsClose(second);
}

// Sends 31 datagrams to a receiver that asked for coalescing: 1384 bytes each, except 700 at index
// 24 and 64 at the end. It then rebuilds the datagrams by cutting each received slot into
// segmentSize pieces.
TEST(DatagramBatchTest, ACoalescingReceiverGetsRunsWhoseSegmentsAreTheDatagramsSent)
{
    TLoopbackPair pair;
    ASSERT_GE(pair.sender, 0);
    ASSERT_GE(pair.receiver, 0);
    // Without the option every datagram keeps a slot of its own.
    const bool coalescing = platform::OsEnableReceiveCoalescing(pair.receiver) == 0;
    std::vector<size_t> lengths(30, 1384);
    lengths[24] = 700; // ends a run
    lengths.push_back(64);
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<platform::DatagramSlot> out(lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i) {
        payloads.emplace_back(lengths[i]);
        for (size_t b = 0; b < lengths[i]; ++b)
            payloads[i][b] = static_cast<uint8_t>(i * 13 + b);
    }
    for (size_t i = 0; i < lengths.size(); ++i) {
        out[i].data = payloads[i].data();
        out[i].length = lengths[i];
        out[i].peer = pair.receiverAt;
    }
    ASSERT_EQ(platform::OsSendDatagrams(pair.sender, out.data(), static_cast<int>(out.size())),
              static_cast<int>(out.size()));

    // Each buffer holds kCoalescedBytes, and there is one slot per datagram sent, so without
    // coalescing the whole batch still fits one call.
    std::vector<std::vector<uint8_t>> buffers(lengths.size(), std::vector<uint8_t>(platform::kCoalescedBytes));
    std::vector<platform::DatagramSlot> in(buffers.size());
    for (size_t i = 0; i < in.size(); ++i) {
        in[i].data = buffers[i].data();
        in[i].capacity = buffers[i].size();
    }
    const int got = platform::OsRecvDatagrams(pair.receiver, in.data(), static_cast<int>(in.size()));
    ASSERT_GT(got, 0);
    std::vector<std::vector<uint8_t>> received;
    bool anyCoalesced = false;
    for (int k = 0; k < got; ++k) {
        // segmentSize 0 means the slot holds one datagram. Otherwise the slot holds whole segments
        // plus possibly a shorter last one: 3 × 1384 + 700 = 4852 bytes split at 1384 give 1384,
        // 1384, 1384 and 700.
        const size_t step = in[k].segmentSize > 0 ? in[k].segmentSize : in[k].length;
        anyCoalesced = anyCoalesced || in[k].length > step;
        for (size_t at = 0; at < in[k].length; at += step)
            received.emplace_back(in[k].data + at, in[k].data + std::min(in[k].length, at + step));
    }
    // Comparing with the payloads as sent checks the boundaries and the order across all slots at
    // once.
    EXPECT_EQ(received, payloads);
    if (!coalescing) {
        EXPECT_FALSE(anyCoalesced);
    } else {
        EXPECT_TRUE(anyCoalesced); // the equal run came as one slot or a few
    }
}

} // namespace
