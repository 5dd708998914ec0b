// Where the pool's candidates come from: the task's source entries, their
// backup, the mirror lists, the further addresses of multi-address hosts,
// and the torrent's trackers and the peers they name.
#include <algorithm>
#include <cstring>
#include <random>
#include <strings.h>

#include "engine/base/engine_clock.h"
#include "engine/base/log_channels.h"
#include "engine/base/quarrowlight_log.h"
#include "engine/core/base_work.h"
#include "engine/core/peer_pool.h"
#include "engine/net/ipv4_address.h"
#include "platform/tick.h"

namespace {
constexpr char kNoHostName[] = "null";
constexpr char kTrackerScheme[] = "tracker://";
constexpr char kHttpsScheme[] = "https://";
constexpr char kBtNodeScheme[] = "btnode://";

// A record parsed from text, or null when it does not parse; the last record
// whose host does not resolve is kept in unresolved.
TRef<TPeerId> ParseAddress(const std::string &text, TRef<TPeerId> &unresolved)
{
    // Returns null on a parse failure. Only a failure flagged invalidHost is kept, replacing any
    // earlier one.
    auto address = TRef<TPeerId>::Adopt(new TPeerId);
    if (address->Parse(text))
        return address;
    if (address->invalidHost)
        unresolved = address;
    return nullptr;
}
} // namespace

void TPeerPool::MaintainCandidates()
{
    // ExpandHosts needs parsed records, so unresolved ones are retried, or dropped, first.
    ProcessSources();
    RetryUnresolved();
    ExpandHosts();
}

void TPeerPool::ProcessSources()
{
    // The backup is copied once, on the first call, before any entry is marked in use.
    if (!sourceBackupTaken) {
        sourceBackup = task.sources;
        sourceBackupTaken = true;
    }
    TRef<TPeerId> unresolved;
    // Only the first pass names the first URL; later ones add entries.
    const bool firstListed = sizeVote.FirstUrl().empty();
    for (size_t i = task.sources.size(); i-- > 0;) {
        TSourceEntry &entry = task.sources[i];
        // In-use and empty entries are skipped. A revoked URL is skipped without a mark, so it is
        // parsed again on every pass.
        if (entry.mark == SOURCE_MARK_IN_USE || entry.mark == SOURCE_MARK_MAIN_IN_USE || entry.text.empty())
            continue;
        TRef<TPeerId> address = ParseAddress(entry.text, unresolved);
        if (address == nullptr || sizeVote.IsRevoked(address->url))
            continue;
        // The unused main entry becomes the torrent source, with one allowance and whole content.
        if (entry.mark == SOURCE_MARK_MAIN_UNUSED) {
            address->mainTorrent = true;
            address->allowance = 1;
            address->Parts().wholeContent = true;
            entry.mark = SOURCE_MARK_MAIN_IN_USE;
        } else {
            entry.mark = SOURCE_MARK_IN_USE;
        }
        address->origin = ORIGIN_SOURCE;
        // Walked from the end: the last server seen is the list's first.
        if (address->IsServer() && !address->mainTorrent && firstListed)
            sizeVote.SetFirstUrl(address->url);
        AddCandidate(address, false, false);
    }
    // Only the last host that failed to resolve is reported.
    if (unresolved != nullptr)
        HostNotFound(unresolved);
}

void TPeerPool::ReAddSourceBackup(bool connectNow)
{
    TRef<TPeerId> unresolved;
    for (const TSourceEntry &entry : sourceBackup) {
        // A fetched torrent is not fetched again.
        if (entry.text.empty() || (entry.mark == SOURCE_MARK_MAIN_UNUSED && pieces.HasMetadata()))
            continue;
        TRef<TPeerId> address = ParseAddress(entry.text, unresolved);
        if (address == nullptr)
            continue;
        // Unlike ProcessSources, backup entries keep their marks and get no allowance here.
        if (entry.mark == SOURCE_MARK_MAIN_UNUSED) {
            address->mainTorrent = true;
            address->Parts().wholeContent = true;
        }
        AddSourceAddress(address, connectNow);
    }
    if (unresolved != nullptr)
        HostNotFound(unresolved);
}

void TPeerPool::AddSourceAddress(TPeerId *address, bool connectNow)
{
    // A source whose data proved its size false stays dropped.
    if (sizeVote.IsRevoked(address->url))
        return;
    address->origin = ORIGIN_SOURCE;
    if (AddCandidate(address, false, false) && connectNow) {
        // The lookup accepts the record itself or another of the same party already listed, and
        // dials the first one found.
        auto it = std::find_if(candidates.begin(), candidates.end(),
                               [address](TPeerId *c) { return c == address || c->SameParty(*address); });
        if (it != candidates.end())
            ConnectNow(**it);
    }
}

void TPeerPool::RetryUnresolved()
{
    std::erase_if(candidates, [](const TRef<TPeerId> &c) {
        // A record stays if parsed, or if its URL now parses; an unparsed record with no URL goes.
        // The index is rebuilt because the erase moves candidates.
        return !(c->parsed || (!c->url.empty() && c->Parse(c->url)));
    });
    candidateIndex.Rebuild(candidates);
}

