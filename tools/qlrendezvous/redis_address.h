#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Where the group's store is: "redis://HOST:PORT[/DB]", HOST a DNS name or
// dotted IPv4, PORT 1 to 65535, DB 0 to 15 (Redis' default count).
struct TRedisAddress {
    std::string host;
    uint16_t port = 6379;
    uint32_t database = 0;
};

std::optional<TRedisAddress> ParseRedisAddress(std::string_view text);
