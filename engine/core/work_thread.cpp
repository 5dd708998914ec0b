/*
 * Provides the task object's control and query calls on top of the inherited worker, piece layer,
 * pool and meter. Control calls forward to the base work, the pool or the settings, several of
 * them under the task's own lock. The worker counts into live, and Flush copies live into snapshot
 * under that lock. Status queries read only snapshot or the piece layer's published data under the
 * same lock, so readers see one consistent published state rather than counters in motion. Notes
 * are a lock-guarded text of lines, each ending in CR LF.
 */
#include "engine/core/work_thread.h"

#include <algorithm>
#include <cstring>

#include "engine/base/log_channels.h"
#include "engine/base/quarrowlight_log.h"
#include "engine/core/engine_state.h"
#include "engine/core/source_failures.h"
#include "engine/core/task_tuning.h"
#include "engine/core/udp_server_slot.h"
#include "engine/net/peer_factory.h"
#include "platform/remove_file.h"

namespace {
using namespace tuning;
// Progress is in hundredths of a percent: 750 done of 1000 gives 7500. An unknown size of 0 gives
// 0 instead of dividing by zero.
uint32_t ProgressOf(const TTaskStatus &status)
{
    if (status.totalSize == 0)
        return 0;
    return static_cast<uint32_t>(status.doneBytes * 10000 / status.totalSize);
}
constexpr char kNoteBreak[] = "\r\n";
} // namespace

TWorkThread::TWorkThread() : TWorkWithTransStatis(static_cast<IPoolTask &>(*this)) {}

TWorkThread::~TWorkThread()
{
    // The worker is stopped before waiting for readers, because a waiting reader only lets go once
    // it sees the stop. Reset and unregistering come last.
    Stop();
    // A waiting reader holds on to this object until it sees the stop.
    reads.WaitForReaders();
    Reset(true, true);
    Unregister();
}

void TWorkThread::Refresh()
{
    uint64_t size = live.totalSize;
    // When the counter copy changes the total size, snapshot is republished at once with a
    // non-blocking flush that does not rebuild the have map.
    pieceLayer.CopyPieceCounters(true);
    if (live.totalSize != size)
        Flush(false, false);
}

int32_t TWorkThread::StartDownload()
{
    return Start("StartDownload") ? ENGINE_OK : ENGINE_TASK_FAILED;
}

int32_t TWorkThread::ContinueDownload()
{
    // The resume record is loaded before Start, so the worker begins from it.
    pieceLayer.LoadResumeRecord();
    return Start("ContinueDownload") ? ENGINE_OK : ENGINE_TASK_FAILED;
}

int32_t TWorkThread::ResumeDownload()
{
    return StartDownload();
}

int32_t TWorkThread::StopDownload()
{
    return Stop() ? ENGINE_OK : ENGINE_TASK_FAILED;
}

int32_t TWorkThread::PauseDownload()
{
    return SetPause(true) ? ENGINE_OK : ENGINE_TASK_FAILED;
}

int32_t TWorkThread::RestartDownload()
{
    EngineLogWrite("Download Restarted..", LOG_CHANNEL_TASK_STATE);
    // If the stop fails, nothing is deleted.
    if (!Stop())
        return ENGINE_TASK_FAILED;
    std::string path = pieceLayer.DataFilePath(0);
    if (!path.empty()) {
        platform::RemoveFile(path);
        platform::RemoveFile(path + ".qltmp");
        platform::RemoveFile(path + ".qlinfo");
        platform::RemoveFile(path + ".qlinfodf");
    }
    // The state file is wherever the task was told to keep it, which need
    // not be beside the data; a stale one would vouch for deleted data.
    if (!resumePath.empty()) {
        platform::RemoveFile(resumePath);
        platform::RemoveFile(secondResumePath);
    }
    {
        // The piece layer's state values and both status copies are cleared, so queries made
        // before the new start show nothing of the deleted data.
        QAutoLock hold(OwnLock());
        pieceLayer.stateValues = TTaskStateValues();
    }
    {
        QAutoLock hold(OwnLock());
        live = TTaskStatus();
        snapshot = TTaskStatus();
    }
    Reset(true, true);
    return ResumeDownload();
}

void TWorkThread::GetInfo(TTaskInfo *info)
{
    QAutoLock hold(OwnLock());
    // Zeroing first, then copying at most size - 1 bytes, always leaves a terminator; long names
    // are truncated.
    std::memset(info, 0, sizeof *info);
    std::strncpy(info->fileName, snapshot.fileName.c_str(), sizeof info->fileName - 1);
    info->doneBytes = snapshot.doneBytes;
    // Size is reported in whole KB, rounded down.
    info->totalKB = static_cast<uint32_t>(snapshot.totalSize / 1024);
    info->httpBytes = snapshot.httpBytes;
    info->peerBytes = snapshot.peerBytes;
    info->speed = snapshot.speed;
    info->secondsLeft = snapshot.secondsLeft;
    info->progress = ProgressOf(snapshot);
    // Progress of 10000 reports complete, whatever state snapshot holds.
    info->state = info->progress >= 10000 ? TASK_STATE_COMPLETE : snapshot.state;
}

