/*
 * Checks that the block lookups of TBlockRequestQueue, Holds and HoldsAnyIn, agree with the
 * queue's contents after each way of removing entries: pop_front, erase, EraseIf and clear.
 */
#include "engine/net/block_request_queue.h"

#include <gtest/gtest.h>

// The index answers as a scan of the queue would, through every way an
// entry leaves it.
TEST(BlockRequestQueueTest, IndexFollowsEveryRemoval)
{
    TBlockRequestQueue queue;
    for (int64_t block : {16, 17, 18, 40, 41, 100})
        queue.push_back({block, kBlockBytes, 0, false});
    EXPECT_TRUE(queue.Holds(40));
    EXPECT_FALSE(queue.Holds(19));
    EXPECT_TRUE(queue.HoldsAnyIn(32, 48));
    // The span is half-open: 40 is the end, so [19, 40) holds nothing.
    EXPECT_FALSE(queue.HoldsAnyIn(19, 40)) << "the end is not part of the span";
    EXPECT_FALSE(queue.HoldsAnyIn(101, 200));

    queue.pop_front();
    EXPECT_FALSE(queue.Holds(16));
    auto second = queue.begin() + 1;
    // After pop_front the queue is 17, 18, 40, 41, 100. Erasing begin()+1 removes 18, and erase
    // returns the entry after it, which is 40.
    EXPECT_EQ(queue.erase(second)->block, 40);
    EXPECT_FALSE(queue.Holds(18));
    queue.EraseIf([](const TBlockRequest &r) { return r.block >= 40 && r.block < 48; });
    EXPECT_FALSE(queue.HoldsAnyIn(32, 48));
    // EraseIf took 40 and 41, which leaves 17 and 100.
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_TRUE(queue.Holds(17));
    EXPECT_TRUE(queue.Holds(100));
    queue.clear();
    EXPECT_FALSE(queue.Holds(100));
    EXPECT_FALSE(queue.HoldsAnyIn(0, 1000));
}
