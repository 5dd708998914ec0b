#include "tools/qlrendezvous/group_record.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace {
// Splits text at single spaces into at most `most` fields; nullopt for more,
// or for an empty field.
std::optional<std::vector<std::string_view>> Fields(std::string_view text, size_t most)
{
    if (text.empty() || text.size() > kMostRecordBytes)
        return std::nullopt;
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (true) {
        const size_t space = text.find(' ', at);
        const std::string_view field = text.substr(at, space == std::string_view::npos ? space : space - at);
        if (field.empty() || fields.size() == most)
            return std::nullopt;
        fields.push_back(field);
        if (space == std::string_view::npos)
            return fields;
        at = space + 1;
    }
}

template <typename Number>
bool ReadNumber(std::string_view field, Number &value, int base = 10)
{
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, base);
    return error == std::errc() && end == field.data() + field.size();
}

bool ReadBounded(std::string_view field, uint64_t most, uint64_t &value)
{
    return ReadNumber(field, value) && value <= most;
}

// An identity as 16 hexadecimal digits, its bytes in wire order: as engines
// print it.
bool ReadIdentity(std::string_view field, uint64_t &identity)
{
    uint64_t number = 0;
    if (field.size() != 16 || !ReadNumber(field, number, 16))
        return false;
    identity = 0;
    for (int i = 0; i < 8; ++i)
        identity |= ((number >> (56 - 8 * i)) & 0xFF) << (8 * i);
    return true;
}

// Every registration writes it twice: no printf. Returns the end.
char *PutIdentity(char *out, uint64_t identity)
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        const auto byte = static_cast<uint8_t>(identity >> (8 * i));
        *out++ = kHex[byte >> 4];
        *out++ = kHex[byte & 0xF];
    }
    return out;
}

void AppendIdentity(std::string &out, uint64_t identity)
{
    char text[16];
    out.append(text, PutIdentity(text, identity));
}

void AppendNumber(std::string &out, uint64_t number)
{
    char digits[20];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

std::string IdentityText(uint64_t identity)
{
    std::string text;
    AppendIdentity(text, identity);
    return text;
}
} // namespace

bool IsInstanceName(std::string_view name)
{
    if (name.empty() || name.size() > kMostInstanceNameBytes)
        return false;
    for (const char c : name) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '.' && c != '_' && c != '-')
            return false;
    }
    return true;
}

// "e1 IDENTITY PUBLIC-IPV4 PUBLIC-PORT LOCAL-IPV4 LOCAL-PORT PROVED HEARD INSTANCE",
// addresses as numbers in network order.
// Written into a stack buffer and copied once: every registration encodes
// two of these, and growing a string field by field cost more than the text.
std::string EncodeGroupEntry(const TGroupEntry &entry)
{
    // "e1 ", the identity, six numbers of at most 20 digits with their
    // spaces, a space and the instance.
    char text[3 + 16 + 6 * 21 + 1 + kMostInstanceNameBytes];
    char *out = std::copy_n("e1 ", 3, text);
    out = PutIdentity(out, entry.identity);
    for (const uint64_t number : {uint64_t{entry.publicAddress.ipv4}, uint64_t{entry.publicAddress.port},
                                  uint64_t{entry.localIpv4}, uint64_t{entry.localPort}, uint64_t{entry.proved},
                                  entry.heard}) {
        *out++ = ' ';
        out = std::to_chars(out, out + 20, number).ptr;
    }
    *out++ = ' ';
    const size_t name = std::min(entry.instance.size(), kMostInstanceNameBytes);
    out = std::copy_n(entry.instance.data(), name, out);
    return std::string(text, out);
}

std::optional<TGroupEntry> ParseGroupEntry(std::string_view text)
{
    const auto fields = Fields(text, 9);
    if (!fields || fields->size() != 9 || (*fields)[0] != "e1")
        return std::nullopt;
    const auto &f = *fields;
    TGroupEntry entry;
    uint64_t publicIpv4 = 0, publicPort = 0, localIpv4 = 0, localPort = 0, proved = 0;
    if (!ReadIdentity(f[1], entry.identity) || !ReadBounded(f[2], UINT32_MAX, publicIpv4) ||
        !ReadBounded(f[3], 65535, publicPort) || publicPort == 0 || !ReadBounded(f[4], UINT32_MAX, localIpv4) ||
        !ReadBounded(f[5], 65535, localPort) || !ReadBounded(f[6], 1, proved) || !ReadNumber(f[7], entry.heard) ||
        !IsInstanceName(f[8]))
        return std::nullopt;
    entry.publicAddress = {static_cast<uint32_t>(publicIpv4), static_cast<uint16_t>(publicPort)};
    entry.localIpv4 = static_cast<uint32_t>(localIpv4);
    entry.localPort = static_cast<uint32_t>(localPort);
    entry.proved = proved == 1;
    entry.instance = f[8];
    return entry;
}

// The key and the field are made for every registration: each is written
// whole on the stack and copied once.
std::string GroupEntryKey(uint64_t identity)
{
    constexpr std::string_view kPrefix = "qlrendezvous:engine:";
    char key[kPrefix.size() + 16];
    PutIdentity(std::copy(kPrefix.begin(), kPrefix.end(), key), identity);
    return std::string(key, sizeof key);
}

std::string GroupAddressesKey(uint64_t period)
{
    std::string key = "qlrendezvous:addresses:";
    AppendNumber(key, period);
    return key;
}

std::string GroupAddressField(uint32_t publicIpv4, uint32_t localPort)
{
    char field[10 + 1 + 10];
    char *out = std::to_chars(field, field + 10, publicIpv4).ptr;
    *out++ = ':';
    out = std::to_chars(out, out + 10, localPort).ptr;
    return std::string(field, out);
}

std::string InstanceChannel(std::string_view instance)
{
    return "qlrendezvous:instance:" + std::string(instance);
}

// "n TARGET REQUESTER IPV4 PORT" or "r TARGET".
std::string EncodeGroupMessage(const TGroupMessage &message)
{
    if (message.kind == TGroupMessage::Kind::Release)
        return "r " + IdentityText(message.target);
    return "n " + IdentityText(message.target) + " " + IdentityText(message.requester) + " " +
           std::to_string(message.punchTo.ipv4) + " " + std::to_string(message.punchTo.port);
}

std::optional<TGroupMessage> ParseGroupMessage(std::string_view text)
{
    const auto fields = Fields(text, 5);
    if (!fields)
        return std::nullopt;
    const auto &f = *fields;
    TGroupMessage message;
    if (f[0] == "r" && f.size() == 2 && ReadIdentity(f[1], message.target)) {
        message.kind = TGroupMessage::Kind::Release;
        return message;
    }
    uint64_t ipv4 = 0, port = 0;
    if (f[0] != "n" || f.size() != 5 || !ReadIdentity(f[1], message.target) || !ReadIdentity(f[2], message.requester) ||
        !ReadBounded(f[3], UINT32_MAX, ipv4) || !ReadBounded(f[4], 65535, port) || port == 0)
        return std::nullopt;
    message.punchTo = {static_cast<uint32_t>(ipv4), static_cast<uint16_t>(port)};
    return message;
}
