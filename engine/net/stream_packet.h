#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The stream transport's datagram: a 64-byte header, then the payload of a
// data packet. All fields are big-endian. The checksum (offset 4) is
// Adler-32 over bytes 32 to the end, started from the connection id of
// offset 8, so a packet moved to another connection no longer matches.
constexpr size_t kStreamHeaderBytes = 64;
// The largest payload: a whole datagram of 8192 bytes.
constexpr int32_t kStreamMaxPayload = 8128;
constexpr size_t kStreamIdentityBytes = 12;
// An extended acknowledgement carries a selective bitmap of at most this
// many bytes after its header.
constexpr size_t kStreamMaxAckBitmapBytes = 128;

enum : uint32_t {
    STREAM_CONNECT = 1,
    STREAM_ACCEPT = 0x10001,
    STREAM_ACCEPT_ACK = 0x80010001,
    STREAM_DATA = 2,
    STREAM_ACK = 16,
    STREAM_KEEP_ALIVE = 0x10002,
    STREAM_CLOSE = 0x80000000,
    STREAM_REFUSE = 3,
    STREAM_SINGLE_ACK = 0x80000002,
};

struct TStreamPacket {
    uint32_t connectionId = 0;
    uint32_t sequence = 0;
    uint32_t type = 0;
    // The receiver's identity: 8 bytes of host identity, "UDP", "0".
    uint8_t identity[kStreamIdentityBytes] = {};
    // Header bytes 32 to 63, read and written through Field/SetField.
    uint8_t fields[32] = {};
    // A data packet's payload or an acknowledgement's bitmap (inside the
    // parsed datagram), else empty.
    const uint8_t *payload = nullptr;
    int32_t payloadLength = 0;
    // A data packet parsed with its payload left unsummed: the checksum it
    // carries and the sum's state after the header.
    uint32_t checksum = 0;
    uint32_t headerSum = 0;

    // offset is the header offset, 32 to 60.
    uint32_t Field(int offset) const;
    void SetField(int offset, uint32_t value);
};

// The datagram for packet; for data, payloadLength bytes of payload follow
// and offset 32 carries their count.
std::vector<uint8_t> EncodeStreamPacket(const TStreamPacket &packet, const uint8_t *payload = nullptr,
                                        int32_t payloadLength = 0);

// Writes packet's header and checksum into datagram, which holds the header's
// room and then the payload already (the whole of it counts as payload).
void SealStreamPacket(const TStreamPacket &packet, std::vector<uint8_t> &datagram);

// SealStreamPacket in two steps, for a payload summed while it is copied
// in: the header and the checksum state after it (which the payload's sum
// continues), then the final checksum into its field.
uint32_t StartStreamPacket(const TStreamPacket &packet, std::vector<uint8_t> &datagram);
void FinishStreamPacket(std::vector<uint8_t> &datagram, uint32_t checksum);

// False unless the length field equals length, the checksum is right, the
// connection id is not 0 and the datagram is exactly the header, or for data
// the header plus a payload of 0 to kStreamMaxPayload bytes, or for an
// acknowledgement the header plus a bitmap of up to kStreamMaxAckBitmapBytes.
// Without sumPayload a data packet's checksum is left for the caller to take
// while it copies the payload (StreamPayloadIntact, or checksum against a
// sum continued from headerSum): nothing of it may be used before that.
bool ParseStreamPacket(const uint8_t *bytes, size_t length, TStreamPacket &out, bool sumPayload = true);
// The payload of a packet parsed without sumPayload matches its checksum.
bool StreamPayloadIntact(const TStreamPacket &packet);

// Rewrites header field offset (32 to 60) of an encoded datagram and its
// checksum: a re-sent packet carries its new send time.
void RewriteStreamField(std::vector<uint8_t> &datagram, int offset, uint32_t value);
