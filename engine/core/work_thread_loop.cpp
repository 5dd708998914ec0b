// The task's worker: its main routine, preparation and the rounds of its
// loop, and what its trackers and connections ask of it.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "engine/base/engine_buffer_pools.h"
#include "engine/base/engine_clock.h"
#include "engine/base/engine_locks.h"
#include "engine/base/log_channels.h"
#include "engine/base/quarrowlight_log.h"
#include "engine/core/engine_state.h"
#include "engine/core/file_disk_size.h"
#include "engine/core/task_tuning.h"
#include "engine/core/work_thread.h"
#include "engine/net/ipv4_address.h"
#include "engine/net/local_address.h"
#include "engine/net/run_end_trim.h"
#include "engine/net/tracker_farewell.h"
#include "platform/read_file.h"
#include "platform/socket_wait.h"
#include "platform/thread_id.h"
#include "platform/tick.h"

namespace {
using namespace tuning;
constexpr char kFileScheme[] = "file://";

bool Due(uint32_t now, uint32_t &last, uint32_t period)
{
    if (last != 0 && now - last < period)
        return false;
    last = now;
    return true;
}
} // namespace

void TWorkThread::Run()
{
    try {
        MainRoutine();
    } catch (...) {
        ReleaseLocksOfDeadBody();
    }
}

// A body that died may hold levels of the engine-wide locks; only levels this
// thread owns are released, since Unlock fails for anyone else.
void TWorkThread::ReleaseLocksOfDeadBody()
{
    QTMutex *locks[] = {&OwnLock(), &RegistryLock(), &SocketLock(), &DiskLock()};
    for (QTMutex *lock : locks) {
        while (lock->Unlock())
            platform::SleepMs(20);
    }
}

void TWorkThread::MainRoutine()
{
    stopping = false;
    pieceLayer.LoadResumeRecord();
    if (!Prepare()) {
        // The state code Prepare set (a bad torrent) must reach the readers.
        QAutoLock hold(OwnLock());
        live.phase = TASK_PHASE_IDLE;
        Flush(true, false);
        return;
    }
    live.phase = TASK_PHASE_DOWNLOADING;
    error = false;
    timedOut = false;
    dataMismatch = false;
    pool.badData = TBadDataVerdict();
    pool.badDataUrls.clear();
    pool.sourcesLost = 0;
    lastCandidateSeconds = lastTrimSeconds = lastLanSeconds = 0;

    // Sources become candidates before the first round, so it can connect.
    lastCandidateSeconds = EngineSeconds();
    steps->MaintainCandidates();

    bool finished = false;
    while (!CheckStop()) {
        LoopBody(finished);
        if (finished || error || timedOut || dataMismatch)
            break;
    }

    stopping = true;
    if (!pieceLayer.completed)
        steps->CheckComplete(0);
    AnnounceStopped(*this, pool.Candidates(), kTrackerStoppedWaitMs);
    // The piece that completed the task may be the one a reader waits for.
    reads.ServeReads();
    bool complete = pieceLayer.completed;
    pool.ReleaseSourceMarks();
    Reset(false, false);
    // A complete file gets its final name before the task reports the end.
    pieceLayer.CloseDataFile(complete);
    if (complete) {
        steps->DeleteResumeRecord();
    } else {
        pieceLayer.SaveBlockSpill();
        steps->SaveResumeRecord();
    }
    {
        QAutoLock hold(OwnLock());
        live.phase = TASK_PHASE_IDLE;
        if (!complete && error)
            live.state = TASK_STATE_NO_SOURCE;
        else if (!complete && timedOut)
            live.state = TASK_STATE_SIZE_TIMEOUT;
        else if (!complete && dataMismatch)
            live.state = TASK_STATE_DATA_MISMATCH;
        live.badData = !complete && dataMismatch ? pool.badData : TBadDataVerdict();
        pieceLayer.CopyPieceCounters(true);
        Flush(true, false);
    }
    Reset(false, false);
    TrimEngineBufferPoolsAtRunEnd();
}

