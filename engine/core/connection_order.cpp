/*
 * Ranks peer connections and picks one to drop. SortConnections computes each peer's key once,
 * then sorts on those stored keys. LeastUsefulPeer makes a single pass, tracking three candidates,
 * and returns them in a fixed order of preference.
 */
#include "engine/core/connection_order.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/core/task_tuning.h"
#include "engine/net/peer_object.h"

namespace {
// Rates and speeds are divided by this, so 5000 and 4500 bytes/s both give 2 and tie, leaving the
// next key element to decide.
constexpr int64_t kStep = 2048;

// Larger compares first; every element is taken once before sorting so the
// order stays consistent while sockets move.
using TRankKey = std::array<int64_t, 5>;

TRankKey KeyOf(TPeerObject &peer, bool complete)
{
    QSocket *socket = peer.Socket();
    int64_t received = socket != nullptr ? static_cast<int64_t>(socket->ReceivedBytes()) : 0;
    TRankKey key{peer.IsConnected() ? 1 : 0, 0, 0, 0, 0};
    if (!complete) {
        key[1] = peer.period.downRate / kStep;
        key[2] = peer.DownloadSpeed() / kStep;
        key[3] = peer.period.upRate / kStep;
        key[4] = received / kStep;
    } else {
        const IBtConnection *bt = peer.Bt();
        // Peers we have not choked, or those with no BitTorrent side, rank above choked ones.
        key[1] = bt != nullptr && bt->ChokedByUs() ? 0 : 1;
        key[2] = bt != nullptr ? bt->RemotePieceCount() : 0;
        key[3] = peer.period.upRate / kStep;
        key[4] = peer.UploadSpeed() / kStep;
    }
    return key;
}
} // namespace

void SortConnections(std::vector<TRef<TPeerObject>> &connections, bool complete)
{
    std::vector<std::pair<TRankKey, TRef<TPeerObject>>> keyed;
    keyed.reserve(connections.size());
    for (TRef<TPeerObject> &peer : connections)
        keyed.emplace_back(KeyOf(*peer, complete), std::move(peer));
    // std::array compares lexicographically, so element 0 decides first; stable_sort keeps the
    // incoming order among equal keys.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (size_t i = 0; i < keyed.size(); ++i)
        connections[i] = std::move(keyed[i].second);
}

TPeerObject *LeastUsefulPeer(const std::vector<TRef<TPeerObject>> &connections, int64_t now)
{
    TPeerObject *idlest = nullptr;
    TPeerObject *uninterested = nullptr;
    TPeerObject *slowest = nullptr;
    // The threshold drops to each idle peer's payload time, so the earliest one before now -
    // kEvictIdleSeconds wins.
    int64_t idleSince = now - tuning::kEvictIdleSeconds;
    auto rate = [](const TPeerObject &p) { return static_cast<int64_t>(p.period.downRate) + p.period.upRate; };
    for (TPeerObject *peer : connections) {
        const IBtConnection *bt = peer->Bt();
        if (bt == nullptr)
            continue;
        if (bt->LastPayloadTime() < idleSince) {
            idleSince = bt->LastPayloadTime();
            idlest = peer;
        }
        if (uninterested == nullptr && !bt->RemoteInterested())
            uninterested = peer;
        // Strict less-than keeps the first of equally slow peers.
        if (slowest == nullptr || rate(*peer) < rate(*slowest))
            slowest = peer;
    }
    if (idlest != nullptr)
        return idlest;
    return uninterested != nullptr ? uninterested : slowest;
}
