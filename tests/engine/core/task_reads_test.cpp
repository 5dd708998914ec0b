// ctest-labels: threading
// Reading a task's data while it downloads: the read that waits steers the
// server connections to its piece, and the reader gets the bytes, a time-out
// or the stop.
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/engine_clock.h"
#include "engine/net/block_request.h"
#include "engine/storage/info_hash.h"
#include "tests/engine/core/task_harness.h"
#include "tests/engine/storage/storage_fixtures.h"

namespace {

// One piece is four blocks.
constexpr int64_t kPiece = 64 * 1024;
constexpr int32_t kBlock = 16384;

// The read points into out, so the vector must outlive the read and must not be resized.
TDataRead ReadOf(int64_t offset, std::vector<uint8_t> &out)
{
    TDataRead read;
    read.offset = offset;
    read.buffer = out.data();
    read.length = static_cast<int32_t>(out.size());
    return read;
}

// A read registered with a task whose worker the test plays; it leaves the
// list however the test ends, so a failed check cannot leave the task's
// destructor waiting for a reader.
class TTestRead {
public:
    // Registers on construction, so a waiting read exists from this line on.
    TTestRead(TWorkThread &task, int64_t offset, int32_t length) : task(task), out(static_cast<size_t>(length))
    {
        read = ReadOf(offset, out);
        task.reads.BeginRead(read);
    }
    ~TTestRead() { task.reads.ReadData(read); }
    TTestRead(const TTestRead &) = delete;
    TTestRead &operator=(const TTestRead &) = delete;

    // Takes the read off the list: its result, or the stop when unserved.
    int32_t Finish() { return task.reads.ReadData(read); }

