/*
 * Encodes and parses the rendezvous datagrams and the punch packet as fixed byte layouts.
 * Registration, registration answer and both introduction packets share a header, which
 * WriteHeader writes and ReadHeaderFields reads back; HasType checks the leading zero word and the
 * type. Introductions add counted 16-byte entries through EncodeIntroduction and ReadIntroduction.
 * Each parser checks null, length and its marker before reading anything, so every later fixed
 * offset lies inside the buffer. Numbers go through the big-endian helpers, while addresses,
 * identities and tokens are copied as raw bytes.
 */
#include "engine/net/rendezvous_packet.h"

#include <algorithm>
#include <cstring>

#include "engine/base/zero_bytes.h"
#include "engine/net/bt_wire.h"

namespace {
constexpr size_t kTypeAt = 12;
constexpr size_t kIdentityAt = 16;
constexpr size_t kRequestIdAt = 28;
constexpr size_t kLocalIpv4At = 32;
constexpr size_t kLocalPortAt = 36;
constexpr size_t kRequestMarkAt = 40;
constexpr size_t kEntryCountAt = 44;
// This equals kIntroductionHeaderBytes, so a registration's token sits where introduction entries
// would begin.
constexpr size_t kTokenAt = 48;
// At kRequestMarkAt: a registration from an engine that takes tokens, and a
// request whose token follows its entries.
constexpr uint32_t kRegistrationKnowsTokens = 1;
constexpr uint32_t kRequestPlain = 1;
constexpr uint32_t kRequestWithToken = 2;

constexpr size_t kNoticeIdentityAt = 4;
constexpr size_t kNoticeIpv4At = 20;
constexpr size_t kNoticePortAt = 24;
constexpr size_t kNoticeTokenFirstHalfAt = 16;
constexpr size_t kNoticeTokenSecondHalfAt = 28;

constexpr size_t kPunchReceiverAt = 20;
constexpr size_t kPunchPortAt = 32;
constexpr size_t kPunchSenderAt = 36;

// The zero word that opens every rendezvous packet, and its type.
bool HasType(const uint8_t *bytes, uint32_t type)
{
    // Only bytes 0 to 3 and the type word at 12 are checked; bytes 4 to 11 may hold anything.
    return AllZeroBytes(bytes, 4) && ReadBigEndian32(bytes + kTypeAt) == type;
}

void WriteHeader(uint8_t *bytes, uint32_t type, const TUdpIdentity &identity, uint32_t requestId, uint32_t localIpv4,
                 uint32_t localPort)
{
    WriteBigEndian32(bytes + kTypeAt, type);
    std::memcpy(bytes + kIdentityAt, identity.data(), identity.size());
    WriteBigEndian32(bytes + kRequestIdAt, requestId);
    // The address is copied as it is, keeping network order, while the port goes as a big-endian
    // 32-bit word.
    std::memcpy(bytes + kLocalIpv4At, &localIpv4, 4);
    WriteBigEndian32(bytes + kLocalPortAt, localPort);
}

// The fields every packet of the shared layout opens with; in a
// registration answer the address is the public one.
struct THeaderFields {
    TUdpIdentity identity{};
    uint32_t requestId = 0;
    uint32_t ipv4 = 0;
    uint32_t port = 0;
};

// Shared by ReadHeader and by ParseRegistrationAnswer, which takes the address slots as the public
// address.
THeaderFields ReadHeaderFields(const uint8_t *bytes)
{
    THeaderFields fields;
    std::memcpy(fields.identity.data(), bytes + kIdentityAt, fields.identity.size());
    fields.requestId = ReadBigEndian32(bytes + kRequestIdAt);
    std::memcpy(&fields.ipv4, bytes + kLocalIpv4At, 4);
    fields.port = ReadBigEndian32(bytes + kLocalPortAt);
    return fields;
}

// Works for any packet with identity, requestId, localIpv4 and localPort members, here
// TIntroduction and TRegistration.
template <typename Packet>
void ReadHeader(const uint8_t *bytes, Packet &packet)
{
    const THeaderFields fields = ReadHeaderFields(bytes);
    packet.identity = fields.identity;
    packet.requestId = fields.requestId;
    packet.localIpv4 = fields.ipv4;
    packet.localPort = fields.port;
}

TIntroductionBytes EncodeIntroduction(const TIntroduction &packet, uint32_t type, bool request)
{
    TIntroductionBytes out;
    uint8_t *bytes = out.data.data();
    WriteHeader(bytes, type, packet.identity, packet.requestId, packet.localIpv4, packet.localPort);
    // A zero token means none, so no token block is written and the mark stays plain.
    const bool withToken = request && packet.token != 0;
    if (request)
        WriteBigEndian32(bytes + kRequestMarkAt, withToken ? kRequestWithToken : kRequestPlain);
    // The count is clamped to 12 so neither the entries array nor the output buffer is overrun.
    const size_t count = std::min(packet.entryCount, kIntroductionMaxEntries);
    WriteBigEndian32(bytes + kEntryCountAt, static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        const TIntroductionEntry &entry = packet.entries[i];
        uint8_t *at = bytes + kIntroductionHeaderBytes + i * kIntroductionEntryBytes;
        std::memcpy(at, &entry.ipv4, 4);
        // Requests always carry port 0; in answers kIntroductionPortUnknown (-1) goes out as
        // 0xFFFFFFFF.
        WriteBigEndian32(at + 4, request ? 0 : static_cast<uint32_t>(entry.port));
        std::memcpy(at + 8, entry.tag.data(), entry.tag.size());
    }
    // Three entries give 48 + 48 = 96 bytes, or 112 with a token. Only 8 of the block's 16 bytes
    // are written; the rest stay zero from data{}.
    out.size = kIntroductionHeaderBytes + count * kIntroductionEntryBytes;
    if (withToken) {
        std::memcpy(bytes + out.size, &packet.token, sizeof packet.token);
        out.size += kIntroductionTokenBytes;
    }
    return out;
}

// The caller has checked that count entries lie within the datagram.
TIntroduction ReadIntroduction(const uint8_t *bytes, size_t count)
{
    TIntroduction packet;
    ReadHeader(bytes, packet);
    packet.entryCount = count;
    for (size_t i = 0; i < count; ++i) {
        TIntroductionEntry &entry = packet.entries[i];
        const uint8_t *at = bytes + kIntroductionHeaderBytes + i * kIntroductionEntryBytes;
        std::memcpy(&entry.ipv4, at, 4);
        // Casting back to int32_t restores 0xFFFFFFFF as -1, the unknown port.
        entry.port = static_cast<int32_t>(ReadBigEndian32(at + 4));
        std::memcpy(entry.tag.data(), at + 8, entry.tag.size());
    }
    return packet;
}
} // namespace

