/*
 * TPeerPool keeps a task's candidates, which are trackers, servers and BitTorrent peers. They are
 * ordered by CandidateBefore and indexed by address, next to the live connections and the ban
 * list. AddCandidate, AddBtAddress and AddAddress refuse parties the task must not dial, fold
 * repeats into the earlier record, insert in order and evict the tail beyond kMaxCandidates.
 * candidatesDirty marks the order as stale, and a sort happens only when an insertion or an
 * eviction needs it. Failures go to Penalize, which grows a candidate's back-off, and to
 * SourceFailed and RefreshSourceRetries, which publish retry waits in the task's live failure
 * record.
 */
#include "engine/core/peer_pool.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <unordered_set>

#include "engine/base/engine_clock.h"
#include "engine/base/log_channels.h"
#include "engine/base/quarrowlight_log.h"
#include "engine/base/terminal_text.h"
#include "engine/core/base_work.h"
#include "engine/core/candidate_rules.h"
#include "engine/core/connection_order.h"
#include "engine/core/engine_state.h"
#include "engine/core/source_failures.h"
#include "engine/core/swarm_registry.h"
#include "engine/net/ipv4_address.h"
#include "platform/tick.h"

namespace {
constexpr uint32_t kLoopbackNetworkOrder = 0x0100007Fu;

// The size check comes first because strncasecmp compares only a.size() bytes and would otherwise
// take a prefix as equal.
bool EqualsIgnoringCase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// An id marked this way keeps its id when a peer reports it without forceId. AddCandidate
// overwrites its first four bytes before insertion.
bool CarriesUdpMark(const std::array<uint8_t, 20> &id)
{
    return id[16] == 'U' && id[17] == 'D' && id[18] == 'P';
}

// How a source is named to the user: "host:port".
std::string SourceNameOf(const TPeerId *address)
{
    // A null address gives ":0", and an address without URL parts gives ":port" with an empty
    // host.
    const TUrlParts *parts = address != nullptr ? address->PartsIfAny() : nullptr;
    return (parts != nullptr ? parts->host : std::string()) + ":" +
           std::to_string(address != nullptr ? address->port : 0);
}

// The identity under which duplicates are found in one pass.
std::string DuplicateKey(const TPeerId &c)
{
    // Servers are keyed by kind, address and lower-cased URL, and others by kind, address, port
    // and tracker transport. For example, an HTTP tracker and a UDP tracker on one port get two
    // keys.
    std::string key = std::to_string(c.kind) + '|' + std::to_string(c.address) + '|';
    if (c.IsServer()) {
        for (char ch : c.url)
            key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    } else {
        key += std::to_string(c.port) + '|' + std::to_string(c.trackerTransport);
    }
    return key;
}
} // namespace

TPeerPool::TPeerPool(TBaseWork &task, IPoolPieces &pieces, IPoolMeter &meter, IPoolTask &owner)
    : task(task), pieces(pieces), meter(meter), owner(owner)
{
}

TPeerPool::~TPeerPool()
{
    // The task has reset its peers by now; a reset here would call back into
    // parts already destroyed, so the lists only drop their references.
    SwarmLeave(&task);
}

void TPeerPool::SetPeerLimitsLocked(int32_t servers, int32_t peers)
{
    maxServers = servers;
    maxPeers = peers;
}

// Entries are appended to the earlier mirrors, not replacing them. hasMirrors follows only the URL
// list, so a host list alone leaves it false.
void TPeerPool::AddMirrorsLocked(const char *urls, const char *hosts)
{
    for (auto &entry : SplitSourceList(urls))
        mirrorUrls.push_back(std::move(entry.text));
    for (auto &entry : SplitSourceList(hosts))
        mirrorHosts.push_back(std::move(entry.text));
    hasMirrors = !mirrorUrls.empty();
}

void TPeerPool::ClearMirrorsLocked()
{
    mirrorUrls.clear();
    mirrorHosts.clear();
    hasMirrors = false;
}

// A source in use becomes new again so a later start can pick it. The main source returns to
// unused only while the metadata is still missing; with metadata it keeps its mark.
void TPeerPool::ReleaseSourceMarks()
{
    bool haveTorrent = pieces.HasMetadata();
    for (auto &entry : task.sources) {
        if (entry.mark == SOURCE_MARK_IN_USE)
            entry.mark = SOURCE_MARK_NEW;
        else if (entry.mark == SOURCE_MARK_MAIN_IN_USE && !haveTorrent)
            entry.mark = SOURCE_MARK_MAIN_UNUSED;
    }
}

