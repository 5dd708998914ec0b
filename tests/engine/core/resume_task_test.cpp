// A task that keeps a state file: stopped part-way, built again in a new
// task object, it fetches only what is missing and ends with the same bytes.
#include <filesystem>
#include <gtest/gtest.h>

#include "engine/core/work_thread.h"
#include "engine/net/peer_id.h"
#include "engine/storage/pieces.h"
#include "tests/platform/scratch_folder.h"

namespace {

// A piece here is 65536 bytes, so it holds four of these blocks. The counts below (6 * 4, 0xF8)
// rest on that.
constexpr int32_t kBlock = 16384;

// A work thread whose data file and resume records live in the scratch folder. The destructor
// stops and resets it, so when a scope ends only files stay for the next task object to find.
class ResumingTask : public TWorkThread {
public:
    explicit ResumingTask(const ScratchFolder &scratch)
    {
        targetFile = scratch.Path("data.bin");
        folder = scratch.Root().string() + "/";
        resumePath = scratch.Path("data.bin.qlinfo");
        // The second resume record's path is the first one with "df" appended.
        secondResumePath = resumePath + "df";
    }
    ~ResumingTask() override
    {
        Stop();
        Reset(true, true);
    }

    // The size as the first server would report it.
    bool MakeDataFile(int64_t size)
    {
        // A fresh peer record carrying only a server size. OnServerSize builds the data file from
        // it, and the call reports whether the file took that size.
        auto address = TRef<TPeerId>::Adopt(new TPeerId);
        address->Parts().serverSize = size;
        pieceLayer.OnServerSize(*address);
        return pieceLayer.FileSize() == size;
    }
    // The worker's way out after a stop, on the test's thread.
    void StopAsTheWorkerDoes()
    {
        // Uses the worker's exit order: the data file is closed first, then the block spill and
        // the resume record are written.
        pieceLayer.CloseDataFile(false);
        pieceLayer.SaveBlockSpill();
        pieceLayer.SaveResumeRecord();
    }
    // Blocks of [from, to); how many the task still needed.
    int Deliver(const std::string &content, int64_t from, int64_t to)
    {
        int needed = 0;
        for (int64_t at = from; at < to; at += kBlock) {
            bool wanted = false;
            // The last block may be short. For 10 * 65536 + 1000 bytes, the block at 655360 is
            // 1000 bytes long.
            const auto length = static_cast<int32_t>(std::min<int64_t>(kBlock, content.size() - at));
            const auto *bytes = reinterpret_cast<const uint8_t *>(content.data()) + at;
            // The block index is the byte offset / kBlock. WriteBlock sets wanted only for a block
            // the task still needed.
            pieceLayer.WriteBlock(at / kBlock, length, bytes, nullptr, &wanted);
            needed += wanted ? 1 : 0;
        }
        return needed;
    }
    // Bytes of verified pieces, as the data file counted them when it was built.
    int64_t VerifiedBytes() const { return static_cast<int64_t>(live.doneBytes); }
};

std::string Content(size_t length)
{
    std::string bytes(length, '\0');
    // A fixed seed and linear congruential steps give both task objects the same bytes. Each byte
    // is the top byte of the state.
    uint32_t state = 99;
    for (char &c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

TEST(ResumeTaskTest, StoppedTaskContinuesWithoutFetchingCompletePiecesAgain)
{
    ScratchFolder scratch;
    const std::string content = Content(10 * 65536 + 1000);
    // Five pieces, which is 20 blocks, as the next check expects.
    const int64_t half = 5 * 65536;
    {
        ResumingTask task(scratch);
        ASSERT_TRUE(task.MakeDataFile(static_cast<int64_t>(content.size())));
        EXPECT_EQ(task.Deliver(content, 0, half), half / kBlock);
        task.StopAsTheWorkerDoes();
        ASSERT_TRUE(std::filesystem::exists(scratch.Path("data.bin.qlinfo")));
    }
    ResumingTask task(scratch);
    // The record is loaded before the data file is built, so that building it can restore the
    // saved pieces.
    task.pieceLayer.LoadResumeRecord();
    ASSERT_TRUE(task.MakeDataFile(static_cast<int64_t>(content.size())));
    EXPECT_EQ(task.VerifiedBytes(), half);
    // 0xF8 has its high five bits set, one for each of pieces 0–4.
    EXPECT_EQ(task.pieceLayer.haveMap.at(0), 0xF8) << "the have-map follows the restored pieces";
    // The five missing full pieces need four blocks each, and the 1000-byte tail piece needs one:
    // 21.
    EXPECT_EQ(task.Deliver(content, 0, static_cast<int64_t>(content.size())), 6 * 4 - 3)
        << "only the blocks of the five missing pieces";
    EXPECT_TRUE(task.pieceLayer.CheckComplete(0) || task.pieceLayer.completed);
    task.pieceLayer.CloseDataFile(true);
    task.pieceLayer.DeleteResumeRecord();
    EXPECT_TRUE(scratch.Read("data.bin") == content);
    EXPECT_FALSE(std::filesystem::exists(scratch.Path("data.bin.qlinfo")));
    EXPECT_FALSE(std::filesystem::exists(scratch.Path("data.bin.qltmp")));
}

TEST(ResumeTaskTest, EverySaveDescribesThePresentAndACrashLosesOnlyWhatCameAfter)
{
    ScratchFolder scratch;
    const std::string content = Content(8 * 65536);
    {
        ResumingTask task(scratch);
        ASSERT_TRUE(task.MakeDataFile(static_cast<int64_t>(content.size())));
        task.pieceLayer.SaveResumeRecord(); // right after the start: nothing yet
        task.Deliver(content, 0, 2 * 65536);
        task.pieceLayer.SaveResumeRecord(); // the periodic save
        task.Deliver(content, 2 * 65536, 4 * 65536);
        // Pieces 2–3 reach the disk, but no save follows, so the record still names only pieces
        // 0–1.
        task.pieceLayer.FlushDataFile();
        // Gone without a stop: the last save is all that speaks for the data.
    }
    ResumingTask task(scratch);
    task.pieceLayer.LoadResumeRecord();
    ASSERT_TRUE(task.MakeDataFile(static_cast<int64_t>(content.size())));
    // Only the two pieces in the second save count as verified.
    EXPECT_EQ(task.VerifiedBytes(), 2 * 65536);
    // Six pieces × four blocks are wanted again, including the two flushed pieces that no record
    // vouched for.
    EXPECT_EQ(task.Deliver(content, 0, static_cast<int64_t>(content.size())), 6 * 4);
    task.pieceLayer.CloseDataFile(true);
    EXPECT_TRUE(scratch.Read("data.bin") == content);
}

TEST(ResumeTaskTest, StopInTheFirstSecondLeavesARecordThatContinuingLoads)
{
    ScratchFolder scratch;
    const std::string content = Content(3 * 65536);
    {
        ResumingTask task(scratch);
        ASSERT_TRUE(task.MakeDataFile(static_cast<int64_t>(content.size())));
        task.StopAsTheWorkerDoes();
    }
    TTaskStateValues values;
    // Reads the record directly. Even with no data, the stop writes a non-empty bit field.
    ASSERT_TRUE(LoadStateFile(scratch.Path("data.bin.qlinfo"), values));
    EXPECT_FALSE(values.bits.empty());
    ResumingTask task(scratch);
    task.pieceLayer.LoadResumeRecord();
    // The loaded bits match the file exactly.
    EXPECT_EQ(task.pieceLayer.stateValues.bits, values.bits);
    ASSERT_TRUE(task.MakeDataFile(static_cast<int64_t>(content.size())));
    EXPECT_EQ(task.VerifiedBytes(), 0);
    EXPECT_TRUE(task.pieceLayer.StartupCheckFinished());
}

TEST(ResumeTaskTest, ADifferentSizeMeansADifferentFileAndNothingIsTaken)
{
    ScratchFolder scratch;
    const std::string content = Content(4 * 65536);
    {
        ResumingTask task(scratch);
        ASSERT_TRUE(task.MakeDataFile(static_cast<int64_t>(content.size())));
        task.Deliver(content, 0, 2 * 65536);
        task.StopAsTheWorkerDoes();
    }
    ResumingTask task(scratch);
    task.pieceLayer.LoadResumeRecord();
    // The size grows by one piece, so the record's pieces are not restored.
    ASSERT_TRUE(task.MakeDataFile(static_cast<int64_t>(content.size()) + 65536));
    EXPECT_EQ(task.VerifiedBytes(), 0) << "without piece hashes nothing can be checked";
}

} // namespace
