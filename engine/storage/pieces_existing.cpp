// The data file's start-up check of the torrent's data already on disk under
// another name: what verifies is kept, and that file is only ever read.
#include <algorithm>

#include "engine/base/engine_locks.h"
#include "engine/base/log_channels.h"
#include "engine/base/quarrowlight_log.h"
#include "engine/storage/file_table.h"
#include "engine/storage/pieces.h"
#include "engine/storage/storage_tuning.h"
#include "platform/tick.h"

using namespace storage_tuning;

namespace {
// The check's progress reaches the front-end this often.
constexpr uint32_t kExistingCheckReportMs = 250;
} // namespace

std::string TPieces::ExistingPathOf(const TTaskFile &file) const
{
    return files.size() == 1 ? existingPath : existingPath + "/" + PathInsideTorrentFolder(file.relativeName);
}

bool TPieces::ReadExistingPiece(TExistingCopies &existing, int32_t index)
{
    std::vector<TTaskFile *> covered;
    int64_t inFile = 0;
    if (!MapPieceToFiles(index, covered, inFile))
        return false;
    const int64_t length = pieces[static_cast<size_t>(index)].length;
    int64_t position = 0;
    QAutoLock hold(DiskLock());
    // A piece across a file boundary reads the end of one file and the
    // start of the next.
    for (const TTaskFile *file : covered) {
        TDiskFile &copy = *existing[static_cast<size_t>(file->index)];
        const int64_t bytes = std::min(file->length - inFile, length - position);
        if (!copy.IsOpen() || copy.ReadAt(scratch.data() + position, bytes, inFile) != bytes)
            return false;
        position += bytes;
        inFile = 0;
    }
    return position == length;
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
    if (existingPath.empty() || files.empty() || pieceHashes.empty() || pieceCount <= 0)
        return false;
    // A file missing from the existing data only fails the pieces it holds
    // bytes of; the data is used in place only when every file is there at
    // its length.
    TExistingCopies existing;
    bool anyOpen = false;
    bool exact = true;
    {
        QAutoLock hold(DiskLock());
        for (const auto &file : files) {
            existing.push_back(std::make_unique<TDiskFile>());
            const bool open = existing.back()->Open(ExistingPathOf(*file), true, false);
            anyOpen = anyOpen || open;
            exact = exact && open && existing.back()->Size() == file->length;
        }
    }
    if (!anyOpen)
        return false;
    scratch.resize(std::max(scratch.size(), static_cast<size_t>(pieceLength)));
    verifiedBytes = 0;
    checkedBytes = 0;
    // First only read and hash: data that verifies whole is used as it is,
    // without a byte copied.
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
    if (check.verified == pieceCount && exact) {
        for (auto &file : files) {
            file->diskPath = ExistingPathOf(*file);
            file->finalPath.clear();
            file->temporaryName = false;
            file->readOnly = true;
        }
        MarkAllComplete();
    } else {
        // The verified pieces go to the task's own files, read and hashed
        // again: the existing data may have changed since the first pass.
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