void TWorkThread::LoopBody(bool &finished)
{
    if (steps->CheckComplete(meter.taskClock)) {
        EngineLogFormat(LOG_CHANNEL_DOWNLOAD, "TID : %5lu] [%s is Download Complete", static_cast<unsigned long>(platform::CurrentThreadId()),
                        targetFile.c_str());
        finished = true;
        return;
    }
    Step();
    if (CheckStop())
        return;
    pieceLayer.DiscardChangedData();
    uint32_t seconds = EngineSeconds();
    uint32_t running = seconds - StartSeconds();
    if (Due(seconds, lastCandidateSeconds, kCandidatePeriod))
        steps->MaintainCandidates();
    if (CheckStop())
        return;
    if (live.totalSize == 0 && pieceLayer.FileSize() == 0 && running > static_cast<uint32_t>(settings.sizeTimeout)) {
        timedOut = true;
        return;
    }
    if (steps->CheckComplete(meter.taskClock))
        return;
    if (live.speed == 0 && running > kNoSourceSeconds && (IsHttpTask() || !pieceLayer.HasMetadata()) &&
        !steps->HasCandidates()) {
        error = true;
        pool.ReleaseSourceMarks();
        return;
    }
    // Bytes keep arriving from a server whose data never verifies, so the
    // silent-source checks never fire; once it is dropped and nothing else
    // can deliver, the task ends with that verdict.
    if (pool.OnlyBadDataLeft()) {
        dataMismatch = true;
        return;
    }
    if (CheckStop())
        return;
    if (Due(seconds, lastTrimSeconds, kTrimPeriod)) {
        bool fourth = ++trimRounds % 4 == 0;
        TrimEngineBufferPools(fourth);
        if (fourth) {
            pieceLayer.PendingUpkeep();
            pieceLayer.haveMapToPublish = true;
        }
    }
    if (pieceLayer.reopenRequested && !CheckStop()) {
        pieceLayer.ReopenDataFile();
        BuildHandshake();
    }
    if (!CheckStop() && Due(seconds, lastLanSeconds, kLanPeriod))
        steps->LanExchange();
}

int64_t TWorkThread::Step()
{
    // Before the connections plan: they read the focus the reads set.
    reads.ServeReads();
    meter.ApplyChangedLimits();
    uint32_t tick = platform::TickCount();
    if (tick - lastDispatchTick >= kDispatchMs) {
        lastDispatchTick = tick;
        pool.DispatchIncoming();
    }
    uint32_t seconds = EngineSeconds();
    bool tickRound = seconds != lastTickSeconds;
    if (tickRound) {
        lastTickSeconds = seconds;
        steps->StatTick(pieceLayer.completed);
        firstRoundsDone = true;
        int64_t diskBytes = GetFileDiskSize(targetFile.c_str());
        if (diskBytes > 0)
            live.diskBytes = diskBytes;
        live.runSeconds = seconds - StartSeconds();
        live.fileCount = pieceLayer.DataFileCount();
    }
    pool.ServiceConnections(tickRound);
    // A piece verified in this round is offered to the peers at once: a
    // second's wait lets them fetch it elsewhere first.
    pieceLayer.AnnounceNewPieces();
    if (pieceLayer.completed && pool.OnlyTrackersFor(kTrackerOnlySeconds))
        platform::SleepMs(kTrackerOnlyPauseMs);
    if (meter.refreshRequested && OwnLock().TryLock()) {
        meter.refreshRequested = false;
        Flush(true, false);
        Refresh();
        OwnLock().Unlock();
    }
    if (Due(seconds, lastRateSeconds, kRatePeriod))
        steps->RateRound();
    PauseRound();
    return meter.TaskClock();
}

