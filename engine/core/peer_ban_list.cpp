/*
 * Keeps bans in two ordered sets, one of address and port pairs and one of 20-byte peer ids. Each
 * insert is refused once its set holds tuning::kMaxBannedParties entries, and Clear empties both
 * sets.
 */
#include "engine/core/peer_ban_list.h"

#include <algorithm>
#include <cstring>

#include "engine/core/task_tuning.h"

namespace {

// Copies exactly 20 bytes, so the callers check for null before calling.
std::array<uint8_t, 20> IdOf(const uint8_t *peerId)
{
    std::array<uint8_t, 20> id{};
    std::memcpy(id.data(), peerId, id.size());
    return id;
}

} // namespace

void TPeerBanList::BanAddress(uint32_t address, int32_t port)
{
    if (addresses.size() < tuning::kMaxBannedParties)
        addresses.emplace(address, port);
}

void TPeerBanList::BanPeerId(const uint8_t *peerId)
{
    if (peerId == nullptr || peerIds.size() >= tuning::kMaxBannedParties)
        return;
    std::array<uint8_t, 20> id = IdOf(peerId);
    // An all-zero id is never stored, so HasPeerId never matches an id that is not yet known.
    if (std::any_of(id.begin(), id.end(), [](uint8_t b) { return b != 0; }))
        peerIds.insert(id);
}

bool TPeerBanList::HasAddress(uint32_t address, int32_t port) const
{
    return addresses.count({address, port}) != 0;
}

bool TPeerBanList::HasPeerId(const uint8_t *peerId) const
{
    return peerId != nullptr && peerIds.count(IdOf(peerId)) != 0;
}

void TPeerBanList::Clear()
{
    addresses.clear();
    peerIds.clear();
}
