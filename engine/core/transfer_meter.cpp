/*
 * Accounts a task's traffic in one-second windows and turns it into speeds, averages, speed limits
 * and the pace of the main loop. Connections report through CountTick and the Count* hooks, which
 * grow the raw and payload window counters and the task's live byte totals, while
 * DownloadAllowance and UploadAllowance hand out what is left of the current second's budget.
 * StatTick runs once a second: it folds the window into smoothed speeds, totals, averages, time
 * left and connection and slot budgets, clears the window, refills the budgets, and then drives
 * saving, upkeep and connecting. RateRound runs every three seconds and turns per-connection
 * period counters into the rate sums that StatTick and SlowServerCheck read.
 */
#include "engine/core/transfer_meter.h"

#include <algorithm>

#include "engine/base/engine_clock.h"
#include "engine/core/base_work.h"
#include "engine/core/task_tuning.h"
#include "engine/net/listen_settings.h"

namespace {
using namespace tuning;

// Saturates a 64-bit figure to the int32 range, so large sums or quotients stored in 32-bit fields
// never wrap.
int32_t ClampToInt(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}
} // namespace

// Tests the thresholds from the highest down. For example, 1000000 bytes fails the first two
// tests, passes the third and yields class 3 with service period 7. Anything below the last
// threshold, including zero, lands in class 5.
TSpeedClass SpeedClassOf(int64_t bytes)
{
    if (bytes >= 3145729)
        return {1, 14};
    if (bytes >= 1536001)
        return {2, 9};
    if (bytes >= 819201)
        return {3, 7};
    if (bytes >= 307201)
        return {4, 6};
    return {5, 5};
}

// A positive limit is in KB/s, so 100 gives 102400 bytes. Zero or a negative limit gives
// kUnlimitedBudget, and either result is raised to at least kMinBudget.
int64_t BudgetOfLimit(int32_t limitKB)
{
    int64_t base = limitKB > 0 ? static_cast<int64_t>(limitKB) * 1024 : kUnlimitedBudget;
    return std::max(base, kMinBudget);
}

TTransferMeter::TTransferMeter(TBaseWork &task, TPeerPool &pool, IMeterPieces &pieces, IPoolTask &owner)
    : task(task), pool(pool), pieces(pieces), owner(owner)
{
}

// Setting heldBaseTaken to false makes the next kept byte take a fresh held base. limitsChanged is
// left alone, so a change flagged before the reset still applies.
void TTransferMeter::Reset()
{
    taskClock = 0;
    roundPause = 6;
    refreshRequested = false;
    rawIn = rawOut = payloadIn = payloadOut = 0;
    downloadBudget = uploadBudget = 0;
    totalIn = totalOut = 0;
    avgIn = avgOut = 0;
    sumDownRate = sumUpRate = 0;
    speedClass = 5;
    uploadPeriod = 15;
    uploadsThisRound = 0;
    lastSaveSeconds = lastUpkeepSeconds = lastDataSeconds = 0;
    lastVerifiedBytes = 0;
    slowServerTicks = 0;
    keptSinceCancels = false;
    heldBaseTaken = false;
}

void TTransferMeter::ApplyChangedLimits()
{
    // exchange reads and clears the flag in one step, so a change flagged again after this point
    // is seen on the next call rather than lost.
    if (!limitsChanged.exchange(false))
        return;
    int32_t downLimit = 0;
    int32_t upLimit = 0;
    {
        QAutoLock hold(task.OwnLock());
        downLimit = task.settings.DownloadLimitKB();
        upLimit = task.settings.UploadLimitKB();
    }
    // This can only lower the current second's budget; a raised limit waits for StatTick to refill
    // the budgets. Before the first tick the budgets are 0 and stay 0.
    downloadBudget = std::min(downloadBudget, BudgetOfLimit(downLimit));
    uploadBudget = std::min(uploadBudget, BudgetOfLimit(upLimit));
}

int32_t TTransferMeter::DownloadAllowance()
{
    // Returns what remains of the second after the raw bytes already received; an overspent window
    // gives 0, not a negative value.
    return ClampToInt(std::max<int64_t>(downloadBudget - rawIn, 0));
}