void TPeerPool::ExpandHosts()
{
    std::vector<TRef<TPeerId>> copies;
    for (TPeerId *candidate : candidates) {
        const TUrlParts *parts = candidate->PartsIfAny();
        // Only parsed servers whose host resolved to two or more addresses expand, one copy for
        // each address but their own. For example, three addresses give two copies.
        if (!candidate->parsed || !candidate->IsServer() || parts == nullptr || parts->resolved.size() < 2)
            continue;
        for (uint32_t other : parts->resolved) {
            if (other == candidate->address)
                continue;
            TRef<TPeerId> copy = candidate->CopyForAddress(other);
            // HTTP copies count as sources, and other kinds take ORIGIN_FTP_HOST.
            copy->origin = candidate->kind == PEER_KIND_HTTP ? ORIGIN_SOURCE : ORIGIN_FTP_HOST;
            copies.push_back(std::move(copy));
        }
    }
    // Added after the walk, since AddCandidate changes candidates.
    for (TPeerId *copy : copies)
        AddCandidate(copy, false, false);
}

void TPeerPool::AddMirrors(int32_t count, bool connectNow)
{
    std::vector<std::string> urls;
    std::vector<std::string> hosts;
    {
        // The interface adds and clears mirrors from another thread.
        QAutoLock hold(task.OwnLock());
        urls = mirrorUrls;
        hosts = mirrorHosts;
    }
    if (urls.empty() || count <= 0)
        return;
    // Seeded once per pool from the engine time mixed with the platform tick count.
    if (!mirrorRandomSeeded) {
        mirrorRandom.seed(static_cast<uint32_t>(EngineTime()) ^ platform::TickCount());
        mirrorRandomSeeded = true;
    }
    TRef<TPeerId> unresolved;
    int32_t added = 0;
    // Draws with replacement, at most twice count times, stopping once count mirrors parse; count
    // 3 allows six draws. A URL that fails to parse uses up a draw, and one mirror can be drawn
    // twice.
    for (int32_t draw = 0; draw < 2 * count && added < count; ++draw) {
        size_t index = mirrorRandom() % urls.size();
        TRef<TPeerId> address = ParseAddress(urls[index], unresolved);
        if (address == nullptr)
            continue;
        // A host list shorter than the URL list names no host for the rest.
        const std::string &host = index < hosts.size() ? hosts[index] : std::string(kNoHostName);
        // A host of "null", or an empty one, leaves the host parsed from the URL.
        if (host != kNoHostName && !host.empty())
            address->Parts().host = host;
        ++added;
        AddSourceAddress(address, connectNow);
    }
    if (unresolved != nullptr)
        HostNotFound(unresolved);
}

bool TPeerPool::AddTrackerPeer(const TTrackerPeerAddress &peer)
{
    auto record = TRef<TPeerId>::Adopt(new TPeerId);
    record->kind = PEER_KIND_BT;
    record->address = peer.address;
    record->port = peer.port;
    record->parsed = true;
    record->allowance = 1;
    record->origin = ORIGIN_BT_MINIMUM;
    record->url = kBtNodeScheme + DottedText(peer.address) + ":" + std::to_string(peer.port);
    if (peer.hasPeerId) {
        record->peerId = peer.peerId;
    } else {
        // The address form the UDP transport can dial when no id is known.
        std::memcpy(record->peerId.data() + 14, &peer.address, 4);
        record->peerId[18] = static_cast<uint8_t>(peer.port >> 8);
        record->peerId[19] = static_cast<uint8_t>(peer.port);
    }
    return AddCandidate(record, false, false);
}

void TPeerPool::AddTrackers(const std::vector<std::string> &urls)
{
    for (const std::string &url : urls) {
        if (url.empty() || strncasecmp(url.c_str(), kHttpsScheme, sizeof kHttpsScheme - 1) == 0)
            continue;
        auto address = TRef<TPeerId>::Adopt(new TPeerId);
        if (!address->Parse(kTrackerScheme + url))
            continue;
        address->origin = ORIGIN_SOURCE;
        AddCandidate(address, false, false);
    }
}

bool TPeerPool::SizeProvedFalse(TPeerId *address)
{
    // False only for a null address or a task that is not HTTP; otherwise true, whether or not the
    // size proved false.
    if (address == nullptr || !task.IsHttpTask())
        return false;
    // Revoke also reports the sources that were dropped for disagreeing with that size.
    const TSizeVote::TRevocation revocation = sizeVote.Revoke(*address, pieces.KnownFileSize());
    if (!revocation.sizeFalse)
        return true;
    EngineLogFormat(LOG_CHANNEL_TASK_STATE, "The size %.512s told proved false; choosing it again",
                    address->url.c_str());
    // Those dropped for disagreeing with the false size come back.
    for (TPeerId *source : revocation.takeBack)
        ReturnSource(source);
    // Data written under the false size is discarded after those sources return.
    pieces.DiscardFalseSizeData();
    return true;
}

void TPeerPool::ReturnSource(TPeerId *source)
{
    // A source already among the candidates is not added again. A successful add wins back one
    // lost source, never going below zero, and SourceTakenBack runs in both cases.
    const bool candidate = std::find(candidates.begin(), candidates.end(), source) != candidates.end();
    if (!candidate && AddCandidate(source, false, false))
        sourcesLost = std::max(sourcesLost - 1, 0);
    SourceTakenBack(source);
}

void TPeerPool::TakeBackSource(TPeerId *address)
{
    if (address == nullptr)
        return;
    EngineLogFormat(LOG_CHANNEL_TASK_STATE, "Source %.512s taken back: the source that condemned it proved false",
                    address->url.c_str());
    // Its trust, piece failures and bad-data entry are cleared so its old failures do not condemn
    // it again.
    address->dataTrust = TPeerDataTrust();
    address->pieceFailures.clear();
    std::erase(badDataUrls, address->url);
    ReturnSource(address);
}