    TWorkThread &task;
    std::vector<uint8_t> out;
    TDataRead read;
};

// Delivers what the peer has queued, with the bytes of data.
void DeliverQueued(TScriptedPeer &peer, const std::string &data)
{
    // The loop ends only because each delivery takes its request off the peer's queue.
    while (!peer.requests.empty()) {
        TBlockRequest r = peer.requests.front();
        // Block index × kBlock gives the block's byte offset in data.
        ASSERT_TRUE(peer.DeliverBlock(r.block, r.length, reinterpret_cast<const uint8_t *>(data.data()) + r.block * kBlock));
    }
}

std::string InfoHashHexOf(const std::string &info)
{
    TInfoHash hash;
    TInfoHash::Compute(info.data(), info.size(), hash);
    return hash.Hex();
}

bool Matches(const std::vector<uint8_t> &out, int32_t count, const std::string &data, int64_t offset)
{
    // Compares count bytes of data at offset with the start of out.
    return data.compare(static_cast<size_t>(offset), static_cast<size_t>(count),
                        reinterpret_cast<const char *>(out.data()), static_cast<size_t>(count)) == 0;
}

TEST(TaskReadFocusTest, AWaitingReadSendsAFarServerToItsPiece)
{
    THarnessTask task;
    // A fixed clock, so range decisions do not depend on the test's real time.
    task.meter.taskClock = 1000000;
    ASSERT_TRUE(task.MakeDataFile(100 * kPiece));
    const std::string data = Content(100 * kPiece, 7);
    task.AddServer(9001);
    TScriptedPeer *server = task.AddPeer(PEER_KIND_HTTP);
    // With nobody reading, the server's first request is block 0, the start of the file.
    ASSERT_TRUE(server->PlanRequests());
    ASSERT_EQ(server->requests.front().block, 0);
    task.reads.ServeReads();
    EXPECT_EQ(task.Scheduling().FocusPiece(), -1) << "nobody reads";

    // Offset 50 * kPiece + 100 lies in piece 50.
    TTestRead reader(task, 50 * kPiece + 100, 1000);
    task.reads.ServeReads();
    EXPECT_FALSE(reader.read.done);
    EXPECT_EQ(task.Scheduling().FocusPiece(), 50);

    // Done with its piece, the server leaves the rest of its range for the
    // piece the reader waits for.
    DeliverQueued(*server, data);
    ASSERT_TRUE(server->PlanRequests());
    ASSERT_NE(server->Range(), nullptr);
    EXPECT_EQ(server->Range()->first, 50);
    ASSERT_FALSE(server->requests.empty());
    // Block 50 * 65536 / 16384 = 200, the first block of piece 50.
    EXPECT_EQ(server->requests.front().block, 50 * kPiece / kBlock);
    bool restKept = false;
    for (auto &range : task.Scheduling().Ranges())
        restKept |= range->first == 0 && range->last == 49 && range->owner == nullptr;
    EXPECT_TRUE(restKept) << "the pieces before the focus stay for any connection";

    DeliverQueued(*server, data);
    task.reads.ServeReads();
    ASSERT_TRUE(reader.read.done);
    // All 1000 bytes come back once piece 50 is written.
    EXPECT_EQ(reader.read.result, 1000);
    EXPECT_TRUE(Matches(reader.out, 1000, data, reader.read.offset));
    EXPECT_EQ(task.Scheduling().FocusPiece(), -1) << "the read is served";
    EXPECT_EQ(reader.Finish(), 1000);

    // A reader moving on a few pieces does not make the server start over.
    TTestRead next(task, 55 * kPiece, 1000);
    task.reads.ServeReads();
    EXPECT_EQ(task.Scheduling().FocusPiece(), 55);
    ASSERT_TRUE(server->PlanRequests());
    // The range still starts at 50, and the next request is block 204, the first block of piece
    // 51, so the server simply carries on.
    EXPECT_EQ(server->Range()->first, 50);
    ASSERT_FALSE(server->requests.empty());
    EXPECT_EQ(server->requests.front().block, 51 * kPiece / kBlock);
    // No worker serves this read, so finishing it gives the stop code.
    EXPECT_EQ(next.Finish(), ENGINE_READ_STOPPED) << "no worker runs here";
}

TEST(TaskReadFocusTest, TheOldestWaitingReadIsTheFocusAndTheEndIsNoRead)
{
    THarnessTask task;
    // 10 full pieces plus 10 bytes: an eleventh piece 10 bytes long, in a file of 655370 bytes.
    ASSERT_TRUE(task.MakeDataFile(10 * kPiece + 10));
    TTestRead first(task, 7 * kPiece, 10);
    TTestRead second(task, 3 * kPiece, 10);
    // An offset equal to the file size reads 0 bytes; one byte beyond it is an invalid argument.
    // Both are answered at once, without waiting.
    TTestRead atEnd(task, 10 * kPiece + 10, 10);
    TTestRead pastEnd(task, 10 * kPiece + 11, 10);
    task.reads.ServeReads();
    // The focus is the oldest read (piece 7), not the lowest piece.
    EXPECT_EQ(task.Scheduling().FocusPiece(), 7);
    ASSERT_TRUE(atEnd.read.done);
    EXPECT_EQ(atEnd.read.result, 0);
    ASSERT_TRUE(pastEnd.read.done);
    EXPECT_EQ(pastEnd.read.result, ENGINE_INVALID_ARGUMENT);
    // Taking the oldest read off the list moves the focus to the next registered read.
    first.Finish();
    task.reads.ServeReads();
    EXPECT_EQ(task.Scheduling().FocusPiece(), 3) << "the next oldest";
    second.Finish();
    task.reads.ServeReads();
    EXPECT_EQ(task.Scheduling().FocusPiece(), -1);
}

class TaskReadWaitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EngineSeconds();
        // Only the test moves the tick count, so the 3000 ms pass at once.
        start = platform::TickCount();
        // From here on, the tick count moves only when the test injects it.
        platform::InjectTickCount(start);
        ASSERT_TRUE(task->MakeDataFile(10 * kPiece));
        // Piece 2 is there before the worker owns the data file.
        for (int64_t at = 2 * kPiece; at < 3 * kPiece; at += kBlock)
            task->pieceLayer.WriteBlock(at / kBlock, kBlock, reinterpret_cast<const uint8_t *>(data.data()) + at, nullptr,
                             nullptr);
        ASSERT_EQ(task->StartDownload(), ENGINE_OK);
    }
    void TearDown() override
    {
        // The stop in the destructor also ends a read a failed test left.
        delete task;
        if (reader.joinable())
            reader.join();
        platform::ClearInjectedTickCount();
    }

    // Reads on its own thread what the test registered.
    void ReadInBackground(TDataRead &read)
    {
        // read is captured by reference. TearDown joins the thread before the read goes out of
        // scope.
        reader = std::thread([this, &read] { result = task->reads.ReadData(read); });
    }
    // Waits (real time) for the background read to end.
    bool Ended(uint32_t ms = 3000)
    {
        // Polls every 2 ms of real time until the background read stores a result or ms have
        // passed.
        for (uint32_t waited = 0; waited < ms && result.load() == kPending; waited += 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return result.load() != kPending;
    }

    // A sentinel for "no result yet", far above any read length used here.
    static constexpr int32_t kPending = 1 << 30;
    THarnessTask *task = new THarnessTask;
    const std::string data = Content(10 * kPiece, 3);
    uint32_t start = 0;
    std::thread reader;
    std::atomic<int32_t> result{kPending};
};

