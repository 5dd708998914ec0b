// The peer pool's connect rounds and the closing of connections.
#include <algorithm>

#include "engine/base/log_channels.h"
#include "engine/base/quarrowlight_log.h"
#include "engine/core/base_work.h"
#include "engine/core/candidate_rules.h"
#include "engine/core/peer_pool.h"
#include "engine/core/source_failures.h"
#include "engine/core/task_tuning.h"
#include "engine/net/bt_connection.h"
#include "engine/net/listen_settings.h"

using namespace tuning;

// Runs the quick tests first and leaves the final say to CandidateReady, which is passed whether
// the task's live speed is zero and the task clock; each earlier test can only refuse.
bool TPeerPool::Eligible(TPeerId &c)
{
    if (!c.HasValidAddress())
        return false;
    if (c.IsServer() && pieces.DownloadComplete())
        return false;
    // For a BitTorrent candidate, any connection to the same address and port rules it out. So
    // does a connected peer at the same address whose remote peer id equals the candidate's: the
    // same party behind another port.
    if (c.kind == PEER_KIND_BT) {
        for (TPeerObject *peer : connections) {
            TPeerId *other = peer->Address();
            if (other == nullptr)
                continue;
            if (other->address == c.address && other->port == c.port)
                return false;
            const uint8_t *remote = RemotePeerIdOf(*peer);
            if (peer->IsConnected() && remote != nullptr && other->address == c.address &&
                std::equal(c.peerId.begin(), c.peerId.end(), remote))
                return false;
        }
    }
    // A refusal for load is honoured whatever the speed: an origin at its
    // limit gains nothing from being asked sooner.
    if (c.IsServer() && RefusalSecondsLeft(c) > 0)
        return false;
    // While the peers offer everything, the origin's slots are left to
    // engines that lack what only it has.
    if (c.IsServer() && !c.mainTorrent && (originRelief.Relieved() || originRelief.WaitingForPeers()))
        return false;
    // A front-end's retry wait spaces the attempts at one server.
    if (c.IsServer() && c.useCount == 0 && c.lastConnect != 0 && TaskClock() - c.lastConnect < retryWait)
        return false;
    return CandidateReady(c, task.live.speed == 0, TaskClock());
}

// Only a known candidate is given a wait; a null address, or one no candidate stands for, is
// ignored.
void TPeerPool::SourceRefused(TPeerId *address, int32_t retryAfter)
{
    if (address == nullptr)
        return;
    auto it = CandidateOf(*address);
    if (it == candidates.end())
        return;
    TPeerId &c = **it;
    // A piece delivered since the last refusal starts the doubling again.
    if (c.outcomes > c.outcomesAtRefusal)
        c.refusals = 0;
    c.outcomesAtRefusal = c.outcomes;
    // The count in a row is raised before the wait is derived, so a first refusal passes 1 along
    // with the server's own retry hint.
    const int64_t wait = RefusalWait(++c.refusals, retryAfter);
    // Stored as an absolute task-clock time; RefusalSecondsLeft reads it back for Eligible.
    c.refusedUntil = TaskClock() + wait;
    candidatesDirty = true;
    EngineLogFormat(LOG_CHANNEL_PEERS, "%.512s refused us for load (%d in a row); asking again in %lld s",
                    c.url.c_str(), c.refusals, static_cast<long long>(wait));
}

int64_t TPeerPool::RefusalSecondsLeft(const TPeerId &c)
{
    // Clamped at zero: with refusedUntil 100 and the clock at 130 it gives 0, not -30, so
    // Eligible's "> 0" test lets the server through.
    return std::max<int64_t>(c.refusedUntil - TaskClock(), 0);
}