// Returns the pool to a fresh run: peers and LAN discovery are dropped, the timers go back to -1
// or 0, and the service period and upload slots restart at 5 and 6.
void TPeerPool::Reset()
{
    ResetPeers();
    ResetLanDiscovery();
    idleConnectRounds = 0;
    lastServerConnect = -1;
    lastPeerConnect = -1;
    lastMirrorRotation = 0;
    lastServerRotation = 0;
    round = 0;
    roundsSinceTick = 0;
    chokeRounds = 0;
    servicePeriod = 5;
    uploadSlots = 6;
    lastSecondUpload = 0;
    sizeVote.Clear();
}

// Every connection is reset before the list is cleared, and then the closing list is released
// regardless of budget. maxServers goes back to its default while maxPeers keeps its last value.
void TPeerPool::ResetPeers()
{
    for (TPeerObject *peer : connections)
        peer->Reset();
    connections.clear();
    ReleaseClosing(true);
    try {
        candidates.clear();
        candidateIndex.Clear();
    } catch (...) {
        EngineLogWrite("ClearPeerId Failed..", LOG_CHANNEL_PEERS);
    }
    candidatesDirty = false;
    maxServers = tuning::kDefaultMaxServers;
    LeaveSwarm();
}

// Without all, the closing list is kept until it exceeds the connection budget by more than 12.
// With a budget of 50, for example, it is cleared at 63 entries.
void TPeerPool::ReleaseClosing(bool all)
{
    if (!all && static_cast<int32_t>(closing.size()) <= task.settings.connectionBudget + 12)
        return;
    closing.clear();
}

// A stable sort keeps the order among equal candidates, so random insert positions made among
// equals survive later sorts.
void TPeerPool::SortCandidates()
{
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TPeerId *a, const TPeerId *b) { return CandidateBefore(*a, *b); });
    candidatesDirty = false;
}

void TPeerPool::RemoveDuplicates()
{
    std::unordered_set<std::string> seen;
    seen.reserve(candidates.size());
    // For each key the first candidate is kept, so a duplicate later in the list gives way to the
    // earlier record.
    std::erase_if(candidates, [&seen](const TRef<TPeerId> &c) { return !seen.insert(DuplicateKey(*c)).second; });
    // Addresses resolved since they were added join the index here.
    candidateIndex.Rebuild(candidates);
}

// Sorting first makes the back of the list the worst candidate. The index drops each evicted
// record before the list does, so no evicted record stays in the index.
void TPeerPool::EvictWorstCandidates()
{
    while (candidates.size() > tuning::kMaxCandidates) {
        if (candidatesDirty)
            SortCandidates();
        candidateIndex.Remove(candidates.back());
        candidates.pop_back();
    }
}

// Inserts at the candidate's place in the order; among equals at the front,
// or at a pseudo-random place so that new sources spread over the run.
void TPeerPool::InsertCandidate(TRef<TPeerId> candidate, bool randomPosition)
{
    // equal_range needs the list sorted by the same ordering, so a stale order is sorted first.
    if (candidatesDirty)
        SortCandidates();
    auto less = [](const TPeerId *a, const TPeerId *b) { return CandidateBefore(*a, *b); };
    auto [low, high] = std::equal_range(candidates.begin(), candidates.end(), candidate.Get(), less);
    auto at = low;
    // Three equal candidates, for example, give a span of 4, and the tick count modulo 4 picks a
    // slot before, between or after them.
    if (randomPosition) {
        auto span = static_cast<uint32_t>(high - low) + 1;
        at = low + static_cast<std::ptrdiff_t>(platform::TickCount() % span);
    }
    candidateIndex.Add(candidate);
    candidates.insert(at, std::move(candidate));
    EvictWorstCandidates();
}

