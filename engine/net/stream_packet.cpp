/*
 * Builds and checks the stream transport's datagrams. Sealing writes the header, sums bytes 32 to
 * 63 with Adler-32 seeded by the connection id, then continues that sum over the payload into
 * offset 4. StartStreamPacket and FinishStreamPacket split sealing so a caller can sum payload
 * while copying it in. Parsing checks the length field, the id and, by default, the whole
 * checksum. A data packet may instead be parsed with only its header summed, leaving
 * StreamPayloadIntact or the caller to finish the check.
 */
#include "engine/net/stream_packet.h"

#include <cstring>

#include "engine/net/bt_wire.h"
#include "engine/storage/seeded_adler32.h"

namespace {
// Bytes 0 to 31 (length, checksum, id, sequence, type, identity) lie outside the sum, which also
// keeps the checksum field itself out of it.
constexpr size_t kChecksummedFrom = 32;
constexpr size_t kDatagramLimit = kStreamHeaderBytes + kStreamMaxPayload;
constexpr int kPayloadLengthField = 32;

// Only a datagram of at least a header and at most 64 + 8128 = 8192 bytes is written; otherwise
// Start, Finish and Seal leave it untouched.
bool Sealable(const std::vector<uint8_t> &datagram)
{
    return datagram.size() >= kStreamHeaderBytes && datagram.size() <= kDatagramLimit;
}

uint32_t Checksum(uint32_t connectionId, const uint8_t *datagram, size_t length)
{
    return SeededAdler32(connectionId, datagram + kChecksummedFrom, length - kChecksummedFrom);
}
} // namespace

uint32_t TStreamPacket::Field(int offset) const
{
    return ReadBigEndian32(fields + (offset - 32));
}

void TStreamPacket::SetField(int offset, uint32_t value)
{
    WriteBigEndian32(fields + (offset - 32), value);
}

std::vector<uint8_t> EncodeStreamPacket(const TStreamPacket &packet, const uint8_t *payload, int32_t payloadLength)
{
    // A null payload or a negative length encodes an empty payload, and a longer one is cut: 10000
    // bytes become 8128, an 8192-byte datagram, so the result is always sealable.
    if (payload == nullptr || payloadLength < 0)
        payloadLength = 0;
    if (payloadLength > kStreamMaxPayload)
        payloadLength = kStreamMaxPayload;
    std::vector<uint8_t> datagram(kStreamHeaderBytes + static_cast<size_t>(payloadLength));
    if (payloadLength > 0)
        std::memcpy(datagram.data() + kStreamHeaderBytes, payload, static_cast<size_t>(payloadLength));
    SealStreamPacket(packet, datagram);
    return datagram;
}

void SealStreamPacket(const TStreamPacket &packet, std::vector<uint8_t> &datagram)
{
    // The payload's sum is seeded with the state the header left, so the header must be written
    // and summed first.
    const uint32_t header = StartStreamPacket(packet, datagram);
    if (!Sealable(datagram))
        return;
    FinishStreamPacket(datagram, SeededAdler32(header, datagram.data() + kStreamHeaderBytes,
                                               datagram.size() - kStreamHeaderBytes));
}

uint32_t StartStreamPacket(const TStreamPacket &packet, std::vector<uint8_t> &datagram)
{
    if (!Sealable(datagram))
        return 0;
    const size_t total = datagram.size();
    uint8_t *out = datagram.data();
    WriteBigEndian32(out, static_cast<uint32_t>(total));
    WriteBigEndian32(out + 8, packet.connectionId);
    WriteBigEndian32(out + 12, packet.sequence);
    WriteBigEndian32(out + 16, packet.type);
    std::memcpy(out + 20, packet.identity, kStreamIdentityBytes);
    std::memcpy(out + 32, packet.fields, sizeof packet.fields);
    // For data, the payload count overwrites the first four bytes copied from fields; it is
    // written before summing, so the checksum covers it.
    if (packet.type == STREAM_DATA)
        WriteBigEndian32(out + kPayloadLengthField, static_cast<uint32_t>(total - kStreamHeaderBytes));
    return SeededAdler32(packet.connectionId, out + kChecksummedFrom, kStreamHeaderBytes - kChecksummedFrom);
}

void FinishStreamPacket(std::vector<uint8_t> &datagram, uint32_t checksum)
{
    if (Sealable(datagram))
        WriteBigEndian32(datagram.data() + 4, checksum);
}

bool ParseStreamPacket(const uint8_t *bytes, size_t length, TStreamPacket &out, bool sumPayload)
{
    if (bytes == nullptr || length < kStreamHeaderBytes || length > kDatagramLimit)
        return false;
    // A truncated or padded datagram is refused before anything else is read.
    if (ReadBigEndian32(bytes) != length)
        return false;
    out = TStreamPacket();
    out.connectionId = ReadBigEndian32(bytes + 8);
    if (out.connectionId == 0)
        return false;
    out.checksum = ReadBigEndian32(bytes + 4);
    out.type = ReadBigEndian32(bytes + 16);
    // Every non-data packet is fully summed; only data can defer, and then headerSum holds the
    // state after bytes 32 to 63 for the payload's sum to continue.
    if (sumPayload || out.type != STREAM_DATA) {
        if (out.checksum != Checksum(out.connectionId, bytes, length))
            return false;
    } else {
        out.headerSum = Checksum(out.connectionId, bytes, kStreamHeaderBytes);
    }
    out.sequence = ReadBigEndian32(bytes + 12);
    std::memcpy(out.identity, bytes + 20, kStreamIdentityBytes);
    std::memcpy(out.fields, bytes + 32, sizeof out.fields);
    if (out.type == STREAM_DATA) {
        // Signed: a "negative" length is as wrong as one past the datagram.
        const auto announced = static_cast<int32_t>(out.Field(kPayloadLengthField));
        // The count must describe exactly the bytes present: a 100-byte payload needs a length of
        // 164.
        if (announced < 0 || announced > kStreamMaxPayload ||
            length != kStreamHeaderBytes + static_cast<size_t>(announced))
            return false;
        out.payload = bytes + kStreamHeaderBytes;
        out.payloadLength = announced;
    } else if (out.type == STREAM_ACK) {
        if (length - kStreamHeaderBytes > kStreamMaxAckBitmapBytes)
            return false;
        out.payload = bytes + kStreamHeaderBytes;
        out.payloadLength = static_cast<int32_t>(length - kStreamHeaderBytes);
    } else if (length != kStreamHeaderBytes) {
        return false; // only data and acknowledgements carry bytes past the header
    }
    return true;
}

bool StreamPayloadIntact(const TStreamPacket &packet)
{
    // headerSum is reset to 0 by a parse with sumPayload, so this check only means something after
    // a parse without it.
    return SeededAdler32(packet.headerSum, packet.payload, static_cast<size_t>(packet.payloadLength)) ==
           packet.checksum;
}

void RewriteStreamField(std::vector<uint8_t> &datagram, int offset, uint32_t value)
{
    // The value is written before the checksum is recomputed over the whole datagram, using the id
    // stored at offset 8.
    if (datagram.size() < kStreamHeaderBytes || offset < 32 || offset > 60)
        return;
    uint8_t *bytes = datagram.data();
    WriteBigEndian32(bytes + offset, value);
    WriteBigEndian32(bytes + 4, Checksum(ReadBigEndian32(bytes + 8), bytes, datagram.size()));
}
