/*
 * Tests the stream packet codec: building datagrams with EncodeStreamPacket or the two-step
 * Start/Finish path, parsing them with ParseStreamPacket, and the checksum that guards them. That
 * checksum is a seeded Adler-32 over every byte from offset 32 on, seeded by the connection id at
 * offset 8 and stored at offset 4. Data builds a data packet with field 36 set to 9 and a run of
 * 'p' bytes. Reseal recomputes the checksum after a test edits bytes, so each rejection comes from
 * the edit itself and not from a stale sum.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/net/bt_wire.h"
#include "engine/net/stream_packet.h"
#include "engine/storage/seeded_adler32.h"

namespace {
std::vector<uint8_t> Data(uint32_t connectionId, int32_t payloadLength)
{
    TStreamPacket packet;
    packet.connectionId = connectionId;
    packet.type = STREAM_DATA;
    packet.SetField(36, 9);
    std::vector<uint8_t> payload(static_cast<size_t>(payloadLength), 'p');
    return EncodeStreamPacket(packet, payload.data(), payloadLength);
}

// Rewrites the checksum after a deliberate change, so only the change is
// tested.
void Reseal(std::vector<uint8_t> &datagram)
{
    // The connection id doubles as the seed. For 0xDEADBEEF, a starts at 0xBEEF = 48879 and b at
    // 0xDEAD = 57005, both already below 65521.
    const uint32_t seed = ReadBigEndian32(datagram.data() + 8);
    uint32_t a = (seed & 0xFFFF) % 65521;
    uint32_t b = (seed >> 16) % 65521;
    // Bytes 0 to 31 are not summed, and offsets 4 and 8 lie there, so writing the checksum or the
    // id never disturbs the sum.
    for (size_t i = 32; i < datagram.size(); ++i) {
        a = (a + datagram[i]) % 65521;
        b = (b + a) % 65521;
    }
    // b goes in the high half and a in the low half, the same layout the parser checks against.
    WriteBigEndian32(datagram.data() + 4, (b << 16) | a);
}
} // namespace

TEST(StreamPacket, DataRoundTripsAndTheChecksumIsSeededByTheConnection)
{
    auto datagram = Data(0xDEADBEEF, 1320);
    TStreamPacket parsed;
    ASSERT_TRUE(ParseStreamPacket(datagram.data(), datagram.size(), parsed));
    EXPECT_EQ(parsed.payloadLength, 1320);
    EXPECT_EQ(parsed.Field(36), 9u);
    // The payload begins right after the 64-byte header, inside the datagram itself.
    EXPECT_EQ(parsed.payload, datagram.data() + 64);
    // The same bytes under another connection id fail the checksum.
    WriteBigEndian32(datagram.data() + 8, 0xDEADBEEE);
    EXPECT_FALSE(ParseStreamPacket(datagram.data(), datagram.size(), parsed));
    Reseal(datagram);
    EXPECT_TRUE(ParseStreamPacket(datagram.data(), datagram.size(), parsed));
}

// Left unsummed by the parser, a data packet's checksum still covers its
// header fields and payload; control packets are always summed whole.
TEST(StreamPacket, ADataPayloadLeftUnsummedIsProvedAfterwards)
{
    auto datagram = Data(0xDEADBEEF, 1320);
    TStreamPacket parsed;
    // With false, the parser skips summing the payload, and StreamPayloadIntact checks the whole
    // sum later.
    ASSERT_TRUE(ParseStreamPacket(datagram.data(), datagram.size(), parsed, false));
    EXPECT_TRUE(StreamPayloadIntact(parsed));
    // Offset 40 is a header field inside the summed range, 64 is the first payload byte, and the
    // last byte ends the payload.
    for (const size_t at : {size_t{40}, size_t{64}, datagram.size() - 1}) {
        auto damaged = datagram;
        damaged[at] ^= 1;
        ASSERT_TRUE(ParseStreamPacket(damaged.data(), damaged.size(), parsed, false)) << at;
        EXPECT_FALSE(StreamPayloadIntact(parsed)) << at;
    }
    TStreamPacket ack;
    ack.connectionId = 5;
    ack.type = STREAM_ACK;
    const uint8_t bitmap[4] = {1, 2, 3, 4};
    auto control = EncodeStreamPacket(ack, bitmap, 4);
    control.back() ^= 1;
    // A damaged ack is rejected even with false, so only data payloads are ever deferred.
    EXPECT_FALSE(ParseStreamPacket(control.data(), control.size(), parsed, false));
}

TEST(StreamPacket, RejectsWrongLengthsZeroConnectionAndBadPayloadCounts)
{
    TStreamPacket parsed;
    auto datagram = Data(7, 100);
    // The length field at offset 0 must match the datagram size exactly.
    EXPECT_FALSE(ParseStreamPacket(datagram.data(), datagram.size() - 1,
                                   parsed)); // length field ≠ size
    // 63 bytes is one short of the header.
    EXPECT_FALSE(ParseStreamPacket(datagram.data(), 63, parsed));

    auto zero = Data(7, 0);
    EXPECT_TRUE(ParseStreamPacket(zero.data(), zero.size(), parsed));
    WriteBigEndian32(zero.data() + 8, 0);
    Reseal(zero);
    // The checksum is valid after Reseal, so only the zero id causes the rejection.
    EXPECT_FALSE(ParseStreamPacket(zero.data(), zero.size(), parsed));

    // Offset 32 holds the payload count; every announced value here disagrees with the 100 bytes
    // carried.
    for (uint32_t announced : {99u, 101u, 0xFFFFFFFFu, 8129u}) {
        auto lying = Data(7, 100);
        WriteBigEndian32(lying.data() + 32, announced);
        Reseal(lying);
        EXPECT_FALSE(ParseStreamPacket(lying.data(), lying.size(), parsed)) << announced;
    }
    auto largest = Data(7, kStreamMaxPayload);
    EXPECT_TRUE(ParseStreamPacket(largest.data(), largest.size(), parsed));

    // Control packets carry nothing past the header.
    TStreamPacket keepAlive;
    keepAlive.connectionId = 7;
    keepAlive.type = STREAM_KEEP_ALIVE;
    auto control = EncodeStreamPacket(keepAlive);
    EXPECT_TRUE(ParseStreamPacket(control.data(), control.size(), parsed));
    control.push_back(0);
    // The length field is raised to match the extra byte, so only the trailing byte itself can be
    // rejected.
    WriteBigEndian32(control.data(), 65);
    Reseal(control);
    EXPECT_FALSE(ParseStreamPacket(control.data(), control.size(), parsed));

    // An acknowledgement's bitmap: up to its limit, and no further.
    TStreamPacket ack;
    ack.connectionId = 7;
    ack.type = STREAM_ACK;
    // The buffer holds one byte over the limit; the first encode uses exactly the limit.
    std::vector<uint8_t> bitmap(kStreamMaxAckBitmapBytes + 1, 0xFF);
    auto widest = EncodeStreamPacket(ack, bitmap.data(), static_cast<int32_t>(kStreamMaxAckBitmapBytes));
    ASSERT_TRUE(ParseStreamPacket(widest.data(), widest.size(), parsed));
    EXPECT_EQ(parsed.payloadLength, static_cast<int32_t>(kStreamMaxAckBitmapBytes));
    auto tooWide = EncodeStreamPacket(ack, bitmap.data(), static_cast<int32_t>(bitmap.size()));
    EXPECT_FALSE(ParseStreamPacket(tooWide.data(), tooWide.size(), parsed));
}

TEST(StreamPacket, ARewrittenFieldKeepsTheChecksumRight)
{
    auto datagram = Data(7, 100);
    // The field is rewritten in place and the checksum is updated with it, so parsing still
    // succeeds.
    RewriteStreamField(datagram, 40, 0xDEADBEEF);
    TStreamPacket parsed;
    ASSERT_TRUE(ParseStreamPacket(datagram.data(), datagram.size(), parsed));
    EXPECT_EQ(parsed.Field(40), 0xDEADBEEFu);
    EXPECT_EQ(parsed.payloadLength, 100);
}

// A payload summed while copied in after the header gives the datagram a
// whole seal would: same bytes, same checksum.
TEST(StreamPacket, APacketSealedInTwoStepsEqualsOneSealedAtOnce)
{
    // The lengths cover empty, one byte, either side of 64, and the largest tested payload.
    for (const int32_t length : {0, 1, 63, 64, 1320, 8128}) {
        const std::vector<uint8_t> whole = Data(0x12345678, length);
        TStreamPacket packet;
        packet.connectionId = 0x12345678;
        packet.type = STREAM_DATA;
        packet.SetField(36, 9);
        std::vector<uint8_t> payload(static_cast<size_t>(length), 'p');
        std::vector<uint8_t> datagram(kStreamHeaderBytes + payload.size());
        // The returned running sum of the header seeds the copy, which sums the payload as it
        // moves it into place.
        const uint32_t header = StartStreamPacket(packet, datagram);
        FinishStreamPacket(datagram, CopySeededAdler32(header, datagram.data() + kStreamHeaderBytes, payload.data(),
                                                       payload.size()));
        EXPECT_EQ(datagram, whole) << length;
    }
}