TOriginRelief::TSwarmLook TPeerPool::LookAtSwarm()
{
    TOriginRelief::TSwarmLook look;
    // Only a swarm found through trackers is waited for, and only by an
    // engine with servers to hold back: when peers are given by hand
    // beside servers, both are wanted from the start.
    bool tracked = false;
    bool byHand = false;
    bool servers = false;
    // One pass over the candidates gathers three facts: a tracker is known, a server other than
    // the main torrent source exists, and a BitTorrent address was given as a source. A tracker or
    // peer candidate never tried means more peers may still come.
    for (const TPeerId *c : candidates) {
        tracked = tracked || c->kind == PEER_KIND_TRACKER;
        servers = servers || (c->IsServer() && !c->mainTorrent);
        byHand = byHand || (c->kind == PEER_KIND_BT && c->origin == ORIGIN_SOURCE);
        if ((c->kind == PEER_KIND_TRACKER || c->kind == PEER_KIND_BT) && c->attempts == 0)
            look.peersComing = true;
    }
    // Floored at 1 so the half-of-what-we-lack test below needs at least one piece even when
    // nothing is missing. With 6 missing, a choking peer holding 3 pieces counts as coming (6 >=
    // 6).
    const int32_t missing = std::max(pieces.MissingPieceCount(), 1);
    std::vector<uint8_t> offered;
    for (TPeerObject *peer : connections) {
        if (peer->Kind() == PEER_KIND_TRACKER) {
            look.peersComing = true;
            continue;
        }
        const IBtConnection *bt = peer->Bt();
        // Connections still dialing, and BitTorrent ones short of the usable stage, add no rate.
        // Only the BitTorrent ones among them count as peers coming.
        if (!peer->IsConnected() || (bt != nullptr && peer->stage != PEER_STAGE_USABLE)) {
            look.peersComing = look.peersComing || bt != nullptr;
            continue;
        }
        if (IsServerKind(peer->Kind())) {
            look.serverRate += peer->period.downRate;
            continue;
        }
        // A connection that is neither a server nor BitTorrent adds nothing.
        if (bt == nullptr)
            continue;
        look.peerRate += peer->period.downRate;
        // A peer that chokes us offers nothing for now; one holding at least
        // half of what we lack is worth waiting for its unchoke.
        if (bt->RemoteChokes()) {
            look.peersComing = look.peersComing || bt->RemotePieceCount() * 2 >= missing;
            continue;
        }
        look.swarm = true;
        const std::vector<uint8_t> &have = bt->RemoteHave();
        // The union of every unchoking peer's bitfield. It grows to the longest one, and shorter
        // ones leave their missing tail bytes at zero.
        offered.resize(std::max(offered.size(), have.size()), 0);
        for (size_t i = 0; i < have.size(); ++i)
            offered[i] |= have[i];
    }
    // Peers are waited for only with a tracker known, no hand-given BitTorrent source, and servers
    // to hold back; otherwise this is false whatever was found above.
    look.peersComing = look.peersComing && tracked && !byHand && servers;
    const int32_t count = pieces.PieceCount();
    // Before the pieces are known every one counts as rare.
    if (!look.swarm || count <= 0) {
        look.rarePieces = 1;
        return look;
    }
    // One piece no peer offers is reason enough; the count stops there.
    for (int32_t p = 0; p < count && look.rarePieces == 0; ++p) {
        const auto byte = static_cast<size_t>(p) / 8;
        // Bitfields run high bit first. Piece 10 is byte 1, mask 0x80 >> 2 = 0x20.
        const bool isOffered = byte < offered.size() && (offered[byte] & (0x80 >> (p % 8))) != 0;
        if (!isOffered && pieces.IsPieceNeeded(p))
            ++look.rarePieces;
    }
    return look;
}

void TPeerPool::LetServersGo(const char *why)
{
    // Collected first because RemoveConnection erases from connections, which would break a loop
    // over that list. A server connection with no address goes too; only the main torrent source
    // stays.
    std::vector<TPeerObject *> servers;
    for (TPeerObject *peer : connections) {
        const TPeerId *address = peer->Address();
        if (IsServerKind(peer->Kind()) && (address == nullptr || !address->mainTorrent))
            servers.push_back(peer);
    }
    if (!servers.empty())
        EngineLogFormat(LOG_CHANNEL_PEERS, "Letting %zu server connections go: %s", servers.size(), why);
    for (TPeerObject *peer : servers)
        RemoveConnection(peer, 0);
}

