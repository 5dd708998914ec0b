// Where a peer's server stream stands, read from its own have messages.
#include <gtest/gtest.h>

#include "engine/net/recent_haves.h"

namespace {

TEST(RecentHaves, AStreamShowsThroughThePiecesAnnouncedBetweenItsOwn)
{
    TRecentHaves haves;
    EXPECT_EQ(haves.StreamFrontier(3, 0), -1);
    // Pieces 40, 41, 42 come from a server; 7 and 300 from other peers.
    haves.Note(40, 10);
    haves.Note(7, 10);
    haves.Note(41, 11);
    haves.Note(300, 11);
    EXPECT_EQ(haves.StreamFrontier(3, 0), -1) << "two in a row are no stream yet";
    haves.Note(42, 12);
    haves.Note(9, 12);
    EXPECT_EQ(haves.StreamFrontier(3, 0), 42);
    EXPECT_EQ(haves.StreamFrontier(3, 13), -1) << "nothing announced since: the stream stopped";
    EXPECT_EQ(haves.StreamFrontier(4, 0), -1);
}

TEST(RecentHaves, PiecesOtherPeersSpreadAroundDoNotMakeAStream)
{
    TRecentHaves haves;
    // Random pieces that happen to lie next to each other, but one of
    // them only known long ago: it fell out of the record.
    haves.Note(20, 1);
    for (int32_t k = 0; k < static_cast<int32_t>(TRecentHaves::kCapacity); ++k)
        haves.Note(100 + 2 * k, 2);
    haves.Note(21, 3);
    haves.Note(22, 3);
    EXPECT_EQ(haves.StreamFrontier(3, 0), -1);
    haves.Note(23, 3);
    EXPECT_EQ(haves.StreamFrontier(3, 0), 23) << "the newest run counts";
}

} // namespace
