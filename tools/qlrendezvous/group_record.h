#pragma once
// What instances of one group tell each other through the store, as text:
// the shared table's entry for an engine, and the messages on an instance's
// channel. The store is shared with every instance and may be damaged or
// hostile, so every parser takes at most kMostRecordBytes and checks each
// field; anything else is std::nullopt.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/qlrendezvous/rendezvous_table.h"

constexpr size_t kMostRecordBytes = 160;
constexpr size_t kMostInstanceNameBytes = 32;

// Letters, digits, '.', '_' and '-', 1 to kMostInstanceNameBytes of them:
// it names a channel and travels inside records.
bool IsInstanceName(std::string_view name);

// An engine another instance holds: where it is, and who holds it.
struct TGroupEntry {
    uint64_t identity = 0;
    TRendezvousEndpoint publicAddress;
    uint32_t localIpv4 = 0;
    uint32_t localPort = 0;
    bool proved = false;
    // Unix seconds of the last datagram its holder heard.
    uint64_t heard = 0;
    std::string instance;
    bool operator==(const TGroupEntry &) const = default;
};

std::string EncodeGroupEntry(const TGroupEntry &entry);
std::optional<TGroupEntry> ParseGroupEntry(std::string_view text);

// The store's key of an engine's entry by identity; the hash of one period's
// entries by the public IPv4 and local port that address-form queries name,
// and an entry's field in it; an instance's channel.
std::string GroupEntryKey(uint64_t identity);
std::string GroupAddressesKey(uint64_t period);
std::string GroupAddressField(uint32_t publicIpv4, uint32_t localPort);
std::string InstanceChannel(std::string_view instance);

// A message to the instance holding target: send it a notice to punch
// punchTo for requester; or (release) it registered elsewhere, forget it.
struct TGroupMessage {
    enum class Kind { Notice, Release };
    Kind kind = Kind::Notice;
    uint64_t target = 0;
    uint64_t requester = 0;
    TRendezvousEndpoint punchTo;
    bool operator==(const TGroupMessage &) const = default;
};

std::string EncodeGroupMessage(const TGroupMessage &message);
std::optional<TGroupMessage> ParseGroupMessage(std::string_view text);
