// ctest-labels: threading
#include "engine/core/engine_interface.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/report_hooks.h"
#include "engine/core/message_sink.h"
#include "engine/core/source_list.h"
#include "engine/core/task_registry.h"
#include "engine/core/work_thread.h"
#include "platform/tick.h"

namespace fs = std::filesystem;

namespace {

// Builds a task descriptor for one target path, with the resume file named as the target plus
// ".qlinfo" beside it.
struct Param : TTaskParam {
    explicit Param(const std::string &target, uint32_t flagBits = TASK_FLAG_FILE_PATH, const char *sources = "")
    {
        // The whole base is zeroed first, so every field the constructor does not set starts at
        // zero.
        std::memset(static_cast<TTaskParam *>(this), 0, sizeof(TTaskParam));
        // Copying at most size - 1 bytes leaves the last byte as the zero from the memset, so long
        // paths are cut but still terminated.
        std::strncpy(targetPath, target.c_str(), sizeof targetPath - 1);
        std::strncpy(resumePath, (target + ".qlinfo").c_str(), sizeof resumePath - 1);
        flags = flagBits;
        sourceList = sources;
    }
};

class EngineInterfaceTest : public ::testing::Test {
protected:
    // Every test ends by tearing the engine down, which removes all tasks. This keeps the registry
    // counts and duplicate checks of one test free of tasks made by another.
    void TearDown() override { EXPECT_EQ(UninitEngine(), ENGINE_OK); }

    // Expects creation to succeed, then returns the handle the engine wrote back into the
    // descriptor.
    TTaskHandle Create(TTaskParam &param)
    {
        EXPECT_EQ(CreateDownloadTask(&param), ENGINE_OK);
        return param.hTask;
    }
    // Looks the handle up in the registry and casts the result to the worker type. It is used only
    // with handles the test has just created.
    TWorkThread &Task(TTaskHandle handle) { return *static_cast<TWorkThread *>(RegistryFind(handle)); }
};

TEST(SourceListTest, SplitsAtEveryBreakAndTrims)
{
    // The input mixes \r\n, a lone \r, a lone \n and a tab. The doubled \r\n yields the one empty
    // entry, and the spaces around "tail" are trimmed.
    auto entries = SplitSourceList(" http://a/1 \r\n\r\n\thttp://b/2\rftp://c/3\n  tail  ");
    std::vector<std::string> texts;
    for (const auto &entry : entries)
        texts.push_back(entry.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"http://a/1", "", "http://b/2", "ftp://c/3", "tail"}));
    EXPECT_EQ(SplitSourceList("one\n").size(), 1u) << "a trailing break adds no empty entry";
    EXPECT_TRUE(SplitSourceList("").empty());
    EXPECT_TRUE(SplitSourceList(nullptr).empty());
}

TEST_F(EngineInterfaceTest, NullDescriptorIsAnInvalidArgument)
{
    EXPECT_EQ(CreateDownloadTask(nullptr), ENGINE_INVALID_ARGUMENT);
    EXPECT_EQ(RecoverDownloadTask(nullptr, true), ENGINE_INVALID_ARGUMENT);
}

// Both descriptors name the same target file, so the second is a duplicate until recovery is
// forced.
TEST_F(EngineInterfaceTest, SameTargetFileIsADuplicateUnlessRecoverIsForced)
{
    Param first("/tmp/ql-dup/file.bin");
    Param second("/tmp/ql-dup/file.bin");
    TTaskHandle handle = Create(first);
    EXPECT_EQ(CreateDownloadTask(&second), ENGINE_DUPLICATE_TASK);
    EXPECT_EQ(RegistryTasks().size(), 1u) << "the rejected duplicate must be destroyed";
    EXPECT_EQ(RecoverDownloadTask(&second, false), ENGINE_DUPLICATE_TASK);
    // A forced recovery creates a second task with a new handle, and the registry then holds both.
    EXPECT_EQ(RecoverDownloadTask(&second, true), ENGINE_OK);
    EXPECT_NE(second.hTask, handle);
    EXPECT_EQ(RegistryTasks().size(), 2u);
    // The folder is the target's directory, kept with its trailing slash.
    EXPECT_EQ(Task(handle).folder, "/tmp/ql-dup/");
}

