/*
 * Connects a task to its data file and torrent. It builds the piece table from metainfo or, for an
 * HTTP task, from the first reported server size, and mirrors the data file's piece bits into
 * haveMap through OnDataFileEvent. It also tracks completion and the resume record. The worker
 * changes haveMap, pieces and torrent, while what the interface reads (publishedHaveMap,
 * publishedDataFile, stateValues) is replaced under the task's lock. Each new table goes through
 * PrepareStartup and is held in building while it is constructed, so HasDataFile accepts the
 * events it sends meanwhile. Most queries answer 0, false or -1 until the pieces are set up.
 */
#include "engine/core/piece_layer.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <utility>

#include "engine/base/engine_clock.h"
#include "engine/base/log_channels.h"
#include "engine/base/quarrowlight_log.h"
#include "engine/core/base_work.h"
#include "engine/storage/pieces.h"
#include "engine/storage/torrent.h"
#include "platform/remove_file.h"
#include "platform/tick.h"

namespace {
// Bounds for PieceLengthForSize: lengths double from 64 KiB up to 16 MiB until the size fits in
// 2048 pieces.
constexpr int32_t kMinHttpPiece = 64 * 1024;
constexpr int32_t kMaxHttpPiece = 16 * 1024 * 1024;
constexpr int64_t kMaxHttpPieces = 2048;
constexpr char kDefaultHttpName[] = "index.htm";
// Compared case-insensitively in LoadResumeRecord to recognise a local torrent file as the main
// source.
constexpr char kFileScheme[] = "file://";

// A file name a server may choose, kept to one plain path element.
std::string SafeFileName(std::string name)
{
    // Keeps only what follows the last slash or backslash, then drops any query part; e.g.
    // "dir\a/b.iso?x=1" becomes "b.iso?x=1", then "b.iso".
    size_t cut = name.find_last_of("/\\");
    if (cut != std::string::npos)
        name.erase(0, cut + 1);
    cut = name.find('?');
    if (cut != std::string::npos)
        name.erase(cut);
    for (char &c : name) {
        auto byte = static_cast<unsigned char>(c);
        // Control bytes and the listed reserved characters become underscores, so the length never
        // changes.
        if (byte < 0x20 || c == ':' || c == '*' || c == '"' || c == '<' || c == '>' || c == '|')
            c = '_';
    }
    // An empty name, or one that names a directory, falls back to the default name.
    if (name.empty() || name == "." || name == "..")
        return kDefaultHttpName;
    return name;
}
} // namespace

TPieceLayer::TPieceLayer(TBaseWork &task, TPeerPool &pool, IPoolTask &owner)
    : task(task), pool(pool), owner(owner), settings(task.settings), live(task.live), mainSource(task.mainSource),
      sources(task.sources), folder(task.folder), targetFile(task.targetFile), resumePath(task.resumePath),
      secondResumePath(task.secondResumePath)
{
}

TPieceLayer::~TPieceLayer()
{
    // The task has reset and closed everything by now; only memory is left
    // to give back, without calls into layers already destroyed. The
    // scheduler frees its ranges when it goes.
}

// Copies at most len bytes but returns the published bit count capped at publishedPieceCount; e.g.
// 13 pieces give a 2-byte map, 16 bits, and a result of 13.
int32_t TPieceLayer::CopyPublishedHaveMap(void *buf, int32_t len) const
{
    if (buf == nullptr || len <= 0)
        return 0;
    size_t copied = std::min(static_cast<size_t>(len), publishedHaveMap.size());
    if (copied > 0)
        std::memcpy(buf, publishedHaveMap.data(), copied);
    uint64_t bits = static_cast<uint64_t>(publishedHaveMap.size()) * 8;
    return static_cast<int32_t>(std::min<uint64_t>(bits, publishedPieceCount));
}