// The round's pause is spent waiting on the sockets that delivered at their
// last service: when one has data again the next round services every
// connection at once instead of sleeping through the idle rounds of its
// service period. A source that has just planned its next blocks of an
// open range is waited on too: its last service only planned, but its
// answer keeps flowing; so is one that awaits a reply to a command. Other
// sockets that delivered nothing at their last service are not waited on
// (they may hold data nobody reads now), and a spent allowance sleeps the
// whole pause, so the loop never spins.
void TWorkThread::PauseRound()
{
    int pause = static_cast<int>(firstRoundsDone ? meter.roundPause : 6);
    std::vector<int> handles;
    if (meter.DownloadAllowance() > 0) {
        for (TPeerObject *peer : pool.connections) {
            bool expectsData = peer->tick.received > 0 || peer->counters.pendingBlocks > 0 || peer->AwaitsReply();
            if (expectsData && peer->IsConnected() && peer->WaitHandle() >= 0)
                handles.push_back(peer->WaitHandle());
        }
    }
    if (handles.empty()) {
        platform::SleepMs(static_cast<uint32_t>(pause));
        return;
    }
    int ready = platform::WaitAnyReadable(handles, pause);
    if (ready > 0)
        pool.serviceAllNext = true;
    else if (ready < 0)
        platform::SleepMs(static_cast<uint32_t>(pause));
}

bool TWorkThread::Prepare()
{
    int64_t diskBytes = GetFileDiskSize(targetFile.c_str());
    if (diskBytes > 0)
        live.diskBytes = diskBytes;
    if (!IsHttpTask() && !mainSource.empty()) {
        live.phase = TASK_PHASE_IDLE;
        if (strncasecmp(mainSource.c_str(), kFileScheme, std::strlen(kFileScheme)) == 0) {
            std::string bytes;
            std::string path = mainSource.substr(std::strlen(kFileScheme));
            bool readable = platform::ReadWholeFile(path, kMaxTorrentBytes, bytes) == platform::ReadFileStatus::Ok;
            bool looksBencoded = readable && bytes.size() > 2 && (bytes[0] == 'd' || bytes[0] == 'D');
            if (!looksBencoded || !pieceLayer.LoadTorrent(bytes)) {
                // Without a torrent there is no data file to open.
                live.state = TASK_STATE_BAD_TORRENT;
                uint32_t id = 0;
                RequestStop(id);
                return false;
            }
        }
        if (pieceLayer.HasMetadata()) {
            steps->OpenDataFile();
            BuildHandshake();
        }
        live.phase = TASK_PHASE_DOWNLOADING;
    }
    return IsHttpTask() || pieceLayer.HasMetadata() || !sources.empty();
}

void TWorkThread::Reset(bool release, bool full)
{
    TWorkWithTransStatis::Reset(release, full);
    trimRounds = 0;
    lastTickSeconds = 0;
    lastRateSeconds = 0;
    lastDispatchTick = 0;
    firstRoundsDone = false;
    handshake.reset();
}

void TWorkThread::BuildHandshake()
{
    const uint8_t *infoHash = pieceLayer.InfoHash();
    if (handshake || infoHash == nullptr)
        return;
    handshake =
        ::BuildHandshake(infoHash, pieceLayer.TorrentName(), platform::CurrentThreadId(),
                         reinterpret_cast<uintptr_t>(this), platform::TickCount(), PickLocalAddress(), EngineId());
    pool.JoinSwarm();
    pool.AddTrackers(pieceLayer.TrackerUrls());
}

// --- what the task's trackers and BitTorrent connections ask of it ---

bool TWorkThread::FillAnnounceFacts(TAnnounceFacts &facts)
{
    const uint8_t *hash = pieceLayer.InfoHash();
    if (hash == nullptr || !handshake)
        return false;
    facts.peerId = handshake->peerId;
    std::memcpy(facts.infoHash.data(), hash, facts.infoHash.size());
    // Payload of this run, as the report tells it: the meter's raw output
    // holds the protocol's bytes too.
    facts.uploaded = static_cast<int64_t>(live.uploadedBytes);
    facts.downloaded = static_cast<int64_t>(live.httpBytes + live.peerBytes);
    facts.left = std::max<int64_t>(pieceLayer.FileSize() - pieceLayer.VerifiedBytes(), 0);
    facts.port = ListeningService().PublishedPort();
    return true;
}

const uint8_t *TWorkThread::Handshake()
{
    return handshake ? handshake->bytes.data() : nullptr;
}

bool TWorkThread::PickPending(TPeerObject &peer, const std::vector<uint8_t> &remoteHave, int32_t most)
{
    return Scheduling().PickPending(peer, remoteHave, {}, most);
}
