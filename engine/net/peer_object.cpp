/*
 * The shared machinery of every peer kind: attaching to an address or an accepted socket, the
 * per-tick download and upload cycle with its byte accounting, request planning over the task's
 * piece ranges, and delivery of received blocks into the piece store. DownloadTick runs ReadInput,
 * PlanRequests, SendRequests and FlushOutput inside Accounted, which turns socket counter deltas,
 * plus what sockets closed mid-tick had moved, into the tick counters. Planning goes from
 * NextPiece through the held range (AcquireRange, CloseScannedRange, SplitAtFocus) into the
 * requests queue; the range is a raw pointer shared with the task's scheduling and is cleared
 * whenever it is given back. Credit and blame for data go to JudgedAddress, which falls back to
 * the last address once Reset has detached the peer.
 */
#include "engine/net/peer_object.h"

#include <algorithm>
#include <cstdlib>

#include "engine/base/engine_clock.h"
#include "engine/net/listen_settings.h"
#include "engine/storage/pieces.h"

namespace {
// How far, in pieces, the reader's focus may move since the previous planning call before a server
// kind gives up its range and splits one at the focus.
constexpr int32_t kFocusDistance = 6;
// How many pieces PlanRequests takes from NextPiece looking for one with missing bytes; each one
// taken advances counters.currentPiece.
constexpr int32_t kPlanningAttempts = 3;
// How many ranges NextPiece tries in turn, removing each one that has nothing open, before it
// reports no piece.
constexpr int32_t kRangeAttempts = 3;
// Below this speed a source counts as trickling and gets twice the time.
constexpr int32_t kSlowSpeed = 2047;

int64_t Now()
{
    return EngineTime();
}
} // namespace

TPeerObject::TPeerObject(IPeerTask *task, int32_t kind) : task(task), kind(kind) {}

TPeerObject::~TPeerObject()
{
    // The task frees its ranges before its peers go; a range still pointed
    // at only loses its owner.
    if (range != nullptr)
        range->owner = nullptr;
}

uint64_t TPeerObject::TrafficIn() const
{
    return socket ? socket->ReceivedBytes() : 0;
}

uint64_t TPeerObject::TrafficOut() const
{
    return socket ? socket->SentBytes() : 0;
}

void TPeerObject::CloseSocket()
{
    if (socket)
        CloseCounted(*socket);
}

void TPeerObject::CloseCounted(QSocket &connection)
{
    uint64_t in = TrafficIn();
    uint64_t out = TrafficOut();
    // The bytes moved since the tick base go to the carry before the close; a counter below its
    // base adds nothing instead of wrapping. Example: base 1000, counter 1500 adds 500.
    tickCarryIn += in > tickBaseIn ? in - tickBaseIn : 0;
    tickCarryOut += out > tickBaseOut ? out - tickBaseOut : 0;
    connection.Close();
    // What the peer's other connections moved stays the base.
    tickBaseIn = TrafficIn();
    tickBaseOut = TrafficOut();
}

// Each tick starts with an empty carry and a fresh base, so the steps may close and replace
// sockets any number of times and every byte is still counted once.
template <typename Steps> bool TPeerObject::Accounted(Steps steps)
{
    tickBaseIn = TrafficIn();
    tickBaseOut = TrafficOut();
    tickCarryIn = 0;
    tickCarryOut = 0;
    bool ok = steps();
    uint64_t in = TrafficIn();
    uint64_t out = TrafficOut();
    // A counter below its start means the socket was replaced; what the old
    // one moved is in the carry.
    tick.received = static_cast<int64_t>(tickCarryIn + (in > tickBaseIn ? in - tickBaseIn : 0));
    tick.sent = static_cast<int64_t>(tickCarryOut + (out > tickBaseOut ? out - tickBaseOut : 0));
    tick.totalSent += static_cast<uint64_t>(tick.sent);
    // Any traffic in the tick resets the idle count.
    if (tick.received > 0 || tick.sent > 0)
        counters.idleCount = 0;
    return ok;
}