bool TPieceLayer::SetHaveBit(int64_t piece, bool on)
{
    // piece / 8 must fall inside the map; a negative piece or one beyond the map returns false,
    // and the event handler then skips counters and announcements.
    if (piece < 0 || static_cast<uint64_t>(piece) / 8 >= haveMap.size())
        return false;
    // Most significant bit first: piece 10 is byte 1 with mask 0x80 >> 2 = 0x20.
    uint8_t bit = static_cast<uint8_t>(0x80u >> (piece % 8));
    if (on) {
        haveMap[piece / 8] |= bit;
    } else {
        haveMap[piece / 8] &= static_cast<uint8_t>(~bit);
        // Lowering firstMissing makes the next AllPiecesPresent scan start no later than the
        // cleared piece.
        firstMissing = std::min<int32_t>(firstMissing, static_cast<int32_t>(piece));
    }
    return true;
}

bool TPieceLayer::IsHttpTask() const
{
    return task.IsHttpTask();
}

QTMutex &TPieceLayer::OwnLock()
{
    return task.OwnLock();
}

bool TPieceLayer::StopRequested() const
{
    return task.StopRequested();
}

void TPieceLayer::Reset(bool release)
{
    // Clearing scheduling also sets firstMissing to 0, so completion is scanned again from the
    // first piece.
    ClearScheduling();
    completionTime = 0;
    completed = false;
    saveRequested = false;
    if (release)
        ReleaseDataFile();
}

void TPieceLayer::ClearScheduling()
{
    scheduler.Clear();
    serverData.Clear();
    firstMissing = 0;
}

void TPieceLayer::ReleaseDataFile()
{
    // The files are closed without final naming before the reference is dropped; PublishDataFile
    // then publishes an empty table.
    if (pieces != nullptr) {
        pieces->CloseFiles(false);
        pieces.Reset();
    }
    torrent.Reset();
    PublishDataFile();
}

void TPieceLayer::PublishDataFile()
{
    // Filled outside the lock and moved in under it, so readers of publishedDataFile never see a
    // half-filled table.
    TPublishedDataFile fresh;
    if (pieces != nullptr) {
        fresh.name = pieces->Name();
        fresh.totalSize = static_cast<uint64_t>(pieces->TotalLength());
        fresh.pieceLength = pieces->PieceLength();
        fresh.pieceCount = pieces->PieceCount();
        for (int32_t i = 0; i < pieces->FileCount(); ++i) {
            const TTaskFile *file = pieces->File(i);
            fresh.files.push_back({DataFilePath(i), file->length, file->offset});
        }
    }
    // The hex info hash is published only when the torrent's hash is not all zero.
    if (HasMetadata())
        fresh.infoHashHex = torrent->InfoHashHex();
    QAutoLock hold(OwnLock());
    publishedDataFile = std::move(fresh);
}

int64_t TPieceLayer::ReadPresent(int64_t offset, uint8_t *buffer, int64_t length)
{
    // -1 tells the caller the pieces are not set up yet.
    return HasPieces() ? pieces->ReadStream(offset, buffer, length) : -1;
}

bool TPieceLayer::HasMetadata()
{
    return torrent != nullptr && !torrent->InfoHash().IsZero();
}

const uint8_t *TPieceLayer::InfoHash()
{
    return HasMetadata() ? torrent->InfoHash().Bytes() : nullptr;
}

std::string TPieceLayer::TorrentName()
{
    return pieces != nullptr ? pieces->Name() : std::string();
}

std::string TPieceLayer::DataFilePath(int file)
{
    TTaskFile *entry = pieces != nullptr ? pieces->File(file) : nullptr;
    if (entry == nullptr)
        return std::string();
    // A file still under a temporary name is reported by its final path.
    return entry->temporaryName ? entry->finalPath : entry->diskPath;
}

bool TPieceLayer::HasPieces() const
{
    return pieces != nullptr && pieces->PiecesSetUp();
}

bool TPieceLayer::StartupCheckFinished()
{
    return pieces != nullptr && pieces->CheckFinished();
}