TPeerPool::TOpenResult TPeerPool::OpenConnection(TPeerId &candidate)
{
    TRef<TPeerObject> peer = owner.CreatePeer(candidate.kind);
    if (peer == nullptr) {
        // A kind this engine cannot drive yet is not asked again soon.
        candidate.backOff = std::max(candidate.backOff, kUnsupportedBackOff);
        return TOpenResult::Unsupported;
    }
    // The main torrent source is fetched whole, not by ranges.
    if (candidate.mainTorrent)
        candidate.Parts().wholeContent = true;
    // Counted before the attach: a failed attach that took the address
    // gives the count back through its reset.
    ++candidate.useCount;
    if (!peer->AttachAddress(&candidate)) {
        // The count is undone here only when the attach did not take the address; when it did, the
        // peer's reset returns it.
        if (peer->Address() == nullptr)
            --candidate.useCount;
        peer->Reset();
        // A failed peer takes the same closing path as a removed connection.
        closing.push_back(std::move(peer));
        ReleaseClosing(false);
        return TOpenResult::AttachFailed;
    }
    // Attempts and lastConnect change only on success. lastConnect feeds the retry-wait test in
    // Eligible.
    ++candidate.attempts;
    candidate.lastConnect = TaskClock();
    connections.push_back(std::move(peer));
    return TOpenResult::Opened;
}

void TPeerPool::ConnectNow(TPeerId &candidate)
{
    // The back-off is cleared before the tests, so a candidate that is otherwise ready is not held
    // back by it. Server and peer limits are checked here; other kinds face only Eligible.
    candidate.backOff = 0;
    if (candidate.IsServer() && ServerConnectionCount() >= maxServers)
        return;
    if (candidate.kind == PEER_KIND_BT && (!IsListenEnabled() || PeerConnectionCount() >= maxPeers))
        return;
    if (Eligible(candidate))
        OpenConnection(candidate);
}

void TPeerPool::ConnectServers()
{
    int64_t clock = TaskClock();
    // While the servers wait for peers, every round looks again: the wait
    // ends the moment the peers are in.
    if (clock == lastServerConnect && !originRelief.WaitingForPeers())
        return;
    lastServerConnect = clock;
    // Taken before ServersWanted, which may change the relief state, so a move from relieved back
    // to wanted can be logged.
    const bool wasRelieved = originRelief.Relieved();
    if (!originRelief.ServersWanted(LookAtSwarm(), clock)) {
        // A wait for peers opens nothing new and closes nothing either.
        if (!originRelief.WaitingForPeers())
            LetServersGo("the peers offer every missing piece");
        return;
    }
    if (wasRelieved)
        EngineLogFormat(LOG_CHANNEL_PEERS, "Taking the servers again: %s",
                        originRelief.InSwarm() ? "a piece no peer offers, or the peers fall short"
                                               : "no peer unchokes us");
    int32_t open = ServerConnectionCount();
    if (open >= maxServers)
        return;
    int32_t budget = maxServers - open;
    RemoveDuplicates();
    bool opened = false;
    // Opening never changes the candidate list, so indices stay valid.
    for (size_t i = 0; i < candidates.size() && budget > 0; ++i) {
        TPeerId &c = *candidates[i];
        if (!c.IsServer() || !Eligible(c))
            continue;
        // The main torrent source is held to its own allowance. Other servers get at least the
        // per-server connection setting.
        int32_t most = c.mainTorrent ? c.allowance : std::max(c.allowance, task.settings.ConnectionsPerServer());
        bool failed = false;
        while (c.useCount < most && budget > 0) {
            const TUrlParts *parts = c.PartsIfAny();
            // A second connection to one server opens only once its parts record a positive server
            // size.
            if (c.useCount >= 1 && (parts == nullptr || parts->serverSize <= 0))
                break;
            TOpenResult result = OpenConnection(c);
            if (result == TOpenResult::Unsupported)
                break;
            // A failed attach ends the whole round, not just this candidate.
            if (result == TOpenResult::AttachFailed) {
                failed = true;
                break;
            }
            opened = true;
            --budget;
        }
        if (failed)
            break;
    }
    // After kIdleRoundsBeforeRefill rounds in a row that open nothing, the backup sources,
    // unresolved hosts and mirrors (up to the unused budget) are brought back, and the counter
    // starts over.
    if (opened) {
        idleConnectRounds = 0;
    } else if (++idleConnectRounds >= kIdleRoundsBeforeRefill) {
        idleConnectRounds = 0;
        ReAddSourceBackup(false);
        RetryUnresolved();
        AddMirrors(budget, true);
    }
    SortCandidates();
}

