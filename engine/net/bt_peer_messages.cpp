// TBTPeer: the messages the remote sends once the handshake is done.
#include <algorithm>

#include "engine/base/engine_clock.h"
#include "engine/core/piece_availability.h"
#include "engine/net/bt_peer.h"

namespace {
// NotePartialPiece re-reads a partial PIECE header only once the buffered frame has grown by more
// than this many bytes since the last read.
constexpr int32_t kPartialNoteBytes = 1024;
// Above this download speed, or above kKeepBufferRead bytes read this round, ConsumeReceived gets
// true as its second argument.
constexpr int32_t kKeepBufferSpeed = 262143;
constexpr int32_t kKeepBufferRead = 16383;
constexpr int32_t kHaveBytes = 4;
} // namespace

// Hands each whole frame to HandleMessage and stops at an incomplete frame or at a handler that
// returns false; a frame whose announced length is over the limit counts a failure and returns at
// once without consuming anything.
bool TBTPeer::ParseMessages()
{
    const uint8_t *data = socket->ReceiveBuffer().Data();
    int32_t length = socket->ReceiveLength();
    int32_t used = 0;
    bool ok = true;
    while (ok && used < length) {
        TBtMessage message;
        TBtFrame frame = NextBtFrame(data + used, length - used, message);
        if (frame == TBtFrame::Oversized) {
            ++failures;
            return false;
        }
        if (frame == TBtFrame::Incomplete) {
            if (message.hasId && message.id == BT_PIECE)
                NotePartialPiece(data + used, length - used);
            break;
        }
        // Handlers never send: a failed send would free the bytes parsed here.
        ok = HandleMessage(message);
        used += message.frameLength;
    }
    // Only whole frames are consumed; a trailing partial frame stays at the front of the buffer
    // for the next call.
    if (used > 0 && IsConnected())
        socket->ConsumeReceived(used, DownloadSpeed() > kKeepBufferSpeed || readThisRound > kKeepBufferRead);
    return ok && IsConnected();
}

// Keep-alives and unknown ids are ignored; only TakeBitfield and TakePiece can return false and
// end parsing.
bool TBTPeer::HandleMessage(const TBtMessage &message)
{
    if (message.keepAlive)
        return true;
    switch (message.id) {
    case BT_CHOKE:
    case BT_UNCHOKE:
        TakeChoke(message.id == BT_CHOKE);
        return true;
    case BT_INTERESTED:
    case BT_NOT_INTERESTED:
        remoteInterested = message.id == BT_INTERESTED;
        return true;
    case BT_HAVE:
        return TakeHave(message);
    case BT_BITFIELD:
        return TakeBitfield(message);
    case BT_REQUEST:
    case BT_CANCEL:
        TakeRequest(message, message.id == BT_CANCEL);
        return true;
    case BT_PIECE:
        return TakePiece(message);
    default:
        return true;
    }
}

// chokeTime holds the start of the current choke: it is 0 while unchoked, and a repeated choke
// keeps the earlier time. The state is ACTIVE only while neither side chokes.
void TBTPeer::TakeChoke(bool choked)
{
    remoteChokes = choked;
    CountAsSupplier(!choked);
    state = choked || weChoke ? PEER_STATE_HANDSHAKEN : PEER_STATE_ACTIVE;
    if (!choked)
        chokeTime = 0;
    else if (chokeTime == 0)
        chokeTime = EngineTime();
}

// A malformed or out-of-range HAVE counts a failure but keeps the connection.
bool TBTPeer::TakeHave(const TBtMessage &message)
{
    if (message.payloadLength != kHaveBytes) {
        ++failures;
        return true;
    }
    uint32_t piece = ReadBigEndian32(message.payload);
    int32_t count = task->Store().PieceCount();
    // An index past the pieces would set a bit outside the map.
    if (count <= 0 || piece >= static_cast<uint32_t>(count)) {
        ++failures;
        return true;
    }
    auto index = static_cast<int32_t>(piece);
    // A repeated HAVE for a piece already set changes no counts, so one peer never counts twice
    // for a piece.
    if (!BitSet(remoteHave, index)) {
        SetBit(remoteHave, index, true);
        recentHaves.Note(index, EngineSeconds());
        task->Swarm().Availability().AddPiece(index);
        if (countedAsSupplier)
            task->Swarm().Availability().Suppliers().AddPiece(index);
        ++remotePieces;
        if (remotePieces >= count)
            IsSeed();
        // Interest is flagged only when we are not yet interested and lack the piece.
        if (!weInterested && !BitSet(task->Swarm().HaveMap(), index))
            interestDue = true;
    }
    // Clearing nothingToPick lets PlanRequests plan again without waiting out its pause.
    if (task->Scheduling().NeedsPiece(index))
        nothingToPick = false;
    return true;
}