void TPieceLayer::CopyPieceCounters(bool bytes)
{
    if (!HasPieces())
        return;
    live.pieceCount = static_cast<uint32_t>(pieces->PieceCount());
    // A negative count from the data file is clamped to 0 before the unsigned cast.
    live.piecesDone = static_cast<uint32_t>(std::max(pieces->DoneOrUnwantedPieces(), 0));
    if (bytes) {
        live.totalSize = static_cast<uint64_t>(pieces->TotalLength());
        live.doneBytes = static_cast<uint64_t>(std::max<int64_t>(pieces->VerifiedBytes(), 0));
    }
}

void TPieceLayer::OnBadLocalTorrent()
{
    live.state = TASK_STATE_BAD_TORRENT;
}

bool TPieceLayer::LoadTorrent(const std::string &bytes)
{
    // The parse reads the task's torrent, so the new one stands in while it
    // runs; the previous one comes back when the bytes are no metainfo.
    TRef<TTorrent> previous = std::exchange(torrent, TRef<TTorrent>::Adopt(new TTorrent(mainSource, this)));
    // Success needs both a parse and a non-zero info hash; the file name is read from the current
    // table, so it is empty while none exists.
    if (torrent->ParseMetainfo(bytes.data(), static_cast<int64_t>(bytes.size())) && HasMetadata()) {
        live.fileName = pieces != nullptr ? pieces->Name() : std::string();
        return true;
    }
    // The new torrent is dropped and the previous one, possibly null, is restored.
    torrent = std::move(previous);
    return false;
}

bool TPieceLayer::BuildFileTable(const QElement &info)
{
    // The new table is built beside the current one. building lets its events pass HasDataFile
    // while pieces still points at the old table, which BuildFromInfo receives.
    auto fresh = TRef<TPieces>::Adopt(new TPieces(this, folder, targetFile));
    PrepareStartup(*fresh);
    building = fresh;
    bool built = fresh->BuildFromInfo(&info, pieces);
    building = nullptr;
    // On failure the old table, haveMap and scheduling stay as they were.
    if (!built)
        return false;
    int32_t oldLength = pieces != nullptr ? pieces->PieceLength() : 0;
    pieces = std::move(fresh);
    // An oldLength of 0 means there was no table before, so there was no plan to drop.
    if (oldLength != 0 && oldLength != pieces->PieceLength()) {
        // Geometry changed: nothing planned against the old pieces holds.
        for (TPeerObject *peer : pool.connections)
            peer->ReleaseRange();
        ClearScheduling();
    }
    // Replacing the table restarts the completion scan and copies its bitfield, so haveMap matches
    // the new piece count.
    firstMissing = 0;
    // Bits the start-up check set arrived while the table was being built.
    haveMap.assign(pieces->Bitfield().begin(), pieces->Bitfield().end());
    CopyPieceCounters(true);
    PublishDataFile();
    return true;
}

void TPieceLayer::PrepareStartup(TPieces &fresh)
{
    // A disk-space wait runs inside the worker's round, so it must end on a
    // stop request (the task's own answer to disk full is one), not only
    // once the worker winds down.
    fresh.SetStopQuery([this] { return owner.IsStopping() || StopRequested(); });
    fresh.SetCacheBudget(settings.CacheBudgetUnits());
    QAutoLock hold(OwnLock());
    // stateValues is read under the lock because the save and the event handler write it; without
    // a resume path, no second path is passed either.
    fresh.SetStartupInput(stateValues.bits, stateValues.part, resumePath.empty() ? std::string() : secondResumePath,
                          settings.storeMode != 0);
    fresh.SetExistingData(task.existingDataPath);
}

void TPieceLayer::LoadResumeRecord()
{
    std::string metainfo;
    {
        QAutoLock hold(OwnLock());
        // With no readable state file nothing more is loaded, source versions included.
        if (!LoadStateFile(resumePath, stateValues))
            return;
        metainfo = stateValues.torrent;
    }
    LoadSourceVersions();
    // A torrent fetched in an earlier run need not be fetched again; a local
    // torrent file is read afresh at every start.
    if (!metainfo.empty() && torrent == nullptr && !IsHttpTask() &&
        strncasecmp(mainSource.c_str(), kFileScheme, std::strlen(kFileScheme)) != 0)
        AdoptFetchedTorrent(metainfo);
}