bool TPeerObject::DownloadTick()
{
    if (!IsConnected())
        return false;
    // A BitTorrent peer does no work while listening is disabled.
    if (kind == PEER_KIND_BT && !IsListenEnabled())
        return false;
    bool ok = Accounted([this] {
        // The steps short-circuit: the first one that fails skips the rest and the tick returns
        // false.
        return ReadInput() && PlanRequests() && SendRequests() && FlushOutput() && IsConnected();
    });
    // Bytes still waiting in the socket's send buffer after a good tick at the usable stage mark
    // the peer as uploading.
    if (ok && stage == PEER_STAGE_USABLE && socket && socket->SendLength() > 0) {
        counters.uploading = true;
        task->Meters().NoteUploading();
    }
    return ok;
}

bool TPeerObject::UploadTick()
{
    // Only BitTorrent peers serve requests; other kinds succeed without doing anything.
    if (kind != PEER_KIND_BT)
        return true;
    return Accounted([this] { return ServeRequests() && IsConnected(); });
}

bool TPeerObject::AttachAddress(TPeerId *newAddress)
{
    if (newAddress == nullptr || !newAddress->HasValidAddress())
        return false;
    // The same address again is a reconnect: no second reference.
    if (newAddress != address)
        address = TRef<TPeerId>::Share(newAddress);
    // A new attach clears the failure mark the last connection left.
    address->failedMark = false;
    // An existing socket is closed through CloseSocket so its traffic stays in the tick; otherwise
    // a new unconnected socket is made for the subclass to connect.
    if (socket)
        CloseSocket();
    else
        socket = std::make_unique<QSocket>();
    counters.attachTime = Now();
    counters.activityTime = counters.attachTime;
    return true;
}

bool TPeerObject::AttachSocket(std::unique_ptr<QSocket> accepted)
{
    // Reset gives back queued blocks and the range and moves the address aside, so an accepted
    // peer starts unattached; it enters the connecting stage only when a socket was given.
    Reset();
    socket = std::move(accepted);
    counters.attached = true;
    if (socket)
        stage = PEER_STAGE_CONNECTING;
    counters.attachTime = Now();
    counters.activityTime = counters.attachTime;
    return IsConnected();
}

void TPeerObject::Reset()
{
    if (!requests.empty()) {
        // The queue is copied and emptied before the blocks go back to the scheduler, so other
        // peers can plan them.
        std::vector<TBlockRequest> moved(requests.begin(), requests.end());
        requests.clear();
        if (task != nullptr)
            task->Scheduling().ReturnBlocks(std::move(moved));
    }
    sentRequests = 0;
    CloseSocket();
    ReleaseRange();
    stage = PEER_STAGE_NONE;
    state = PEER_STATE_IDLE;
    focusSnapshot = 0;
    counters = TPeerCounters();
    tick = TTickCounters();
    // The address moves to judgedAddress, leaving address null; its use count is lowered but never
    // below zero.
    if (address != nullptr) {
        if (address->useCount > 0)
            --address->useCount;
        judgedAddress = std::move(address);
    }
}

bool TPeerObject::IsConnected()
{
    return stage != PEER_STAGE_NONE && socket && socket->HasHandle();
}

// Finished when disconnected or useless, when idle long unless ignoreIdle is set, or when the task
// holds every piece and the peer is a seed.
bool TPeerObject::IsFinished(bool ignoreIdle)
{
    if (!IsConnected() || IsUseless())
        return true;
    if (!ignoreIdle && IsIdleLong())
        return true;
    return task->Store().HasAllPieces() && IsSeed();
}

int32_t TPeerObject::QueueLimit() const
{
    // Two seconds' worth of blocks at the current speed, plus two. Example: 16 KiB blocks at 50000
    // B/s give 100000 / 16384 = 6, so 8; at speed 0 the limit is 2.
    return static_cast<int32_t>(2 * static_cast<int64_t>(tick.speed) / kBlockBytes + 2);
}

