// Arbitrary bytes as a stream transport datagram: whatever parses encodes to
// the same bytes again (every header field, checksum and payload included),
// and a payload summed after the parse is taken exactly when a whole parse
// takes it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/net/stream_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TStreamPacket packet;
    // Parsed with the payload left unsummed, it is proved intact exactly
    // when the whole parse takes it.
    TStreamPacket deferred;
    const bool whole = ParseStreamPacket(data, size, packet);
    const bool headerOnly = ParseStreamPacket(data, size, deferred, false);
    if (whole != (headerOnly && (deferred.type != STREAM_DATA || StreamPayloadIntact(deferred))))
        std::abort();
    if (!whole)
        return 0;
    // A data payload or an acknowledgement's bitmap runs to the datagram's end.
    if ((packet.type == STREAM_DATA || packet.type == STREAM_ACK) &&
        packet.payload + packet.payloadLength != data + size)
        std::abort();
    const auto again = EncodeStreamPacket(packet, packet.payload, packet.payloadLength);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0)
        std::abort();
    return 0;
}