void TPieceLayer::SaveBlockSpill()
{
    if (HasPieces() && !resumePath.empty())
        pieces->SaveBlockSpill();
}

void TPieceLayer::SaveResumeRecord()
{
    // Nothing is written while the start-up check is still running, so a record never describes a
    // half-checked table.
    if (resumePath.empty() || !HasPieces() || !pieces->CheckFinished())
        return;
    // Verified pieces reach the disk, and the disk is synced, before a
    // record says they are there.
    pieces->FlushVerified();
    if (!pieces->SyncFiles()) {
        EngineLogFormat(LOG_CHANNEL_TASK_STATE, "Data not synced, task state kept as before: %s", resumePath.c_str());
        return;
    }
    // The records are rebuilt only after the sync, so they describe what is now on disk.
    pieces->BuildResumeRecord();
    pieces->BuildSelectionRecord();
    // The writer shares stateValues and the lock with OnDataFileEvent; the torrent's metainfo is
    // added under that lock.
    TTaskStateWriter state(resumePath, stateValues, OwnLock());
    {
        QAutoLock hold(OwnLock());
        if (torrent != nullptr)
            state.TakeTorrent(torrent->Metainfo());
    }
    if (!state.Save()) {
        EngineLogFormat(LOG_CHANNEL_TASK_STATE, "Task state not saved: %s", resumePath.c_str());
        return;
    }
    // Reached only after a successful save; on any failure the data file is not told a record was
    // written.
    pieces->RecordSaved();
}

void TPieceLayer::DeleteResumeRecord()
{
    if (resumePath.empty())
        return;
    // Both copies are removed, then stateValues is emptied so a later save does not write the old
    // record back.
    platform::RemoveFile(resumePath);
    platform::RemoveFile(secondResumePath);
    QAutoLock hold(OwnLock());
    stateValues = TTaskStateValues();
}

void TPieceLayer::OpenDataFile()
{
    if (pieces == nullptr && torrent != nullptr)
        torrent->LoadMetainfo();
}

int32_t TPieceLayer::PieceLengthForSize(int64_t size)
{
    // Doubles until ceil(size / length) is at most 2048 or the cap is reached. E.g. 1 GiB needs
    // 16384 pieces at 64 KiB, then 8192, then 4096, and 2048 at 512 KiB, so 512 KiB. Sizes above
    // 32 GiB keep 16 MiB with more pieces.
    int32_t length = kMinHttpPiece;
    while (length < kMaxHttpPiece && (size + length - 1) / length > kMaxHttpPieces)
        length *= 2;
    return length;
}

std::string TPieceLayer::HttpTargetPath(const TPeerId &address) const
{
    // A configured target file takes precedence. Otherwise the sanitised server name goes under
    // the folder, with a slash added when needed; e.g. folder "dl" and name "a.bin" give
    // "dl/a.bin".
    if (!targetFile.empty())
        return targetFile;
    const TUrlParts *parts = address.PartsIfAny();
    std::string name = SafeFileName(parts != nullptr ? parts->fileName : std::string());
    std::string directory = folder;
    if (!directory.empty() && directory.back() != '/')
        directory.push_back('/');
    return directory + name;
}