void TPeerPool::ConnectPeers()
{
    // Peers are dialed only while listening is enabled. This is checked again at each step of the
    // loop, since it can change mid-round.
    if (!IsListenEnabled())
        return;
    int64_t clock = TaskClock();
    if (clock == lastPeerConnect)
        return;
    lastPeerConnect = clock;
    int32_t open = PeerConnectionCount();
    if (open >= maxPeers)
        return;
    int32_t budget = maxPeers - open;
    for (size_t i = 0; i < candidates.size() && budget > 0 && IsListenEnabled(); ++i) {
        TPeerId &c = *candidates[i];
        // Servers and the main torrent source are left to ConnectServers.
        if (c.IsServer() || c.mainTorrent || !Eligible(c))
            continue;
        TOpenResult result = OpenConnection(c);
        if (result == TOpenResult::Opened)
            --budget;
        else if (result == TOpenResult::AttachFailed)
            ++c.failures;
    }
}

void TPeerPool::RemoveConnection(TPeerObject *peer, int32_t penalty)
{
    auto it = std::find(connections.begin(), connections.end(), peer);
    if (it == connections.end())
        return;
    // The reference is held past the erase, so the peer stays alive through the rest of this
    // method.
    TRef<TPeerObject> removed = std::move(*it);
    connections.erase(it);
    TPeerId *address = peer->Address();
    const IBtConnection *bt = peer->Bt();
    // A peer that turned out to be this engine or sent unasked blocks is shunned, and one
    // condemned for bad data is banned. Either way the address is cleared, so no penalty comes on
    // top.
    if (address != nullptr && bt != nullptr && (bt->ReachedOurselves() || bt->SentUnaskedData())) {
        ShunAddress(*address, bt->ReachedOurselves() ? "is this engine itself" : "sent blocks never asked of it");
        address = nullptr;
    } else if (address != nullptr && bt != nullptr && peer->CondemnedForData()) {
        BanForBadData(*address, bt->RemotePeerId());
        address = nullptr;
    }
    if (penalty > 0 && address != nullptr) {
        Penalize(address, peer, penalty);
        // failedMark is set only with a penalty; a server address also marks the candidates dirty.
        address->failedMark = true;
        if (address->IsServer())
            candidatesDirty = true;
    }
    // Reset before it joins the closing list; ReleaseClosing(false) then frees what it may.
    peer->Reset();
    closing.push_back(std::move(removed));
    ReleaseClosing(false);
}

void TPeerPool::DropConnections(int32_t kindMask, int32_t count, bool onlyBad)
{
    if (count <= 0 || connections.empty())
        return;
    // Sorted first, so both branches take connections from the back of the ranking.
    SortConnections();
    bool removed = false;
    if (!onlyBad) {
        for (size_t i = connections.size(); i-- > 0 && count > 0;) {
            TPeerObject *peer = connections[i];
            if ((peer->Kind() & kindMask) == 0)
                continue;
            RemoveConnection(peer, 0);
            removed = true;
            --count;
        }
    } else {
        // Only the last count + 1 entries are scanned, and at most one is dropped. With 10
        // connections and count 2, indices 9, 8 and 7 are looked at; with 3 and count 2, all of
        // them are.
        size_t from = connections.size() > static_cast<size_t>(count) + 1 ? connections.size() - count - 1 : 0;
        for (size_t i = connections.size(); i-- > from;) {
            TPeerObject *peer = connections[i];
            TPeerId *address = peer->Address();
            if ((peer->Kind() & kindMask) == 0)
                continue;
            // A held server is never dropped here.
            if (address != nullptr && address->IsServer() && address->hold)
                continue;
            // The dropped party's origin becomes one less, but not below ORIGIN_DEMOTED_FLOOR (29
            // becomes 28), which lowers its rank among the candidates.
            if (address != nullptr)
                address->origin = std::max(address->origin - 1, static_cast<int32_t>(ORIGIN_DEMOTED_FLOOR));
            RemoveConnection(peer, 0);
            removed = true;
            break;
        }
    }
    // Removals changed use counts and origins, so the candidates are re-sorted.
    if (removed)
        SortCandidates();
}