bool TIntroduction::Add(const TIntroductionEntry &entry)
{
    if (entryCount >= kIntroductionMaxEntries)
        return false;
    entries[entryCount++] = entry;
    return true;
}

size_t AnswerEntries(const TIntroduction &request)
{
    size_t count = 0;
    for (size_t i = 0; i < request.entryCount && i < kIntroductionMaxEntries; ++i)
        count += IsUdpAddressTag(request.entries[i].tag) ? 2 : 1;
    return count;
}

bool RequestTakes(const TIntroduction &request, const TUdpTag &tag)
{
    return AnswerEntries(request) + (IsUdpAddressTag(tag) ? 2 : 1) <= kIntroductionMaxEntries;
}

std::array<uint8_t, kRegistrationBytes> EncodeRegistration(const TRegistration &registration)
{
    // Zero-filled bytes are the older-engine form: mark and token stay zero unless knowsTokens is
    // set.
    std::array<uint8_t, kRegistrationBytes> bytes{};
    WriteHeader(bytes.data(), kRendezvousRegistration, registration.identity, registration.requestId,
                registration.localIpv4, registration.localPort);
    if (registration.knowsTokens) {
        WriteBigEndian32(bytes.data() + kRequestMarkAt, kRegistrationKnowsTokens);
        std::memcpy(bytes.data() + kTokenAt, &registration.token, sizeof registration.token);
    }
    return bytes;
}

std::optional<TRegistration> ParseRegistration(const uint8_t *bytes, size_t length)
{
    if (bytes == nullptr || length != kRegistrationBytes || !HasType(bytes, kRendezvousRegistration))
        return std::nullopt;
    TRegistration registration;
    ReadHeader(bytes, registration);
    // Older engines leave the mark and the token zero.
    registration.knowsTokens = ReadBigEndian32(bytes + kRequestMarkAt) == kRegistrationKnowsTokens;
    if (registration.knowsTokens)
        std::memcpy(&registration.token, bytes + kTokenAt, sizeof registration.token);
    return registration;
}