// An HTTP task has no metainfo: its table is one file at the target path,
// sized by the first server that reports the size, without piece hashes.
void TPieceLayer::OnServerSize(TPeerId &address)
{
    // Only the first usable size builds a table. An existing table, one under construction, or a
    // task that is not HTTP ends here.
    if (pieces != nullptr || building != nullptr || !IsHttpTask())
        return;
    const TUrlParts *parts = address.PartsIfAny();
    if (parts == nullptr || parts->serverSize <= 0)
        return;
    std::string path = HttpTargetPath(address);
    // The directory keeps its trailing slash; a path without a slash gets an empty directory and
    // serves whole as the file name.
    size_t cut = path.find_last_of('/');
    std::string directory = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    auto fresh = TRef<TPieces>::Adopt(new TPieces(this, directory, path));
    PrepareStartup(*fresh);
    building = fresh;
    bool built = fresh->BuildSingleFile(path.substr(cut == std::string::npos ? 0 : cut + 1), parts->serverSize,
                                        PieceLengthForSize(parts->serverSize));
    building = nullptr;
    if (!built)
        return;
    pieces = std::move(fresh);
    // Recording the path makes HttpTargetPath return it from now on.
    if (targetFile.empty())
        targetFile = path;
    live.fileName = path;
    firstMissing = 0;
    haveMap.assign(pieces->Bitfield().begin(), pieces->Bitfield().end());
    CopyPieceCounters(true);
    PublishDataFile();
    owner.PublishStatus(true, true);
}

bool TPieceLayer::AdoptFetchedTorrent(const std::string &content)
{
    // A torrent that already has an info hash is kept. The fetched metainfo is only stored here,
    // and reopenRequested leaves building the table to ReopenDataFile.
    if (HasMetadata())
        return false;
    if (torrent == nullptr)
        torrent = TRef<TTorrent>::Adopt(new TTorrent(mainSource, this));
    torrent->SetMetainfo(content);
    reopenRequested = true;
    live.phase = TASK_PHASE_DOWNLOADING;
    return true;
}

void TPieceLayer::ReopenDataFile()
{
    // The flag is cleared first, so a failed load is not retried until another request arrives.
    reopenRequested = false;
    if (torrent == nullptr)
        return;
    // A failed build keeps the old data file.
    torrent->LoadMetainfo();
    if (HasPieces()) {
        const auto &bits = pieces->Bitfield();
        haveMap.assign(bits.begin(), bits.end());
        live.fileName = pieces->Name();
    }
    owner.PublishStatus(true, true);
}

void TPieceLayer::CloseDataFile(bool finishing)
{
    if (pieces == nullptr)
        return;
    // A close that is not final writes verified pieces out first.
    if (!finishing)
        pieces->FlushVerified();
    pieces->CloseFiles(finishing);
}

void TPieceLayer::FlushDataFile()
{
    if (pieces != nullptr)
        pieces->FlushVerified();
}

void TPieceLayer::DataFileHousekeeping()
{
    if (pieces == nullptr)
        return;
    pieces->Housekeeping();
    pieces->LimitOpenFiles();
}

int64_t TPieceLayer::BytesLeftForEstimate(bool downloading)
{
    // Once a completion time is set, the estimate reports nothing left unless downloading.
    // Otherwise it is missing pieces times the piece length, counting a short last piece as full;
    // e.g. 3 missing 256 KiB pieces give 786432.
    if ((completionTime != 0 && !downloading) || !HasPieces())
        return 0;
    return static_cast<int64_t>(PieceLength()) * MissingPieceCount();
}

int64_t TPieceLayer::VerifiedBytes()
{
    // Verified bytes still held in memory count as well as those on disk.
    return HasPieces() ? pieces->VerifiedBytes() + pieces->VerifiedInMemoryBytes() : 0;
}

bool TPieceLayer::TakeSaveRequest()
{
    // Reads and clears the flag in one step, so one request leads to one save.
    return std::exchange(saveRequested, false);
}

void TPieceLayer::SaveProgress(bool complete, int64_t now)
{
    // A caller that already reports completion skips the flush and the completion test.
    if (!complete) {
        FlushDataFile();
        CheckComplete(now);
    }
    // A completed task closes its files under their final names and drops its resume record
    // instead of saving it.
    if (completed) {
        CloseDataFile(true);
        DeleteResumeRecord();
    } else {
        SaveResumeRecord();
    }
}