TEST_F(EngineInterfaceTest, SharedSourcesMakeADuplicateByHalves)
{
    Param a("/tmp/ql-dup/a", 0, "http://h/1\nhttp://h/2\nhttp://h/3\nhttp://h/4");
    Create(a);
    Param twoOfFour("/tmp/ql-dup/b", 0, "http://h/1\nhttp://h/2\nhttp://x/3\nhttp://x/4");
    // b lists four sources and shares two of them with a. Four over two is 2, and a ratio of 2
    // counts as a duplicate.
    EXPECT_EQ(CreateDownloadTask(&twoOfFour), ENGINE_DUPLICATE_TASK) << "4 / 2 = 2 is a duplicate";
    Param oneOfThree("/tmp/ql-dup/c", 0, "http://h/1\nhttp://y/2\nhttp://y/3");
    // c shares one of its three sources, a ratio of 3, so it is created.
    EXPECT_EQ(CreateDownloadTask(&oneOfThree), ENGINE_OK) << "3 / 1 = 3 is not";
}

TEST_F(EngineInterfaceTest, BlankSourceLinesAreNotSharedSources)
{
    Param a("/tmp/ql-dup/a", 0, "http://one/\n\nhttp://two/");
    Create(a);
    Param b("/tmp/ql-dup/b", 0, "http://three/\n\nhttp://four/");
    // Each list has one empty line. That shared empty entry is not counted, so b is created.
    EXPECT_EQ(CreateDownloadTask(&b), ENGINE_OK);
}

TEST_F(EngineInterfaceTest, MainSourcesDecideBetweenP2spTasks)
{
    Param a("/tmp/ql-dup/a", TASK_FLAG_P2SP);
    std::strcpy(a.p2spUrl, "file:///tmp/x.torrent");
    Create(a);
    Param b("/tmp/ql-dup/b", TASK_FLAG_BT, "file:///tmp/x.torrent\nhttp://mirror/");
    // The torrent given as a's P2SP URL is the same as b's first source, so the main sources match
    // and b is refused despite its extra mirror.
    EXPECT_EQ(CreateDownloadTask(&b), ENGINE_DUPLICATE_TASK);
    Param c("/tmp/ql-dup/c", TASK_FLAG_BT, "file:///tmp/y.torrent");
    TTaskHandle handle = Create(c);
    // The first source of a BitTorrent task becomes its main source, and that entry is marked 1.
    EXPECT_EQ(Task(handle).mainSource, "file:///tmp/y.torrent");
    EXPECT_EQ(Task(handle).sources.front().mark, 1);
}

TEST_F(EngineInterfaceTest, HandlesDieWithTheirTasksAndAreNeverReused)
{
    Param a("/tmp/ql-h/a");
    TTaskHandle handle = Create(a);
    TTaskInfo info;
    EXPECT_EQ(GetTaskInfo(handle, &info), ENGINE_OK);
    // Tearing down in the middle of the test removes task a; TearDown then runs UninitEngine a
    // second time on the new task.
    EXPECT_EQ(UninitEngine(), ENGINE_OK) << "tasks go even without InitEngine";

    Param b("/tmp/ql-h/b");
    TTaskHandle next = Create(b);
    // Handles are not reused, so the old handle stays unknown to every call below.
    EXPECT_NE(next, handle);
    int32_t flag = 0;
    char map[4];
    EXPECT_EQ(GetTaskInfo(handle, &info), ENGINE_UNKNOWN_TASK);
    EXPECT_EQ(IsTaskComplete(handle, &flag), ENGINE_UNKNOWN_TASK);
    EXPECT_EQ(IsTaskRunning(handle, &flag), ENGINE_UNKNOWN_TASK);
    EXPECT_EQ(StopDownloadTask(handle, false), ENGINE_UNKNOWN_TASK);
    EXPECT_EQ(ResumeDownloadTask(handle), ENGINE_UNKNOWN_TASK);
    EXPECT_EQ(SetTaskSpeedLimit(handle, 1, 10), ENGINE_UNKNOWN_TASK);
    EXPECT_EQ(AddTaskMirror(handle, "http://m/", "null"), ENGINE_UNKNOWN_TASK);
    // The piece-map calls report an unknown handle as -1 rather than as an engine code. A value
    // the engine never issued is rejected the same way.
    EXPECT_EQ(GetTaskPieceMap(handle, map, sizeof map), -1);
    EXPECT_EQ(GetTaskPieceMapSize(handle), -1);
    EXPECT_EQ(GetTaskPieceMapSize(reinterpret_cast<TTaskHandle>(uintptr_t{0xdead})), -1);
}

