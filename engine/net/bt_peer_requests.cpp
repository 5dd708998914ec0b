// TBTPeer: which pieces to fetch from the remote, and the requests on the
// wire.
#include <algorithm>
#include <utility>

#include "engine/base/engine_clock.h"
#include "engine/core/piece_availability.h"
#include "engine/net/bt_peer.h"
#include "engine/net/listen_settings.h"

namespace {
constexpr int32_t kPlanningAttempts = 3;
constexpr int64_t kNothingToPickPause = 60;
// Pieces this far ahead of a server stream's cursor are left to the stream.
constexpr int64_t kServerAheadBytes = 4 * 1024 * 1024;
constexpr int32_t kMinInFlight = 6;
constexpr int32_t kEndGameInFlight = 32;
constexpr int32_t kMinTopUpBelow = 5;
constexpr int64_t kRestampSeconds = 8;
constexpr int64_t kFocusReachBytes = 8 * 1024 * 1024;
constexpr int32_t kFocusReachPieces = 40;

int64_t Now()
{
    return EngineTime();
}
} // namespace

int32_t TBTPeer::InFlightTarget()
{
    int32_t target = std::min(std::max(recentIn.Rate(Now()) / kBlockBytes + 2, kMinInFlight), kMaxInFlight);
    // In the end game every connection asks for the same last blocks: what
    // is in flight on more than one arrives twice.
    return task->Scheduling().EndGame() ? std::min(target, kEndGameInFlight) : target;
}

bool TBTPeer::PlanRequests()
{
    if (stage != PEER_STAGE_USABLE || remoteChokes)
        return true;
    if (task->Store().HasAllPieces()) {
        if (!requests.empty())
            ReturnRequests(true);
        return IsConnected();
    }
    if (nothingToPick && Now() - planTime < kNothingToPickPause)
        return true;
    // Pieces planned beyond what goes on the wire only hold marks others
    // could use, and bring the end game, with its duplicate blocks, early.
    int32_t limit = InFlightTarget();
    if (static_cast<int32_t>(requests.size()) >= limit || remotePieces <= 0)
        return true;
    planTime = Now();
    bool idle = sentRequests == 0;
    task->Swarm().PickPending(*this, remoteHave, 0);
    for (int attempt = 0; attempt < kPlanningAttempts && static_cast<int32_t>(requests.size()) < limit; ++attempt) {
        int32_t piece = NextPiece();
        if (piece < 0)
            break;
        size_t before = requests.size();
        QueuePiece(piece);
        if (requests.size() > before)
            break;
        task->Scheduling().ReportNotRequested(piece);
    }
    if (idle && !requests.empty())
        return TopUp(InFlightTarget());
    return true;
}

void TBTPeer::QueuePiece(int32_t piece)
{
    ITaskPieceStore &store = task->Store();
    ITaskScheduling &scheduling = task->Scheduling();
    int64_t missingAt = 0;
    if (store.MissingInPiece(piece, &missingAt) <= 0)
        return;
    counters.currentPiece = piece;
    int64_t pieceStart = static_cast<int64_t>(piece) * store.PieceLength();
    int64_t pieceEnd = std::min(pieceStart + store.PieceLength(), store.FileSize());
    // The whole piece goes on this queue: blocks left behind would keep the
    // piece marked as being fetched with nobody fetching them.
    for (int64_t offset = pieceStart + missingAt / kBlockBytes * kBlockBytes; offset < pieceEnd; offset += kBlockBytes) {
        int64_t block = offset / kBlockBytes;
        auto length = static_cast<int32_t>(std::min<int64_t>(kBlockBytes, pieceEnd - offset));
        if (QueueHolds(block) || scheduling.BlockRequestedOrPresent(block))
            continue;
        if (scheduling.PendingHolds(block))
            scheduling.TakePending(block, length);
        requests.push_back({block, length, Now(), false});
    }
}

bool TBTPeer::SendRequests()
{
    if (stage != PEER_STAGE_USABLE || remoteChokes)
        return true;
    // Topped up once a quarter of the target arrived, not after every
    // block: the requests then leave in one write instead of one each.
    int32_t target = InFlightTarget();
    int32_t below = std::max(target - target / 4, kMinTopUpBelow);
    if (sentRequests >= below || sentRequests >= static_cast<int32_t>(requests.size()))
        return Push();
    return TopUp(target) && Push();
}

bool TBTPeer::TopUp(int32_t target)
{
    ITaskScheduling &scheduling = task->Scheduling();
    TBtGeometry geometry = Geometry();
    int64_t blocks = (geometry.fileSize + kBlockBytes - 1) / kBlockBytes;
    std::vector<uint8_t> batch;
    bool any = false;
    for (auto it = requests.begin(); it != requests.end() && sentRequests < target;) {
        if (it->sent) {
            ++it;
            continue;
        }
        if (it->block < 0 || it->block >= blocks || (scheduling.EndGame() && scheduling.BlockRequestedOrPresent(it->block))) {
            it = requests.erase(it);
            continue;
        }
        AppendBlockMessage(batch, BT_REQUEST, RefOfBlock(it->block, it->length, geometry));
        it->sent = true;
        it->time = Now();
        ++sentRequests;
        askedBlocks.push_back(it->block);
        if (askedBlocks.size() > kAskedMemory)
            askedBlocks.pop_front();
        any = true;
        ++it;
    }
    if (any)
        state = PEER_STATE_WAITING;
    return Queue(batch);
}