void TPieceLayer::SetCacheBudget(int32_t units)
{
    if (pieces != nullptr)
        pieces->SetCacheBudget(units);
}

void TPieceLayer::AnnounceNewPieces()
{
    // Every connected BitTorrent connection gets the whole list. The list is cleared even when no
    // peer is connected, so each piece is offered only once.
    if (newPieces.empty())
        return;
    for (TPeerObject *peer : pool.connections) {
        if (IBtConnection *bt = peer->Bt(); bt != nullptr && peer->IsConnected())
            bt->AnnouncePieces(newPieces);
    }
    newPieces.clear();
}

int64_t TPieceLayer::FileSize()
{
    return HasPieces() ? pieces->TotalLength() : 0;
}

int32_t TPieceLayer::PieceLength()
{
    return HasPieces() ? pieces->PieceLength() : 0;
}

int32_t TPieceLayer::PieceCount()
{
    return HasPieces() ? pieces->PieceCount() : 0;
}

bool TPieceLayer::HasAllPieces()
{
    return HasPieces() && pieces->AllPiecesComplete();
}

bool TPieceLayer::IsPieceComplete(int32_t piece)
{
    return HasPieces() && pieces->IsPieceComplete(piece);
}

int64_t TPieceLayer::MissingInPiece(int32_t piece, int64_t *firstMissingByte)
{
    // A piece that is out of range or no longer needed reports nothing missing.
    if (!HasPieces() || piece < 0 || piece >= pieces->PieceCount() || !pieces->IsNeeded(piece))
        return 0;
    int64_t start = static_cast<int64_t>(piece) * pieces->PieceLength();
    int64_t end = std::min(start + pieces->PieceLength(), pieces->TotalLength());
    int64_t missing = 0;
    bool found = false;
    // Counts missing bytes a whole block at a time, with the final step cut at the piece end.
    // firstMissingByte receives the offset within the piece of the first missing block, and is
    // left untouched when nothing is missing.
    for (int64_t at = start; at < end; at += kBlockBytes) {
        if (pieces->HasBlock(at / kBlockBytes))
            continue;
        if (!found && firstMissingByte != nullptr)
            *firstMissingByte = at - start;
        found = true;
        missing += std::min<int64_t>(kBlockBytes, end - at);
    }
    return missing;
}

bool TPieceLayer::IsPieceNeeded(int32_t piece)
{
    return HasPieces() && pieces->IsNeeded(piece);
}

bool TPieceLayer::HasBlock(int64_t block)
{
    return HasPieces() && pieces->HasBlock(block);
}

TServerDataCheck *TPieceLayer::ServerDataCheck()
{
    return HasPieces() && !pieces->HasPieceHashes() ? &serverData : nullptr;
}

bool TPieceLayer::ReadHeld(int64_t offset, int32_t length, uint8_t *buffer)
{
    const int64_t within = offset % kBlockBytes;
    // The span must stay inside one block: within + length may not pass the block end.
    if (!HasPieces() || offset < 0 || length <= 0 || within + length > kBlockBytes)
        return false;
    uint8_t block[kBlockBytes];
    const auto wanted = static_cast<int32_t>(within + length);
    // The block is read from its start up to the wanted end, and only the requested span is copied
    // out.
    if (pieces->ReadBlock(offset / kBlockBytes, wanted, block, 0, true) < wanted)
        return false;
    std::memcpy(buffer, block + within, static_cast<size_t>(length));
    return true;
}

void TPieceLayer::DiscardBytes(int64_t start, int64_t end)
{
    if (!HasPieces() || start < 0 || end <= start)
        return;
    const int64_t pieceLength = pieces->PieceLength();
    // Every piece touching [start, end) is discarded, since end is exclusive; e.g. a piece length
    // of 100, start 150 and end 201 discard pieces 1 and 2.
    for (int64_t piece = start / pieceLength; piece <= (end - 1) / pieceLength; ++piece)
        pieces->DiscardPiece(static_cast<int32_t>(piece));
    CopyPieceCounters(true);
}

