#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The rendezvous servers a package names: up to kMaxRendezvousServers
// "host[:port]" entries, so that a group of servers sharing one table can be
// named; the engine registers with one of them.
inline constexpr size_t kMaxRendezvousServers = 8;
inline constexpr uint16_t kDefaultRendezvousPort = 82;

struct TRendezvousEntry {
    std::string host; // a DNS name or dotted IPv4 address
    uint16_t port = kDefaultRendezvousPort;

    std::string Text() const { return host + ":" + std::to_string(port); }
};

// Reads entries separated by commas or blanks. False with error naming the
// entry at fault for a bad host, a port outside 1 to 65535, or more than
// kMaxRendezvousServers entries.
bool ParseRendezvousList(std::string_view text, std::vector<TRendezvousEntry> &entries, std::string &error);

// The entries as the stamp and the engine take them: "host:port,host:port".
std::string RendezvousListText(const std::vector<TRendezvousEntry> &entries);