// The pass over every candidate for the addresses the index does not cover:
// true when the address is known already (a peer's id is updated).
bool TPeerPool::FindKnownCandidate(TPeerId &address, bool fromPeer, bool forceId)
{
    // This pass serves only the addresses the index does not cover, and the duplicates go first so
    // each party is met once.
    RemoveDuplicates();
    for (TPeerId *known : candidates) {
        if (known == &address)
            return true;
        // A case-insensitive URL match counts as known unless both sides are parsed and resolved
        // to different addresses.
        bool sameUrl = !known->url.empty() && EqualsIgnoringCase(known->url, address.url) &&
                       (!known->parsed || !address.parsed || known->address == address.address);
        if (sameUrl)
            return true;
        if (known->address != address.address || known->port != address.port || known->kind != address.kind)
            continue;
        // One port may serve a tracker over HTTP and over UDP: two trackers.
        if (known->kind == PEER_KIND_TRACKER && known->trackerTransport != address.trackerTransport)
            continue;
        if (known->IsServer() && address.IsServer() && known->parsed && address.parsed) {
            // The torrent and the data may come from one server: two
            // resources, two candidates.
            if (known->mainTorrent != address.mainTorrent)
                continue;
            const TUrlParts *a = known->PartsIfAny();
            const TUrlParts *b = address.PartsIfAny();
            if (a != nullptr && b != nullptr && EqualsIgnoringCase(a->host, b->host))
                return true;
            continue;
        }
        // A BitTorrent match on address, port and kind is known. Its id is replaced when forced,
        // or when a peer reported it and the known id lacks the UDP mark.
        if (!address.IsServer()) {
            if (forceId || (fromPeer && !CarriesUdpMark(known->peerId)))
                known->peerId = address.peerId;
            return true;
        }
    }
    return false;
}

// True means the party is now in the list, either as this record or as an earlier one. False means
// it was refused: null, loopback, banned, this engine's own id on a BitTorrent task, a bad data
// URL, or this engine's published address and port.
bool TPeerPool::AddCandidate(TPeerId *address, bool fromPeer, bool forceId)
{
    if (address == nullptr)
        return false;
    if (address->kind == PEER_KIND_BT) {
        if (address->address == kLoopbackNetworkOrder || IsShunned(address->address, address->port))
            return false;
        const uint8_t *own = owner.OwnPeerId();
        if (!task.IsHttpTask() && own != nullptr && std::memcmp(own, address->peerId.data(), 20) == 0)
            return false;
    }
    if (address->IsServer() && std::any_of(badDataUrls.begin(), badDataUrls.end(), [&](const std::string &url) {
            return EqualsIgnoringCase(url, address->url);
        }))
        return false;
    if (address->parsed && address->address == ListeningService().PublishedAddress() &&
        address->port == ListeningService().PublishedPort())
        return false;
    // Covered addresses are looked up in the index, and the others through the full pass of
    // FindKnownCandidate.
    if (TCandidateIndex::Covers(*address)) {
        // Trackers repeat lists of hundreds: a known peer is found at once.
        if (TPeerId *known = candidateIndex.Find(address->address, address->port)) {
            if (known != address && (forceId || (fromPeer && !CarriesUdpMark(known->peerId))))
                known->peerId = address->peerId;
            return true;
        }
    } else if (FindKnownCandidate(*address, fromPeer, forceId)) {
        return true;
    }
    if (address->kind == PEER_KIND_BT) {
        // A BitTorrent candidate's origin is raised to at least ORIGIN_BT_MINIMUM before it enters
        // the order.
        address->origin = std::max(address->origin, static_cast<int32_t>(ORIGIN_BT_MINIMUM));
        if (CarriesUdpMark(address->peerId)) {
            const uint8_t mark[4] = {0x00, 0x01, 'Q', 'l'};
            std::memcpy(address->peerId.data(), mark, 4);
        }
    }
    // Peer-reported and server addresses land at a random place among their equals, and the others
    // go to the front of their equals.
    InsertCandidate(TRef<TPeerId>::Share(address), fromPeer || address->IsServer());
    return true;
}

// The ban outlives the candidate: RemoveAddress drops it now, and IsShunned refuses it whenever it
// is named again in this run.
void TPeerPool::ShunAddress(TPeerId &address, const char *why)
{
    bans.BanAddress(address.address, address.port);
    EngineLogFormat(LOG_CHANNEL_PEERS, "Peer %s:%d %s; not dialled again", DottedText(address.address).c_str(),
                    static_cast<int>(address.port), why);
    RemoveAddress(&address);
}