int32_t TPieceLayer::WriteBlock(int64_t block, int32_t length, const uint8_t *bytes, IBlockSource *source, bool *needed)
{
    if (!HasPieces())
        return -1;
    int32_t result = pieces->WriteBlock(block, length, bytes, source, needed);
    // A corrupt piece can leave a gap below firstMissing, so the completion scan restarts at 0.
    if (result == TPieces::kPieceCorrupt)
        firstMissing = 0;
    return result;
}

bool TPieceLayer::AllPiecesPresent()
{
    if (!HasPieces())
        return false;
    if (pieces->AllPiecesComplete())
        return true;
    int32_t count = pieces->PieceCount();
    // Resumes at the saved position and skips pieces that are no longer needed. The position is
    // kept for the next call, so repeated checks avoid a full pass.
    firstMissing = std::max(firstMissing, 0);
    while (firstMissing < count && !pieces->IsNeeded(firstMissing))
        ++firstMissing;
    return firstMissing >= count;
}

int32_t TPieceLayer::MissingPieceCount()
{
    if (!HasPieces())
        return 0;
    // Clamped at 0 so a done count above the piece count never yields a negative number.
    return std::max(pieces->PieceCount() - pieces->DoneOrUnwantedPieces(), 0);
}

bool TPieceLayer::NearlyComplete()
{
    return HasPieces() && MissingPieceCount() <= 2;
}

int32_t TPieceLayer::RandomStartPiece()
{
    int32_t count = PieceCount();
    // With random start off or no pieces, picking starts at piece 0; a count above 0 also means
    // the pieces are set up.
    if (settings.randomStart == 0 || count <= 0)
        return 0;
    int64_t done = pieces->DoneOrUnwantedPieces();
    // The tick count modulo 20*done+6 is folded below count by subtraction, then offset by done
    // when more than one piece is done. E.g. done 3, count 10 and tick 1000 give 1000 % 66 = 10,
    // folded to 0, for a result of 3.
    int64_t b = platform::TickCount() % (20 * done + 6);
    while (b >= count)
        b -= count;
    return static_cast<int32_t>(done > 1 ? b + done : b);
}

bool TPieceLayer::CheckComplete(int64_t now)
{
    if (!AllPiecesPresent()) {
        // Losing a piece clears the completion time, so seeding hours count again from the next
        // completion.
        completionTime = 0;
        return false;
    }
    if (completionTime == 0)
        completionTime = now != 0 ? now : EngineTime();
    if (!completed) {
        // Verified pieces still in memory go to disk before the task counts
        // as complete.
        pieces->FlushVerified();
        // Both tests are repeated after the flush. If either fails, completed stays false and a
        // later call tries again.
        if (!pieces->AllPiecesComplete() || !AllPiecesPresent())
            return false;
        completed = true;
        // Give the file its final name now, not at the next 20-second save.
        saveRequested = true;
        AnnounceCompletionSoon();
        CopyPieceCounters(true);
    }
    if (now <= 0)
        return false;
    // An HTTP task finishes once every byte is verified. Otherwise the run ends after seedHours,
    // where 0 never ends it; e.g. seedHours 2 and completion at 1000 finish at now 8200, since
    // 7200 / 3600 = 2.
    if (IsHttpTask())
        return pieces->VerifiedBytes() >= pieces->TotalLength();
    return settings.seedHours > 0 && (now - completionTime) / 3600 >= settings.seedHours;
}

void TPieceLayer::AnnounceCompletionSoon()
{
    // Only trackers whose next event is a completed announce are touched.
    for (TPeerId *candidate : pool.Candidates()) {
        if (candidate->kind == PEER_KIND_TRACKER &&
            candidate->trackerEvents.Next(0) == ANNOUNCE_EVENT_COMPLETED)
            candidate->lastConnect = 0;
    }
}