bool TBTPeer::TakeBitfield(const TBtMessage &message)
{
    int32_t count = task->Store().PieceCount();
    if (count <= 0)
        return true;
    std::vector<uint8_t> bitmap(message.payload, message.payload + message.payloadLength);
    // Spare bits past the last piece would count pieces that do not exist.
    if (!MaskSpareBits(bitmap, count)) {
        ++failures;
        return false;
    }
    ForgetRemoteHave();
    remoteHave = std::move(bitmap);
    task->Swarm().Availability().AddMap(remoteHave);
    // ForgetRemoteHave left the peer uncounted, so this adds the new map to the supplier counts if
    // the remote unchokes us.
    CountAsSupplier(!remoteChokes);
    interestDue = true;
    remotePieces = CountBits(remoteHave);
    remotePiecesAtBitfield = remotePieces;
    nothingToPick = remotePieces == 0;
    remoteHasPieces = remotePieces > 0;
    return true;
}

// REQUEST queues a block for ServeRequests; CANCEL removes entries with the same block and length.
// Malformed or out-of-bounds messages only count a failure.
void TBTPeer::TakeRequest(const TBtMessage &message, bool cancel)
{
    TBtBlockRef ref;
    TBtGeometry geometry = Geometry();
    if (!ParseBlockFields(message, ref) || !BlockInBounds(ref, geometry)) {
        ++failures;
        return;
    }
    int64_t block = BlockNumber(ref, geometry);
    auto length = static_cast<int32_t>(ref.length);
    auto same = [&](const TBlockRequest &r) { return r.block == block && r.length == length; };
    if (cancel) {
        std::erase_if(remoteRequests, same);
        return;
    }
    // A request is dropped without a failure while we choke, when the queue is full, for a
    // duplicate, or for a piece not complete here.
    if (weChoke || remoteRequests.size() >= kMaxRemoteRequests ||
        std::any_of(remoteRequests.begin(), remoteRequests.end(), same) ||
        !task->Store().IsPieceComplete(static_cast<int32_t>(ref.index)))
        return;
    remoteRequests.push_back({block, length, EngineTime(), false});
}

bool TBTPeer::TakePiece(const TBtMessage &message)
{
    int64_t notice = CannotServePiece(message);
    if (notice >= 0) {
        TakeCannotServe(static_cast<uint32_t>(notice));
        return true;
    }
    partialPiece = false;
    partialNoted = 0;
    TBtBlockRef ref;
    if (!ParsePieceFields(message, ref)) {
        ++failures;
        return true;
    }
    // An oversized block drops the connection; an out-of-bounds one below only counts a failure.
    if (ref.length > static_cast<uint32_t>(kBtMaxPieceBlock)) {
        ++failures;
        return false;
    }
    TBtGeometry geometry = Geometry();
    if (!BlockInBounds(ref, geometry)) {
        ++failures;
        return true;
    }
    int64_t block = BlockNumber(ref, geometry);
    auto length = static_cast<int32_t>(ref.length);
    // Holds lets most blocks skip the linear scan; a block counts as asked only if it was sent
    // with the same length.
    bool asked = requests.Holds(block) && std::any_of(requests.begin(), requests.end(), [&](const TBlockRequest &r) {
                     return r.sent && r.block == block && r.length == length;
                 });
    if (!asked)
        return TakeUnlistedBlock(block, length, ref, message.payload + 8);
    lastPayloadTime = EngineTime();
    recentIn.Add(length, lastPayloadTime);
    return DeliverBlock(block, length, message.payload + 8);
}

bool TBTPeer::TakeUnlistedBlock(int64_t block, int32_t length, const TBtBlockRef &ref, const uint8_t *bytes)
{
    if (std::find(askedBlocks.begin(), askedBlocks.end(), block) == askedBlocks.end()) {
        // Data nobody asked this peer for may be planted: count it, and
        // drop a peer that keeps sending it.
        ++failures;
        return ++unaskedBlocks < kMaxUnaskedBlocks;
    }
    // A block that crossed our cancel or the remote's choke is late, not
    // wrong: it is taken while it waits on the pending list, whole (parked
    // blocks are whole), and otherwise ignored.
    TBtGeometry geometry = Geometry();
    int64_t offset = block * kBlockBytes;
    int64_t pieceEnd = std::min<int64_t>(static_cast<int64_t>(ref.index + 1) * geometry.pieceLength, geometry.fileSize);
    // The expected length is a whole block or the rest of the piece, with the last piece ending at
    // the file size; e.g. with 5000 bytes left in the piece and kBlockBytes larger, only a
    // 5000-byte block is accepted.
    if (!task->Scheduling().PendingHolds(block) || length != std::min<int64_t>(kBlockBytes, pieceEnd - offset))
        return true;
    return DeliverBlock(block, length, bytes);
}