TEST_F(EngineInterfaceTest, RunningFollowsTheWorker)
{
    Param a("/tmp/ql-run/a");
    TTaskHandle handle = Create(a);
    int32_t running = -1;
    // A null output pointer is rejected even for a live handle.
    EXPECT_EQ(IsTaskRunning(handle, nullptr), ENGINE_INVALID_ARGUMENT);
    ASSERT_EQ(IsTaskRunning(handle, &running), ENGINE_OK);
    // Creating a task starts its worker, so it reports running at once.
    EXPECT_EQ(running, 1);
    ASSERT_EQ(StopDownloadTask(handle, false), ENGINE_OK);
    ASSERT_EQ(IsTaskRunning(handle, &running), ENGINE_OK);
    EXPECT_EQ(running, 0);
    ASSERT_EQ(ResumeDownloadTask(handle), ENGINE_OK);
    ASSERT_EQ(IsTaskRunning(handle, &running), ENGINE_OK);
    EXPECT_EQ(running, 1);
}

TEST_F(EngineInterfaceTest, InfoComesFromTheSnapshotAndCompletionWins)
{
    Param a("/tmp/ql-info/a");
    TTaskHandle handle = Create(a);
    ASSERT_EQ(StopDownloadTask(handle, false), ENGINE_OK); // the worker owns the live status
    TWorkThread &task = Task(handle);
    task.live.fileName = "a";
    task.live.totalSize = 4096;
    task.live.doneBytes = 1024;
    task.live.state = TASK_STATE_DISK_FULL;
    TTaskInfo info;
    ASSERT_EQ(GetTaskInfo(handle, &info), ENGINE_OK);
    // GetTaskInfo reads the published snapshot, not the live fields, so the values set above stay
    // hidden.
    EXPECT_EQ(info.totalKB, 0u) << "nothing is visible before a flush";

    // The second argument set to true publishes the live status into the snapshot.
    task.Flush(false, true);
    ASSERT_EQ(GetTaskInfo(handle, &info), ENGINE_OK);
    EXPECT_STREQ(info.fileName, "a");
    // Progress is in hundredths of a percent: 1024 * 10000 / 4096 = 2500. The size is given in KB:
    // 4096 / 1024 = 4.
    EXPECT_EQ(info.progress, 2500u);
    EXPECT_EQ(info.totalKB, 4u);
    EXPECT_EQ(info.state, TASK_STATE_DISK_FULL);
    int32_t complete = -1;
    EXPECT_EQ(IsTaskComplete(handle, &complete), ENGINE_OK);
    EXPECT_EQ(complete, 0);

    task.live.doneBytes = 4096;
    task.Flush(false, true);
    ASSERT_EQ(GetTaskInfo(handle, &info), ENGINE_OK);
    EXPECT_EQ(info.progress, 10000u);
    // Once the done bytes equal the total size, the stored disk-full state is replaced by the
    // complete state.
    EXPECT_EQ(info.state, TASK_STATE_COMPLETE) << "a finished task reports 20206 over any stored code";
    EXPECT_EQ(IsTaskComplete(handle, &complete), ENGINE_OK);
    EXPECT_EQ(complete, 1);
}

TEST_F(EngineInterfaceTest, PieceMapIsReadFromThePublishedCopy)
{
    Param a("/tmp/ql-map/a");
    TTaskHandle handle = Create(a);
    ASSERT_EQ(StopDownloadTask(handle, false), ENGINE_OK);
    TWorkThread &task = Task(handle);
    // Nine pieces fit into the two map bytes.
    task.pieceLayer.haveMap = {0xF0, 0x80};
    task.live.pieceCount = 9;
    EXPECT_EQ(GetTaskPieceMapSize(handle), 0);
    task.Flush(true, false);
    EXPECT_EQ(GetTaskPieceMapSize(handle), 0) << "without the publish mark a non-waiting flush keeps the old map";
    // The map reaches the published copy only when both arguments are true.
    task.Flush(true, true);
    EXPECT_EQ(GetTaskPieceMapSize(handle), 2);
    uint8_t out[8] = {};
    // The result is the piece count, 9, whether the buffer has room for both bytes or only one. A
    // null buffer or a zero size gives 0.
    EXPECT_EQ(GetTaskPieceMap(handle, out, sizeof out), 9);
    EXPECT_EQ(out[0], 0xF0);
    EXPECT_EQ(GetTaskPieceMap(handle, out, 1), 9);
    EXPECT_EQ(GetTaskPieceMap(handle, nullptr, 8), 0);
    EXPECT_EQ(GetTaskPieceMap(handle, out, 0), 0);
}

