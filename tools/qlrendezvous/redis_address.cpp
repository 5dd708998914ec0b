#include "tools/qlrendezvous/redis_address.h"

#include <charconv>

namespace {
constexpr std::string_view kScheme = "redis://";
constexpr size_t kMostHostBytes = 253;
constexpr uint32_t kMostDatabase = 15;

bool IsHost(std::string_view host)
{
    // Empty names, names starting with '-' or '.', and any character outside letters, digits, '.'
    // and '-' are refused, so bracketed IPv6 fails.
    if (host.empty() || host.size() > kMostHostBytes || host.front() == '-' || host.front() == '.')
        return false;
    for (const char c : host) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '.' && c != '-')
            return false;
    }
    return true;
}

bool ReadNumber(std::string_view text, uint32_t least, uint32_t most, uint32_t &value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits in range: "80x", "" and values that overflow all fail.
    return !text.empty() && error == std::errc() && end == text.data() + text.size() && value >= least && value <= most;
}
} // namespace

std::optional<TRedisAddress> ParseRedisAddress(std::string_view text)
{
    if (text.substr(0, kScheme.size()) != kScheme)
        return std::nullopt;
    text.remove_prefix(kScheme.size());
    TRedisAddress address;
    // Everything after the first slash must be the number, so "/2/3" fails.
    const size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        if (!ReadNumber(text.substr(slash + 1), 0, kMostDatabase, address.database))
            return std::nullopt;
        text = text.substr(0, slash);
    }
    const size_t colon = text.find(':');
    // The port is required, even though TRedisAddress has a default of 6379.
    if (colon == std::string_view::npos)
        return std::nullopt;
    uint32_t port = 0;
    if (!IsHost(text.substr(0, colon)) || !ReadNumber(text.substr(colon + 1), 1, 65535, port))
        return std::nullopt;
    address.host = text.substr(0, colon);
    address.port = static_cast<uint16_t>(port);
    return address;
}