void TWorkThread::GetDetail(TTaskDetail *detail)
{
    // One hold over both readings (the lock is recursive), so they agree.
    QAutoLock hold(OwnLock());
    std::memset(detail, 0, sizeof *detail);
    GetInfo(&detail->info);
    detail->diskBytes = snapshot.diskBytes;
    detail->fileCount = snapshot.fileCount;
    detail->runSeconds = snapshot.runSeconds;
    detail->dataRestarts = snapshot.dataRestarts;
    CopySourceFailures(snapshot.sourceFailure, *detail);
    // Held bytes are clamped between done and the larger of done and total. For example, with done
    // 500 and total 1000, 1200 shows as 1000 and 300 shows as 500.
    detail->heldBytes = std::clamp(snapshot.heldBytes, snapshot.doneBytes, std::max(snapshot.doneBytes, snapshot.totalSize));
    detail->keptHttpBytes = snapshot.keptHttpBytes;
    detail->keptPeerBytes = snapshot.keptPeerBytes;
    detail->discardedBytes = snapshot.discardedBytes;
    detail->skippedServerBytes = snapshot.skippedServerBytes;
    detail->existingPieces = snapshot.existingCheck.pieces;
    detail->existingChecked = snapshot.existingCheck.checked;
    detail->existingVerified = snapshot.existingCheck.verified;
    detail->existingDone = snapshot.existingCheck.done ? 1 : 0;
    detail->uploadedBytes = snapshot.uploadedBytes;
    detail->uploadSpeed = snapshot.uploadSpeed;
}

void TWorkThread::GetDataMismatch(TTaskDataMismatch *out)
{
    QAutoLock hold(OwnLock());
    std::memset(out, 0, sizeof *out);
    std::strncpy(out->host, snapshot.badData.host.c_str(), sizeof out->host - 1);
    out->piece = snapshot.badData.piece;
    out->failures = snapshot.badData.failures;
    out->othersLost = snapshot.badData.othersLost ? 1 : 0;
}

bool TWorkThread::IsComplete()
{
    QAutoLock hold(OwnLock());
    // Uses the same 10000 threshold that GetInfo uses to report complete.
    return ProgressOf(snapshot) > 9999;
}

int32_t TWorkThread::SetSpeedLimit(int32_t kind, int32_t value)
{
    QAutoLock hold(OwnLock());
    // A rejected kind or value returns before Validate. The flag is taken up by the meter's
    // ApplyChangedLimits on the worker.
    if (!settings.SetSpeedLimit(static_cast<TSpeedLimitKind>(kind), value))
        return ENGINE_INVALID_ARGUMENT;
    settings.Validate();
    meter.limitsChanged = true;
    return ENGINE_OK;
}

int32_t TWorkThread::SetPeerLimits(int32_t servers, int32_t peers)
{
    QAutoLock hold(OwnLock());
    pool.SetPeerLimitsLocked(servers, peers);
    return ENGINE_OK;
}

void TWorkThread::SetSourceRetry(int32_t retryWaitSeconds, int32_t connectTimeoutSeconds)
{
    // Values outside 1..kMostSourceRetrySeconds become 0. They are stored without the task lock.
    auto inRange = [](int32_t seconds) { return seconds > 0 && seconds <= kMostSourceRetrySeconds ? seconds : 0; };
    pool.retryWait = inRange(retryWaitSeconds);
    pool.connectTimeout = inRange(connectTimeoutSeconds);
}

int32_t TWorkThread::GetPieceMap(void *buf, int32_t len)
{
    QAutoLock hold(OwnLock());
    return pieceLayer.CopyPublishedHaveMap(buf, len);
}

int32_t TWorkThread::GetPieceMapSize()
{
    QAutoLock hold(OwnLock());
    return pieceLayer.PublishedHaveMapSize();
}

int32_t TWorkThread::AddMirrors(const char *urls, const char *hosts)
{
    QAutoLock hold(OwnLock());
    pool.AddMirrorsLocked(urls, hosts);
    return ENGINE_OK;
}

int32_t TWorkThread::ClearMirrors()
{
    QAutoLock hold(OwnLock());
    pool.ClearMirrorsLocked();
    return ENGINE_OK;
}

void TWorkThread::Flush(bool rebuild, bool wait)
{
    QTMutex &lock = OwnLock();
    // With wait the call blocks; otherwise a busy lock skips the flush and snapshot keeps its
    // previous contents.
    bool locked = wait ? lock.Lock() : lock.TryLock();
    if (!locked)
        return;
    // A rebuild republishes the have map before the copy, so the map and the status are published
    // together.
    if (rebuild)
        pieceLayer.PublishHaveMap(wait);
    snapshot = live;
    lock.Unlock();
}

TRef<TPeerObject> TWorkThread::CreatePeer(int32_t kind)
{
    return NewPeerObject(this, kind);
}

const uint8_t *TWorkThread::OwnPeerId()
{
    // Returns null until a handshake object exists.
    return handshake ? handshake->peerId.data() : nullptr;
}