TEST_F(EngineInterfaceTest, SpeedLimitsValidateAndRejectUnknownKinds)
{
    Param a("/tmp/ql-limit/a");
    TTaskHandle handle = Create(a);
    TWorkThread &task = Task(handle);
    EXPECT_EQ(SetTaskSpeedLimit(handle, 1, 300), ENGINE_OK);
    // Kind 1 is the limit that downloadLimitKBps sets below. 40000 is out of range for kind 0, so
    // it is stored as 0.
    EXPECT_EQ(SetTaskSpeedLimit(handle, 0, 40000), ENGINE_OK);
    EXPECT_EQ(task.settings.speedLimit1, 300);
    EXPECT_EQ(task.settings.speedLimit0, 0) << "out of range becomes the default";
    // An unknown kind is rejected and leaves the limits already stored unchanged.
    EXPECT_EQ(SetTaskSpeedLimit(handle, 2, 5), ENGINE_INVALID_ARGUMENT);
    EXPECT_EQ(task.settings.speedLimit1, 300);
    // The server and peer limits go straight into the worker's pool.
    EXPECT_EQ(SetTaskPeerLimits(handle, 4, 60), ENGINE_OK);
    EXPECT_EQ(task.pool.maxServers, 4);
    EXPECT_EQ(task.pool.maxPeers, 60);
}

TEST_F(EngineInterfaceTest, LimitsGivenAtCreationHoldBeforeTheWorkerRuns)
{
    Param a("/tmp/ql-limit/b");
    a.downloadLimitKBps = 100;
    a.uploadLimitKBps = 40000;
    // The limits come from the descriptor at creation, so they are in place before the worker has
    // run at all.
    TWorkThread &task = Task(Create(a));
    EXPECT_EQ(task.settings.speedLimit1, 100);
    EXPECT_EQ(task.settings.speedLimit0, 0) << "out of range becomes the default";
}

TEST_F(EngineInterfaceTest, MirrorsAreParallelListsThatClear)
{
    Param a("/tmp/ql-mirror/a");
    TTaskHandle handle = Create(a);
    // URLs and hosts are split at the \r\n breaks into two lists that pair up index by index. The
    // host text "null" is kept as it is.
    EXPECT_EQ(AddTaskMirror(handle, "http://m1/f\r\nhttp://m2/f", "m1.example\r\nnull"), ENGINE_OK);
    TWorkThread &task = Task(handle);
    EXPECT_TRUE(task.pool.hasMirrors);
    EXPECT_EQ(task.pool.mirrorUrls, (std::vector<std::string>{"http://m1/f", "http://m2/f"}));
    EXPECT_EQ(task.pool.mirrorHosts, (std::vector<std::string>{"m1.example", "null"}));
    // Clearing empties the lists and also resets hasMirrors.
    EXPECT_EQ(ClearTaskMirrors(handle), ENGINE_OK);
    EXPECT_FALSE(task.pool.hasMirrors);
    EXPECT_TRUE(task.pool.mirrorUrls.empty());
}

TEST_F(EngineInterfaceTest, StopAndResumeDriveTheWorker)
{
    Param a("/tmp/ql-stop/a", TASK_FLAG_FILE_PATH, "http://h/1");
    TTaskHandle handle = Create(a);
    TWorkThread &task = Task(handle);
    EXPECT_TRUE(task.IsRunning());
    // Resume is refused while the worker is still running.
    EXPECT_EQ(ResumeDownloadTask(handle), ENGINE_TASK_FAILED) << "the worker still runs";
    // This source is marked 16 by hand so the test can see the stop reset its mark.
    task.sources[0].mark = 16;
    EXPECT_EQ(StopDownloadTask(handle, true), ENGINE_OK);
    EXPECT_FALSE(task.IsRunning());
    EXPECT_EQ(task.sources[0].mark, 0) << "sources in use go back to idle";
    EXPECT_EQ(ResumeDownloadTask(handle), ENGINE_OK);
    EXPECT_TRUE(task.IsRunning());
}