void TPieceLayer::OnDataFileEvent(const TPiecesEvent &event)
{
    // Events from a table under construction are handled too, since building counts as a data
    // file.
    if (!HasDataFile())
        return;
    switch (event.code) {
    case PIECES_EVENT_PIECE_BIT:
        // A piece-bit event carries a 4-byte piece index in value and the on or off state in
        // argument.
        if (event.size != 4 || event.value < 0 || !HasPieces())
            return;
        if (!SetHaveBit(event.value, event.argument != 0))
            return;
        CopyPieceCounters(false);
        // Bits set during the start-up check are only mirrored. After it, a newly set piece leaves
        // the in-progress set and is queued once for AnnounceNewPieces.
        if (event.argument != 0 && StartupCheckFinished()) {
            uint32_t piece = static_cast<uint32_t>(event.value);
            RemoveFromInProgress(piece);
            if (std::find(newPieces.begin(), newPieces.end(), piece) == newPieces.end())
                newPieces.push_back(piece);
        }
        return;
    case PIECES_EVENT_ALL_BITS:
        if (event.size != 0 || event.value != 0)
            return;
        // Sets every byte to all bits on or all bits off; when on, any spare bits in the last byte
        // are set too.
        std::fill(haveMap.begin(), haveMap.end(), event.argument != 0 ? 0xFF : 0x00);
        CopyPieceCounters(true);
        return;
    case PIECES_EVENT_EXISTING_CHECK:
        if (event.size != static_cast<int32_t>(sizeof(TExistingCheck)) || event.bytes == nullptr)
            return;
        // The bytes are copied only when their size matches TExistingCheck exactly.
        live.existingCheck = *static_cast<const TExistingCheck *>(event.bytes);
        owner.PublishStatus(false, true);
        return;
    case PIECES_EVENT_FLUSH:
        if (event.size == 0 && event.value == 0)
            owner.PublishStatus(event.argument != 0, true);
        return;
    case PIECES_EVENT_PIECE_COUNT:
        if (event.size == 4 && event.value > 0)
            haveMap.assign((static_cast<size_t>(event.value) + 7) / 8, 0);
        return;
    case PIECES_EVENT_SELECTION_RECORD:
    case PIECES_EVENT_RESUME_BITS: {
        const bool selection = event.code == PIECES_EVENT_SELECTION_RECORD;
        // Records handed over by the data file are stored into stateValues through a writer that
        // takes the task's lock.
        TTaskStateWriter state(resumePath, stateValues, OwnLock());
        state.TakeRecord(selection, static_cast<const char *>(event.bytes), event.size);
        return;
    }
    case PIECES_EVENT_SPACE_AGAIN:
        // Only a disk-full state is cleared; any other state stays.
        if (live.state == TASK_STATE_DISK_FULL)
            live.state = TASK_STATE_NONE;
        return;
    case PIECES_EVENT_DISK_FULL:
    case PIECES_EVENT_OPEN_FAILED: {
        // Both disk full and a failed open stop the task.
        live.state = event.code == PIECES_EVENT_DISK_FULL ? TASK_STATE_DISK_FULL : TASK_STATE_FILE_OPEN_FAILED;
        uint32_t id = 0;
        task.RequestStop(id);
        return;
    }
    default:
        return;
    }
}

void TPieceLayer::PublishHaveMap(bool force)
{
    if (!haveMapToPublish && !force)
        return;
    // The map and its piece count are replaced together, so a reader never pairs a new map with an
    // old count.
    publishedHaveMap = haveMap;
    publishedPieceCount = live.pieceCount;
    haveMapToPublish = false;
}

int32_t TPieceLayer::ReadBlock(int64_t block, int32_t length, uint8_t *buffer)
{
    if (pieces == nullptr || !HasPieces())
        return -1;
    // Only verified pieces are served.
    return pieces->ReadBlock(block, length, buffer, 0, false);
}

std::vector<std::string> TPieceLayer::TrackerUrls()
{
    return torrent != nullptr ? torrent->Trackers() : std::vector<std::string>();
}
