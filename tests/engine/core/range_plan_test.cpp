/*
 * Tests the piece-range planner. InitialRanges divides a file's pieces among sources and cuts each
 * source's share by an allowance. SpanPieces and CutIntoSpans size and cut server spans.
 * StealCount decides how much of an owner's remaining range another connection takes, from the two
 * rates, and SecondsLeft gives the time still needed. AllSources joins every source's ranges in
 * source order, so one expectation checks the whole division for gaps and overlaps.
 */
#include "engine/core/range_plan.h"

#include <gtest/gtest.h>

namespace {

// Concatenates the ranges of sources 0 to sources-1 in order, each planned with the same
// allowance.
std::vector<TPieceSpan> AllSources(int32_t pieces, int32_t sources, int32_t allowance)
{
    std::vector<TPieceSpan> all;
    for (int32_t k = 0; k < sources; ++k) {
        auto spans = InitialRanges(pieces, sources, k, allowance);
        all.insert(all.end(), spans.begin(), spans.end());
    }
    return all;
}

TEST(InitialRangesTest, SourcesShareThePiecesAndTheLastTakesTheRest)
{
    // 100 pieces over 3 sources: each source gets 33 pieces (0–32, 33–65), and the last takes the
    // remaining 34 (66–99).
    EXPECT_EQ(AllSources(100, 3, 1), (std::vector<TPieceSpan>{{0, 32}, {33, 65}, {66, 99}}));
    EXPECT_EQ(AllSources(10, 1, 1), (std::vector<TPieceSpan>{{0, 9}}));
}

TEST(InitialRangesTest, AllowanceSplitsASourcesSpan)
{
    // An allowance of 4 on one source's 12 pieces gives three parts of four pieces.
    EXPECT_EQ(InitialRanges(12, 1, 0, 4), (std::vector<TPieceSpan>{{0, 3}, {4, 7}, {8, 11}}));
    // Short spans are not cut below one piece per part.
    EXPECT_EQ(InitialRanges(2, 1, 0, 20), (std::vector<TPieceSpan>{{0, 1}}));
    // 23 pieces come out as parts of four, and the last part (16–22) takes the remaining seven.
    EXPECT_EQ(InitialRanges(23, 1, 0, 20), (std::vector<TPieceSpan>{{0, 3}, {4, 7}, {8, 11}, {12, 15}, {16, 22}}));
}

TEST(ServerSpansTest, ASixteenthOfTheFileBetween8And64MiB)
{
    constexpr int64_t kMiB = 1048576;
    // 128 MiB / 16 = 8 MiB, which is 32 pieces of 256 KiB. 512 MiB / 16 = 32 MiB, or 128 pieces.
    // 1200 MiB / 16 = 75 MiB, capped at 64 MiB, or 256 pieces.
    EXPECT_EQ(SpanPieces(128 * kMiB, 262144), 32) << "8 MiB: the least";
    EXPECT_EQ(SpanPieces(512 * kMiB, 262144), 128) << "a sixteenth";
    EXPECT_EQ(SpanPieces(1200 * kMiB, 262144), 256) << "64 MiB: the most";
    // A sixteenth of 100 MiB is raised to 8 MiB, which is still less than one 16 MiB piece, so the
    // span is one piece.
    EXPECT_EQ(SpanPieces(100 * kMiB, 16 * kMiB), 1) << "never below one piece";
    // Each span is cut into parts of at most four pieces, and spans are never joined: 0–9 becomes
    // 0–3, 4–7 and 8–9, and 10–12 stays as it is.
    EXPECT_EQ(CutIntoSpans({{0, 9}, {10, 12}}, 4), (std::vector<TPieceSpan>{{0, 3}, {4, 7}, {8, 9}, {10, 12}}));
    // A span length of zero leaves the span whole.
    EXPECT_EQ(CutIntoSpans({{5, 5}}, 0), (std::vector<TPieceSpan>{{5, 5}}));
}

TEST(InitialRangesTest, MoreSourcesThanPiecesGiveOnePieceEach)
{
    // With 3 pieces and 5 sources, sources 0–2 get one piece each and sources 3 and 4 get nothing.
    EXPECT_EQ(AllSources(3, 5, 1), (std::vector<TPieceSpan>{{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_TRUE(InitialRanges(0, 3, 0, 1).empty());
    EXPECT_TRUE(InitialRanges(10, 0, 0, 1).empty()) << "no sources, no division by zero";
    // A source index equal to the source count plans nothing.
    EXPECT_TRUE(InitialRanges(10, 2, 2, 1).empty());
}

TEST(StealCountTest, ShareFollowsTheRates)
{
    // Twice as fast: m = 200 / 3 = 66, 13 of 20.
    EXPECT_EQ(StealCount(20, 2000, 1000, true), 13);
    // Three times as fast: m = 75 + 1, 15, plus 1.
    EXPECT_EQ(StealCount(20, 3000, 1000, true), 16);
    // A connection without a range of its own before takes half.
    EXPECT_EQ(StealCount(20, 0, 1000, false), 10);
    // One piece left goes whole; a stalled owner loses nearly everything.
    EXPECT_EQ(StealCount(1, 5000, 1000, true), 1);
    // An owner with a rate of zero loses all 20 pieces.
    EXPECT_EQ(StealCount(20, 5000, 0, true), 20);
    EXPECT_EQ(StealCount(0, 5000, 1000, true), 0);
    // Rates whose sum overflows 32 bits stay exact.
    EXPECT_EQ(StealCount(20, 3'000'000'000LL, 1'000'000'000LL, true), 16);
    // With both rates at zero the result matches a connection with no range of its own: half of
    // 20.
    EXPECT_EQ(StealCount(20, 0, 0, true), 10) << "no rates at all: no division by zero";
}

TEST(StealCountTest, SecondsLeftUsesSixtyFourBits)
{
    EXPECT_EQ(SecondsLeft(20, 1 << 20, 1 << 20), 20);
    // 4000 × 16 MiB at a rate of 1 is about 6.7×10^10, which fits only in 64 bits.
    EXPECT_EQ(SecondsLeft(4000, 16 << 20, 1), 4000LL * (16 << 20));
    // A rate of zero gives -1 instead of a division.
    EXPECT_EQ(SecondsLeft(5, 1 << 20, 0), -1);
}

} // namespace