int32_t TTransferMeter::UploadAllowance()
{
    return ClampToInt(std::max<int64_t>(uploadBudget - rawOut, 0));
}

void TTransferMeter::CountTick(TPeerObject &peer)
{
    // Raw socket bytes are charged against the budgets, and period.sent feeds the upload rate in
    // RateRound.
    rawIn += peer.tick.received;
    rawOut += peer.tick.sent;
    peer.period.sent += peer.tick.sent;
    // In the end game the same block is asked of several connections; a
    // fast peer delivers its whole queue well within the second between
    // the tick's cancels, so every copy after the first came in vain.
    if (keptSinceCancels && pieces.InEndGame())
        CancelObtainedEverywhere();
    // The flag is cleared whether or not cancels went out, so only a block kept after this tick
    // triggers the next round.
    keptSinceCancels = false;
}

void TTransferMeter::CancelObtainedEverywhere()
{
    for (TPeerObject *peer : pool.connections) {
        if (peer->IsConnected())
            peer->CancelObtained();
    }
}

void TTransferMeter::CountPayload(int64_t bytes)
{
    // Payload feeds the smoothed speed in StatTick; the download budget is charged only through
    // rawIn.
    payloadIn += bytes;
}

// The block's bytes reach rawOut as the socket sends them (CountTick):
// counting them here too would halve the upload limit and double the
// uploaded figure trackers hear.
void TTransferMeter::CountUpload(int64_t bytes)
{
    payloadOut += bytes;
    task.live.uploadedBytes += static_cast<uint64_t>(bytes);
}

void TTransferMeter::CountKindBytes(int32_t kind, int64_t bytes)
{
    // A kind that is neither PEER_KIND_BT nor a server kind adds to neither total.
    if (kind == PEER_KIND_BT)
        task.live.peerBytes += static_cast<uint64_t>(bytes);
    else if (IsServerKind(kind))
        task.live.httpBytes += static_cast<uint64_t>(bytes);
}

uint64_t &TTransferMeter::KeptOfKind(int32_t kind)
{
    // Every kind other than PEER_KIND_BT is charged to the HTTP counter, including kinds that
    // CountKindBytes ignores.
    return kind == PEER_KIND_BT ? task.live.keptPeerBytes : task.live.keptHttpBytes;
}

// Held bytes are the done bytes at the base plus everything kept since then. For example, a base
// of 1000 with 200 kept, and 500 kept now, gives 1300. A kept total that falls below its base
// value adds nothing instead of wrapping.
void TTransferMeter::UpdateHeld()
{
    const uint64_t kept = task.live.keptHttpBytes + task.live.keptPeerBytes;
    if (!heldBaseTaken) {
        heldBaseTaken = true;
        heldBase = task.live.doneBytes;
        keptAtBase = kept;
    }
    task.live.heldBytes = heldBase + (kept > keptAtBase ? kept - keptAtBase : 0);
}

void TTransferMeter::CountKeptBytes(int32_t kind, int64_t delivered, int64_t kept)
{
    // Clamping keeps delivered minus kept non-negative. For example, delivered 16384 and kept
    // 20000 counts 16384 kept and 0 discarded.
    kept = std::clamp<int64_t>(kept, 0, delivered);
    // The base is taken before this delivery is added, so these bytes count as held on top of it.
    if (!heldBaseTaken)
        UpdateHeld();
    KeptOfKind(kind) += static_cast<uint64_t>(kept);
    keptSinceCancels = keptSinceCancels || kept > 0;
    task.live.discardedBytes += static_cast<uint64_t>(delivered - kept);
    UpdateHeld();
}

void TTransferMeter::CountSkippedBytes(int64_t bytes)
{
    // Negative counts add nothing.
    task.live.skippedServerBytes += static_cast<uint64_t>(std::max<int64_t>(bytes, 0));
}