TEST_F(EngineInterfaceTest, StopDownloadTasksStopsInParallelAndReportsEachHandle)
{
    std::vector<Param> params;
    params.reserve(3);
    std::vector<TTaskHandle> handles;
    for (int i = 0; i < 3; ++i) {
        params.emplace_back("/tmp/ql-stops/" + std::to_string(i));
        handles.push_back(Create(params.back()));
    }
    // A handle never issued is added as the fourth entry. Each result slot starts at 99, so any
    // slot the call writes shows the change.
    handles.push_back(reinterpret_cast<TTaskHandle>(uintptr_t{0xbad}));
    std::vector<int32_t> results(handles.size(), 99);
    EXPECT_EQ(StopDownloadTasks(handles.data(), static_cast<int32_t>(handles.size()), false, results.data()), ENGINE_OK);
    // The batch as a whole succeeds. Each live task reports 0, and only the unknown handle reports
    // ENGINE_UNKNOWN_TASK in its own slot.
    EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 0, ENGINE_UNKNOWN_TASK}));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(Task(handles[i]).IsRunning());
    // Without a results array, the three live handles are stopped again.
    EXPECT_EQ(StopDownloadTasks(handles.data(), 3, false, nullptr), ENGINE_OK) << "null results are allowed";
}

TEST_F(EngineInterfaceTest, InitEngineTwiceIsHarmless)
{
    EXPECT_EQ(InitEngine(), ENGINE_OK);
    // A second InitEngine returns success just as the first does.
    EXPECT_EQ(InitEngine(), ENGINE_OK);
}

TEST(DiskQueryTest, FreeBytesNeedAnAbsolutePath)
{
    // A relative path or a null path reports 0 free bytes.
    EXPECT_EQ(GetDiskFreeBytes("relative/path"), 0u);
    EXPECT_EQ(GetDiskFreeBytes(nullptr), 0u);
    // An absolute path that does not exist yet still reports free space.
    EXPECT_GT(GetDiskFreeBytes("/tmp/surely/not/there/yet"), 0u);
}

TEST(DiskQueryTest, FileSizeFallsBackToTheTemporaryTwin)
{
    fs::path dir = fs::temp_directory_path() / "ql-disksize";
    // Leftovers from an earlier run are removed before the directory is made again.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string target = (dir / "data.bin").string();
    // With neither the file nor its ".qltmp" twin present, the size is 0.
    EXPECT_EQ(GetFileDiskSize(target.c_str()), 0) << "missing file and twin";
    {
        // Only the twin is written. The target itself never exists, so any size reported must come
        // from the twin.
        std::ofstream twin(target + ".qltmp", std::ios::binary);
        twin << std::string(100000, 'z');
    }
    // The check is at least 100000, since a size on disk can be larger than the bytes written.
    EXPECT_GE(GetFileDiskSize(target.c_str()), 100000);
    fs::remove_all(dir);
}

TEST(MessageTest, TextsAreCopiedAndTheReportIdAppended)
{
    std::mutex lock;
    std::vector<std::string> shown;
    std::atomic<int> count{0};
    // The message is shown asynchronously, so the sink records each text under the lock and counts
    // the calls with an atomic that the main thread polls.
    SetMessageSink([&](void *, const std::string &text, const std::string &caption, uint32_t type) {
        std::lock_guard<std::mutex> hold(lock);
        shown.push_back(caption + "|" + text + "|" + std::to_string(type));
        ++count;
    });
    // The hook supplies the report id that is appended to the shown text.
    SetReportHooks({{}, [] { return std::string("5A5A5A5A"); }});
    {
        std::string text = "磁盘空间不足";
        std::string caption = "Varnholm下载器";
        // A return value of 1 means the message was accepted for showing.
        EXPECT_EQ(ShowMessageAsync(nullptr, text.c_str(), caption.c_str(), 48), 1);
        text.assign(text.size(), 'X'); // the caller's buffer changes at once
    }
    // The loop polls for at most 200 * 5 ms, one second, for the message to arrive.
    for (int i = 0; i < 200 && count.load() == 0; ++i)
        platform::SleepMs(5);
    // The hooks and the sink are cleared before the check, so later tests run without them.
    SetReportHooks({});
    SetMessageSink({});
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(shown.size(), 1u);
    // The original text survives the overwrite of the caller's buffer. The report id follows on a
    // new line inside full-width parentheses, and type 48 passes through unchanged.
    EXPECT_EQ(shown[0], "Varnholm下载器|磁盘空间不足\n（5A5A5A5A）|48");
}

} // namespace