bool TPeerPool::IsShunned(uint32_t address, int32_t port) const
{
    return bans.HasAddress(address, port);
}

// Returns the known record, with its origin overwritten and, for other kinds, its id zeroed.
// Otherwise it returns the new record, or null when the address is banned or evicted at once.
// BitTorrent addresses are looked up through the index, and other kinds by scanning the list.
TPeerId *TPeerPool::AddBtAddress(uint32_t ip, int32_t port, int32_t kind, bool first, int32_t origin)
{
    if (kind == PEER_KIND_BT && IsShunned(ip, port))
        return nullptr;
    TPeerId *known = nullptr;
    if (kind == PEER_KIND_BT) {
        known = candidateIndex.Find(ip, port);
    } else {
        auto it = std::find_if(candidates.begin(), candidates.end(), [&](const TPeerId *c) {
            return c->address == ip && c->port == port && c->kind == kind;
        });
        known = it != candidates.end() ? it->Get() : nullptr;
    }
    if (known != nullptr) {
        known->origin = origin;
        if (kind != PEER_KIND_BT)
            known->peerId.fill(0);
        return known;
    }
    auto record = TRef<TPeerId>::Adopt(new TPeerId);
    TPeerId *candidate = record.Get();
    candidate->address = ip;
    candidate->port = port;
    candidate->kind = kind;
    candidate->origin = origin;
    if (kind == PEER_KIND_BT) {
        candidate->parsed = true;
        candidate->allowance = 1;
        candidate->origin = std::max(static_cast<int32_t>(ORIGIN_BT_MINIMUM), origin);
        std::memcpy(candidate->peerId.data() + 14, &ip, 4);
        candidate->peerId[18] = static_cast<uint8_t>((port >> 8) & 0xFF);
        candidate->peerId[19] = static_cast<uint8_t>(port & 0xFF);
    }
    candidateIndex.Add(candidate);
    // First and server records go to the front, and the rest are appended. Either way the order is
    // marked stale, so the next sort places them.
    if (first || candidate->IsServer())
        candidates.insert(candidates.begin(), std::move(record));
    else
        candidates.push_back(std::move(record));
    candidatesDirty = true;
    EvictWorstCandidates();
    // With an origin above 34 and no room left for new peers, BitTorrent connections are dropped
    // to make way.
    if (origin > 34 && RoomForPeers(halfOpenLimit.load(), task.settings.connectionBudget,
                                    static_cast<int32_t>(connections.size()), EstablishingCount(),
                                    outsideReachable.load()) == 0)
        DropConnections(PEER_KIND_BT, 2, false);
    // Eviction may have taken the new record; find it again.
    if (kind == PEER_KIND_BT)
        return candidateIndex.Find(ip, port) == candidate ? candidate : nullptr;
    auto it = std::find(candidates.begin(), candidates.end(), candidate);
    return it != candidates.end() ? candidate : nullptr;
}

// A redirect target. An address that redirected to another path of the same
// server would count as the same candidate and hide the target until it had
// redirected three times; it gives way to its target at once.
bool TPeerPool::AddAddress(TPeerId *address)
{
    // Only parsed targets are taken; an unparsed or null address is refused.
    if (address == nullptr || !address->parsed)
        return false;
    const TUrlParts *target = address->PartsIfAny();
    std::vector<TPeerId *> replaced;
    // A known candidate gives way only if it came from a redirect itself and matches the target's
    // kind, address, port and host.
    for (TPeerId *known : candidates) {
        const TUrlParts *parts = known->PartsIfAny();
        if (known != address && parts != nullptr && parts->redirected && target != nullptr &&
            known->kind == address->kind && known->address == address->address && known->port == address->port &&
            EqualsIgnoringCase(parts->host, target->host))
            replaced.push_back(known);
    }
    for (TPeerId *known : replaced)
        EraseCandidate(known);
    // The target enters as if not reported by a peer and without a forced id, so it goes to the
    // front of its equals.
    return AddCandidate(address, false, false);
}

// sourcesLost counts only erased candidates that are not trackers. An address not in the list
// changes nothing.
void TPeerPool::RemoveAddress(TPeerId *address)
{
    const bool source = address != nullptr && address->kind != PEER_KIND_TRACKER;
    if (EraseCandidate(address) && source)
        ++sourcesLost;
}