bool TPeerObject::SilentLongerThan(int64_t limit)
{
    if (tick.speed >= 1 && tick.speed <= kSlowSpeed)
        limit *= 2;
    if (Now() - counters.activityTime <= limit)
        return false;
    state = PEER_STATE_TIMED_OUT;
    ReleaseRange();
    return true;
}

bool TPeerObject::QueueHolds(int64_t block) const
{
    return requests.Holds(block);
}

bool TPeerObject::QueuedIn(int32_t piece) const
{
    int64_t length = task->Store().PieceLength();
    if (length <= 0)
        return false;
    // The blocks whose start lies in the piece.
    int64_t first = (static_cast<int64_t>(piece) * length + kBlockBytes - 1) / kBlockBytes;
    int64_t end = (static_cast<int64_t>(piece + 1) * length + kBlockBytes - 1) / kBlockBytes;
    return requests.HoldsAnyIn(first, end);
}

bool TPeerObject::PlanRequests()
{
    int32_t limit = QueueLimit();
    // A queue already over the limit plans nothing and keeps the tick going.
    if (static_cast<int64_t>(requests.size()) > limit)
        return true;
    int32_t candidate = -1;
    int64_t missingAt = 0;
    for (int attempt = 0; attempt < kPlanningAttempts; ++attempt) {
        int32_t piece = NextPiece();
        if (piece < 0)
            break;
        // missingAt receives where in the piece its first missing byte lies.
        if (task->Store().MissingInPiece(piece, &missingAt) > 0) {
            candidate = piece;
            break;
        }
    }
    int32_t focus = task->Scheduling().FocusPiece();
    // Example: the previous call saw focus 10, the focus is now 20; the distance 10 exceeds 6, so
    // the range is given up and the piece at the focus is planned instead, or nothing when it
    // yields none.
    if (IsServerKind(kind) && candidate > 0 && focus > 0 && std::abs(focusSnapshot - focus) > kFocusDistance) {
        ReleaseRange();
        int32_t piece = SplitAtFocus(focus);
        if (piece >= 0 && task->Store().MissingInPiece(piece, &missingAt) > 0)
            candidate = piece;
        else
            candidate = -1;
    }
    // The snapshot follows every call, so the distance is against the previous call's focus, not
    // the last split's.
    focusSnapshot = focus;
    if (candidate < 0)
        return true;
    counters.currentPiece = candidate;
    // The range's cursor follows the planned piece so a rescan resumes there.
    if (range != nullptr)
        range->cursor = candidate;

    ITaskPieceStore &store = task->Store();
    ITaskScheduling &scheduling = task->Scheduling();
    int64_t pieceStart = static_cast<int64_t>(candidate) * store.PieceLength();
    int64_t pieceEnd = std::min(pieceStart + store.PieceLength(), store.FileSize());
    // Planning starts at the block holding the first missing byte and runs to the piece end,
    // clipped to the file end, so the file's last block may be short.
    int64_t offset = pieceStart + missingAt / kBlockBytes * kBlockBytes;
    for (; offset < pieceEnd; offset += kBlockBytes) {
        int64_t block = offset / kBlockBytes;
        auto length = static_cast<int32_t>(std::min<int64_t>(kBlockBytes, pieceEnd - offset));
        if (QueueHolds(block) || scheduling.BlockRequestedOrPresent(block))
            continue;
        // A full BitTorrent queue takes no more; in end game the rest of the piece is parked as
        // pending instead. Server kinds skip this check and queue every block to the piece end.
        if (kind == PEER_KIND_BT && static_cast<int64_t>(requests.size()) >= limit) {
            if (scheduling.EndGame() && !scheduling.PendingHolds(block))
                scheduling.AddPending(block, length);
            continue;
        }
        // A server stream fetches its range in order: a block parked by a
        // dropped connection is fetched here, not left waiting for a peer.
        if (kind != PEER_KIND_BT && scheduling.PendingHolds(block))
            scheduling.TakePending(block, length);
        // The request is stamped with the time and marked unsent for SendRequests.
        requests.push_back({block, length, Now(), false});
    }
    return true;
}