TEST_F(TaskReadWaitTest, PresentBytesComeAtOnceUpToTheFirstMissingPiece)
{
    std::vector<uint8_t> out(2 * kPiece);
    TDataRead read = ReadOf(2 * kPiece + 5, out);
    task->reads.BeginRead(read);
    // Piece 2 is there and piece 3 is not. The read returns at once with the 65536 - 5 = 65531
    // bytes up to piece 3.
    ASSERT_EQ(task->reads.ReadData(read), kPiece - 5);
    EXPECT_TRUE(Matches(out, kPiece - 5, data, 2 * kPiece + 5));
}

TEST_F(TaskReadWaitTest, AMissingPieceTimesOutAfterThreeSeconds)
{
    std::vector<uint8_t> out(100);
    TDataRead read = ReadOf(5 * kPiece, out);
    task->reads.BeginRead(read);
    ReadInBackground(read);
    // One millisecond short of the limit, the read must still be waiting after 60 ms of real time.
    platform::InjectTickCount(start + kEngineReadWaitMs - 1);
    EXPECT_FALSE(Ended(60)) << "the wait is not over yet";
    // Reaching exactly kEngineReadWaitMs ends the wait.
    platform::InjectTickCount(start + kEngineReadWaitMs);
    ASSERT_TRUE(Ended());
    reader.join();
    EXPECT_EQ(result.load(), ENGINE_READ_TIMED_OUT);
    EXPECT_TRUE(task->IsRunning()) << "a reader's time-out leaves the task alone";
}

TEST_F(TaskReadWaitTest, StoppingTheTaskEndsTheWait)
{
    std::vector<uint8_t> out(100);
    TDataRead read = ReadOf(5 * kPiece, out);
    task->reads.BeginRead(read);
    ReadInBackground(read);
    ASSERT_EQ(task->StopDownload(), ENGINE_OK);
    ASSERT_TRUE(Ended());
    reader.join();
    EXPECT_EQ(result.load(), ENGINE_READ_STOPPED);

    TDataRead late = ReadOf(2 * kPiece, out);
    task->reads.BeginRead(late);
    // Even piece 2, which is on disk, is not served once the worker has stopped.
    EXPECT_EQ(task->reads.ReadData(late), ENGINE_READ_STOPPED) << "a stopped worker serves nothing";
}

TEST_F(TaskReadWaitTest, DestroyingTheTaskEndsItsReader)
{
    std::vector<uint8_t> out(100);
    TDataRead read = ReadOf(5 * kPiece, out);
    task->reads.BeginRead(read);
    ReadInBackground(read);
    delete task;
    // Nulled so that TearDown's delete does nothing.
    task = nullptr;
    ASSERT_TRUE(Ended());
    reader.join();
    EXPECT_EQ(result.load(), ENGINE_READ_STOPPED);
}

