/*
 * Tests how TServerDataCheck records which writer last wrote each byte range. Contiguous writes by
 * one writer with the same checked flag merge into one span, and a rewrite by another writer
 * splits the old span around it. Vouch marks everything a writer wrote so far as checked.
 * TakeUnchecked hands back a writer's unchecked ranges and drops them. Blame picks whom a mismatch
 * is held against. The span count is capped, and the oldest checked span is evicted first.
 */
#include <gtest/gtest.h>

#include "engine/net/server_data_check.h"

namespace {

using Spans = std::vector<std::pair<int64_t, int64_t>>;

class ServerDataCheckTest : public ::testing::Test {
protected:
    // Only the identity of a writer matters here.
    TServerDataCheck check;
    TRef<TPeerId> ftp = TRef<TPeerId>::Adopt(new TPeerId);
    TRef<TPeerId> http = TRef<TPeerId>::Adopt(new TPeerId);
};

TEST_F(ServerDataCheckTest, AStreamGrowsOneSpanAndAnotherWriterTakesOverWhatItRewrites)
{
    // Five contiguous 16384-byte blocks from one writer, ending at 81920, merge into the single
    // span counted next.
    for (int64_t at = 0; at < 5 * 16384; at += 16384)
        check.NoteWrite(ftp, at, 16384, false);
    EXPECT_EQ(check.SpanCount(), 1u);
    // The middle block is written again by another server.
    check.NoteWrite(http, 2 * 16384, 16384, true);
    // The rewrite of [32768, 49152) leaves ftp's [0, 32768) and [49152, 81920) on either side of
    // http's checked block: three spans.
    EXPECT_EQ(check.SpanCount(), 3u);
    ASSERT_NE(check.SpanAt(2 * 16384 + 5), nullptr);
    EXPECT_EQ(check.SpanAt(2 * 16384 + 5)->writer.Get(), http.Get());
    EXPECT_EQ(check.SpanAt(16384)->writer.Get(), ftp.Get());
    EXPECT_EQ(check.SpanAt(3 * 16384)->writer.Get(), ftp.Get());
    EXPECT_EQ(check.SpanAt(5 * 16384), nullptr) << "nobody wrote past the end";
    // The ranges come back as half-open pairs and are removed, so only http's span remains.
    EXPECT_EQ(check.TakeUnchecked(ftp), (Spans{{0, 2 * 16384}, {3 * 16384, 5 * 16384}}));
    EXPECT_EQ(check.SpanCount(), 1u);
    EXPECT_TRUE(check.TakeUnchecked(http).empty()) << "checked bytes stay";
}

TEST_F(ServerDataCheckTest, AMatchVouchesForEverythingTheWriterWroteSoFar)
{
    check.NoteWrite(ftp, 0, 16384, false);
    check.NoteWrite(ftp, 65536, 16384, false);
    check.Vouch(ftp);
    EXPECT_TRUE(check.TakeUnchecked(ftp).empty());
    // Bytes after the check are unchecked again until the next one.
    check.NoteWrite(ftp, 131072, 16384, false);
    EXPECT_EQ(check.TakeUnchecked(ftp), (Spans{{131072, 147456}}));
}

TEST_F(ServerDataCheckTest, AMismatchBlamesUncheckedHeldBytesOnlyWhenTheReaderIsChecked)
{
    check.NoteWrite(ftp, 0, 16384, false);
    const TServerDataCheck::TSpan &unchecked = *check.SpanAt(0);
    EXPECT_EQ(TServerDataCheck::Blame(http, true, unchecked), ftp.Get()) << "a checked reader against unchecked bytes";
    EXPECT_EQ(TServerDataCheck::Blame(http, false, unchecked), http.Get()) << "neither checked: held bytes rule";
    check.Vouch(ftp);
    EXPECT_EQ(TServerDataCheck::Blame(http, true, *check.SpanAt(0)), http.Get()) << "checked held bytes rule";
}

TEST_F(ServerDataCheckTest, SpansAreBoundedOldestCheckedFirst)
{
    check.NoteWrite(http, 0, 16384, false);
    // Passing true makes this block a checked span, separate from the unchecked one before it
    // although the writer is the same.
    check.NoteWrite(http, 16384, 16384, true);
    // Two writers taking turns block by block: a span each time.
    for (int64_t block = 2; check.SpanCount() < TServerDataCheck::kMostSpans; ++block)
        check.NoteWrite(block % 2 == 0 ? ftp : http, block * 16384, 16384, false);
    // A write far past the rest needs one more span; the checked one at 16384 is evicted while the
    // older, unchecked one at 0 stays.
    check.NoteWrite(ftp, 16384LL * 5000, 16384, false);
    EXPECT_EQ(check.SpanCount(), TServerDataCheck::kMostSpans);
    EXPECT_EQ(check.SpanAt(16384), nullptr) << "the checked span went first";
    EXPECT_NE(check.SpanAt(0), nullptr);
}

} // namespace