// Which kinds filled the failed piece is not known here: its earlier bytes
// come off the kind that completed it, as far as that kind has kept any.
void TTransferMeter::CountFailedPiece(int32_t kind, int64_t pieceBytes, int64_t lastBlock)
{
    if (!heldBaseTaken)
        UpdateHeld();
    uint64_t &kept = KeptOfKind(kind);
    // The piece's bytes before its last block come off this kind's kept total, which never goes
    // below zero. For example, a piece of 262144 with a last block of 16384 removes 245760, so a
    // kept total of 100000 drops to 0.
    kept -= std::min(kept, static_cast<uint64_t>(std::max<int64_t>(pieceBytes - lastBlock, 0)));
    task.live.discardedBytes += static_cast<uint64_t>(std::max(pieceBytes, lastBlock));
    UpdateHeld();
}

int64_t TTransferMeter::TaskClock()
{
    // The clock is 0 before the first StatTick, so live engine time is used instead.
    return taskClock != 0 ? taskClock : EngineTime();
}

int64_t TTransferMeter::RateOfKinds(int32_t mask)
{
    int64_t sum = 0;
    for (TPeerObject *peer : pool.connections) {
        // Kinds are tested as bit flags: a connection counts if any of its kind bits is in mask,
        // and only while it is connected.
        if ((peer->Kind() & mask) != 0 && peer->IsConnected())
            sum += peer->period.downRate;
    }
    return sum;
}

void TTransferMeter::StatTick(bool complete)
{
    bool downloading = !complete;
    int64_t sample = downloading ? rawIn : payloadIn;
    // The new second is weighted 3 to 1 against the old speed. For example, payloadIn 40000 with
    // an old speed of 20000 gives 35000. Download speed reads 0 once the task is complete.
    task.live.speed = downloading ? ClampToInt((3 * payloadIn + task.live.speed) / 4) : 0;
    task.live.uploadSpeed = ClampToInt((3 * payloadOut + task.live.uploadSpeed) / 4);
    totalIn += static_cast<uint64_t>(sample);
    totalOut += static_cast<uint64_t>(rawOut);

    // Pace follows bytes received while downloading and bytes sent once complete. The round pause
    // is speedClass + 1 ms, so class 1 waits 2 ms and class 5 waits 6 ms.
    TSpeedClass pace = SpeedClassOf(downloading ? rawIn : rawOut);
    speedClass = pace.speedClass;
    pool.servicePeriod = pace.servicePeriod;
    uploadPeriod = 3 * pool.servicePeriod;
    roundPause = static_cast<uint32_t>(speedClass + 1);

    taskClock = EngineTime();
    // Run time is floored at one second so the averages never divide by zero. avgIn stops changing
    // once the task is complete.
    int64_t run = std::max<int64_t>(EngineSeconds() - task.StartSeconds(), 1);
    if (downloading)
        avgIn = static_cast<int64_t>(totalIn) / run;
    avgOut = static_cast<int64_t>(totalOut) / run;

    int64_t left = 0;
    // Time left is estimated only when the download rate summed by the last RateRound reaches
    // kRateFloorForEstimate; otherwise it reads 0.
    if (sumDownRate >= kRateFloorForEstimate)
        left = pieces.BytesLeftForEstimate(downloading) / sumDownRate;
    task.live.secondsLeft = ClampToInt(left);

    int32_t downLimit = 0;
    int32_t upLimit = 0;
    {
        // The interface changes limits and validates settings under this lock.
        QAutoLock hold(task.OwnLock());
        // The connection budget grows with the combined rate. For example, 409600 B/s gives 108,
        // and it never drops below kMinConnectionBudget.
        task.settings.connectionBudget =
            ClampToInt(std::max<int64_t>((sumDownRate + sumUpRate) / 4096 + 8, kMinConnectionBudget));
        downLimit = task.settings.DownloadLimitKB();
        upLimit = task.settings.UploadLimitKB();
    }
    // Upload slots are sumUpRate / 8192 - 8, held between 8 and 20. For example, 163840 B/s gives
    // 12.
    pool.uploadSlots = ClampToInt(std::min<int64_t>(std::max<int64_t>(sumUpRate / 8192 - 8, 8), 20));

    CancelObtainedEverywhere();
    pieces.DropObtainedPending();

    // lastSecondUpload is taken before the window is cleared. The budgets are refilled from the
    // limits read under the lock above.
    pool.lastSecondUpload = rawOut;
    rawIn = rawOut = payloadIn = payloadOut = 0;
    uploadsThisRound = 0;
    downloadBudget = BudgetOfLimit(downLimit);
    uploadBudget = BudgetOfLimit(upLimit);
    refreshRequested = true;

    // Saving and upkeep wait until the data size is known.
    if (pieces.KnownFileSize() > 0)
        PeriodicSaveAndUpkeep(complete);

    // A complete task only reaches trackers, and only while listening. A downloading task connects
    // servers, and either connects peers or drops BT connections when listening is off.
    if (complete) {
        if (IsListenEnabled())
            pool.ConnectTrackers();
        return;
    }
    pool.ConnectServers();
    if (IsListenEnabled())
        pool.ConnectPeers();
    else
        pool.DropConnections(PEER_KIND_BT, 2, false);
    SlowServerCheck();
    pool.RotateServers();
}

