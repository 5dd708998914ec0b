// The pool's periodic upkeep: trimming and choking every three seconds, bad
// servers out, and the rotation of servers and mirrors after each tick.
#include <algorithm>
#include <string>

#include "engine/base/engine_clock.h"
#include "engine/base/log_channels.h"
#include "engine/base/quarrowlight_log.h"
#include "engine/core/base_work.h"
#include "engine/core/peer_pool.h"
#include "engine/core/task_tuning.h"
#include "engine/net/ipv4_address.h"

namespace {
using namespace tuning;

// Appends the port only when it differs from the kind's default, 21 for FTP and 80 otherwise. For
// example, an HTTP host on 8080 gives host:8080.
std::string HostOf(TPeerId &address)
{
    int32_t defaultPort = address.kind == PEER_KIND_FTP ? 21 : 80;
    std::string host = address.Parts().host;
    if (address.port != defaultPort)
        host += ":" + std::to_string(address.port);
    return host;
}

} // namespace

void TPeerPool::TrimPeers()
{
    int32_t budget = task.settings.connectionBudget;
    // Budget 200 keeps 194 - max(194/12 - 6, 0) = 194 - 10 = 184 and protects the first 196
    // places. Budget 50 keeps 44 and protects 56.
    int32_t keep = budget - 6 - std::max((budget - 6) / 12 - 6, 0);
    int32_t protect = keep + 12;
    auto connected = static_cast<int32_t>(
        std::count_if(connections.begin(), connections.end(), [](TPeerObject *p) { return p->IsConnected(); }));
    // Nothing is trimmed until connected peers exceed keep.
    if (connected <= keep)
        return;
    SortConnections();
    bool fewMissing = pieces.MissingPieceCount() <= 6;
    std::vector<TRef<TPeerObject>> ranked(connections);
    // Walked from the back of the sorted order, and servers are never trimmed here.
    for (size_t i = ranked.size(); i-- > 0;) {
        TPeerObject *peer = ranked[i];
        if (IsServerKind(peer->Kind()))
            continue;
        bool isConnected = peer->IsConnected();
        // A finished peer goes only while the connected count, which drops as connected peers go,
        // still exceeds keep.
        bool finished = isConnected && connected > keep && peer->IsFinished(fewMissing);
        // A peer past the protected places with no download rate goes whatever the count,
        // connected or not.
        bool unproductive = static_cast<int32_t>(i) > protect && peer->period.downRate == 0;
        if (finished || unproductive) {
            if (isConnected)
                --connected;
            RemoveConnection(peer, kTrimPenalty);
        }
    }
}

void TPeerPool::ChokeRound()
{
    bool complete = pieces.DownloadComplete();
    // Stalls are looked for on every fourth round.
    bool stallLook = ++chokeRounds % 4 == 0;
    std::vector<TRef<TPeerObject>> ranked(connections);
    std::vector<IBtConnection *> sessions;
    std::vector<TChoker::TCandidate> contenders;
    for (TPeerObject *peer : ranked) {
        IBtConnection *bt = peer->Bt();
        if (bt == nullptr || !peer->IsConnected())
            continue;
        // Once complete, a peer that has long been a seed is closed and takes no part in choking.
        if (complete && peer->IsSeedLong()) {
            peer->CloseSocket();
            continue;
        }
        if (!peer->requests.empty())
            peer->SendRequests();
        TStallWatch &watch = bt->StallWatch();
        if (stallLook) {
            QSocket *socket = peer->Socket();
            uint64_t in = socket->ReceivedBytes();
            uint64_t out = socket->SentBytes();
            // Unchanged byte counts in both directions since the last look make one stall. At
            // kStallsToClose the socket is closed and the count left one short, so the next still
            // look closes it again.
            if (in == watch.seenIn && out == watch.seenOut) {
                if (++watch.stalls >= kStallsToClose) {
                    peer->CloseSocket();
                    watch.stalls = kStallsToClose - 1;
                }
            } else {
                watch.stalls = 0;
            }
            watch.seenIn = in;
            watch.seenOut = out;
        }
        // Closing above may end the connection, so stage and connection are checked again.
        if (peer->stage != PEER_STAGE_USABLE || !peer->IsConnected())
            continue;
        // A stalled connection holds no slot.
        bool stalled = watch.stalls > kStallsToChoke;
        sessions.push_back(bt);
        // sessions and contenders stay parallel, so the i-th unchoke answer goes to the i-th
        // session. The peer pointer's value serves as the contender's key.
        contenders.push_back({reinterpret_cast<uintptr_t>(peer), bt->RemoteInterested() && !stalled, !bt->ChokedByUs(),
                              static_cast<uint64_t>(peer->totalBytes), peer->tick.totalSent,
                              peer->counters.attachTime});
    }
    int64_t now = EngineTime();
    // A due round makes a full decision; between rounds only free slots are filled.
    std::vector<bool> unchoke =
        choker.RoundDue(now) ? choker.Decide(contenders, complete, now) : choker.FillFreeSlots(contenders, now);
    for (size_t i = 0; i < sessions.size(); ++i)
        sessions[i]->SetChoke(!unchoke[i]);
}