bool TPeerObject::IsOpenForUs(int32_t piece)
{
    if (!task->Scheduling().NeedsPiece(piece))
        return false;
    // Fetched again it would only fail again until the pool drops the server.
    if (IsServerKind(kind) && address != nullptr && address->NeverVerifies(piece))
        return false;
    return !QueuedIn(piece);
}

int32_t TPeerObject::NextPiece()
{
    if (!task->Store().PieceLayerReady())
        return -1;
    if (task->Scheduling().Ranges().empty())
        task->Scheduling().EngageRanges();
    if (range != nullptr) {
        // The held range is searched from just past the current piece; with nothing open in it,
        // the range is closed as scanned.
        for (int32_t p = std::max(counters.currentPiece + 1, range->first); p <= range->last; ++p) {
            if (IsOpenForUs(p)) {
                counters.currentPiece = p;
                return p;
            }
        }
        CloseScannedRange();
    }
    for (int attempt = 0; attempt < kRangeAttempts; ++attempt) {
        if (range == nullptr && !AcquireRange())
            return -1;
        // The piece just before the cursor is taken back when it became open again.
        if (range->cursor > range->first && IsOpenForUs(range->cursor - 1))
            --range->cursor;
        // A reopened range is rescanned from its first piece.
        if (range->reopened) {
            range->cursor = range->first;
            range->scanned = false;
            range->reopened = false;
        }
        for (int32_t p = range->cursor; p <= range->last; ++p) {
            if (IsOpenForUs(p)) {
                counters.currentPiece = p;
                return p;
            }
        }
        task->Scheduling().RemoveRange(range);
    }
    return -1;
}

bool TPeerObject::AcquireRange()
{
    if (task->Store().HasAllPieces())
        return false;
    // The scheduler may assign an existing range; the result is whether one was set.
    if (task->Scheduling().AssignRange(*this))
        return range != nullptr;
    auto &ranges = task->Scheduling().Ranges();
    // While any range is unscanned no new one is carved; otherwise the first run of consecutive
    // open pieces becomes a new range for this peer. Example: open pieces 4, 5, 6, 9 give 4..6.
    if (std::any_of(ranges.begin(), ranges.end(), [](const auto &r) { return !r->scanned; }))
        return false;
    int32_t count = task->Store().PieceCount();
    int32_t start = 0;
    while (start < count && !IsOpenForUs(start))
        ++start;
    if (start >= count)
        return false;
    int32_t end = start;
    while (end + 1 < count && IsOpenForUs(end + 1))
        ++end;
    task->Scheduling().AddRange(start, end, this, address);
    return range != nullptr;
}

void TPeerObject::CloseScannedRange()
{
    if (range == nullptr)
        return;
    TPieceRange *done = range;
    // The first close checks whether any piece is still needed; such a range is marked reopened
    // and kept without an owner for another peer to rescan, the others are removed.
    if (!done->scanned) {
        done->scanned = true;
        for (int32_t p = done->first; p <= done->last && !done->reopened; ++p)
            done->reopened = task->Scheduling().NeedsPiece(p);
    }
    range = nullptr;
    if (done->scanned && !done->reopened)
        task->Scheduling().RemoveRange(done);
    else
        done->owner = nullptr;
}

int32_t TPeerObject::SplitAtFocus(int32_t focus)
{
    for (auto &candidate : task->Scheduling().Ranges()) {
        TPieceRange *r = candidate.get();
        if (r->scanned || r->givenUp || focus < r->first || focus > r->last)
            continue;
        int32_t last = r->last;
        // The old range keeps the pieces before the focus, at least its first, and a new range
        // from the focus to the old end goes to this peer. Example: range 10..40, focus 25 gives
        // 10..24 and 25..40.
        r->last = std::max(r->first, focus - 1);
        if (task->Scheduling().AddRange(focus, last, this, address) == nullptr)
            return -1;
        counters.currentPiece = focus;
        return focus;
    }
    return -1;
}

