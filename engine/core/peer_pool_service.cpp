// The per-round servicing of a task's connections.
#include <algorithm>

#include "engine/core/base_work.h"
#include "engine/core/peer_pool.h"
#include "engine/core/task_tuning.h"
#include "engine/net/listen_settings.h"
#include "engine/storage/bencode.h"

namespace {
using namespace tuning;

// True for a connection to the main torrent's source once its fetched content is complete.
bool HoldsFetchedTorrent(const TPeerObject &peer)
{
    const TPeerId *address = peer.Address();
    const TUrlParts *parts = address != nullptr ? address->PartsIfAny() : nullptr;
    return address != nullptr && address->mainTorrent && parts != nullptr && parts->contentComplete;
}
} // namespace

void TPeerPool::NoteSizeOf(TPeerObject &peer)
{
    // Votes only while no file size is known.
    if (pieces.KnownFileSize() != 0)
        return;
    TPeerId *address = peer.Address();
    const TUrlParts *parts = address != nullptr ? address->PartsIfAny() : nullptr;
    // Sizes told while fetching whole content, as for the main torrent, take no part in the vote.
    if (parts != nullptr && parts->serverSize > 0 && !parts->wholeContent)
        sizeVote.Report(*address, parts->serverSize);
    const std::string &first = sizeVote.FirstUrl();
    // firstCanAnswer says whether the first listed URL is still a candidate. timeoutNear turns
    // true kSizeVoteMarginSeconds before sizeTimeout, e.g. from 25 seconds with a 30-second
    // timeout and a 5-second margin.
    const bool firstCanAnswer =
        std::any_of(candidates.begin(), candidates.end(), [&first](const TPeerId *c) { return c->url == first; });
    const bool timeoutNear =
        static_cast<int64_t>(SecondsRunning()) + kSizeVoteMarginSeconds >= task.settings.sizeTimeout;
    if (TPeerId *winner = sizeVote.Winner(firstCanAnswer, timeoutNear))
        pieces.OnServerSize(*winner);
}

void TPeerPool::ServiceConnections(bool tickRound)
{
    // Clamped to 1 so the modulo never divides by zero.
    int32_t period = std::max(servicePeriod, 1);
    // With period 4, rounds 0, 4 and 8 start periods with indexes 0, 1 and 2. serviceAllNext
    // forces one start outside that rhythm, and periodIndex is taken before the round counter
    // advances.
    bool periodStart = round % static_cast<uint32_t>(period) == 0 || serviceAllNext;
    serviceAllNext = false;
    uint32_t periodIndex = round / static_cast<uint32_t>(period);
    ++round;
    roundsSinceTick = tickRound ? 0 : roundsSinceTick + 1;
    if (tickRound)
        RefreshSourceRetries();
    bool complete = pieces.DownloadComplete();
    bool torrentFetched = false;

    // Removal changes the list; walk a copy, which holds each peer while it
    // runs.
    std::vector<TRef<TPeerObject>> due(connections);
    for (TPeerObject *peer : due) {
        int32_t rate = complete ? peer->period.upRate : peer->period.downRate;
        // A slow peer is serviced only on a period start or a tick. The rate compared is upload
        // once complete and download before.
        if (!(periodStart || tickRound || rate > kFastRate)) {
            QSocket *socket = peer->Socket();
            // Data still waiting to be sent counts as uploading even for a skipped peer.
            if (peer->IsConnected() && socket != nullptr && socket->SendLength() > 0)
                meter.NoteUploading();
            continue;
        }
        bool ok = peer->DownloadTick();
        // Bytes count even when the tick ended the connection.
        meter.CountTick(*peer);
        NoteSizeOf(*peer);
        bool ended = peer->state == PEER_STATE_FINISHED || peer->state == PEER_STATE_TIMED_OUT;
        // Finished or timed-out connections are removed with 0, others with 1.
        if (!ok)
            RemoveConnection(peer, ended ? 0 : 1);
        else if (HoldsFetchedTorrent(*peer))
            torrentFetched = true;
    }
    // Slow uploads get their turn on every third period start.
    ServiceUploads(tickRound, periodStart && periodIndex % 3 == 0);

    if (complete)
        LetServersGo("the download is complete");
    else if (pieces.HasMetadata() && originRelief.WaitingForPeers())
        ConnectServers();
    // Without metadata, servers are sought and, with listening on, peers too; with listening off,
    // BT connections are dropped instead.
    if (!pieces.HasMetadata()) {
        ConnectServers();
        if (IsListenEnabled())
            ConnectPeers();
        else
            DropConnections(PEER_KIND_BT, 2, false);
    }
    // Done after the loop, as TakeFetchedTorrent edits the connection list.
    if (torrentFetched)
        TakeFetchedTorrent();
}

void TPeerPool::ServiceUploads(bool tickRound, bool slowPeriod)
{
    bool complete = pieces.DownloadComplete();
    int32_t extra = 0;
    // On a tick whose last second uploaded less than uploadSlots times kUploadSlotBytes, a sixth
    // more slots open, at least one. For example, 12 slots become 14.
    if (tickRound && lastSecondUpload < static_cast<int64_t>(uploadSlots) * kUploadSlotBytes)
        extra = std::max(uploadSlots / 6, 1);
    int32_t most = uploadSlots + extra;
    int32_t uploads = 0;
    std::vector<TRef<TPeerObject>> due(connections);
    for (TPeerObject *peer : due) {
        if (uploads >= most)
            break;
        // Only BT peers are serviced and counted against most.
        if (peer->Kind() != PEER_KIND_BT)
            continue;
        int32_t rate = complete ? peer->period.upRate : peer->period.downRate;
        // A slow peer uploads only on a slow period, when extra slots are open, or once
        // kRoundsBeforeSlowUploads rounds have passed since the last tick.
        bool slowDue = slowPeriod || extra > 0 || roundsSinceTick >= kRoundsBeforeSlowUploads;
        if (rate <= kFastRate && !slowDue)
            continue;
        ++uploads;
        bool ok = peer->UploadTick();
        meter.CountTick(*peer);
        bool ended = peer->state == PEER_STATE_FINISHED || peer->state == PEER_STATE_TIMED_OUT;
        if (!ok)
            RemoveConnection(peer, ended ? 0 : 1);
    }
}

void TPeerPool::TakeFetchedTorrent()
{
    std::vector<TRef<TPeerObject>> fetched;
    for (const TRef<TPeerObject> &peer : connections) {
        if (HoldsFetchedTorrent(*peer))
            fetched.push_back(peer);
    }
    for (TRef<TPeerObject> &peer : fetched) {
        // Taken out of connections first. The shared reference keeps the address record alive
        // after the peer is reset.
        connections.erase(std::find(connections.begin(), connections.end(), peer.Get()));
        auto address = TRef<TPeerId>::Share(peer->Address());
        const std::string content = address->Parts().content;
        // Content that parses as bencode is adopted only if nonempty and no metadata is held yet,
        // and either way its candidate goes.
        bool parses = CreateElement(content.data(), static_cast<int64_t>(content.size())) != nullptr;
        if (parses) {
            if (!content.empty() && !pieces.HasMetadata())
                pieces.AdoptFetchedTorrent(content);
            EraseCandidate(address);
        } else {
            // Fetched again by the next connection.
            address->Parts().content.clear();
            address->Parts().contentComplete = false;
        }
        peer->Reset();
        closing.push_back(std::move(peer));
    }
    // Released once, after all fetched peers are queued.
    ReleaseClosing(false);
}
