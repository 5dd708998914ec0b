/*
 * Parses the configured rendezvous text into host-and-port entries and keeps the ordered list of
 * server addresses the engine tries. Choose builds a sorted, deduplicated candidate list from the
 * looked-up addresses and picks a starting index from the identity. Sent, Answered and FailOver
 * share the waiting flag and its start time. A send starts the clock, an answer stops it, and
 * FailOver moves on once the bound has passed. After as many fail-overs as there are candidates,
 * everything is cleared.
 */
#include "engine/net/rendezvous_choice.h"

#include <algorithm>
#include <cstdlib>

std::vector<TRendezvousEntryName> ReadRendezvousEntries(const std::string &text, uint16_t defaultPort)
{
    std::vector<TRendezvousEntryName> entries;
    size_t at = 0;
    while (entries.size() < kMostRendezvousEntries) {
        const size_t start = text.find_first_not_of(", \t", at);
        if (start == std::string::npos)
            break;
        // A last entry with no separator after it gives npos here, which is clamped to the text's
        // end; for "a:1, b" this yields "a:1" (0..3), then "b" from 5.
        const size_t end = std::min(text.find_first_of(", \t", start), text.size());
        const std::string entry = text.substr(start, end - start);
        // The last colon splits; without one, substr(0, npos) keeps the whole entry as host.
        const size_t colon = entry.rfind(':');
        TRendezvousEntryName name{entry.substr(0, colon), defaultPort};
        if (colon != std::string::npos) {
            // strtol stops at the first non-digit, so "h:80x" gives 80, while "h:" or "h:70000"
            // keeps defaultPort.
            const long port = std::strtol(entry.c_str() + colon + 1, nullptr, 10);
            if (port > 0 && port < 65536)
                name.port = static_cast<uint16_t>(port);
        }
        // An entry such as ":80" has an empty host and is skipped without counting towards the
        // limit.
        if (!name.host.empty())
            entries.push_back(name);
        at = end;
    }
    return entries;
}

void TRendezvousChoice::Choose(const std::vector<std::vector<uint32_t>> &addressesPerEntry,
                               const std::vector<TRendezvousEntryName> &entries, const uint8_t *identity)
{
    Clear();
    // Entries and address lists past the shorter of the two are ignored.
    for (size_t i = 0; i < entries.size() && i < addressesPerEntry.size(); ++i) {
        // A name's records come back in a rotating order: sorted, the same
        // identity picks the same server every time.
        std::vector<uint32_t> addresses = addressesPerEntry[i];
        std::sort(addresses.begin(), addresses.end());
        addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
        if (addresses.size() > kMostAddressesPerEntry)
            addresses.resize(kMostAddressesPerEntry);
        for (const uint32_t ip : addresses) {
            const TRendezvousAddress candidate{ip, entries[i].port};
            // Address 0 is skipped, and an address and port already taken from an earlier entry is
            // kept only once, at its first position.
            if (ip != 0 && std::find(candidates.begin(), candidates.end(), candidate) == candidates.end())
                candidates.push_back(candidate);
        }
    }
    if (candidates.empty())
        return;
    // Engine identities are random, but a mixed hash keeps any pattern in
    // them from favouring one server (splitmix64's finaliser).
    uint64_t hash = 0;
    // The first 8 identity bytes are read big-endian, so identity must hold at least 8.
    for (int i = 0; i < 8; ++i)
        hash = hash << 8 | identity[i];
    hash = (hash ^ (hash >> 30)) * 0xBF58476D1CE4E5B9ull;
    hash = (hash ^ (hash >> 27)) * 0x94D049BB133111EBull;
    hash ^= hash >> 31;
    current = hash % candidates.size();
}

TRendezvousAddress TRendezvousChoice::Current() const
{
    return candidates.empty() ? TRendezvousAddress() : candidates[current];
}

void TRendezvousChoice::Clear()
{
    candidates.clear();
    current = 0;
    tried = 0;
    waiting = false;
}

void TRendezvousChoice::Sent(uint32_t now)
{
    if (waiting)
        return;
    waiting = true;
    waitingSince = now;
}

bool TRendezvousChoice::FailOver(uint32_t now)
{
    // Unsigned subtraction survives clock wrap: since 0xFFFFFFF0 and now 5 gives 21 ms.
    if (candidates.empty() || !waiting || now - waitingSince < boundMs)
        return false;
    waiting = false;
    // With 3 candidates, the third fail-over reaches tried 3 and clears, so Chosen() turns false.
    if (++tried >= candidates.size()) {
        Clear();
        return true;
    }
    current = (current + 1) % candidates.size();
    return true;
}