// The lookup is by pointer first, then by SameParty, which finds another record for the same
// party.
bool TPeerPool::EraseCandidate(TPeerId *address)
{
    auto it = std::find(candidates.begin(), candidates.end(), address);
    if (it == candidates.end() && address != nullptr) {
        it = std::find_if(candidates.begin(), candidates.end(),
                          [address](const TPeerId *c) { return c->SameParty(*address); });
    }
    if (it == candidates.end())
        return false;
    candidateIndex.Remove(*it);
    candidates.erase(it);
    return true;
}

uint32_t TPeerPool::SecondsRunning()
{
    return EngineSeconds() - task.StartSeconds();
}

uint32_t TPeerPool::SpreadSeed()
{
    const uint8_t *id = owner.OwnPeerId();
    // Without an own id the seed is 0, and spreadDraw is not used.
    if (id == nullptr)
        return 0;
    // FNV-1a over the id, and a draw of this run: two engines differ even
    // where their ids are digested from the same machine.
    uint32_t seed = 2166136261u ^ spreadDraw;
    for (int i = 0; i < 20; ++i)
        seed = (seed ^ id[i]) * 16777619u;
    return seed;
}

void TPeerPool::SetPhase(int32_t phase)
{
    task.live.phase = phase;
}

void TPeerPool::SourceFailed(TPeerId *address, int32_t kind, const std::string &why, bool givenUp)
{
    // The back-off follows the failure; the retry wait is known now.
    const int64_t since = address != nullptr && address->lastConnect != 0 ? TaskClock() - address->lastConnect : 0;
    const int64_t refused = address != nullptr ? RefusalSecondsLeft(*address) : 0;
    // A server's words reach a terminal: no escape sequences.
    NoteSourceFailure(task.live.sourceFailure, WithoutControlCharacters(SourceNameOf(address)), kind,
                      WithoutControlCharacters(why), givenUp,
                      static_cast<int32_t>(std::max(retryWait - since, refused)));
}

// Entries already given up carry a negative retry and are skipped. The others are reset to -1 and
// then take the smallest wait over the server candidates bearing their name, so an entry with no
// match stays -1.
void TPeerPool::RefreshSourceRetries()
{
    const bool speedZero = task.live.speed == 0;
    const int64_t clock = TaskClock();
    for (TSourceFailureEntry &entry : task.live.sourceFailure.sources) {
        if (entry.retrySeconds < 0)
            continue;
        // A source no longer among the candidates is not tried again.
        entry.retrySeconds = -1;
        for (const TPeerId *c : candidates) {
            if (!c->IsServer() || SourceNameOf(c) != entry.source)
                continue;
            // A server in use waits 0. Otherwise the wait is the rounds until it is ready, raised
            // by the rest of retryWait since its last connect, and then by its refusal time.
            int32_t seconds = c->useCount > 0 ? 0 : ServerRoundsUntilReady(*c, speedZero);
            if (c->useCount == 0 && c->lastConnect != 0)
                seconds = std::max<int64_t>(seconds, retryWait - (clock - c->lastConnect));
            seconds = std::max<int64_t>(seconds, RefusalSecondsLeft(*c));
            entry.retrySeconds = entry.retrySeconds < 0 ? seconds : std::min(entry.retrySeconds, seconds);
        }
    }
}

// A negative retry is raised to 0, while a positive wait is left as it is. Every entry with the
// same name is changed.
void TPeerPool::SourceTakenBack(const TPeerId *source)
{
    // Its record must not read "given up", or a front-end counting dead
    // sources ends the download the moment the source that outvoted it goes.
    const std::string name = WithoutControlCharacters(SourceNameOf(source));
    for (TSourceFailureEntry &entry : task.live.sourceFailure.sources)
        if (entry.source == name)
            entry.retrySeconds = std::max(entry.retrySeconds, 0);
}

// The task state changes even when address is null; only the failure record needs an address.
void TPeerPool::HostNotFound(TPeerId *address)
{
    if (address != nullptr)
        SourceFailed(address, SOURCE_FAILURE_HOST, "host name not found", false);
    task.live.state = TASK_STATE_HOST_NOT_FOUND;
    owner.PublishStatus(true, true);
}