// Drops the piece from the remote's map and from the counts, then hands its queued requests back
// to scheduling.
void TBTPeer::TakeCannotServe(uint32_t piece)
{
    int32_t count = task->Store().PieceCount();
    if (piece >= static_cast<uint32_t>(std::max(count, 0)))
        return;
    auto index = static_cast<int32_t>(piece);
    if (BitSet(remoteHave, index)) {
        SetBit(remoteHave, index, false);
        task->Swarm().Availability().RemovePiece(index);
        if (countedAsSupplier)
            task->Swarm().Availability().Suppliers().RemovePiece(index);
        --remotePieces;
        // Losing a piece can only end our interest, so a recheck is due only while we are
        // interested.
        interestDue = weInterested;
    }
    if (!QueuedIn(index))
        return;
    int64_t pieceLength = task->Store().PieceLength();
    std::vector<TBlockRequest> back;
    for (auto it = requests.begin(); it != requests.end();) {
        if (it->block * kBlockBytes / pieceLength != index) {
            ++it;
            continue;
        }
        if (it->sent && sentRequests > 0)
            --sentRequests;
        back.push_back(*it);
        it = requests.erase(it);
    }
    if (!back.empty())
        task->Scheduling().ReturnBlocks(std::move(back));
}

void TBTPeer::NotePartialPiece(const uint8_t *data, int32_t length)
{
    partialPiece = true;
    // E.g. with partialNoted 0, 900 buffered bytes return here; at 2000 the header is read and
    // partialNoted becomes 2000, so the next read needs more than 3024.
    if (length - partialNoted <= kPartialNoteBytes)
        return;
    partialNoted = length;
    TBtMessage message;
    // Its result is not needed: the fields are filled for an incomplete frame too, and
    // payloadLength comes from the announced length, so ParsePieceFields yields the full block
    // length.
    NextBtFrame(data, length, message);
    TBtBlockRef ref;
    // The fields are there once 13 bytes arrived; a wrong block stamps nothing.
    if (length < kBtPieceHeader || !ParsePieceFields(message, ref) || !BlockInBounds(ref, Geometry()))
        return;
    int64_t block = BlockNumber(ref, Geometry());
    if (!requests.Holds(block))
        return;
    // A block is queued once; it is usually near the front.
    auto at =
        std::find_if(requests.begin(), requests.end(), [block](const TBlockRequest &r) { return r.block == block; });
    // Restamping a sent request delays CancelObtained's kRestampSeconds check, which adds focus
    // blocks to the pending list.
    if (at != requests.end() && at->sent)
        at->time = EngineTime();
}

// Hands every queued block back to scheduling and resets sentRequests; with cancelSent, each block
// already sent also gets a CANCEL.
void TBTPeer::ReturnRequests(bool cancelSent)
{
    if (requests.empty())
        return;
    std::vector<uint8_t> cancels;
    TBtGeometry geometry = Geometry();
    std::vector<TBlockRequest> back;
    for (const TBlockRequest &r : requests) {
        if (cancelSent && r.sent)
            AppendBlockMessage(cancels, BT_CANCEL, RefOfBlock(r.block, r.length, geometry));
        back.push_back(r);
    }
    requests.clear();
    sentRequests = 0;
    task->Scheduling().ReturnBlocks(std::move(back));
    Queue(cancels);
}

// wasChoked is the remote's choke before the message: a new choke returns every request with
// cancels, and a new unchoke sends up to InFlightTarget at once.
bool TBTPeer::AfterChokeChange(bool wasChoked)
{
    if (remoteChokes == wasChoked)
        return true;
    if (remoteChokes) {
        ReturnRequests(true);
        return IsConnected();
    }
    return TopUp(InFlightTarget());
}

// Supplier counts are dropped first, while remoteHave still holds the bits; clearing the map first
// would subtract nothing.
void TBTPeer::ForgetRemoteHave()
{
    CountAsSupplier(false);
    if (!remoteHave.empty() && task != nullptr)
        task->Swarm().Availability().RemoveMap(remoteHave);
    remoteHave.clear();
}

// Adds or subtracts the map only when the flag changes, so repeated calls never count twice;
// without a task only the flag changes.
void TBTPeer::CountAsSupplier(bool supplies)
{
    if (supplies == countedAsSupplier)
        return;
    countedAsSupplier = supplies;
    if (task == nullptr)
        return;
    if (supplies)
        task->Swarm().Availability().Suppliers().AddMap(remoteHave);
    else
        task->Swarm().Availability().Suppliers().RemoveMap(remoteHave);
}

// Works byte by byte, looking for remote bits not set in our map; bytes missing from our map count
// as zero.
bool TBTPeer::RemoteHasWhatWeLack()
{
    if (remotePieces <= 0 || task->Store().HasAllPieces())
        return false;
    const std::vector<uint8_t> &have = task->Swarm().HaveMap();
    for (size_t i = 0; i < remoteHave.size(); ++i) {
        uint8_t ours = i < have.size() ? have[i] : 0;
        if ((remoteHave[i] & ~ours) != 0)
            return true;
    }
    return false;
}

// interestDue is cleared even when nothing changes, and a message goes out only when interest
// flips.
void TBTPeer::UpdateInterest()
{
    if (!interestDue || stage != PEER_STAGE_USABLE)
        return;
    interestDue = false;
    bool wants = RemoteHasWhatWeLack();
    if (wants == weInterested)
        return;
    weInterested = wants;
    std::vector<uint8_t> out;
    AppendSimple(out, wants ? BT_INTERESTED : BT_NOT_INTERESTED);
    Queue(out);
}