void TPeerObject::ReleaseRange()
{
    if (range == nullptr)
        return;
    TPieceRange *held = range;
    range = nullptr;
    // A given-up range is removed; when its scan was unfinished, the pieces before its cursor are
    // reported not requested so they are planned again.
    if (held->givenUp) {
        if (!held->scanned) {
            for (int32_t p = held->first; p < held->cursor; ++p)
                task->Scheduling().ReportNotRequested(p);
        }
        task->Scheduling().RemoveRange(held);
        return;
    }
    // Otherwise the range stays ownerless for another peer; the queued requests are cleared here,
    // not returned to the scheduler as Reset does.
    requests.clear();
    sentRequests = 0;
    held->owner = nullptr;
}

bool TPeerObject::RangeEnded()
{
    // The range ends only once its cursor reached the last piece and that piece is no longer
    // needed.
    if (range == nullptr || range->cursor < range->last || task->Scheduling().NeedsPiece(range->last))
        return false;
    requests.clear();
    sentRequests = 0;
    // Reaching the end marks the range scanned now, whatever it was before.
    range->scanned = false;
    CloseScannedRange();
    return true;
}

void TPeerObject::DropRequestsInPiece(int32_t piece, bool unsentOnly)
{
    if (!QueuedIn(piece))
        return;
    int64_t length = task->Store().PieceLength();
    requests.EraseIf([&](const TBlockRequest &r) {
        // With unsentOnly, requests already on the wire stay so their replies still match.
        return r.block * kBlockBytes / length == piece && !(unsentOnly && r.sent);
    });
}

bool TPeerObject::DeliverBlock(int64_t block, int32_t length, const uint8_t *bytes)
{
    if (block < 0 || length <= 0 || length > kBlockBytes || bytes == nullptr || !IsConnected() || CondemnedForData())
        return false;
    // With no known file size the block is accepted and discarded.
    if (task->Store().FileSize() <= 0)
        return true;
    task->Meters().CountPayload(length);
    counters.activityTime = Now();
    if (range != nullptr)
        ++range->arrivals;

    auto match = std::find_if(requests.begin(), requests.end(), [&](const TBlockRequest &r) {
        // A BitTorrent block matches only a request already sent; other kinds match any queued
        // one.
        return r.block == block && r.length == length && (kind != PEER_KIND_BT || r.sent);
    });
    if (match != requests.end()) {
        if (match->sent && sentRequests > 0)
            --sentRequests;
        requests.erase(match);
    } else if (!task->Scheduling().TakePending(block, length)) {
        task->Meters().CountKeptBytes(kind, length, 0);
        return false;
    }

    if (state == PEER_STATE_WAITING)
        state = PEER_STATE_ACTIVE;
    int32_t pieceLength = task->Store().PieceLength();
    auto piece = static_cast<int32_t>(block * kBlockBytes / pieceLength);
    bool needed = false;
    // A block already held adds nothing; asked per block, as counting the
    // piece's missing bytes around each write costs a pass over its blocks.
    const bool held = task->Scheduling().BlockRequestedOrPresent(block);
    int32_t taken = task->Store().WriteBlock(block, length, bytes, this, &needed);
    if (taken == TPieces::kPieceCorrupt) {
        int64_t pieceStart = static_cast<int64_t>(piece) * pieceLength;
        task->Meters().CountFailedPiece(
            kind, std::min<int64_t>(pieceLength, task->Store().FileSize() - pieceStart), length);
        task->Scheduling().ReportNotRequested(piece);
        ++failures;
        // A server's stream goes on with the next pieces: dropping it would
        // restart it at the same corrupt piece, again and again. The piece
        // stays missing, so the range reopens and fetches it once more. A
        // peer that only finished a piece others wrote to stays too; the
        // pool drops whoever the piece store condemns.
        return IsServerKind(kind) || !CondemnedForData();
    }
    // A block taken only in part counts as a failed delivery.
    if (taken != length)
        return false;
    task->Meters().CountKindBytes(kind, length);
    task->Meters().CountKeptBytes(kind, length, held ? 0 : length);
    totalBytes += length;
    // Example: 50000 bytes give 48 KB.
    totalKB = totalBytes / 1024;
    period.payload += length;
    int64_t pieceEnd = std::min(static_cast<int64_t>(piece + 1) * pieceLength, task->Store().FileSize());
    // The block reaching the piece end marks the piece last finished.
    if (block * kBlockBytes + length >= pieceEnd)
        lastFinishedPiece = piece;
    if (task->Scheduling().EndGame() && task->Store().IsPieceComplete(piece))
        DropRequestsInPiece(piece, true);
    return true;
}

