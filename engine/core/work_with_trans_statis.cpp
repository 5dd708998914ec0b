/*
 * Keeps the task's transfer accounting and its per-second pacing. Peers add raw bytes through
 * CountTick and payload through CountPayload. Once a second, StatTick turns these into speed,
 * totals, averages and time left, and picks the speed class that sets the pool's service period
 * and the round pause. It also refills the byte budgets from the limits and zeroes the counters.
 * RateRound turns each connection's period bytes into rates, which StatTick then uses for its
 * estimate, the connection budget and the upload slots.
 */
#include "engine/core/work_with_trans_statis.h"

#include <algorithm>

#include "engine/base/engine_clock.h"
#include "engine/core/task_tuning.h"
#include "engine/net/listen_settings.h"
#include "engine/storage/pieces.h"

namespace {
using namespace tuning;

int32_t ClampToInt(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}
} // namespace

TSpeedClass SpeedClassOf(int64_t bytes)
{
    // Sorts one second's byte count into a class: 1,000,000 bytes passes the first two thresholds
    // and lands in class 3 with service period 7. Anything below the last threshold is class 5,
    // period 5.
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

int64_t BudgetOfLimit(int32_t limitKB)
{
    // A limit of zero or less means unlimited; either way the budget never drops below kMinBudget.
    int64_t base = limitKB > 0 ? static_cast<int64_t>(limitKB) * 1024 : kUnlimitedBudget;
    return std::max(base, kMinBudget);
}

void TWorkWithTransStatis::Reset(bool release, bool full)
{
    TWorkWithPieces::Reset(release, full);
    taskClock = 0;
    roundPause = 6;
    refreshRequested = false;
    rawIn = rawOut = payloadIn = 0;
    downloadBudget = uploadBudget = 0;
    totalIn = totalOut = 0;
    avgIn = avgOut = 0;
    sumDownRate = sumUpRate = 0;
    speedClass = 5;
    uploadPeriod = 15;
    uploadsThisRound = 0;
    lastSaveSeconds = lastUpkeepSeconds = lastDataSeconds = 0;
    slowServerTicks = 0;
}

void TWorkWithTransStatis::ApplyChangedLimits()
{
    // exchange clears the flag in the same step that reads it, so a limit change made while this
    // runs is picked up on the next call.
    if (!limitsChanged.exchange(false))
        return;
    int32_t downLimit = 0;
    int32_t upLimit = 0;
    {
        QAutoLock hold(OwnLock());
        downLimit = settings.DownloadLimitKB();
        upLimit = settings.UploadLimitKB();
    }
    // Taking the minimum lets a lowered limit bite within the current second; a raised limit waits
    // until StatTick refills the budget.
    downloadBudget = std::min(downloadBudget, BudgetOfLimit(downLimit));
    uploadBudget = std::min(uploadBudget, BudgetOfLimit(upLimit));
}

int32_t TWorkWithTransStatis::DownloadAllowance()
{
    // Budget minus bytes already received this second, floored at zero: a budget of 100000 after
    // 120000 bytes in gives 0.
    return ClampToInt(std::max<int64_t>(downloadBudget - rawIn, 0));
}

int32_t TWorkWithTransStatis::UploadAllowance()
{
    return ClampToInt(std::max<int64_t>(uploadBudget - rawOut, 0));
}

void TWorkWithTransStatis::CountTick(TPeerObject &peer)
{
    rawIn += peer.tick.received;
    rawOut += peer.tick.sent;
    // Sent bytes also go into the peer's period counter, which RateRound turns into the peer's
    // upload rate.
    peer.period.sent += peer.tick.sent;
}

void TWorkWithTransStatis::CountPayload(int64_t bytes)
{
    payloadIn += bytes;
    // Stamps the time of the latest payload; the no-data stop in PeriodicSaveAndUpkeep measures
    // from this stamp.
    lastDataSeconds = EngineSeconds();
}

void TWorkWithTransStatis::CountUpload(int64_t bytes)
{
    rawOut += bytes;
}

void TWorkWithTransStatis::CountKindBytes(int32_t kind, int64_t bytes)
{
    if (kind == PEER_KIND_BT)
        live.peerBytes += static_cast<uint64_t>(bytes);
    else if (IsServerKind(kind))
        live.httpBytes += static_cast<uint64_t>(bytes);
}

int64_t TWorkWithTransStatis::TaskClock()
{
    // Zero means no tick has stamped the clock since Reset, so the current engine time is returned
    // instead.
    return taskClock != 0 ? taskClock : EngineTime();
}

int64_t TWorkWithTransStatis::RateOfKinds(int32_t mask)
{
    int64_t sum = 0;
    for (TPeerObject *peer : pool.connections) {
        if ((peer->Kind() & mask) != 0 && peer->IsConnected())
            sum += peer->period.downRate;
    }
    return sum;
}

void TWorkWithTransStatis::StatTick(bool complete)
{
    bool downloading = !complete;
    // While downloading, raw bytes feed the incoming total; once the task is complete, payload
    // bytes do.
    int64_t sample = downloading ? rawIn : payloadIn;
    // Speed blends three parts of this second's payload with one part of the old speed: 800 and
    // 400 give (2400+400)/4 = 700.
    live.speed = downloading ? ClampToInt((3 * payloadIn + live.speed) / 4) : 0;
    totalIn += static_cast<uint64_t>(sample);
    totalOut += static_cast<uint64_t>(rawOut);

    // The class comes from raw download bytes while downloading and from raw upload bytes once
    // complete; the round pause is class plus one, so class 3 pauses 4.
    TSpeedClass pace = SpeedClassOf(downloading ? rawIn : rawOut);
    speedClass = pace.speedClass;
    pool.servicePeriod = pace.servicePeriod;
    uploadPeriod = 3 * pool.servicePeriod;
    roundPause = static_cast<uint32_t>(speedClass + 1);

    taskClock = EngineTime();
    // Run time is floored at one second, so the averages never divide by zero.
    int64_t run = std::max<int64_t>(EngineSeconds() - StartSeconds(), 1);
    if (downloading)
        avgIn = static_cast<int64_t>(totalIn) / run;
    avgOut = static_cast<int64_t>(totalOut) / run;

    int64_t left = 0;
    // Time left is piece length times missing pieces over the summed rate, and only once the rate
    // reaches the floor: 5 pieces of 262144 at 131072 give 10.
    if (sumDownRate >= kRateFloorForEstimate && (completionTime == 0 || downloading) && HasPieces())
        left = static_cast<int64_t>(PieceLength()) * MissingPieceCount() / sumDownRate;
    live.secondsLeft = ClampToInt(left);

    int32_t downLimit = 0;
    int32_t upLimit = 0;
    {
        // The interface changes limits and validates settings under this lock.
        QAutoLock hold(OwnLock());
        // The connection budget grows with the combined rate: 409600 gives 100+8 = 108, and it
        // never falls below kMinConnectionBudget.
        settings.connectionBudget =
            ClampToInt(std::max<int64_t>((sumDownRate + sumUpRate) / 4096 + 8, kMinConnectionBudget));
        downLimit = settings.DownloadLimitKB();
        upLimit = settings.UploadLimitKB();
    }
    // Upload slots are sumUpRate/8192 minus 8, clamped to 8..20: 163840 gives 12.
    pool.uploadSlots = ClampToInt(std::min<int64_t>(std::max<int64_t>(sumUpRate / 8192 - 8, 8), 20));

    for (TPeerObject *peer : pool.connections) {
        if (peer->IsConnected())
            peer->CancelObtained();
    }
    Scheduling().DropObtainedPending();

    pool.lastSecondUpload = rawOut;
    // The counters start fresh for the next second, and the budgets refill from the limits read
    // under the lock.
    rawIn = rawOut = payloadIn = 0;
    uploadsThisRound = 0;
    downloadBudget = BudgetOfLimit(downLimit);
    uploadBudget = BudgetOfLimit(upLimit);
    refreshRequested = true;

    if (FileSize() > 0)
        PeriodicSaveAndUpkeep(complete);
    // Pieces gathered since the last tick go to every connected BitTorrent peer, then the list is
    // emptied.
    if (!newPieces.empty()) {
        for (TPeerObject *peer : pool.connections) {
            if (IBtConnection *bt = peer->Bt(); bt != nullptr && peer->IsConnected())
                bt->AnnouncePieces(newPieces);
        }
        newPieces.clear();
    }

    // A complete task opens no new connections. Otherwise servers are connected, and BitTorrent
    // peers are connected only when listening is enabled; if it is not, BitTorrent connections are
    // dropped.
    if (complete)
        return;
    pool.ConnectServers();
    if (IsListenEnabled())
        pool.ConnectPeers();
    else
        pool.DropConnections(PEER_KIND_BT, 2, false);
    SlowServerCheck();
    pool.RotateServers();
}

void TWorkWithTransStatis::PeriodicSaveAndUpkeep(bool complete)
{
    uint32_t now = EngineSeconds();
    if (lastDataSeconds == 0)
        lastDataSeconds = now;
    // Saves when asked, on the first call, or every kSaveSeconds. Each save halves the round pause
    // and adds one, so 7 becomes 4.
    if (saveRequested || lastSaveSeconds == 0 || now - lastSaveSeconds >= kSaveSeconds) {
        saveRequested = false;
        lastSaveSeconds = now;
        roundPause = roundPause / 2 + 1;
        // An incomplete task is flushed before completion is checked. A task found complete closes
        // its file and deletes the resume record instead of saving it.
        if (!complete) {
            FlushDataFile();
            CheckComplete(TaskClock());
        }
        if (completed) {
            CloseDataFile(true);
            DeleteResumeRecord();
        } else {
            SaveResumeRecord();
        }
    }
    if (lastUpkeepSeconds != 0 && now - lastUpkeepSeconds < kUpkeepSeconds)
        return;
    lastUpkeepSeconds = now;
    {
        QAutoLock hold(OwnLock());
        // Cache budget from the settings, clamped to 4..8000 units.
        if (pieces != nullptr)
            pieces->SetCacheBudget(std::min(8000, std::max(settings.CacheBudgetUnits(), 4)));
        owner.PublishStatus(true, false);
        // Stops a task that has had no payload for kNoDataStopSeconds; lastDataSeconds is seeded
        // on the first call, so the wait counts from then.
        if (!completed && now - lastDataSeconds >= kNoDataStopSeconds) {
            uint32_t id = 0;
            RequestStop(id);
        }
    }
    DataFileHousekeeping();
    roundPause = roundPause / 2 + 1;
}

void TWorkWithTransStatis::SlowServerCheck()
{
    // A server rate at or above kSlowServerRate ends the streak. kSlowServerTicks slow ticks in a
    // row re-add the backup sources and start a new streak.
    if (RateOfKinds(kPeerKindServers) >= kSlowServerRate) {
        slowServerTicks = 0;
        return;
    }
    if (++slowServerTicks < kSlowServerTicks)
        return;
    slowServerTicks = 0;
    pool.ReAddSourceBackup(true);
}

void TWorkWithTransStatis::RateRound()
{
    int64_t down = 0;
    int64_t up = 0;
    for (TPeerObject *peer : pool.connections) {
        // Period totals are divided by 3: a payload of 300000 gives a rate of 100000.
        peer->period.downRate = ClampToInt(peer->period.payload / 3);
        peer->period.upRate = ClampToInt(peer->period.sent / 3);
        peer->tick.speed = peer->period.downRate;
        peer->period.payload = 0;
        peer->period.sent = 0;
        peer->period.choked = false;
        peer->period.served = false;
        down += peer->period.downRate;
        up += peer->period.upRate;
    }
    sumDownRate = down;
    sumUpRate = up;
    // Trimming, choking and dropping run after the new sums are stored, so they see this round's
    // rates.
    pool.TrimPeers();
    pool.ChokeRound();
    pool.DropBadServers();
}