// --- queries of the published status, data file and notes; they read only
// what the worker published under the task's own lock ---

bool TWorkThread::WantsUdp() const
{
    // UDP is wanted only while the task is not reachable from outside and the UDP server knows a
    // public address.
    return !outsideReachable.load() && UdpPublicAddress() != 0xFFFFFFFFu;
}

void TWorkThread::GetTorrentInfo(TTaskTorrentInfo *info)
{
    QAutoLock hold(OwnLock());
    std::memset(info, 0, sizeof *info);
    info->totalSize = pieceLayer.publishedDataFile.totalSize;
    info->pieceCount = pieceLayer.publishedDataFile.pieceCount;
    info->pieceLength = pieceLayer.publishedDataFile.pieceLength;
    std::strncpy(info->infoHash, pieceLayer.publishedDataFile.infoHashHex.c_str(), sizeof info->infoHash - 1);
    std::strncpy(info->name, pieceLayer.publishedDataFile.name.c_str(), sizeof info->name - 1);
}

int32_t TWorkThread::GetSecondsLeft(int32_t *seconds)
{
    QAutoLock hold(OwnLock());
    *seconds = snapshot.secondsLeft;
    return ENGINE_OK;
}

int32_t TWorkThread::GetSpeed(int32_t *bytesPerSecond)
{
    QAutoLock hold(OwnLock());
    *bytesPerSecond = snapshot.speed;
    return ENGINE_OK;
}

int32_t TWorkThread::GetSnapshotValue(int32_t counter, int64_t *value)
{
    QAutoLock hold(OwnLock());
    switch (counter) {
    case TASK_COUNTER_TOTAL_BYTES:
        *value = static_cast<int64_t>(snapshot.totalSize);
        return ENGINE_OK;
    case TASK_COUNTER_DONE_BYTES:
        *value = static_cast<int64_t>(snapshot.doneBytes);
        return ENGINE_OK;
    case TASK_COUNTER_HTTP_BYTES:
        *value = static_cast<int64_t>(snapshot.httpBytes);
        return ENGINE_OK;
    case TASK_COUNTER_PEER_BYTES:
        *value = static_cast<int64_t>(snapshot.peerBytes);
        return ENGINE_OK;
    case TASK_COUNTER_PIECE_COUNT:
        *value = snapshot.pieceCount;
        return ENGINE_OK;
    case TASK_COUNTER_PIECES_DONE:
        *value = snapshot.piecesDone;
        return ENGINE_OK;
    case TASK_COUNTER_DISK_BYTES:
        *value = snapshot.diskBytes;
        return ENGINE_OK;
    default:
        // An unknown counter leaves *value untouched.
        return ENGINE_INVALID_ARGUMENT;
    }
}

int32_t TWorkThread::FileCount()
{
    QAutoLock hold(OwnLock());
    return static_cast<int32_t>(pieceLayer.publishedDataFile.files.size());
}

int64_t TWorkThread::FileSize(int32_t file)
{
    QAutoLock hold(OwnLock());
    // Returns -1 for an index outside the published file list.
    if (file < 0 || static_cast<size_t>(file) >= pieceLayer.publishedDataFile.files.size())
        return -1;
    return pieceLayer.publishedDataFile.files[static_cast<size_t>(file)].length;
}

int32_t TWorkThread::GetFileInfo(int32_t file, TTaskFileInfo *info)
{
    QAutoLock hold(OwnLock());
    if (file < 0 || static_cast<size_t>(file) >= pieceLayer.publishedDataFile.files.size())
        return ENGINE_INVALID_ARGUMENT;
    const TPublishedFile &entry = pieceLayer.publishedDataFile.files[static_cast<size_t>(file)];
    std::memset(info, 0, sizeof *info);
    std::strncpy(info->path, entry.path.c_str(), sizeof info->path - 1);
    info->size = entry.length;
    info->offset = entry.offset;
    return ENGINE_OK;
}

int32_t TWorkThread::AppendNote(const char *line)
{
    // One note is one line: a break inside would split it.
    if (line == nullptr || std::strpbrk(line, kNoteBreak) != nullptr)
        return ENGINE_INVALID_ARGUMENT;
    QAutoLock hold(OwnLock());
    size_t length = std::strlen(line);
    // The 2 counts the CR LF appended below; a note that would exceed kMaxNoteBytes is refused
    // whole.
    if (notes.size() + length + 2 > kMaxNoteBytes)
        return ENGINE_INVALID_ARGUMENT;
    notes += line;
    notes += kNoteBreak;
    return ENGINE_OK;
}

int32_t TWorkThread::GetNotes(char *buffer, int32_t len)
{
    QAutoLock hold(OwnLock());
    if (buffer != nullptr && len > 0) {
        // Copies at most len - 1 bytes and terminates them. The full size is returned, so a caller
        // can detect truncation and size a buffer; a null buffer or non-positive len just returns
        // the size.
        size_t copied = std::min(notes.size(), static_cast<size_t>(len - 1));
        std::memcpy(buffer, notes.data(), copied);
        buffer[copied] = '\0';
    }
    return static_cast<int32_t>(notes.size());
}
