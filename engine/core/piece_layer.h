#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/peer_pool.h"
#include "engine/core/piece_scheduler.h"
#include "engine/core/published_data_file.h"
#include "engine/core/scheduler_pieces.h"
#include "engine/core/source_list.h"
#include "engine/core/task_reads.h"
#include "engine/core/task_settings.h"
#include "engine/core/task_status.h"
#include "engine/core/transfer_meter.h"
#include "engine/net/server_data_check.h"
#include "engine/storage/pieces_event.h"
#include "engine/storage/source_versions.h"
#include "engine/storage/task_state_file.h"
#include "engine/storage/torrent_owner.h"

class QTMutex;
class TBaseWork;
class TPieces;
class TTorrent;

// The piece layer of a task: the torrent and the data file, the have-map
// (one bit per piece, most significant bit first), completion, the resume
// record, and the scheduler that holds what all connections share. It is
// the sink of its data file's events and the owner of its torrent. Runs on
// the task's worker; the interface reads only what it publishes under the
// task's lock.
class TPieceLayer : public IPoolPieces,
                    public IMeterPieces,
                    public IPiecesEventSink,
                    public TTorrentOwner,
                    public ITaskPieceStore,
                    public IReadableData,
                    public ISchedulerPieces {
public:
    // The task supplies its identity, settings, live status and lock; the
    // pool its connections; the owner its status publishing and its stop.
    TPieceLayer(TBaseWork &task, TPeerPool &pool, IPoolTask &owner);
    TPieceLayer(const TPieceLayer &) = delete;
    TPieceLayer &operator=(const TPieceLayer &) = delete;
    ~TPieceLayer() override;

    // Written by the worker.
    std::vector<uint8_t> haveMap;
    // What GetTaskPieceMap reads; replaced by PublishHaveMap under the
    // task's lock.
    std::vector<uint8_t> publishedHaveMap;
    uint32_t publishedPieceCount = 0;
    bool haveMapToPublish = false;
    // Pieces completed since the last statistics tick, to be announced.
    std::vector<uint32_t> newPieces;
    // The task state file's values: the records the data file hands over,
    // the torrent, and what the file held. Written on the worker, under the
    // task's own lock.
    TTaskStateValues stateValues;
    bool reopenRequested = false;
    // The data file as the interface sees it; replaced under the task's lock.
    TPublishedDataFile publishedDataFile;

    // Completion within one run: the time every piece was first present, and
    // the flag set once they were verified and flushed.
    int64_t completionTime = 0;
    bool completed = false;
    // The periodic save runs at the next tick instead of waiting its turn.
    bool saveRequested = false;

    // Copy of the published map into buf; the caller holds the task's lock.
    int32_t CopyPublishedHaveMap(void *buf, int32_t len) const;
    int32_t PublishedHaveMapSize() const { return static_cast<int32_t>(publishedHaveMap.size()); }
    // Sets or clears a piece's bit; indices past the map are ignored.
    bool SetHaveBit(int64_t piece, bool on);

    // Forgets the run's scheduling and completion; with release, the data
    // file and the torrent too.
    void Reset(bool release);
    bool HasMetadata() override;

    // IPiecesEventSink: the data file reports bits, records, flushes and
    // disk trouble.
    void OnDataFileEvent(const TPiecesEvent &event) override;
    // Under the task's lock: the map the interface reads becomes the live
    // one when it changed (or always, with force).
    void PublishHaveMap(bool force);
    // A verified block for a peer; -1 while the pieces are not set up.
    int32_t ReadBlock(int64_t block, int32_t length, uint8_t *buffer);
    // The torrent's trackers; empty without a torrent.
    std::vector<std::string> TrackerUrls();

    // --- the data file ---
    // Loads torrent metainfo and builds the data file; false when it is none.
    bool LoadTorrent(const std::string &bytes);
    // Builds the data file for the known metainfo when there is none yet.
    void OpenDataFile();
    // The data file's start-up check of the pieces on disk has ended.
    bool StartupCheckFinished();
    // Copies the data file's piece counters (and with bytes, its byte counts) into the live status.
    void CopyPieceCounters(bool bytes);
    // Writes verified pieces out and closes the files; finishing gives
    // complete files their final names.
    void CloseDataFile(bool finishing);
    // Flushes the data file (every 20 s while incomplete).
    void FlushDataFile();
    // The 5-second upkeep of the data file: cache budget, housekeeping,
    // open handles.
    void DataFileHousekeeping() override;
    void ReopenDataFile();
    // IPoolPieces.
    const uint8_t *InfoHash() override;
    bool DownloadComplete() override { return completed; }
    int64_t KnownFileSize() override { return FileSize(); }
    void OnServerSize(TPeerId &address) override;
    bool AdoptFetchedTorrent(const std::string &content) override;
    void ReopenRangesOf(TPeerObject &peer) override { scheduler.ReopenRangeOf(peer); }
    void DiscardFalseSizeData() override
    {
        discardRequested = true;
        discardWhy = "the size a source told proved false; starting again";
    }
    // IMeterPieces (with DownloadComplete, KnownFileSize and
    // DataFileHousekeeping above).
    int64_t BytesLeftForEstimate(bool downloading) override;
    int64_t VerifiedBytes() override;
    void DropObtainedPending() override { scheduler.DropObtainedPending(); }
    bool InEndGame() override { return scheduler.EndGame(); }
    bool TakeSaveRequest() override;
    void SaveProgress(bool complete, int64_t now) override;
    void SetCacheBudget(int32_t units) override;
    // Tells the connected peers which pieces completed since the last call.
    void AnnounceNewPieces();
    std::string TorrentName();
    // Path of file n of the data file (its final name), empty when unknown.
    std::string DataFilePath(int file);

    // The task state file with its resume record: loaded before the data
    // file is built, saved every 20 s and at the stop (after the data it
    // vouches for is synced), deleted once the task is complete.
    void LoadResumeRecord();
    void SaveResumeRecord();
    void DeleteResumeRecord();
    // At the stop: the unfinished pieces' bytes in memory go to the spill file.
    void SaveBlockSpill();

    // --- completion ---
    // True when the run is finished: an HTTP task once complete, a
    // BitTorrent or P2SP task after its seeding hours. now 0 stands for the
    // engine time and never finishes a run.
    bool CheckComplete(int64_t now);
    bool AllPiecesPresent();
    int32_t MissingPieceCount() override;

    // --- queries of the peer pickers ---
    bool NearlyComplete();
    int32_t RandomStartPiece();
    // Every fourth 8-second step: bounds the pending list, empties it once
    // complete.
    void PendingUpkeep() { scheduler.PendingUpkeep(completed); }

    // What the peers reach as their task's scheduling.
    TPieceScheduler &Scheduling() { return scheduler; }

    // ITaskPieceStore.
    bool PieceLayerReady() override { return HasPieces(); }
    int64_t FileSize() override;
    int32_t PieceLength() override;
    int32_t PieceCount() override;
    bool HasAllPieces() override;
    bool IsPieceComplete(int32_t piece) override;
    int64_t MissingInPiece(int32_t piece, int64_t *firstMissing) override;
    int32_t WriteBlock(int64_t block, int32_t length, const uint8_t *bytes, IBlockSource *source,
                       bool *needed) override;
    std::string SourceValidator(const std::string &url) override;
    bool CheckSourceVersion(const std::string &url, const std::string &validator) override;
    TServerDataCheck *ServerDataCheck() override;
    bool ReadHeld(int64_t offset, int32_t length, uint8_t *buffer) override;
    void DiscardBytes(int64_t start, int64_t end) override;

    // Trackers told of an incomplete start are announced to at the next
    // connect round, so they hear "completed" now, not after their interval.
    void AnnounceCompletionSoon();

    // Ends what a changed source's file made untrustworthy in a task
    // without piece hashes: every connection, the plan and the data file,
    // which the next reported size builds afresh. Run between rounds, never
    // from inside a connection's service. True when it did.
    bool DiscardChangedData();
    int32_t DataFileCount() const;

    // IReadableData (FileSize and PieceLength shared with the piece store).
    // ReadPresent reads as TPieces::ReadStream.
    int64_t ReadPresent(int64_t offset, uint8_t *buffer, int64_t length) override;
    void SetFocusPiece(int32_t piece) override { scheduler.SetFocusPiece(piece); }

    // ISchedulerPieces (the rest is shared with the piece store).
    bool IsPieceNeeded(int32_t piece) override;
    bool HasBlock(int64_t block) override;

    // TTorrentOwner.
    void SetMetainfoPhase(int32_t phase) override { live.phase = phase; }
    void OnBadLocalTorrent() override;
    bool BuildFileTable(const QElement &info) override;

    // The piece length of a task that knows only its size: a power of two
    // from 64 KiB to 16 MiB giving at most 2048 pieces, so the same size
    // always gives the same geometry.
    static int32_t PieceLengthForSize(int64_t size);

private:
    TBaseWork &task;
    TPeerPool &pool;
    // The task around the layers: its status publishing and its stop.
    IPoolTask &owner;
    // The task's fields this layer reads and writes.
    const TTaskSettings &settings;
    TTaskStatus &live;
    const std::string &mainSource;
    const std::vector<TSourceEntry> &sources;
    const std::string &folder;
    std::string &targetFile;
    const std::string &resumePath;
    const std::string &secondResumePath;
    bool IsHttpTask() const;
    QTMutex &OwnLock();
    bool StopRequested() const;

    // The data file's pieces are set up.
    bool HasPieces() const;
    bool HasDataFile() const { return pieces != nullptr || building != nullptr; }
    void RemoveFromInProgress(uint32_t piece) { scheduler.UnmarkInProgress(static_cast<int32_t>(piece), true); }

    TRef<TPieces> pieces;
    TRef<TTorrent> torrent;

    // Copies the current data file's identity and table for the interface.
    void PublishDataFile();
    void ReleaseDataFile();
    // Forgets what was planned against the pieces, ranges and all.
    void ClearScheduling();
    // Hands the loaded state to a data file about to be built.
    void PrepareStartup(TPieces &fresh);
    // Keeps the name a server gives inside the task's folder.
    std::string HttpTargetPath(const TPeerId &address) const;
    // Takes the sources' versions from the loaded state; an HTTP task's
    // state made for another first URL is dropped.
    void LoadSourceVersions();
    // Hands the versions to the state values for the next save.
    void StoreSourceVersions();
    // Drops the records that vouch for the data and saves the state at
    // once, so neither this run nor a crash resumes from them.
    void ForgetResumeData(const char *why);

    // A data file under construction; it may send events before it replaces
    // the current one.
    TPieces *building = nullptr;
    TSourceVersions versions;
    static constexpr const char *kChangedFileWhy = "the file changed on the server; starting again";
    bool discardRequested = false;
    const char *discardWhy = kChangedFileWhy;
    TPieceScheduler scheduler{*this, pool};
    // Who wrote the held bytes, while no hashes judge them.
    TServerDataCheck serverData;
    // Pieces below it are known present; the completion test resumes there.
    int32_t firstMissing = 0;
};
