// The piece layer on its own: a bare task, a pool, and doubles of the meter
// and the task around them.
#include "engine/core/piece_layer.h"

#include <gtest/gtest.h>

#include "engine/net/peer_id.h"
#include "tests/engine/core/part_doubles.h"
#include "tests/platform/scratch_folder.h"

namespace {

class PieceLayerTest : public ::testing::Test {
protected:
    PieceLayerTest()
    {
        // The folder keeps a trailing slash, and the data file sits inside the same scratch
        // folder.
        task.folder = scratch.Root().string() + "/";
        task.targetFile = scratch.Path("data.bin");
    }
    ~PieceLayerTest() override
    {
        // The pool is reset before the layer. Both run before the members are destroyed in reverse
        // order, so the scratch folder outlives them.
        pool.Reset();
        layer.Reset(true);
    }

    // Builds an HTTP task's data file as the first server's size would.
    bool MakeDataFile(int64_t size)
    {
        // The adopted id is owned by the TRef. Its serverSize plays the size a server reports, and
        // the layer builds the data file from it.
        auto address = TRef<TPeerId>::Adopt(new TPeerId);
        address->Parts().serverSize = size;
        layer.OnServerSize(*address);
        // Success means the layer now reports exactly the requested size.
        return layer.FileSize() == size;
    }

    ScratchFolder scratch;
    TBareTask task;
    TMeterDouble meter;
    TOwnerDouble owner;
    TPeerPool pool{task, layer, meter, owner};
    TPieceLayer layer{task, pool, owner};
};

TEST_F(PieceLayerTest, HaveMapFollowsTheEventsWithinItsBounds)
{
    // 10 * 65536 bytes gives ten pieces, if the pieces are 64 KiB.
    ASSERT_TRUE(MakeDataFile(10 * 65536));
    EXPECT_GE(owner.published, 1) << "a new data file is published at once";
    TPieceScheduler &scheduler = layer.Scheduling();
    // Pieces 9 and 0 are marked first, so the test can see a set bit clear the in-progress mark.
    ASSERT_TRUE(scheduler.MarkInProgress(9));
    ASSERT_TRUE(scheduler.MarkInProgress(0));
    // A count of ten pieces sizes the map at two bytes: ten bits, rounded up to whole bytes.
    layer.OnDataFileEvent({PIECES_EVENT_PIECE_COUNT, 0, 4, 10, nullptr});
    ASSERT_EQ(layer.haveMap.size(), 2u);
    layer.OnDataFileEvent({PIECES_EVENT_PIECE_BIT, 1, 4, 9, nullptr});
    layer.OnDataFileEvent({PIECES_EVENT_PIECE_BIT, 1, 4, 0, nullptr});
    // Setting piece 0 a second time must not announce it again.
    layer.OnDataFileEvent({PIECES_EVENT_PIECE_BIT, 1, 4, 0, nullptr});
    // Bits run most significant first. Piece 0 is bit 0x80 of byte 0, and piece 9 is bit 0x40 of
    // byte 1.
    EXPECT_EQ(layer.haveMap, (std::vector<uint8_t>{0x80, 0x40}));
    EXPECT_EQ(layer.newPieces, (std::vector<uint32_t>{9, 0})) << "announced once each";
    EXPECT_EQ(scheduler.InProgressCount(9), 0) << "a present piece is no longer in progress";
    EXPECT_EQ(scheduler.InProgressCount(0), 0);
    // Index 16 would need a third byte and -1 is negative, so both are dropped.
    layer.OnDataFileEvent({PIECES_EVENT_PIECE_BIT, 1, 4, 16, nullptr}); // past the map
    layer.OnDataFileEvent({PIECES_EVENT_PIECE_BIT, 1, 4, -1, nullptr});
    EXPECT_EQ(layer.haveMap, (std::vector<uint8_t>{0x80, 0x40}));
    ASSERT_TRUE(scheduler.MarkInProgress(9));
    layer.OnDataFileEvent({PIECES_EVENT_PIECE_BIT, 0, 4, 9, nullptr});
    EXPECT_EQ(layer.haveMap, (std::vector<uint8_t>{0x80, 0x00}));
    EXPECT_EQ(scheduler.InProgressCount(9), 1) << "a cleared bit leaves the piece's fetch alone";
    layer.OnDataFileEvent({PIECES_EVENT_ALL_BITS, 1, 0, 0, nullptr});
    // Setting all bits fills whole bytes, including the padding bits for pieces 10 to 15.
    EXPECT_EQ(layer.haveMap, (std::vector<uint8_t>{0xFF, 0xFF}));

    const uint8_t record[] = {1, 2, 3};
    // The record's bytes are copied into the part state, and the state is flagged for saving.
    layer.OnDataFileEvent({PIECES_EVENT_SELECTION_RECORD, 0, 3, 0, record});
    EXPECT_EQ(layer.stateValues.part, std::string("\x01\x02\x03"));
    EXPECT_TRUE(layer.stateValues.partDirty);
    // A resume-bits event with no data leaves the bits empty but still flags them dirty.
    layer.OnDataFileEvent({PIECES_EVENT_RESUME_BITS, 0, 0, 0, nullptr});
    EXPECT_TRUE(layer.stateValues.bits.empty());
    EXPECT_TRUE(layer.stateValues.bitsDirty);

    const int published = owner.published;
    layer.OnDataFileEvent({PIECES_EVENT_FLUSH, 1, 0, 0, nullptr});
    EXPECT_EQ(owner.published, published + 1) << "the data file asks for the status to be published";
    layer.OnDataFileEvent({PIECES_EVENT_DISK_FULL, 0, 0, 0, nullptr});
    EXPECT_EQ(task.live.state, TASK_STATE_DISK_FULL);
    layer.OnDataFileEvent({PIECES_EVENT_OPEN_FAILED, 0, 0, 0, nullptr});
    EXPECT_EQ(task.live.state, TASK_STATE_FILE_OPEN_FAILED);
}

TEST_F(PieceLayerTest, EventsBeforeADataFileExistsChangeNothing)
{
    // No data file exists yet, so the count leaves the map empty and the disk-full event leaves
    // the task state at 0.
    layer.OnDataFileEvent({PIECES_EVENT_PIECE_COUNT, 0, 4, 10, nullptr});
    layer.OnDataFileEvent({PIECES_EVENT_DISK_FULL, 0, 0, 0, nullptr});
    EXPECT_TRUE(layer.haveMap.empty());
    EXPECT_EQ(task.live.state, 0);
}

} // namespace