void TPeerPool::DropBadServers()
{
    std::vector<TRef<TPeerId>> bad;
    for (const TRef<TPeerId> &c : candidates) {
        if (!c->IsServer())
            continue;
        // Mostly bad means at least kBadServerFailures failures and at least half of all outcomes
        // failed, e.g. 6 of 12. A piece failing kPieceFailuresToCondemn times condemns the server
        // too.
        bool mostlyBad = c->failedOutcomes >= kBadServerFailures &&
                         2 * static_cast<int64_t>(c->failedOutcomes) >= static_cast<int64_t>(c->outcomes);
        if (mostlyBad || c->WorstPiece().second >= TPeerId::kPieceFailuresToCondemn)
            bad.push_back(c);
    }
    // Collected first because EraseCandidate changes candidates.
    for (TPeerId *c : bad) {
        auto [piece, failures] = c->WorstPiece();
        if (failures > 0) {
            // Its data will not verify: it must not come back with the
            // source list or the mirrors.
            badDataUrls.push_back(c->url);
            // badData keeps the single worst case seen.
            if (failures > badData.failures)
                badData = {HostOf(*c), piece, failures};
        }
        std::vector<TPeerObject *> own;
        for (TPeerObject *peer : connections) {
            if (peer->Address() == c)
                own.push_back(peer);
        }
        for (TPeerObject *peer : own) {
            // Its ranges are reopened before the connection goes, so other connections can fetch
            // them.
            pieces.ReopenRangesOf(*peer);
            RemoveConnection(peer, 0);
        }
        EraseCandidate(c);
    }
}

void TPeerPool::DropBadPeers()
{
    std::vector<TRef<TPeerObject>> condemned;
    for (TPeerObject *peer : connections) {
        if (peer->Kind() == PEER_KIND_BT && peer->CondemnedForData())
            condemned.push_back(TRef<TPeerObject>::Share(peer));
    }
    // RemoveConnection bans each as it goes.
    for (TPeerObject *peer : condemned)
        RemoveConnection(peer, 0);
    // Condemned records with no connection are banned as well, with no separate peer id.
    std::vector<TRef<TPeerId>> idle;
    for (const TRef<TPeerId> &c : candidates) {
        if (c->kind == PEER_KIND_BT && c->dataTrust.Condemned())
            idle.push_back(c);
    }
    for (TPeerId *c : idle)
        BanForBadData(*c, nullptr);
}

void TPeerPool::BanForBadData(TPeerId &address, const uint8_t *peerId)
{
    // Banned by address and port, by the id given and by the id on the record.
    bans.BanAddress(address.address, address.port);
    bans.BanPeerId(peerId);
    bans.BanPeerId(address.peerId.data());
    const std::string host = DottedText(address.address) + ":" + std::to_string(address.port);
    EngineLogFormat(LOG_CHANNEL_PEERS, "Peer %s sent data that fails the hashes (piece %d); banned for this run",
                    host.c_str(), static_cast<int>(address.dataTrust.CondemningPiece()));
    if (address.dataTrust.FailedPieces() > badData.failures)
        badData = {host, address.dataTrust.CondemningPiece(), address.dataTrust.FailedPieces()};
    EraseCandidate(&address);
}

bool TPeerPool::OnlyBadDataLeft()
{
    // Nothing counts as bad data until some failure has been recorded.
    if (badData.failures == 0)
        return false;
    bool sourceLeft = std::any_of(candidates.begin(), candidates.end(), [](TPeerId *c) {
        return (c->IsServer() && !c->mainTorrent) || c->kind == PEER_KIND_BT;
    });
    // Set on every call as a side effect. True only when no usable source is left and no peer
    // connection remains.
    badData.othersLost = sourcesLost > 0;
    return !sourceLeft && PeerConnectionCount() == 0;
}

void TPeerPool::RotateServers()
{
    int64_t clock = TaskClock();
    bool withMirrors = false;
    {
        QAutoLock hold(task.OwnLock());
        withMirrors = hasMirrors;
    }
    if (withMirrors) {
        // A zero lastMirrorRotation means no rotation yet, so the first call rotates at once.
        if (lastMirrorRotation != 0 && clock - lastMirrorRotation < kMirrorRotationSeconds)
            return;
        lastMirrorRotation = clock;
        int32_t open = ServerConnectionCount();
        // Keeps one server slot free for a mirror. For example, maxServers 5 with 6 open drops 2,
        // leaving 4, and then adds one mirror.
        if (open > maxServers - 1) {
            DropConnections(kPeerKindServers, open - maxServers + 1, true);
            open = maxServers - 1;
        }
        AddMirrors(maxServers - open, false);
        RetryUnresolved();
        return;
    }
    // Without mirrors, rotation starts kRotationAfterSeconds after the task began, then runs at
    // most every kServerRotationSeconds. It runs only while every server slot is taken and at
    // least maxServers server addresses exist.
    if (candidates.empty() || EngineSeconds() - task.StartSeconds() < kRotationAfterSeconds)
        return;
    if (lastServerRotation != 0 && clock - lastServerRotation < kServerRotationSeconds)
        return;
    lastServerRotation = clock;
    auto serverAddresses =
        std::count_if(candidates.begin(), candidates.end(), [](TPeerId *c) { return c->IsServer(); });
    if (ServerConnectionCount() < maxServers || serverAddresses < maxServers)
        return;
    SortConnections();
    // The slow mark is the task speed per connection divided by kSlowServerDivisor, and 0 with no
    // connections.
    int64_t slow =
        connections.empty() ? 0 : task.live.speed / static_cast<int64_t>(connections.size()) / kSlowServerDivisor;
    // From the back, the first server not on hold that is idle or no faster than slow loses one
    // origin step, not below ORIGIN_DEMOTED_FLOOR, and is dropped. Only one goes per rotation.
    for (size_t i = connections.size(); i-- > 0;) {
        TPeerObject *peer = connections[i];
        TPeerId *address = peer->Address();
        if (!IsServerKind(peer->Kind()) || address == nullptr || address->hold)
            continue;
        if (peer->period.downRate != 0 && peer->period.downRate > slow)
            continue;
        address->origin = std::max(address->origin - 1, static_cast<int32_t>(ORIGIN_DEMOTED_FLOOR));
        RemoveConnection(peer, 0);
        break;
    }
}