void TBTPeer::CancelObtained()
{
    if (stage != PEER_STAGE_USABLE)
        return;
    ITaskScheduling &scheduling = task->Scheduling();
    TBtGeometry geometry = Geometry();
    int32_t focus = scheduling.FocusPiece();
    int64_t reach = geometry.pieceLength > 0 ? kFocusReachBytes / geometry.pieceLength : kFocusReachPieces;
    std::vector<uint8_t> cancels;
    for (auto it = requests.begin(); it != requests.end();) {
        if (scheduling.BlockRequestedOrPresent(it->block)) {
            if (it->sent) {
                AppendBlockMessage(cancels, BT_CANCEL, RefOfBlock(it->block, it->length, geometry));
                --sentRequests;
            }
            it = requests.erase(it);
            continue;
        }
        int64_t piece = geometry.pieceLength > 0 ? it->block * kBlockBytes / geometry.pieceLength : 0;
        // Blocks a reader waits for go to the pending list too, so a faster
        // connection may fetch them.
        if (focus >= 0 && piece >= focus && piece <= focus + reach && Now() - it->time > kRestampSeconds) {
            it->time = Now();
            if (!scheduling.PendingHolds(it->block))
                scheduling.AddPending(it->block, it->length);
        }
        ++it;
    }
    if (Queue(cancels))
        Push();
}

bool TBTPeer::Pickable(int32_t piece)
{
    if (!BitSet(remoteHave, piece) || !task->Scheduling().NeedsPiece(piece) || !IsOpenForUs(piece))
        return false;
    return task->Swarm().MarkInProgress(piece);
}

int32_t TBTPeer::NextPiece()
{
    if (!IsConnected() || !task->Store().PieceLayerReady() || !IsListenEnabled())
        return -1;
    bool hadNothing = nothingToPick;
    nothingToPick = false;
    int32_t count = task->Store().PieceCount();
    int32_t focus = task->Scheduling().FocusPiece();
    for (int32_t p = std::max(focus, 0); focus >= 0 && p < count; ++p) {
        if (Pickable(p))
            return p;
    }
    if (task->Swarm().WaitsForServers())
        return -1;
    int32_t piece = PickRarest();
    if (piece >= 0)
        return piece;
    if (!hadNothing)
        nothingToPickTime = Now();
    nothingToPick = true;
    return -1;
}

namespace {
// The pieces each server stream reaches next, [first, last].
std::vector<std::pair<int32_t, int32_t>> ServerWindows(ITaskScheduling &scheduling, int32_t pieceLength)
{
    std::vector<std::pair<int32_t, int32_t>> windows;
    auto ahead = static_cast<int32_t>(std::max<int64_t>(kServerAheadBytes / std::max(pieceLength, 1), 1));
    for (const auto &range : scheduling.Ranges()) {
        if (range->owner != nullptr && !range->givenUp && IsServerKind(range->owner->Kind()))
            windows.emplace_back(range->cursor, std::min(range->last, range->cursor + ahead));
    }
    return windows;
}
} // namespace

int32_t TBTPeer::PickRarest()
{
    int32_t count = task->Store().PieceCount();
    if (count <= 0)
        return -1;
    const TPieceAvailability &availability = task->Swarm().Availability();
    ITaskScheduling &scheduling = task->Scheduling();
    auto windows = ServerWindows(scheduling, task->Store().PieceLength());
    auto nearServer = [&](int32_t p) {
        return std::any_of(windows.begin(), windows.end(),
                           [p](const auto &w) { return p >= w.first && p <= w.second; });
    };
    // Pieces no other peer that unchokes us can send come first, the rarest
    // of them first: a piece another supplier also has is left to it, so a
    // peer that just got a piece is asked for it rather than always the
    // fastest one.
    auto rank = [&](int32_t p) { return std::make_pair(availability.Suppliers().Count(p), availability.Count(p)); };
    int32_t start = task->Swarm().RandomStartPiece() % count;
    int32_t best = -1;
    std::pair<int32_t, int32_t> bestRank{INT32_MAX, INT32_MAX};
    int32_t ties = 0;
    int32_t nearStream = -1;
    for (int32_t k = 0; k < count; ++k) {
        int32_t p = (start + k) % count;
        // The cheap tests first: most pieces fail one of them.
        if (!BitSet(remoteHave, p))
            continue;
        std::pair<int32_t, int32_t> have = rank(p);
        if (have > bestRank || !scheduling.NeedsPiece(p) || QueuedIn(p))
            continue;
        if (nearServer(p)) {
            if (nearStream < 0)
                nearStream = p;
            continue;
        }
        if (have < bestRank) {
            best = p;
            bestRank = have;
            ties = 1;
            continue;
        }
        // Reservoir choice: each of the equally rare is as likely.
        pickRandom = pickRandom * 1103515245u + 12345u;
        if ((pickRandom >> 8) % static_cast<uint32_t>(++ties) == 0)
            best = p;
    }
    if (best < 0)
        best = nearStream;
    if (best >= 0 && task->Swarm().MarkInProgress(best))
        return best;
    // In end game the marks limit how many fetch one piece: any other will do.
    return best >= 0 ? FirstPickable(start) : -1;
}

int32_t TBTPeer::FirstPickable(int32_t start)
{
    int32_t count = task->Store().PieceCount();
    for (int32_t k = 0; k < count; ++k) {
        int32_t p = (start + k) % count;
        if (Pickable(p))
            return p;
    }
    return -1;
}