int32_t TPeerObject::UploadSpeed() const
{
    if (!socket || socket->ConnectTime() == 0 || socket->SentBytes() == 0)
        return 0;
    // The average since connect, over at least one time unit and capped at INT32_MAX. Example:
    // 90000 bytes after 30 s give 3000.
    int64_t elapsed = std::max<int64_t>(Now() - static_cast<int64_t>(socket->ConnectTime()), 1);
    return static_cast<int32_t>(std::min<uint64_t>(socket->SentBytes() / static_cast<uint64_t>(elapsed), INT32_MAX));
}

int32_t TPeerObject::DownloadSpeed() const
{
    if (!socket || socket->ConnectTime() == 0 || socket->ReceivedBytes() == 0)
        return 0;
    int64_t elapsed = std::max<int64_t>(Now() - static_cast<int64_t>(socket->ConnectTime()), 1);
    return static_cast<int32_t>(
        std::min<uint64_t>(socket->ReceivedBytes() / static_cast<uint64_t>(elapsed), INT32_MAX));
}

uint32_t TPeerObject::SourceAddress() const
{
    // The address record wins; an accepted peer without one reports the socket's remote.
    if (address != nullptr)
        return address->address;
    return socket ? socket->RemoteAddress() : 0;
}

uint16_t TPeerObject::SourcePort() const
{
    if (address != nullptr)
        return static_cast<uint16_t>(address->port);
    return socket ? static_cast<uint16_t>(socket->RemotePort()) : 0;
}

void TPeerObject::CountWholePiece()
{
    if (address != nullptr)
        ++address->outcomes;
}

// A server is judged by the pieces it delivered alone (or was shown to
// spoil); a BitTorrent peer by its trust.
void TPeerObject::CountBadPiece(int32_t piece, TPieceBlame blame)
{
    if (kind == PEER_KIND_BT) {
        // JudgedAddress still answers after the peer detached.
        if (TPeerId *judged = JudgedAddress())
            judged->dataTrust.Failed(piece, blame);
        return;
    }
    if (address == nullptr)
        return;
    // A failure shared with other sources does not count against a server; otherwise both its run
    // of failed pieces and this piece's own count grow.
    if (blame == TPieceBlame::Shared)
        return;
    ++address->failedOutcomes;
    ++address->pieceFailures[piece];
}

void TPeerObject::CountGoodPiece()
{
    if (address != nullptr)
        address->failedOutcomes = 0;
    if (TPeerId *judged = JudgedAddress())
        judged->dataTrust.Passed();
}

void TPeerObject::ClearSuspicion(int32_t piece)
{
    if (TPeerId *judged = JudgedAddress())
        judged->dataTrust.Cleared(piece);
}

bool TPeerObject::CondemnedForData() const
{
    const TPeerId *judged = JudgedAddress();
    return judged != nullptr && judged->dataTrust.Condemned();
}

TPeerId *TPeerObject::JudgedAddress() const
{
    return address != nullptr ? address.Get() : judgedAddress.Get();
}