std::array<uint8_t, kRegistrationAnswerBytes> EncodeRegistrationAnswer(const TRegistrationAnswer &answer)
{
    std::array<uint8_t, kRegistrationAnswerBytes> bytes{};
    WriteHeader(bytes.data(), kRendezvousRegistrationAnswer, answer.identity, answer.requestId, answer.publicIpv4,
                answer.publicPort);
    std::memcpy(bytes.data() + kTokenAt, &answer.token, sizeof answer.token);
    return bytes;
}

std::optional<TRegistrationAnswer> ParseRegistrationAnswer(const uint8_t *bytes, size_t length)
{
    if (bytes == nullptr || length != kRegistrationAnswerBytes || !HasType(bytes, kRendezvousRegistrationAnswer))
        return std::nullopt;
    const THeaderFields fields = ReadHeaderFields(bytes);
    // Aggregate order is identity, requestId, publicIpv4, publicPort, matching the header slots.
    TRegistrationAnswer answer{fields.identity, fields.requestId, fields.ipv4, fields.port};
    std::memcpy(&answer.token, bytes + kTokenAt, sizeof answer.token);
    return answer;
}

std::array<uint8_t, kPublicAddressReportBytes> EncodePublicAddressReport(const TPublicAddressReport &report)
{
    std::array<uint8_t, kPublicAddressReportBytes> bytes{};
    std::memcpy(bytes.data(), &report.ipv4, 4);
    WriteBigEndian32(bytes.data() + 4, report.port);
    return bytes;
}

std::optional<TPublicAddressReport> ParsePublicAddressReport(const uint8_t *bytes, size_t length)
{
    // This packet has no marker, only its length, so eight zero bytes parse as kRegisterAgain;
    // these are the same bytes IsKeepAlive accepts.
    if (bytes == nullptr || length != kPublicAddressReportBytes)
        return std::nullopt;
    TPublicAddressReport report;
    std::memcpy(&report.ipv4, bytes, 4);
    report.port = ReadBigEndian32(bytes + 4);
    return report;
}

std::array<uint8_t, kKeepAliveBytes> EncodeKeepAlive()
{
    return {};
}

bool IsKeepAlive(const uint8_t *bytes, size_t length)
{
    return bytes != nullptr && length == kKeepAliveBytes && AllZeroBytes(bytes, length);
}

TIntroductionBytes EncodeIntroductionRequest(const TIntroduction &request)
{
    // The result is TIntroductionBytes with size 0, which carries nothing to send.
    if (request.entryCount == 0)
        return {};
    return EncodeIntroduction(request, kRendezvousIntroductionRequest, true);
}

std::optional<TIntroduction> ParseIntroductionRequest(const uint8_t *bytes, size_t length)
{
    // The remainder after the header must be a multiple of 16; the 16-byte token block keeps this
    // true, so 112 bytes pass either way.
    if (bytes == nullptr || length < kIntroductionHeaderBytes + kIntroductionEntryBytes ||
        length > kIntroductionRequestMaxBytes || (length - kIntroductionHeaderBytes) % kIntroductionEntryBytes != 0 ||
        !HasType(bytes, kRendezvousIntroductionRequest))
        return std::nullopt;
    const bool withToken = ReadBigEndian32(bytes + kRequestMarkAt) == kRequestWithToken;
    // With the token mark, the last 16 bytes are the block: 112 bytes leave 64 - 16 = 48, that is
    // 3 entries.
    const size_t entryBytes = length - kIntroductionHeaderBytes - (withToken ? kIntroductionTokenBytes : 0);
    const size_t count = entryBytes / kIntroductionEntryBytes;
    // A 256-byte datagram without the token mark gives 13 entries and is refused; the count
    // written at 44 must also agree with the length.
    if (count == 0 || count > kIntroductionMaxEntries || ReadBigEndian32(bytes + kEntryCountAt) != count)
        return std::nullopt;
    TIntroduction request = ReadIntroduction(bytes, count);
    if (withToken) {
        // Only the first 8 bytes of the 16-byte block are read.
        std::memcpy(&request.token, bytes + kIntroductionHeaderBytes + entryBytes, sizeof request.token);
        // 0 is "no token": such a block would not be sent.
        if (request.token == 0)
            return std::nullopt;
    }
    return request;
}

