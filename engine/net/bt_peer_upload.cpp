// TBTPeer: serving the remote's requests, writing out under the upload
// allowance, and what we tell the remote of our own pieces.
#include <algorithm>

#include "engine/base/engine_clock.h"
#include "engine/net/bt_peer.h"

namespace {
constexpr int32_t kSlowUpload = 28672;
constexpr int32_t kFlushWaiting = 1024;
constexpr int32_t kSelectAbove = 256;
constexpr int32_t kFlushChunk = 16384 + 1024;
constexpr int32_t kBudgetMargin = 512;
constexpr int32_t kServeStep = 65536;
// Bytes read and queued for one peer per round at most: the send buffer
// drains a flush chunk at a time anyway, and a fast peer under a large
// allowance would otherwise hold megabytes twice (batch and send buffer).
constexpr int32_t kMaxServeBatch = 262144;
constexpr int64_t kServeRoomStep = 65536;
} // namespace

bool TBTPeer::ServeRequests()
{
    ITaskPieceStore &store = task->Store();
    if (store.PieceLength() <= 0 || stage != PEER_STAGE_USABLE || weChoke || remoteRequests.empty() ||
        socket->SendLength() > 0 || store.FileSize() <= 0)
        return true;
    int32_t allowance = task->Meters().UploadAllowance();
    if (allowance == 0)
        return true;
    if (allowance < 0)
        allowance = store.PieceLength();
    int32_t budget = kBlockBytes;
    int32_t steps = UploadSpeed() / kServeStep;
    if (steps > 1)
        budget = steps * kBlockBytes - kBlockBytes;
    if (store.HasAllPieces())
        budget += kBlockBytes;
    budget = std::min({budget, allowance, kMaxServeBatch});

    // Room for the whole batch at once: grown a block at a time, the buffer
    // would be moved and copied again for every block served. Whole steps
    // of room, so the socket pool hands the same few sizes back.
    int64_t asked = 0;
    for (const TBlockRequest &r : remoteRequests)
        asked += r.length;
    int64_t room = std::min<int64_t>(asked, budget + kBlockBytes) +
                   kBtPieceHeader * static_cast<int64_t>(remoteRequests.size());
    room = (room + kServeRoomStep - 1) / kServeRoomStep * kServeRoomStep;
    if (!socket->SendBuffer().Reserve(static_cast<int32_t>(room))) {
        CloseSocket();
        return false;
    }
    int64_t sum = 0;
    while (!remoteRequests.empty()) {
        TBlockRequest request = remoteRequests.front();
        sum += request.length;
        if (sum > budget && task->Meters().UploadsThisRound() > 0)
            break;
        if (!ServeOne(request)) {
            if (!IsConnected())
                return false;
            int64_t pieceLength = store.PieceLength();
            int64_t piece = request.block * kBlockBytes / pieceLength;
            // Only our own engines know the notice; to anyone else it would
            // be a block at a wrong offset.
            std::vector<uint8_t> notice;
            if (IsOurEngine())
                AppendCannotServe(notice, static_cast<uint32_t>(piece));
            if (!Queue(notice))
                return false;
            std::erase_if(remoteRequests,
                          [&](const TBlockRequest &r) { return r.block * kBlockBytes / pieceLength == piece; });
        }
        if (sum >= budget)
            break;
    }
    if (!Push())
        return false;
    if (socket->SendLength() > 0) {
        counters.uploading = true;
        task->Meters().NoteUploading();
    }
    return true;
}

bool TBTPeer::ServeOne(const TBlockRequest &request)
{
    QSocketBuffer &out = socket->SendBuffer();
    if (!out.Reserve(kBtPieceHeader + request.length)) {
        CloseSocket();
        return false;
    }
    uint8_t *at = out.Tail();
    int32_t read = task->Swarm().ReadBlock(request.block, request.length, at + kBtPieceHeader);
    if (read != request.length)
        return false;
    WritePieceHeader(at, RefOfBlock(request.block, request.length, Geometry()));
    out.Commit(kBtPieceHeader + read);
    pushDue = true;
    lastSendTime = EngineTime();
    remoteRequests.pop_front();
    task->Meters().CountUpload(read);
    lastPayloadTime = EngineTime();
    return true;
}

bool TBTPeer::FlushOutput()
{
    if (!IsConnected())
        return false;
    SendKeepAliveWhenQuiet();
    // What this round queued leaves in one write, behind what is left over.
    if (pushDue) {
        bool ok = Push();
        pushedSinceFlush = false;
        return ok;
    }
    bool pushed = pushedSinceFlush;
    pushedSinceFlush = false;
    if (!SendProgressing())
        return false;
    if (pushed || socket->SendLength() == 0 || socket->ConnectTime() == 0)
        return IsConnected();
    // The handshake and what follows it go out whole.
    if (stage != PEER_STAGE_USABLE)
        return socket->Flush() >= 0;
    int32_t speed = UploadSpeed();
    if (speed < kSlowUpload && socket->SendLength() > kFlushWaiting && (++flushToggle & 1) != 0)
        return true;
    int32_t budget = task->Meters().UploadAllowance() / 2;
    if (budget <= 0)
        return true;
    if (!socket->IsOverUdp() && socket->SendLength() > kSelectAbove && !socket->WaitWritable(0))
        return true;
    int32_t most = std::min(kFlushChunk, budget - kBudgetMargin + 1024);
    return socket->FlushSome(most) >= 0;
}

void TBTPeer::SendKeepAliveWhenQuiet()
{
    if (stage != PEER_STAGE_USABLE || EngineTime() - lastSendTime < kKeepAliveSeconds)
        return;
    std::vector<uint8_t> out;
    AppendKeepAlive(out);
    Queue(out);
}

void TBTPeer::AnnouncePieces(const std::vector<uint32_t> &pieces)
{
    if (stage != PEER_STAGE_USABLE)
        return;
    std::vector<uint8_t> out;
    int32_t count = task->Store().PieceCount();
    for (uint32_t piece : pieces) {
        if (piece >= static_cast<uint32_t>(std::max(count, 0)))
            continue;
        AppendHave(out, piece);
        // The remote may hold nothing else we lack.
        if (weInterested && BitSet(remoteHave, static_cast<int32_t>(piece)))
            interestDue = true;
    }
    // At once, with everything else queued: a remote that waits for a
    // connection's next round may fetch the piece elsewhere.
    if (Queue(out)) {
        UpdateInterest();
        Push();
    }
}