// Returns candidates.end() when neither the pointer nor SameParty finds the party.
std::vector<TRef<TPeerId>>::iterator TPeerPool::CandidateOf(const TPeerId &address)
{
    auto it = std::find(candidates.begin(), candidates.end(), &address);
    if (it == candidates.end())
        it = std::find_if(candidates.begin(), candidates.end(),
                          [&address](const TPeerId *c) { return c->SameParty(address); });
    return it;
}

// Nothing happens for an attached connection or a party not among the candidates. A server with
// more than one user gets a back-off of 2, and only while it has none.
void TPeerPool::Penalize(TPeerId *address, TPeerObject *connection, int32_t amount)
{
    if (address == nullptr || (connection != nullptr && connection->GetCounters().attached))
        return;
    auto it = CandidateOf(*address);
    if (it == candidates.end())
        return;
    TPeerId &c = **it;
    candidatesDirty = true;
    if (c.IsServer() && c.useCount > 1) {
        if (c.backOff <= 0)
            c.backOff += 2;
        return;
    }
    // A fresh unreachable mark is spent instead of the extra back-off. Otherwise each failure
    // after the first adds 3, so with 3 failures and an amount of 2 the back-off grows by 8.
    if (c.recentlyUnreachable)
        c.recentlyUnreachable = false;
    else
        c.backOff += 3 * std::max(c.failures - 1, 0);
    c.backOff += amount;
    ++c.failures;
    if (c.kind != PEER_KIND_BT || connection == nullptr)
        return;
    // Only BitTorrent connections that are not usable, or that have idled long, get the further
    // back-off below.
    if (connection->stage == PEER_STAGE_USABLE && !connection->IsIdleLong())
        return;
    if (amount < 0 || amount > 4095)
        amount = 1;
    // The further back-off is amount times 1, or times 2 when b times the candidate count exceeds
    // 400, plus 5, plus 20 once the download is complete. With 4 failures, an amount of 2 and 150
    // candidates, b is 3, the product is 450, and the back-off grows by 9.
    int32_t b = std::max(c.failures - 1, amount);
    int64_t spread = static_cast<int64_t>(b) * static_cast<int64_t>(candidates.size()) <= 400 ? 1 : 2;
    c.backOff += static_cast<int32_t>(spread * amount + 5 + (pieces.DownloadComplete() ? 20 : 0));
    if (c.backOff <= 0)
        c.backOff = 10;
    // The candidate moves to the end, and the others keep their order until the next sort, which
    // candidatesDirty forces.
    std::rotate(it, it + 1, candidates.end());
}

int32_t TPeerPool::ServerConnectionCount()
{
    return static_cast<int32_t>(std::count_if(connections.begin(), connections.end(), [](TPeerObject *p) {
        // A server whose candidate is on hold is not counted.
        return IsServerKind(p->Kind()) && !(p->Address() != nullptr && p->Address()->hold);
    }));
}

int32_t TPeerPool::PeerConnectionCount()
{
    return static_cast<int32_t>(std::count_if(connections.begin(), connections.end(),
                                              [](TPeerObject *p) { return p->Kind() == PEER_KIND_BT; }));
}

int32_t TPeerPool::EstablishingCount()
{
    return static_cast<int32_t>(std::count_if(connections.begin(), connections.end(),
                                              [](TPeerObject *p) { return p->stage == PEER_STAGE_CONNECTING; }));
}

void TPeerPool::SortConnections()
{
    ::SortConnections(connections, pieces.DownloadComplete());
}

bool TPeerPool::OnlyTrackersFor(uint32_t seconds)
{
    int64_t clock = TaskClock();
    // An empty connection list also gives true, since all_of holds for an empty range.
    return std::all_of(connections.begin(), connections.end(), [&](TPeerObject *p) {
        return p->Kind() == PEER_KIND_TRACKER && clock - p->GetCounters().attachTime > seconds;
    });
}

void TPeerPool::JoinSwarm()
{
    // Without an info hash the task does not join. swarmJoined makes LeaveSwarm act only after a
    // real join.
    const uint8_t *hash = pieces.InfoHash();
    if (hash == nullptr)
        return;
    SwarmJoin(&task, hash);
    swarmJoined = true;
}

void TPeerPool::LeaveSwarm()
{
    if (!swarmJoined)
        return;
    SwarmLeave(&task);
    swarmJoined = false;
}
