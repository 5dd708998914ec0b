#pragma once
// Which rendezvous server of a group the engine uses. A group is named by up
// to kMostRendezvousEntries "host[:port]" entries, and a name may have
// several addresses; the instances share one table, so any of them will do.
// The engine's identity picks the first (so a launch's engines spread over
// the group, and one engine keeps to one server), and a server that leaves
// what was sent to it unanswered for the fail-over bound is left for the
// next; past the last, the names are looked up again.
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kMostRendezvousEntries = 8;
// Addresses taken of one name: a group is a handful of instances.
constexpr size_t kMostAddressesPerEntry = 16;

struct TRendezvousEntryName {
    std::string host;
    uint16_t port = 0;
    bool operator==(const TRendezvousEntryName &) const = default;
};

struct TRendezvousAddress {
    uint32_t ip = 0; // network order
    uint16_t port = 0;
    bool operator==(const TRendezvousAddress &) const = default;
};

// "host[:port]" entries separated by commas or blanks; a missing or bad port
// is defaultPort. Entries past kMostRendezvousEntries are left out.
std::vector<TRendezvousEntryName> ReadRendezvousEntries(const std::string &text, uint16_t defaultPort);

class TRendezvousChoice {
public:
    void SetBoundMs(uint32_t ms) { boundMs = ms; }
    uint32_t BoundMs() const { return boundMs; }

    // The addresses found for each entry, in entry order; picks the first
    // server by identity (8 bytes).
    void Choose(const std::vector<std::vector<uint32_t>> &addressesPerEntry,
                const std::vector<TRendezvousEntryName> &entries, const uint8_t *identity);
    bool Chosen() const { return !candidates.empty(); }
    TRendezvousAddress Current() const;
    size_t Candidates() const { return candidates.size(); }
    void Clear();

    // Something that asks for an answer went to the current server at now.
    void Sent(uint32_t now);
    // The current server answered.
    void Answered() { waiting = false; }
    // Moves on when the current server has left something unanswered for
    // the bound; true when it did (Chosen() is false after the last one).
    bool FailOver(uint32_t now);

private:
    std::vector<TRendezvousAddress> candidates;
    size_t current = 0;
    size_t tried = 0;
    bool waiting = false;
    uint32_t waitingSince = 0;
    uint32_t boundMs = 60000;
};
