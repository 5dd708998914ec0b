// ctest-labels: threading
#include "engine/core/work_thread.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/base/engine_clock.h"
#include "engine/base/engine_locks.h"
#include "engine/core/engine_state.h"
#include "engine/core/task_registry.h"
#include "engine/core/udp_server_slot.h"
#include "engine/net/udp_identity.h"
#include "platform/tick.h"

namespace fs = std::filesystem;

namespace {

// The loop's steps, recorded as the main loop takes them; the statistics
// tick and the completion test still run on the task's own parts.
class RecordingSteps : public ILoopSteps {
public:
    // Only stores the reference: in TRecordedTask the steps are built before the task they point
    // at, so nothing here may touch the task yet.
    explicit RecordingSteps(TWorkThread &task) : task(task) {}

    void MaintainCandidates() override { Note("candidates"); }
    // An atomic, because the worker reads it while the test may clear it from the main thread.
    bool HasCandidates() override { return hasCandidates.load(); }
    void LanExchange() override { Note("lan"); }
    void RateRound() override { Note("rates"); }
    // The task's meter runs before the note, so a recorded tick means that second's statistics
    // step has already happened.
    void StatTick(bool complete) override
    {
        task.meter.StatTick(complete);
        Note("tick");
    }
    // Asked twice in every round of the loop, after its other work.
    bool CheckComplete(int64_t now) override
    {
        Note("complete?");
        // Completion and the time limits are decided by the task's real piece layer, not by the
        // recording.
        return task.pieceLayer.CheckComplete(now);
    }
    void OpenDataFile() override { Note("open"); }
    void SaveResumeRecord() override { Note("save"); }
    void DeleteResumeRecord() override { Note("delete"); }

    // Each step is stamped with the engine second it ran in. The worker writes here while the test
    // thread reads, hence the lock.
    void Note(const std::string &what)
    {
        std::lock_guard<std::mutex> hold(notesLock);
        notes[what].push_back(EngineSeconds());
    }
    // Returns a copy taken under the lock, so callers can iterate without holding it. A name never
    // noted comes back as an empty list, because operator[] inserts it.
    std::vector<uint32_t> Calls(const std::string &what)
    {
        std::lock_guard<std::mutex> hold(notesLock);
        return notes[what];
    }
    // Turns stamps into offsets from start. For example, start 1000 and candidate calls at 1000,
    // 1015 and 1030 give {0, 15, 30}.
    std::vector<uint32_t> CallsSince(const std::string &what, uint32_t start)
    {
        std::vector<uint32_t> offsets;
        for (uint32_t at : Calls(what))
            offsets.push_back(at - start);
        return offsets;
    }

    // True by default, so the give-up path for a task without candidates is taken only in tests
    // that clear it.
    std::atomic<bool> hasCandidates{true};

protected:
    TWorkThread &task;

private:
    std::mutex notesLock;
    std::map<std::string, std::vector<uint32_t>> notes;
};

// A task whose loop takes recorded steps. The steps outlive the worker,
// which the task stops when it goes.
template <class Steps = RecordingSteps>
class TRecordedTask {
public:
    // Installed in the constructor, before any StartDownload, so the worker never takes a step
    // that is not recorded.
    TRecordedTask() { task.SetLoopSteps(steps); }

    // Declared before task, so it is destroyed after it: the task's destructor stops the worker,
    // and no step can run on a dead recorder.
    Steps steps{task};
    TWorkThread task;
};
using RecordingTask = TRecordedTask<>;

// Polls every 2 ms of real time, which keeps moving while the engine tick is frozen. The last
// check after the loop still counts a condition that turned true during the final sleep.
bool WaitFor(const std::function<bool()> &condition, int ms = 3000)
{
    for (int waited = 0; waited < ms; waited += 2) {
        if (condition())
            return true;
        platform::SleepMs(2);
    }
    return condition();
}

class WorkThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EngineSeconds();
        // Freeze the time thread; only AdvanceEngineClock moves the clocks.
        platform::InjectTickCount(platform::TickCount());
        // Let the time thread take the frozen tick in its next round: until
        // then it may still add the second it saw pass before the freeze.
        platform::SleepMs(1100);
    }
    // Lets later tests see the real tick again.
    void TearDown() override { platform::ClearInjectedTickCount(); }

    // Advances one engine second at a time and waits until the worker ticked.
    // The round that ticked must also end before the clock moves on: its
    // later periods would otherwise read the next second.
    void AdvanceTicked(RecordingTask &recorded, uint32_t seconds)
    {
        TWorkThread &task = recorded.task;
        RecordingSteps &steps = recorded.steps;
        for (uint32_t i = 0; i < seconds; ++i) {
            // Moves exactly one second at a time, so every engine second gets a tick of its own
            // and the recorded offsets have no gaps.
            AdvanceEngineClock(1);
            uint32_t want = EngineSeconds();
            ASSERT_TRUE(WaitFor([&] {
                auto ticks = steps.Calls("tick");
                // A stopped task also ends the wait, so the timeout tests can run the task past
                // its limit without failing here.
                return !task.IsRunning() || (!ticks.empty() && ticks.back() >= want);
            }));
            // CheckComplete is asked twice per round, so two more calls than now prove that the
            // round which ticked has finished.
            size_t asked = steps.Calls("complete?").size();
            ASSERT_TRUE(WaitFor([&] { return !task.IsRunning() || steps.Calls("complete?").size() >= asked + 2; }));
        }
    }
};

