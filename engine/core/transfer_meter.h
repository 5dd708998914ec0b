#pragma once
#include <atomic>
#include <cstdint>

#include "engine/base/engine_clock.h"
#include "engine/core/peer_pool.h"
#include "engine/net/task_meters.h"

class TBaseWork;

// Speed classes by the bytes of one second; they set the main loop's pace.
struct TSpeedClass {
    int32_t speedClass;
    int32_t servicePeriod;
};
TSpeedClass SpeedClassOf(int64_t bytesInSecond);

// Bytes per second a limit in KB/s allows (0: none).
int64_t BudgetOfLimit(int32_t limitKB);

// What the meter asks of the piece layer of its task.
class IMeterPieces {
public:
    virtual int64_t KnownFileSize() = 0;
    // Bytes still missing, for the time-left estimate; 0 before the pieces
    // are set up or once they were all present in an earlier run.
    virtual int64_t BytesLeftForEstimate(bool downloading) = 0;
    // Bytes that passed their hashes, on disk or still in memory.
    virtual int64_t VerifiedBytes() = 0;
    // The second's obtained blocks are no longer pending.
    virtual void DropObtainedPending() = 0;
    // Every missing block is asked for, some of several connections.
    virtual bool InEndGame() = 0;
    // Takes an early save asked for since the last tick.
    virtual bool TakeSaveRequest() = 0;
    // Flushes the data and writes the resume record (or deletes it once the
    // task is complete).
    virtual void SaveProgress(bool complete, int64_t now) = 0;
    virtual bool DownloadComplete() = 0;
    virtual void SetCacheBudget(int32_t units) = 0;
    virtual void DataFileHousekeeping() = 0;

protected:
    ~IMeterPieces() = default;
};

// The transfer meter of a task: the one-second accounting window, rates,
// speed limits (allowances), the pace of the main loop, and the periodic
// save and upkeep it times. Runs on the task's worker; the interface only
// marks changed limits.
class TTransferMeter : public IPoolMeter, public ITaskMeters {
public:
    TTransferMeter(TBaseWork &task, TPeerPool &pool, IMeterPieces &pieces, IPoolTask &owner);

    // The task clock: engine time recorded by the last tick (0 before it).
    int64_t taskClock = 0;
    // Milliseconds the main loop waits per round.
    uint32_t roundPause = 6;
    // Set by a tick that changed what the interface shows.
    bool refreshRequested = false;

    // The current one-second window.
    int64_t rawIn = 0;
    int64_t rawOut = 0;
    int64_t payloadIn = 0;
    int64_t payloadOut = 0;
    // Bytes allowed per second; 0 until the first tick.
    int64_t downloadBudget = 0;
    int64_t uploadBudget = 0;
    uint64_t totalIn = 0;
    uint64_t totalOut = 0;
    int64_t avgIn = 0;
    int64_t avgOut = 0;
    int64_t sumDownRate = 0;
    int64_t sumUpRate = 0;
    int32_t speedClass = 5;
    int32_t uploadPeriod = 15;
    int32_t uploadsThisRound = 0;

    // Set by the interface when a speed limit changes.
    std::atomic<bool> limitsChanged{false};

    void Reset();

    // A lowered limit binds within the current second, not only from the
    // next tick: a download started just before its limit was set would
    // otherwise run a whole second unlimited.
    void ApplyChangedLimits();

    // Once a second.
    void StatTick(bool complete);
    // Every three seconds: per-connection rates, then trimming, choking and
    // bad servers.
    void RateRound();
    // Sum of the download rates of the connected peers of the kinds in mask.
    int64_t RateOfKinds(int32_t mask);

    // ITaskMeters.
    int32_t DownloadAllowance() override;
    int32_t UploadAllowance() override;
    void CountPayload(int64_t bytes) override;
    void CountUpload(int64_t bytes) override;
    void NoteUploading() override { ++uploadsThisRound; }
    int32_t UploadsThisRound() override { return uploadsThisRound; }
    void CountKindBytes(int32_t kind, int64_t bytes) override;
    void CountKeptBytes(int32_t kind, int64_t delivered, int64_t kept) override;
    void CountSkippedBytes(int64_t bytes) override;
    void CountFailedPiece(int32_t kind, int64_t pieceBytes, int64_t lastBlock) override;
    // The clock of the pool and the scheduler: engine time of the last tick.
    int64_t TaskClock() override;

    // Engine seconds since the last piece verified (or since the first
    // upkeep); the worker stops at kNoDataStopSeconds.
    uint32_t SecondsWithoutProgress() const { return lastDataSeconds == 0 ? 0 : EngineSeconds() - lastDataSeconds; }

    // IPoolMeter (with TaskClock and NoteUploading above). In the end game
    // a tick that kept a block is followed by a round of cancels.
    void CountTick(TPeerObject &peer) override;
    int64_t AverageIn() override { return avgIn; }

private:
    void PeriodicSaveAndUpkeep(bool complete);
    void SlowServerCheck();
    uint64_t &KeptOfKind(int32_t kind);
    void UpdateHeld();
    void CancelObtainedEverywhere();

    TBaseWork &task;
    TPeerPool &pool;
    IMeterPieces &pieces;
    IPoolTask &owner;

    uint32_t lastSaveSeconds = 0;
    uint32_t lastUpkeepSeconds = 0;
    uint32_t lastDataSeconds = 0;
    // Verified bytes at the last upkeep; more now is progress.
    int64_t lastVerifiedBytes = 0;
    int32_t slowServerTicks = 0;
    // A block was kept since the last round of cancels.
    bool keptSinceCancels = false;
    // Held bytes start from the verified bytes when this run's first byte
    // was kept; kept bytes of earlier runs are in those already.
    bool heldBaseTaken = false;
    uint64_t heldBase = 0;
    uint64_t keptAtBase = 0;
};