namespace {

// Adds a handle value that the engine never issues.
class EngineReadTest : public EngineInterfaceTest {
protected:
    const TTaskHandle bogus = reinterpret_cast<TTaskHandle>(uintptr_t{0xbad});
};

TEST_F(EngineReadTest, ReadsAreValidatedAndNeedARunningWorker)
{
    Param a("/tmp/ql-read/a");
    TTaskHandle handle = Create(a);
    char buffer[16];
    // A null buffer, a negative offset or a negative length are each rejected before the handle is
    // looked up.
    EXPECT_EQ(ReadTaskData(handle, 0, nullptr, 16), ENGINE_INVALID_ARGUMENT);
    EXPECT_EQ(ReadTaskData(handle, -1, buffer, 16), ENGINE_INVALID_ARGUMENT);
    EXPECT_EQ(ReadTaskData(handle, 0, buffer, -1), ENGINE_INVALID_ARGUMENT);
    EXPECT_EQ(ReadTaskData(bogus, 0, buffer, 16), ENGINE_UNKNOWN_TASK);
    // An unknown handle is reported even for a zero-length read, but for a live handle a
    // zero-length read returns 0 at once.
    EXPECT_EQ(ReadTaskData(bogus, 0, buffer, 0), ENGINE_UNKNOWN_TASK);
    EXPECT_EQ(ReadTaskData(handle, 0, buffer, 0), 0);
    ASSERT_EQ(StopDownloadTask(handle, false), ENGINE_OK);
    // With the worker stopped and no size published, the read ends with ENGINE_READ_STOPPED.
    EXPECT_EQ(ReadTaskData(handle, 0, buffer, 16), ENGINE_READ_STOPPED);
    TWorkThread &task = Task(handle);
    task.live.totalSize = 4096;
    task.Flush(false, true);
    // Once a size is published, offsets are checked against it before the stopped state is. An
    // offset exactly at the end reads 0 bytes, and one byte beyond it is rejected.
    EXPECT_EQ(ReadTaskData(handle, 4096, buffer, 16), 0) << "the end of the data";
    EXPECT_EQ(ReadTaskData(handle, 4097, buffer, 16), ENGINE_INVALID_ARGUMENT) << "past the end";
}

TEST_F(EngineReadTest, AWaitingReadLeavesTheEngineToOtherCallsAndEndsAtTheStop)
{
    // A frozen tick count: the read can end only by the stop.
    platform::InjectTickCount(platform::TickCount());
    Param a("/tmp/ql-read/b");
    TTaskHandle handle = Create(a);
    std::atomic<int32_t> result{1};
    std::thread reader([&] {
        char buffer[16];
        result = ReadTaskData(handle, 0, buffer, sizeof buffer);
    });
    platform::SleepMs(50); // the size is unknown: the read waits
    TTaskInfo info;
    // A status query still answers while the read waits, so the waiting read does not hold other
    // calls back.
    EXPECT_EQ(GetTaskInfo(handle, &info), ENGINE_OK);
    EXPECT_EQ(result.load(), 1) << "still waiting";
    // Stopping the task wakes the waiting reader. The frozen tick count is released only after the
    // reader has joined.
    EXPECT_EQ(StopDownloadTask(handle, false), ENGINE_OK);
    reader.join();
    platform::ClearInjectedTickCount();
    EXPECT_EQ(result.load(), ENGINE_READ_STOPPED);
}

TEST_F(EngineReadTest, QueriesReadThePublishedStatusAndCheckTheirArguments)
{
    Param a("/tmp/ql-read/c");
    TTaskHandle handle = Create(a);
    ASSERT_EQ(StopDownloadTask(handle, false), ENGINE_OK);
    TWorkThread &task = Task(handle);
    task.live.speed = 5000;
    task.live.secondsLeft = 42;
    task.live.httpBytes = 7;
    task.live.diskBytes = 8192;
    int32_t value = -1;
    int64_t counter = -1;
    EXPECT_EQ(GetTaskSpeed(handle, &value), ENGINE_OK);
    // The live speed stays hidden until a flush publishes it.
    EXPECT_EQ(value, 0) << "nothing is visible before a flush";
    task.Flush(false, true);
    // The speed call returns ENGINE_OK and passes the speed back through the pointer, not as its
    // return value.
    EXPECT_EQ(GetTaskSpeed(handle, &value), ENGINE_OK) << "a speed read is a success";
    EXPECT_EQ(value, 5000);
    EXPECT_EQ(GetTaskSecondsLeft(handle, &value), ENGINE_OK);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(GetTaskCounter(handle, TASK_COUNTER_HTTP_BYTES, &counter), ENGINE_OK);
    EXPECT_EQ(counter, 7);
    EXPECT_EQ(GetTaskCounter(handle, TASK_COUNTER_DISK_BYTES, &counter), ENGINE_OK);
    EXPECT_EQ(counter, 8192);
    // Counter kinds outside the known ones, such as 7 or -1, are rejected.
    EXPECT_EQ(GetTaskCounter(handle, 7, &counter), ENGINE_INVALID_ARGUMENT);
    EXPECT_EQ(GetTaskCounter(handle, -1, &counter), ENGINE_INVALID_ARGUMENT);

    int32_t count = -1;
    int64_t size = -1;
    TTaskFileInfo file;
    TTaskTorrentInfo torrent;
    EXPECT_EQ(GetTaskFileCount(handle, &count), ENGINE_OK);
    // With no data file yet, the count is 0 and index 0 is out of range.
    EXPECT_EQ(count, 0) << "no data file yet";
    EXPECT_EQ(GetTaskFileSize(handle, 0, &size), ENGINE_INVALID_ARGUMENT);
    EXPECT_EQ(GetTaskFileInfo(handle, 0, &file), ENGINE_INVALID_ARGUMENT);
    // The torrent query still succeeds for this task, with a zero total size and an empty info
    // hash.
    EXPECT_EQ(GetTaskTorrentInfo(handle, &torrent), ENGINE_OK);
    EXPECT_EQ(torrent.totalSize, 0u);
    EXPECT_STREQ(torrent.infoHash, "");

    char notes[32];
    EXPECT_EQ(AppendTaskNote(handle, "first"), ENGINE_OK);
    // A note containing \r is rejected and is not stored.
    EXPECT_EQ(AppendTaskNote(handle, "a\rb"), ENGINE_INVALID_ARGUMENT);
    // Each stored note ends with \r\n, and the returned count is the text length: "first" plus
    // \r\n is 7.
    EXPECT_EQ(GetTaskNotes(handle, notes, sizeof notes), 7);
    EXPECT_STREQ(notes, "first\r\n");

    // Every output pointer is checked: a null one gives ENGINE_INVALID_ARGUMENT even for a live
    // handle.
    for (auto null : {GetTaskSpeed(handle, nullptr), GetTaskSecondsLeft(handle, nullptr),
                      GetTaskCounter(handle, 0, nullptr), GetTaskFileCount(handle, nullptr),
                      GetTaskFileSize(handle, 0, nullptr), GetTaskFileInfo(handle, 0, nullptr),
                      GetTaskTorrentInfo(handle, nullptr), AppendTaskNote(handle, nullptr)})
        EXPECT_EQ(null, ENGINE_INVALID_ARGUMENT);
    // All of these calls run on the unknown handle before the loop starts, and each must report
    // ENGINE_UNKNOWN_TASK.
    for (auto unknown : {GetTaskSpeed(bogus, &value), GetTaskSecondsLeft(bogus, &value),
                         GetTaskCounter(bogus, 0, &counter), GetTaskFileCount(bogus, &count),
                         GetTaskFileSize(bogus, 0, &size), GetTaskFileInfo(bogus, 0, &file),
                         GetTaskTorrentInfo(bogus, &torrent), AppendTaskNote(bogus, "x"),
                         GetTaskNotes(bogus, notes, sizeof notes)})
        EXPECT_EQ(unknown, ENGINE_UNKNOWN_TASK);
}

} // namespace