TEST_F(WorkThreadTest, PeriodsFireAtTheirEngineSeconds)
{
    RecordingTask recorded;
    TWorkThread &task = recorded.task;
    RecordingSteps &steps = recorded.steps;
    // A known size, so the unknown-size limit cannot end the task during the 30 seconds.
    task.live.totalSize = 1 << 20;
    uint32_t start = EngineSeconds();
    ASSERT_EQ(task.StartDownload(), ENGINE_OK);
    // The first tick lands in the start second itself, which is why every list below begins at
    // offset 0.
    ASSERT_TRUE(WaitFor([&] { return !steps.Calls("tick").empty(); }));
    AdvanceTicked(recorded, 30);
    ASSERT_EQ(task.StopDownload(), ENGINE_OK);

    // Expected periods: candidates every 15 s, LAN exchange every 10 s and rate rounds every 3 s,
    // each also at offset 0. Over 0..30 that gives 3, 4 and 11 calls.
    EXPECT_EQ(steps.CallsSince("candidates", start), (std::vector<uint32_t>{0, 15, 30}));
    EXPECT_EQ(steps.CallsSince("lan", start), (std::vector<uint32_t>{0, 10, 20, 30}));
    EXPECT_EQ(steps.CallsSince("rates", start), (std::vector<uint32_t>{0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30}));
    auto ticks = steps.CallsSince("tick", start);
    EXPECT_EQ(ticks.size(), 31u) << "one statistics tick per engine second";
    EXPECT_EQ(steps.Calls("save").size(), 1u) << "a stopped, incomplete task saves its record";
    EXPECT_EQ(task.snapshot.phase, TASK_PHASE_IDLE);
    EXPECT_EQ(task.snapshot.state, 0);
}

// No totalSize is set, so the size stays unknown and the size timeout applies.
TEST_F(WorkThreadTest, UnknownSizeEndsAfterTheSizeTimeout)
{
    RecordingTask recorded;
    TWorkThread &task = recorded.task;
    RecordingSteps &steps = recorded.steps;
    ASSERT_EQ(task.StartDownload(), ENGINE_OK);
    ASSERT_TRUE(WaitFor([&] { return !steps.Calls("tick").empty(); }));
    AdvanceTicked(recorded, 45);
    EXPECT_TRUE(task.IsRunning()) << "45 s is still within the limit";
    // Second 46 is past the limit, so the task ends without ticking again.
    AdvanceEngineClock(1);
    ASSERT_TRUE(WaitFor([&] { return !task.IsRunning(); }));
    EXPECT_TRUE(task.EndedTimedOut());
    TTaskInfo info;
    task.GetInfo(&info);
    EXPECT_EQ(info.state, TASK_STATE_SIZE_TIMEOUT);
    EXPECT_EQ(task.snapshot.phase, TASK_PHASE_IDLE);
    EXPECT_EQ(steps.Calls("save").size(), 1u);
}

