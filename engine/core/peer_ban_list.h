#pragma once
#include <array>
#include <cstdint>
#include <set>
#include <utility>

// Parties a task never takes again in this run: listening addresses
// (address in network order, port) and BitTorrent peer ids. An accepted
// connection comes from a port of its own, so a banned peer that dials us
// is known by its peer id. Bounded; once full, later bans hold only while
// the party stays out of the candidates.
class TPeerBanList {
public:
    void BanAddress(uint32_t address, int32_t port);
    // An all-zero id (not yet known) is not kept.
    void BanPeerId(const uint8_t *peerId);
    bool HasAddress(uint32_t address, int32_t port) const;
    bool HasPeerId(const uint8_t *peerId) const;
    void Clear();

private:
    std::set<std::pair<uint32_t, int32_t>> addresses;
    std::set<std::array<uint8_t, 20>> peerIds;
};