void TTransferMeter::PeriodicSaveAndUpkeep(bool complete)
{
    uint32_t now = EngineSeconds();
    // Only verified bytes are progress: a source whose data never passes
    // the hashes must not hold the task open.
    const int64_t verified = pieces.VerifiedBytes();
    // The first call starts the no-progress count; after that only a rise in verified bytes
    // restarts it.
    if (lastDataSeconds == 0 || verified > lastVerifiedBytes)
        lastDataSeconds = now;
    lastVerifiedBytes = verified;
    // A save happens on request, on the first call, or after kSaveSeconds. Each save halves the
    // round pause and adds one, so 6 becomes 4.
    if (pieces.TakeSaveRequest() || lastSaveSeconds == 0 || now - lastSaveSeconds >= kSaveSeconds) {
        lastSaveSeconds = now;
        roundPause = roundPause / 2 + 1;
        pieces.SaveProgress(complete, TaskClock());
    }
    // Upkeep runs on the first call and then at most once per kUpkeepSeconds.
    if (lastUpkeepSeconds != 0 && now - lastUpkeepSeconds < kUpkeepSeconds)
        return;
    lastUpkeepSeconds = now;
    {
        QAutoLock hold(task.OwnLock());
        // Cache budget units are held between 4 and 8000.
        pieces.SetCacheBudget(std::min(8000, std::max(task.settings.CacheBudgetUnits(), 4)));
        owner.PublishStatus(true, false);
        // Only an incomplete download is stopped, and only after kNoDataStopSeconds with no
        // verified progress.
        if (!pieces.DownloadComplete() && SecondsWithoutProgress() >= kNoDataStopSeconds) {
            uint32_t id = 0;
            task.RequestStop(id);
        }
    }
    pieces.DataFileHousekeeping();
    roundPause = roundPause / 2 + 1;
}

void TTransferMeter::SlowServerCheck()
{
    // A server rate at or above kSlowServerRate clears the count. After kSlowServerTicks slow
    // ticks in a row, backup sources are re-added and the count starts over.
    if (RateOfKinds(kPeerKindServers) >= kSlowServerRate) {
        slowServerTicks = 0;
        return;
    }
    if (++slowServerTicks < kSlowServerTicks)
        return;
    slowServerTicks = 0;
    pool.ReAddSourceBackup(true);
}

void TTransferMeter::RateRound()
{
    int64_t down = 0;
    int64_t up = 0;
    for (TPeerObject *peer : pool.connections) {
        // A period spans three seconds, so 30000 payload bytes give 10000 B/s. The period counters
        // are zeroed for the next period.
        peer->period.downRate = ClampToInt(peer->period.payload / 3);
        peer->period.upRate = ClampToInt(peer->period.sent / 3);
        peer->tick.speed = peer->period.downRate;
        peer->period.payload = 0;
        peer->period.sent = 0;
        peer->period.served = false;
        down += peer->period.downRate;
        up += peer->period.upRate;
    }
    // The sums include every connection in the pool, connected or not, and are stored before
    // trimming and dropping run.
    sumDownRate = down;
    sumUpRate = up;
    pool.TrimPeers();
    pool.ChokeRound();
    pool.DropBadServers();
    pool.DropBadPeers();
}