TEST_F(WorkThreadTest, HttpTaskWithoutCandidatesGivesUpAfterFifteenSeconds)
{
    RecordingTask recorded;
    TWorkThread &task = recorded.task;
    RecordingSteps &steps = recorded.steps;
    // A known size, so only the missing candidates can end this task.
    task.live.totalSize = 1000;
    steps.hasCandidates = false;
    task.sources.push_back({"http://127.0.0.1:9/file", 0});
    ASSERT_EQ(task.StartDownload(), ENGINE_OK);
    ASSERT_TRUE(WaitFor([&] { return !steps.Calls("tick").empty(); }));
    // After 15 seconds without candidates the task is still running; the 16th second ends it with
    // TASK_STATE_NO_SOURCE.
    AdvanceTicked(recorded, 15);
    EXPECT_TRUE(task.IsRunning());
    AdvanceEngineClock(1);
    ASSERT_TRUE(WaitFor([&] { return !task.IsRunning(); }));
    EXPECT_TRUE(task.EndedWithError());
    TTaskInfo info;
    task.GetInfo(&info);
    EXPECT_EQ(info.state, TASK_STATE_NO_SOURCE);
}

TEST_F(WorkThreadTest, PausedWorkerStopsSteppingUntilResumed)
{
    RecordingTask recorded;
    TWorkThread &task = recorded.task;
    RecordingSteps &steps = recorded.steps;
    task.live.totalSize = 1;
    // PauseDownload fails while no worker exists.
    ASSERT_EQ(task.PauseDownload(), ENGINE_TASK_FAILED) << "no worker to pause";
    ASSERT_EQ(task.StartDownload(), ENGINE_OK);
    ASSERT_EQ(task.PauseDownload(), ENGINE_OK);
    // Gives the worker time to reach its paused state before the tick count is taken as the
    // baseline.
    platform::SleepMs(50);
    size_t ticks = steps.Calls("tick").size();
    // Three engine seconds would make a running worker tick, so an unchanged count shows that the
    // worker is paused.
    AdvanceEngineClock(3);
    platform::SleepMs(100);
    EXPECT_EQ(steps.Calls("tick").size(), ticks) << "a paused worker must not step";
    task.SetPause(false);
    ASSERT_TRUE(WaitFor([&] { return steps.Calls("tick").size() > ticks; }));
    EXPECT_EQ(task.StopDownload(), ENGINE_OK);
}

TEST_F(WorkThreadTest, UnreadableLocalTorrentStopsWithoutOpeningADataFile)
{
    fs::path bad = fs::temp_directory_path() / "ql-not-a-torrent";
    {
        std::ofstream out(bad);
        out << "<html>not bencode</html>";
    }
    // Both a local file that is not bencode and a missing path behind an upper-case scheme must
    // end as TASK_STATE_BAD_TORRENT.
    for (std::string source : {"file://" + bad.string(), std::string("FILE:///nonexistent/ql.torrent")}) {
        RecordingTask recorded;
        TWorkThread &task = recorded.task;
        RecordingSteps &steps = recorded.steps;
        task.isP2sp = true;
        task.mainSource = source;
        ASSERT_EQ(task.StartDownload(), ENGINE_OK);
        ASSERT_TRUE(WaitFor([&] { return !task.IsRunning(); }));
        TTaskInfo info;
        task.Flush(false, true);
        task.GetInfo(&info);
        EXPECT_EQ(info.state, TASK_STATE_BAD_TORRENT) << source;
        EXPECT_EQ(task.live.phase, TASK_PHASE_IDLE);
        EXPECT_TRUE(steps.Calls("open").empty()) << "no torrent, no data file";
    }
    // Removed after the loop, since each iteration reads the same file.
    fs::remove(bad);
}

// Takes the registry lock, the disk lock twice and the task's own lock, then throws, so the worker
// leaves its body with all of them held.
class ThrowingSteps : public RecordingSteps {
public:
    using RecordingSteps::RecordingSteps;
    void MaintainCandidates() override
    {
        RegistryLock().Lock();
        DiskLock().Lock();
        // Taken twice, so another thread can take it afterwards only if both holds are released.
        DiskLock().Lock();
        task.OwnLock().Lock();
        throw std::runtime_error("candidate maintenance failed");
    }
};

TEST_F(WorkThreadTest, ExceptionInTheBodyReleasesTheEngineLocks)
{
    TRecordedTask<ThrowingSteps> recorded;
    TWorkThread &task = recorded.task;
    task.live.totalSize = 1;
    ASSERT_EQ(task.StartDownload(), ENGINE_OK);
    ASSERT_TRUE(WaitFor([&] { return !task.IsRunning(); }));
    // A new thread holds none of the locks, so each TryLock succeeds only if the worker's holds
    // were all given up when the exception left its body.
    std::thread([&] {
        EXPECT_TRUE(RegistryLock().TryLock());
        RegistryLock().Unlock();
        EXPECT_TRUE(DiskLock().TryLock());
        DiskLock().Unlock();
        EXPECT_TRUE(task.OwnLock().TryLock());
        task.OwnLock().Unlock();
    }).join();
}

