// The data file's start-up check of the torrent's data already on disk under
// another name: what verifies is kept, and that file is only ever read.
#include <algorithm>

#include "engine/base/engine_locks.h"
#include "engine/base/log_channels.h"
#include "engine/base/quarrowlight_log.h"
#include "engine/storage/pieces.h"
#include "engine/storage/storage_tuning.h"
#include "platform/tick.h"

using namespace storage_tuning;

namespace {
// The check's progress reaches the front-end this often.
constexpr uint32_t kExistingCheckReportMs = 250;
} // namespace

bool TPieces::ReadExistingPiece(TDiskFile &existing, int32_t index)
{
    const TPiece &piece = pieces[static_cast<size_t>(index)];
    QAutoLock hold(DiskLock());
    return existing.ReadAt(scratch.data(), piece.length, static_cast<int64_t>(index) * pieceLength) == piece.length;
}

void TPieces::SendExistingCheck(const TExistingCheck &check)
{
    if (owner == nullptr)
        return;
    TPiecesEvent event;
    event.code = PIECES_EVENT_EXISTING_CHECK;
    event.size = static_cast<int32_t>(sizeof check);
    event.bytes = &check;
    owner->OnDataFileEvent(event);
}

bool TPieces::AdoptExistingData()
{
    if (existingPath.empty() || files.size() != 1 || pieceHashes.empty() || pieceCount <= 0)
        return false;
    TDiskFile existing;
    {
        QAutoLock hold(DiskLock());
        if (!existing.Open(existingPath, true, false))
            return false;
    }
    scratch.resize(std::max(scratch.size(), static_cast<size_t>(pieceLength)));
    verifiedBytes = 0;
    checkedBytes = 0;
    // First only read and hash: a file that verifies whole is used as it
    // is, without a byte copied.
    std::vector<bool> good(static_cast<size_t>(pieceCount), false);
    TExistingCheck check;
    check.pieces = pieceCount;
    uint32_t lastReport = platform::TickCount();
    for (int32_t i = 0; i < pieceCount; ++i) {
        if (i % kStopPollPieces == 0 && StopRequested())
            return true;
        good[static_cast<size_t>(i)] = ReadExistingPiece(existing, i) && PieceBytesMatch(i, scratch.data());
        check.checked = i + 1;
        check.verified += good[static_cast<size_t>(i)] ? 1 : 0;
        if (platform::TickCount() - lastReport >= kExistingCheckReportMs) {
            lastReport = platform::TickCount();
            SendExistingCheck(check);
        }
    }
    TTaskFile &file = *files.front();
    if (check.verified == pieceCount && existing.Size() == totalLength) {
        file.diskPath = existingPath;
        file.finalPath.clear();
        file.temporaryName = false;
        file.readOnly = true;
        MarkAllComplete();
    } else {
        // The verified pieces go to the task's own file, read and hashed
        // again: the existing file may have changed since the first pass.
        for (int32_t i = 0; i < pieceCount; ++i) {
            if (i % kStopPollPieces == 0 && StopRequested())
                break;
            const int32_t length = pieces[static_cast<size_t>(i)].length;
            if (good[static_cast<size_t>(i)] && ReadExistingPiece(existing, i) && PieceBytesMatch(i, scratch.data()) &&
                WritePieceRange(i, scratch.data(), length, 0) == length)
                SetComplete(i, true);
        }
        checkedBytes = totalLength;
        CloseFiles(false);
    }
    EngineLogFormat(LOG_CHANNEL_DOWNLOAD, "%s: %d of %d pieces verified", existingPath.c_str(),
                    static_cast<int>(check.verified), static_cast<int>(pieceCount));
    check.done = true;
    SendExistingCheck(check);
    return true;
}