TIntroductionBytes EncodeIntroductionAnswer(const TIntroduction &answer)
{
    TIntroductionBytes out = EncodeIntroduction(answer, kRendezvousIntroductionAnswer, false);
    // The pad stays zero from data{}: no entries gives 48 bytes, padded to 64; one entry is
    // exactly 64.
    out.size = std::max(out.size, kIntroductionAnswerMinBytes);
    return out;
}

std::optional<TIntroduction> ParseIntroductionAnswer(const uint8_t *bytes, size_t length)
{
    if (bytes == nullptr || length < kIntroductionAnswerMinBytes || !HasType(bytes, kRendezvousIntroductionAnswer))
        return std::nullopt;
    const uint32_t count = ReadBigEndian32(bytes + kEntryCountAt);
    // The count is bounded first, so the product cannot overflow; a 64-byte answer that claims 2
    // entries needs 80 bytes and is refused.
    if (count > kIntroductionMaxEntries || kIntroductionHeaderBytes + count * kIntroductionEntryBytes > length)
        return std::nullopt;
    return ReadIntroduction(bytes, count);
}

std::array<uint8_t, kIntroductionNoticeBytes> EncodeIntroductionNotice(const TIntroductionNotice &notice)
{
    std::array<uint8_t, kIntroductionNoticeBytes> bytes{};
    // Notices open with this mark instead of the zero word and type, so HasType does not apply to
    // them.
    WriteBigEndian32(bytes.data(), kIntroductionNoticeMark);
    std::memcpy(bytes.data() + kNoticeIdentityAt, notice.requester.data(), notice.requester.size());
    std::memcpy(bytes.data() + kNoticeIpv4At, &notice.ipv4, 4);
    WriteBigEndian32(bytes.data() + kNoticePortAt, notice.port);
    // The token's in-memory bytes go out in two 4-byte halves, and ParseIntroductionNotice rejoins
    // them in the same order.
    const auto *token = reinterpret_cast<const uint8_t *>(&notice.token);
    std::memcpy(bytes.data() + kNoticeTokenFirstHalfAt, token, 4);
    std::memcpy(bytes.data() + kNoticeTokenSecondHalfAt, token + 4, 4);
    return bytes;
}

std::optional<TIntroductionNotice> ParseIntroductionNotice(const uint8_t *bytes, size_t length)
{
    if (bytes == nullptr || length != kIntroductionNoticeBytes || ReadBigEndian32(bytes) != kIntroductionNoticeMark)
        return std::nullopt;
    TIntroductionNotice notice;
    std::memcpy(notice.requester.data(), bytes + kNoticeIdentityAt, notice.requester.size());
    std::memcpy(&notice.ipv4, bytes + kNoticeIpv4At, 4);
    notice.port = ReadBigEndian32(bytes + kNoticePortAt);
    auto *token = reinterpret_cast<uint8_t *>(&notice.token);
    std::memcpy(token, bytes + kNoticeTokenFirstHalfAt, 4);
    std::memcpy(token + 4, bytes + kNoticeTokenSecondHalfAt, 4);
    return notice;
}

std::array<uint8_t, kPunchBytes> EncodePunch(const TPunchPacket &punch)
{
    std::array<uint8_t, kPunchBytes> bytes{};
    std::memcpy(bytes.data() + kPunchReceiverAt, punch.receiver.data(), punch.receiver.size());
    // The port is written big-endian by hand; bytes 34 and 35 stay zero.
    bytes[kPunchPortAt] = static_cast<uint8_t>(punch.senderPort >> 8);
    bytes[kPunchPortAt + 1] = static_cast<uint8_t>(punch.senderPort);
    std::memcpy(bytes.data() + kPunchSenderAt, punch.sender.data(), punch.sender.size());
    return bytes;
}

std::optional<TPunchPacket> ParsePunch(const uint8_t *bytes, size_t length)
{
    // The punch's only marker is its first 20 zero bytes; the two bytes after the port are not
    // checked.
    if (bytes == nullptr || length != kPunchBytes || !AllZeroBytes(bytes, kPunchReceiverAt))
        return std::nullopt;
    TPunchPacket punch;
    std::memcpy(punch.receiver.data(), bytes + kPunchReceiverAt, punch.receiver.size());
    punch.senderPort = static_cast<uint16_t>(bytes[kPunchPortAt] << 8 | bytes[kPunchPortAt + 1]);
    std::memcpy(punch.sender.data(), bytes + kPunchSenderAt, punch.sender.size());
    return punch;
}