// Counts NoTaskLeft calls, so the test can see how often the engine reported that its last task
// had gone.
class CountingUdpServer : public IUdpServer {
public:
    explicit CountingUdpServer(std::atomic<int> &quiet) : quiet(quiet) {}
    void NoTaskLeft() override { ++quiet; }
    std::atomic<int> &quiet;
};

TEST(EngineStartUpTest, FirstTaskStartsTheEngineAndLastTearsItDownOnce)
{
    // The registry must start empty, or the tasks below would not be the first and the last.
    ASSERT_TRUE(RegistryTasks().empty());
    std::atomic<int> created{0};
    std::atomic<int> quiet{0};
    // The factory is called only when the engine starts up. It checks the settings it is given:
    // the rendezvous port and the first 8 bytes of the engine id as the identity.
    SetUdpServerFactory([&](const TUdpServerSettings &settings) {
        ++created;
        EXPECT_EQ(settings.rendezvousPort, 82);
        EXPECT_EQ(std::memcmp(settings.identity, EngineId(), 8), 0);
        return std::make_unique<CountingUdpServer>(quiet);
    });
    {
        // Raw new and delete let the test choose when each task goes and check the engine state in
        // between.
        auto *first = new RecordingTask;
        auto *second = new RecordingTask;
        EXPECT_EQ(created.load(), 1) << "the second task does not repeat the start-up";
        EXPECT_NE(EngineId()[0], 0);
        // Peer ids carry engine-id bytes 0..7 as the transport's identity,
        // which the UDP server makes from the same bytes.
        const TUdpIdentity identity = MakeUdpIdentity(EngineId());
        EXPECT_EQ(std::memcmp(identity.data(), EngineId(), 8), 0);
        EXPECT_FALSE(engineIdle.load());
        // The half-open connection limit is 32 once the engine has started.
        EXPECT_EQ(halfOpenLimit.load(), 32);
        delete first;
        EXPECT_EQ(quiet.load(), 0);
        // Only the last task's destruction tells the UDP server that no task is left and marks the
        // engine idle.
        delete second;
        EXPECT_EQ(quiet.load(), 1);
        EXPECT_TRUE(engineIdle.load());
    }
    // The factory lambda captures created and quiet by reference, and both die with this test. It
    // is cleared, together with the server it built, so no later code calls into dead locals.
    DestroyUdpServer();
    SetUdpServerFactory({});
}

TEST(HandshakeTest, LayoutAndPeerIdCarryTheEngineId)
{
    uint8_t infoHash[20];
    for (int i = 0; i < 20; ++i)
        infoHash[i] = static_cast<uint8_t>(0xA0 + i);
    uint8_t engineId[16];
    for (int i = 0; i < 16; ++i)
        engineId[i] = static_cast<uint8_t>(i + 1);
    // The two calls differ only in the fourth argument, which must make the per-task bytes 4..7 of
    // the peer id differ.
    TBtHandshake one = BuildHandshake(infoHash, "game", 7, 0x1000, 123, 0x0100007F, engineId);
    TBtHandshake two = BuildHandshake(infoHash, "game", 7, 0x2000, 123, 0x0100007F, engineId);
    // Standard handshake layout: length byte 19, the protocol string, 8 reserved zero bytes at
    // 20..27, the info hash at 28..47 and the peer id at 48..67, which makes 68 bytes.
    EXPECT_EQ(one.bytes[0], 19);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&one.bytes[1]), 19), "BitTorrent protocol");
    EXPECT_TRUE(std::all_of(&one.bytes[20], &one.bytes[28], [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::memcmp(&one.bytes[28], infoHash, 20), 0);
    EXPECT_EQ(std::memcmp(&one.bytes[48], one.peerId.data(), 20), 0);
    const uint8_t prefix[4] = {0x00, 0x01, 'Q', 'l'};
    EXPECT_EQ(std::memcmp(one.peerId.data(), prefix, 4), 0);
    // Peer-id bytes 8..19 are the first 12 bytes of the engine id.
    EXPECT_EQ(std::memcmp(one.peerId.data() + 8, engineId, 12), 0);
    EXPECT_NE(std::memcmp(one.peerId.data() + 4, two.peerId.data() + 4, 4), 0) << "tasks get distinct ids";
}

} // namespace