TEST(TaskDataFileTest, FilesAndIdentityArePublishedForTheInterface)
{
    THarnessTask task;
    TTaskFileInfo file;
    TTaskTorrentInfo torrent;
    // With no torrent loaded there are no files: the size is -1 and the info call is refused.
    EXPECT_EQ(task.FileCount(), 0);
    EXPECT_EQ(task.FileSize(0), -1);
    EXPECT_EQ(task.GetFileInfo(0, &file), ENGINE_INVALID_ARGUMENT);

    const std::string first = Content(100000, 1);
    const std::string second = Content(40000, 2);
    // Two files of 100000 and 40000 bytes with 65536-byte pieces.
    const std::string info = MultiFileInfo("game", {{{"setup.exe"}, first}, {{"data", "vol1.bin"}, second}}, 65536);
    task.isP2sp = true;
    // Wraps the info dictionary in a bencoded dictionary under the key "info".
    ASSERT_TRUE(task.pieceLayer.LoadTorrent("d4:info" + info + "e"));
    ASSERT_EQ(task.FileCount(), 2);
    EXPECT_EQ(task.FileSize(1), 40000);
    EXPECT_EQ(task.FileSize(2), -1);
    EXPECT_EQ(task.FileSize(-1), -1);
    ASSERT_EQ(task.GetFileInfo(1, &file), ENGINE_OK);
    EXPECT_EQ(file.size, 40000);
    // The second file starts where the first one ends.
    EXPECT_EQ(file.offset, 100000);
    EXPECT_EQ(std::string(file.path), task.targetFile + "/data/vol1.bin") << "the final name, in the target folder";
    EXPECT_EQ(task.GetFileInfo(2, &file), ENGINE_INVALID_ARGUMENT);

    task.GetTorrentInfo(&torrent);
    EXPECT_EQ(torrent.totalSize, 140000u);
    // 140000 bytes make two full pieces and one of 8928 bytes.
    EXPECT_EQ(torrent.pieceCount, 3);
    EXPECT_EQ(torrent.pieceLength, 65536);
    EXPECT_STREQ(torrent.name, "game");
    EXPECT_EQ(std::string(torrent.infoHash), InfoHashHexOf(info));

    // Resetting drops the data file, and with it the file list and the info hash.
    task.Reset(true, true);
    EXPECT_EQ(task.FileCount(), 0) << "a dropped data file has no files";
    task.GetTorrentInfo(&torrent);
    EXPECT_STREQ(torrent.infoHash, "");
}

TEST(TaskNotesTest, NotesAreSingleLinesEndedByCrLf)
{
    THarnessTask task;
    char text[64];
    EXPECT_EQ(task.GetNotes(text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(task.AppendNote("mirror chosen"), ENGINE_OK);
    // An empty note is accepted and adds a bare CRLF.
    EXPECT_EQ(task.AppendNote(""), ENGINE_OK);
    EXPECT_EQ(task.AppendNote("two\r\nlines"), ENGINE_INVALID_ARGUMENT);
    EXPECT_EQ(task.AppendNote("bare\nbreak"), ENGINE_INVALID_ARGUMENT);
    EXPECT_EQ(task.AppendNote(nullptr), ENGINE_INVALID_ARGUMENT);
    // "mirror chosen" (13) + CRLF (2) + CRLF of the empty note (2) = 17.
    EXPECT_EQ(task.GetNotes(text, sizeof text), 17);
    EXPECT_STREQ(text, "mirror chosen\r\n\r\n");
    EXPECT_EQ(task.GetNotes(text, 7), 17) << "the full length, for a second try";
    // Seven bytes hold six characters and the terminator.
    EXPECT_STREQ(text, "mirror");
    EXPECT_EQ(task.GetNotes(nullptr, 0), 17);

    std::string line(1000, 'n');
    int appended = 0;
    // Appends 1000-byte lines until one is refused. The checks below bound both the count and the
    // total length.
    while (task.AppendNote(line.c_str()) == ENGINE_OK)
        ++appended;
    EXPECT_LT(appended, 2000) << "the list is bounded";
    EXPECT_LE(task.GetNotes(nullptr, 0), 1 << 20);
}

} // namespace
