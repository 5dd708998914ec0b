/*
 * Checks how TPieces stores incoming blocks, verifies pieces, blames their sources and serves
 * reads back. Most tests build one data.bin, staged as data.bin.qltmp, from seeded content, either
 * with hashes from the info or, for a table that knows only the size, without. Blocks go in
 * through WriteBlock or FeedBlocks with a CountingSource whose counters record whole, bad, blamed
 * and cleared pieces and how many references the table holds. Housekeeping flushes stalled partial
 * pieces and ages the read cache, so several tests move the engine clock before calling it.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include "engine/base/engine_clock.h"
#include "storage_fixtures.h"
#include "tests/platform/scratch_folder.h"

namespace {

// Block indices count in this size: block n starts at stream offset n * 16384, and a 65536-byte
// piece p holds blocks 4 * p to 4 * p + 3.
constexpr int32_t kBlock = 16384;
// Eight blocks. Stalled partial pieces go to disk only in whole multiples of this.
constexpr int32_t kUnit = 131072;

class PieceStore : public ::testing::Test {
protected:
    // One file of the given length in pieces of pieceLength.
    PiecesHandle Build(int64_t length, int32_t pieceLength)
    {
        stream = Content(static_cast<size_t>(length), 42);
        PiecesHandle pieces = MakePieces(sink, scratch.Root().string(), scratch.Path("data.bin"));
        // Reports are copied into the fixture's vector, so each test can check what was reported
        // and how often.
        pieces->SetCorruptPieceReporter([this](const TCorruptPieceReport &report) { reports.push_back(report); });
        std::unique_ptr<QElement> info = ParseInfo(SingleFileInfo("data.bin", stream, pieceLength));
        EXPECT_TRUE(pieces->BuildFromInfo(info.get(), nullptr));
        return pieces;
    }

    // A table that knows only the size, as for a plain HTTP task: nothing
    // to hash, so pieces are held in memory until whole.
    PiecesHandle BuildWithoutHashes(int64_t length, int32_t pieceLength)
    {
        stream = Content(static_cast<size_t>(length), 42);
        PiecesHandle pieces = MakePieces(sink, scratch.Root().string(), scratch.Path("data.bin"));
        EXPECT_TRUE(pieces->BuildSingleFile("data.bin", length, pieceLength));
        return pieces;
    }

    const uint8_t *At(int64_t offset) const { return reinterpret_cast<const uint8_t *>(stream.data()) + offset; }
    std::string OnDisk() const { return scratch.Read("data.bin.qltmp"); }
    // The result goes out through result and the string is cut to it; std::max turns a -1 into an
    // empty string rather than a huge size_t length.
    std::string Read(TPieces &pieces, int64_t block, int32_t length, int32_t hint, bool incomplete, int32_t *result)
    {
        std::string out(static_cast<size_t>(length), '\0');
        *result = pieces.ReadBlock(block, length, reinterpret_cast<uint8_t *>(out.data()), hint, incomplete);
        return out.substr(0, static_cast<size_t>(std::max(*result, 0)));
    }

    ScratchFolder scratch;
    RecordingSink sink;
    std::string stream;
    std::vector<TCorruptPieceReport> reports;
};

TEST_F(PieceStore, BlocksInOrderGoStraightToDiskAndThePieceIsCompleteAtOnce)
{
    CountingSource source(PEER_KIND_HTTP);
    // 3 * 65536 + 1000 bytes give four pieces, the last of 1000 bytes.
    PiecesHandle pieces = Build(3 * 65536 + 1000, 65536);
    // Blocks 4, 5 and 6 start piece 1 in order, so each continues what is on disk and none waits
    // in memory.
    FeedBlocks(*pieces, stream, 65536, 65536 + 3 * kBlock, &source);
    EXPECT_EQ(pieces->CacheBytes(), 0) << "each block continued the part on disk";
    pieces->Housekeeping();
    EXPECT_EQ(pieces->DownloadedBytes(), 3 * kBlock);
    EXPECT_TRUE(pieces->HasBlock(6));
    // The source is referenced once while the piece it wrote to is unfinished, and released when
    // the piece completes.
    EXPECT_EQ(source.references, 1);

    FeedBlocks(*pieces, stream, 65536 + 3 * kBlock, 2 * 65536, &source);
    EXPECT_FALSE(pieces->IsNeeded(1));
    EXPECT_TRUE(pieces->IsPieceComplete(1));
    EXPECT_EQ(pieces->VerifiedInMemoryBytes(), 0);
    EXPECT_EQ(pieces->InMemory(1), 0);
    EXPECT_EQ(pieces->VerifiedBytes(), 65536);
    EXPECT_EQ(pieces->LastCompletedPiece(), 1);
    EXPECT_TRUE(OnDisk().substr(65536, 65536) == stream.substr(65536, 65536));
    EXPECT_EQ(source.wholePieces, 1);
    EXPECT_EQ(source.references, 0);
    ASSERT_FALSE(sink.events.empty());
    // The last event is the completion bit: argument 1 for set, value the piece index, as the
    // SetComplete test below also shows.
    const TPiecesEvent &bit = sink.events.back();
    EXPECT_EQ(bit.code, PIECES_EVENT_PIECE_BIT);
    EXPECT_EQ(bit.argument, 1);
    EXPECT_EQ(bit.size, 4);
    EXPECT_EQ(bit.value, 1);
}

TEST_F(PieceStore, CorruptPieceFromABitTorrentPeerIsReportedAndFetchedAgain)
{
    CountingSource peer(PEER_KIND_BT);
    PiecesHandle pieces = Build(4 * 65536, 65536);
    peer.address = 0x0700000A; // 10.0.0.7 in network order
    peer.port = 6881;
    // Byte 40000 lies in the piece's third block, stream block 10; the piece is checked only once
    // all four blocks are in.
    std::string bad = stream.substr(2 * 65536, 65536);
    bad[40000] ^= 1;
    int32_t result = 0;
    for (int32_t i = 0; i < 4; ++i)
        result = pieces->WriteBlock(8 + i, kBlock, reinterpret_cast<const uint8_t *>(bad.data()) + i * kBlock, &peer);
    // Only the write that completes the piece returns the failure, and the loop keeps that last
    // result.
    EXPECT_EQ(result, TPieces::kPieceCorrupt);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].eventCode, "11500102");
    EXPECT_EQ(reports[0].serverIp, "10.0.0.7 : 6881");
    EXPECT_EQ(reports[0].pieceIndex, 2);
    EXPECT_EQ(reports[0].fileName, scratch.Path("data.bin"));
    // A failed piece is needed again, and its blocks are dropped from memory and from the block
    // map.
    EXPECT_TRUE(pieces->IsNeeded(2));
    EXPECT_EQ(pieces->InMemory(2), 0);
    EXPECT_FALSE(pieces->HasBlock(8));
    EXPECT_EQ(peer.wholePieces, 1);
    EXPECT_EQ(peer.badPieces, 1);
    EXPECT_EQ(peer.lastBlame, TPieceBlame::Sole) << "it wrote the whole piece alone";
    EXPECT_EQ(peer.references, 0);

    // Good data afterwards completes it.
    FeedBlocks(*pieces, stream, 2 * 65536, 3 * 65536, &peer);
    EXPECT_FALSE(pieces->IsNeeded(2));
}

TEST_F(PieceStore, CorruptPieceFromAServerIsCountedNotReported)
{
    CountingSource server(PEER_KIND_HTTP);
    PiecesHandle pieces = Build(2 * 65536, 65536);
    std::string bad = stream.substr(0, 65536);
    bad[0] ^= 1;
    // The same kind of failure from an HTTP source reaches no report; only the source's counters
    // move.
    FeedBlocks(*pieces, bad, 0, 65536, &server);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(server.badPieces, 1);
    EXPECT_EQ(server.lastBadPiece, 0) << "the pool judges a server by the piece that keeps failing";
    EXPECT_EQ(server.wholePieces, 1);
    FeedBlocks(*pieces, stream, 65536, 2 * 65536, &server);
    EXPECT_EQ(server.badPieces, 0); // a good piece clears the count
}

// A liar spoils the first block and an honest peer completes the piece: the
// failure implicates both, and once the piece passes the blocks kept from
// the failure prove the liar and clear the honest peer.
TEST_F(PieceStore, AFailedPieceOfSeveralWritersIsSettledWhenItPasses)
{
    CountingSource liar(PEER_KIND_BT);
    CountingSource honest(PEER_KIND_BT);
    PiecesHandle pieces = Build(2 * 65536, 65536);
    std::string spoiled = stream.substr(0, kBlock);
    spoiled[7] ^= 0x5A;
    // Block 0 comes from the liar and blocks 1 to 3 from the honest peer, so the piece is checked
    // when the honest peer's last block lands.
    pieces->WriteBlock(0, kBlock, reinterpret_cast<const uint8_t *>(spoiled.data()), &liar);
    FeedBlocks(*pieces, stream, kBlock, 65536, &honest);
    EXPECT_TRUE(pieces->IsNeeded(0));
    EXPECT_EQ(liar.badPieces, 1);
    EXPECT_EQ(liar.lastBlame, TPieceBlame::Shared);
    EXPECT_EQ(honest.badPieces, 1);
    EXPECT_EQ(honest.lastBlame, TPieceBlame::Shared) << "the last writer is not the culprit by default";
    // Neither source wrote the whole piece alone, so neither gets a whole-piece count.
    EXPECT_EQ(liar.wholePieces + honest.wholePieces, 0);
    EXPECT_EQ(liar.references, 1) << "held as evidence until the piece is settled";

    // Fetched again, from the honest peer alone this time.
    FeedBlocks(*pieces, stream, 0, 65536, &honest);
    // The re-fetched piece passes; of the blocks kept from the failure, only the liar's block 0
    // differs, so the liar is proven with a second bad piece and the honest peer is cleared for
    // piece 0.
    EXPECT_FALSE(pieces->IsNeeded(0));
    EXPECT_EQ(liar.lastBlame, TPieceBlame::Proven);
    EXPECT_EQ(liar.badPieces, 2);
    EXPECT_EQ(honest.cleared, std::vector<int32_t>{0});
    EXPECT_EQ(honest.badPieces, 0) << "its good piece counts too";
    EXPECT_EQ(liar.references, 0);
    // The honest peer's reference lasts until the verified piece is flushed from memory.
    pieces->FlushVerified();
    EXPECT_EQ(honest.references, 0);
}

TEST_F(PieceStore, EvidenceIsKeptForABoundedNumberOfPieces)
{
    // Three pieces beyond the evidence bound, two blocks each: the liar spoils the first block and
    // the honest peer writes the second, so every piece fails with shared blame.
    const int32_t count = static_cast<int32_t>(storage_tuning::kEvidencePieces) + 3;
    CountingSource liar(PEER_KIND_BT);
    CountingSource honest(PEER_KIND_BT);
    PiecesHandle pieces = Build(static_cast<int64_t>(count) * 32768, 32768);
    std::string spoiled(kBlock, 'x');
    for (int32_t piece = 0; piece < count; ++piece) {
        pieces->WriteBlock(2 * piece, kBlock, reinterpret_cast<const uint8_t *>(spoiled.data()), &liar);
        FeedBlocks(*pieces, stream, 32768LL * piece + kBlock, 32768LL * (piece + 1), &honest);
    }
    EXPECT_EQ(liar.references, static_cast<int>(storage_tuning::kEvidencePieces)) << "the oldest let go of";
    EXPECT_EQ(honest.references, static_cast<int>(storage_tuning::kEvidencePieces));
    // Destroying the table releases the evidence still held for both sources.
    pieces.reset();
    EXPECT_EQ(liar.references + honest.references, 0);
}

TEST_F(PieceStore, OnlyWholeBlocksAreTaken)
{
    // 65536 + 5000 bytes: piece 0 is blocks 0 to 3, and piece 1 is block 4 alone, 5000 bytes long.
    PiecesHandle pieces = Build(65536 + 5000, 65536);
    bool needed = true;
    // A 1000-byte delivery for a full-size block is refused with -1, and needed comes back false.
    EXPECT_EQ(pieces->WriteBlock(1, 1000, At(kBlock), nullptr, &needed), -1);
    EXPECT_FALSE(needed);
    EXPECT_FALSE(pieces->HasBlock(1));
    EXPECT_EQ(pieces->InMemory(0), 0);
    // The last block of the stream is short, and whole as it is.
    EXPECT_EQ(pieces->WriteBlock(4, 5000, At(4 * kBlock), nullptr, &needed), 5000);
    EXPECT_TRUE(needed);
    EXPECT_FALSE(pieces->IsNeeded(1)); // the one-block piece verified
    // A longer delivery is cut to the block.
    EXPECT_EQ(pieces->WriteBlock(0, 2 * kBlock, At(0), nullptr, &needed), 2 * kBlock);
    EXPECT_TRUE(pieces->HasBlock(0));
    EXPECT_FALSE(pieces->HasBlock(1));
    // Block -1 and block 5, past the last block, are refused.
    EXPECT_EQ(pieces->WriteBlock(-1, kBlock, At(0), nullptr), -1);
    EXPECT_EQ(pieces->WriteBlock(5, kBlock, At(0), nullptr), -1);
}

TEST_F(PieceStore, BlocksOfAPieceNotNeededAreTakenButNotKept)
{
    const std::vector<TestFile> files = {{{"a"}, Content(65536, 1)}, {{"b"}, Content(65536, 2)}};
    PiecesHandle pieces = MakePieces(sink, scratch.Root().string());
    std::unique_ptr<QElement> info = ParseInfo(MultiFileInfo("G", files, 65536));
    ASSERT_TRUE(pieces->BuildFromInfo(info.get(), nullptr));
    // Deselecting b leaves piece 1, from block 4, unneeded; a block for it is accepted with its
    // length, needed comes back false and nothing is kept.
    ASSERT_TRUE(pieces->SelectFile(1, true));
    bool needed = true;
    EXPECT_EQ(pieces->WriteBlock(4, kBlock, reinterpret_cast<const uint8_t *>(files[1].data.data()), nullptr, &needed),
              kBlock);
    EXPECT_FALSE(needed);
    EXPECT_EQ(pieces->InMemory(1), 0);
}

TEST_F(PieceStore, StalledPieceIsWrittenInWholeUnitsAndStillVerifies)
{
    // Pieces of 4 units, 32 blocks each, two of them, and no hashes, so nothing goes to disk as it
    // arrives.
    const int32_t piece = 4 * kUnit;
    CountingSource source(PEER_KIND_HTTP);
    PiecesHandle pieces = BuildWithoutHashes(2 * piece, piece);
    // 18 blocks from the start, and one block further on.
    const int32_t head = 18 * kBlock;
    FeedBlocks(*pieces, stream, 0, head, &source);
    FeedBlocks(*pieces, stream, 25 * kBlock, 26 * kBlock, &source);
    // Before the clock moves, Housekeeping keeps all 19 blocks, 311296 bytes, in memory.
    pieces->Housekeeping();
    EXPECT_EQ(pieces->InMemory(0), head + kBlock); // still receiving: kept whole

    // After the clock moves by 601, Housekeeping treats the piece as stalled; of the 18 contiguous
    // blocks only two whole units, blocks 0 to 15 or 262144 bytes, go to disk, leaving blocks 16,
    // 17 and 25, 49152 bytes, in memory.
    AdvanceEngineClock(601);
    pieces->Housekeeping();
    EXPECT_EQ(pieces->InMemory(0), head + kBlock - 2 * kUnit);
    EXPECT_TRUE(OnDisk().substr(0, 2 * kUnit) == stream.substr(0, 2 * kUnit));
    EXPECT_TRUE(pieces->HasBlock(0));
    EXPECT_EQ(pieces->DownloadedBytes(), 2 * kUnit);
    // DownloadedBytes counts only what is on disk; the with-memory count adds the 49152 bytes
    // still held.
    EXPECT_EQ(pieces->DownloadedWithMemoryBytes(), head + kBlock);
    // A block of the part on disk is taken again without being stored.
    EXPECT_EQ(pieces->WriteBlock(0, kBlock, At(0), &source), kBlock);
    EXPECT_EQ(pieces->InMemory(0), head + kBlock - 2 * kUnit);

    // The rest arrives: the hash continues over the part on disk.
    FeedBlocks(*pieces, stream, head, piece, &source);
    // Feeding from head to the piece end writes blocks 18 to 31, block 25 again among them, and
    // the piece completes from the disk prefix and the blocks in memory.
    EXPECT_FALSE(pieces->IsNeeded(0));
    pieces->FlushVerified();
    EXPECT_TRUE(pieces->IsPieceComplete(0));
    EXPECT_TRUE(OnDisk().substr(0, static_cast<size_t>(piece)) == stream.substr(0, static_cast<size_t>(piece)));
    EXPECT_EQ(source.wholePieces, 1);
}

TEST_F(PieceStore, StalledPieceBelowOneUnitStaysInMemory)
{
    // Seven blocks, one short of a unit, so no whole unit can be flushed however long the piece
    // stalls.
    PiecesHandle pieces = BuildWithoutHashes(4 * kUnit, 4 * kUnit);
    FeedBlocks(*pieces, stream, 0, kUnit - kBlock);
    AdvanceEngineClock(601);
    pieces->Housekeeping();
    EXPECT_EQ(pieces->InMemory(0), kUnit - kBlock);
    EXPECT_EQ(pieces->DownloadedBytes(), 0);
}

TEST_F(PieceStore, CorruptRestAfterAFlushedPrefixResetsTheWholePiece)
{
    // One hashed piece of two units, whose first unit is on disk before the rest arrives.
    PiecesHandle pieces = Build(2 * kUnit, 2 * kUnit);
    FeedBlocks(*pieces, stream, 0, kUnit);
    AdvanceEngineClock(601);
    pieces->Housekeeping();
    ASSERT_EQ(pieces->DownloadedBytes(), kUnit);
    std::string bad = stream;
    // A flipped byte in the second unit fails the whole piece when its last block arrives.
    bad[kUnit + 5] ^= 1;
    FeedBlocks(*pieces, bad, kUnit, 2 * kUnit);
    EXPECT_TRUE(pieces->IsNeeded(0));
    EXPECT_FALSE(pieces->HasBlock(0)); // the prefix on disk no longer counts
    pieces->Housekeeping();
    // After Housekeeping the flushed prefix no longer counts as downloaded.
    EXPECT_EQ(pieces->DownloadedBytes(), 0);
}

TEST_F(PieceStore, ReadsFromMemoryDoNotTouchTheDisk)
{
    PiecesHandle pieces = Build(2 * 65536, 65536);
    FeedBlocks(*pieces, stream, 0, 65536);
    // A block of the complete piece is read back once; the read-ahead holds
    // the rest for the next requests.
    int32_t result = 0;
    // Reading block 0 fills the read-ahead copy that block 2 is later served from.
    Read(*pieces, 0, kBlock, 0, false, &result);
    ASSERT_EQ(result, kBlock);
    // With the data file deleted, the next read can only come from memory; one hit in two reads
    // shows it did.
    std::filesystem::remove(scratch.Path("data.bin.qltmp"));
    EXPECT_EQ(Read(*pieces, 2, kBlock, 0, false, &result), stream.substr(2 * kBlock, kBlock));
    EXPECT_EQ(result, kBlock);
    EXPECT_EQ(pieces->ReadHitCount(), 1);
    EXPECT_EQ(pieces->ReadCount(), 2);
    Read(*pieces, 4, kBlock, 0, false, &result);
    EXPECT_EQ(result, -1); // piece 1 is not complete
}

TEST_F(PieceStore, ReadAheadNeverReturnsBytesThatWereNotWritten)
{
    const int32_t piece = 4 * kUnit;
    // One 32-block piece without hashes: 11 blocks are fed, and after the stall the first 8, one
    // unit, are on disk.
    PiecesHandle pieces = BuildWithoutHashes(piece, piece);
    FeedBlocks(*pieces, stream, 0, kUnit + 3 * kBlock);
    AdvanceEngineClock(601);
    pieces->Housekeeping();
    ASSERT_EQ(pieces->DownloadedBytes(), kUnit);
    pieces->DropPiece(0);
    // Dropping cleared the partial state; build a prefix again.
    FeedBlocks(*pieces, stream, 0, kUnit + 3 * kBlock);
    AdvanceEngineClock(601);
    pieces->Housekeeping();
    // After the drop and a second flush, blocks 8 to 10 wait in memory.
    ASSERT_EQ(pieces->InMemory(0), 3 * kBlock);

    // Inside the prefix: read from disk, with read-ahead stopping at the prefix
    // and blocks in memory left as they are.
    int32_t result = 0;
    // Block 6 is inside the eight-block prefix. With incomplete reads allowed and a large hint,
    // read-ahead copies blocks 6 and 7 and stops at the prefix end, adding 2 * 16384 bytes to
    // memory.
    EXPECT_EQ(Read(*pieces, 6, kBlock, 1 << 20, true, &result), stream.substr(6 * kBlock, kBlock));
    EXPECT_EQ(result, kBlock);
    EXPECT_EQ(pieces->InMemory(0), 3 * kBlock + (kUnit - 6 * kBlock));
    EXPECT_FALSE(pieces->HasBlock(kUnit / kBlock + 3));
    // Beyond the prefix and not in memory: not available.
    Read(*pieces, kUnit / kBlock + 5, kBlock, 0, true, &result);
    EXPECT_EQ(result, 0);
    // Beyond the prefix but in memory.
    EXPECT_EQ(Read(*pieces, kUnit / kBlock + 1, kBlock, 0, true, &result), stream.substr(kUnit + kBlock, kBlock));
    EXPECT_TRUE(pieces->IsNeeded(0));
    EXPECT_FALSE(pieces->IsPieceComplete(0));
}

TEST_F(PieceStore, CompletePieceIsReadWithReadAheadWithinThePiece)
{
    // 4 units + 2 blocks in pieces of 2 units: pieces 0 and 1 of 16 blocks each, and a last piece
    // 2 of two blocks starting at block 32.
    PiecesHandle pieces = Build(4 * kUnit + 2 * kBlock, 2 * kUnit);
    FeedBlocks(*pieces, stream, 0, static_cast<int64_t>(stream.size()));
    pieces->FlushVerified();
    ASSERT_TRUE(pieces->AllPiecesComplete());
    ASSERT_EQ(pieces->CacheBytes(), 0);
    int32_t result = 0;
    // A 100-byte request for block 1 still caches 65536 bytes of piece 0 in whole blocks, so the
    // following read of block 2 is a hit.
    EXPECT_EQ(Read(*pieces, 1, 100, 0, false, &result), stream.substr(kBlock, 100));
    EXPECT_EQ(pieces->InMemory(0), 65536); // the request and read-ahead, in whole blocks
    EXPECT_EQ(Read(*pieces, 2, kBlock, 0, false, &result), stream.substr(2 * kBlock, kBlock));
    EXPECT_EQ(pieces->ReadHitCount(), 1);
    // The short last piece: the window ends with it.
    EXPECT_EQ(Read(*pieces, 32, kBlock, 1 << 20, false, &result), stream.substr(32 * kBlock, kBlock));
    EXPECT_EQ(pieces->InMemory(2), 2 * kBlock);
    EXPECT_EQ(pieces->CacheBytes(), 65536 + 2 * kBlock);
}

TEST_F(PieceStore, StreamReadsStopBeforeTheFirstPieceNotComplete)
{
    // 4 * 65536 + 1000 bytes: pieces 0 to 3 of 65536 and a 1000-byte piece 4.
    const int64_t length = 4 * 65536 + 1000;
    PiecesHandle pieces = Build(length, 65536);
    FeedBlocks(*pieces, stream, 0, 65536);
    pieces->FlushVerified(); // piece 0 on disk
    FeedBlocks(*pieces, stream, 65536, 2 * 65536); // piece 1 verified in memory
    FeedBlocks(*pieces, stream, 2 * 65536, 2 * 65536 + 3 * kBlock); // piece 2 lacks a block
    FeedBlocks(*pieces, stream, 4 * 65536, length); // the short last piece
    std::string out(static_cast<size_t>(length), '\0');
    auto *buffer = reinterpret_cast<uint8_t *>(out.data());

    // From inside a block, across the disk and memory pieces, up to the gap:
    // the blocks piece 2 holds were never verified and stay unread.
    ASSERT_EQ(pieces->ReadStream(100, buffer, length), 2 * 65536 - 100);
    EXPECT_TRUE(out.compare(0, 2 * 65536 - 100, stream, 100, 2 * 65536 - 100) == 0);
    EXPECT_EQ(pieces->ReadStream(2 * 65536, buffer, 10), 0) << "piece 2 is not complete";
    EXPECT_EQ(pieces->ReadStream(2 * 65536 + 5, buffer, 10), 0) << "not even its first blocks";
    // From 4 * 65536 + 10, only 1000 - 10 = 990 bytes remain.
    ASSERT_EQ(pieces->ReadStream(4 * 65536 + 10, buffer, 65536), 990) << "clipped at the end of the stream";
    EXPECT_TRUE(out.compare(0, 990, stream, 4 * 65536 + 10, 990) == 0);
    EXPECT_EQ(pieces->ReadStream(length, buffer, 10), 0) << "the end has nothing to read";
    // Offsets past the end, negative offsets, a null buffer and a negative length are all errors.
    EXPECT_EQ(pieces->ReadStream(length + 1, buffer, 10), -1);
    EXPECT_EQ(pieces->ReadStream(-1, buffer, 10), -1);
    EXPECT_EQ(pieces->ReadStream(0, nullptr, 10), -1);
    EXPECT_EQ(pieces->ReadStream(0, buffer, -1), -1);
}

// Blocks that arrive ahead of the part on disk wait in memory; the one that
// closes the gap takes them along, and every byte is hashed once in order.
TEST_F(PieceStore, EarlyBlocksFollowTheGapToDiskAndThePieceVerifies)
{
    // Two pieces of two units, 16 blocks each.
    const int32_t piece = 2 * kUnit;
    CountingSource first(PEER_KIND_BT);
    CountingSource second(PEER_KIND_BT);
    PiecesHandle pieces = Build(2 * piece, piece);
    // Blocks 3 to 9 arrive first, seven blocks or 114688 bytes, with nothing before them on disk,
    // so they wait in memory.
    FeedBlocks(*pieces, stream, 3 * kBlock, kUnit + 2 * kBlock, &second); // across the unit border
    EXPECT_EQ(pieces->InMemory(0), kUnit - kBlock);
    // Blocks 0 and 1 start the piece and go to disk; block 2 is still missing.
    FeedBlocks(*pieces, stream, 0, 2 * kBlock, &first);
    pieces->Housekeeping();
    EXPECT_EQ(pieces->DownloadedBytes(), 2 * kBlock) << "the gap at block 2 holds the rest back";
    // Block 2 closes the gap, and the waiting blocks follow it to disk.
    FeedBlocks(*pieces, stream, 2 * kBlock, 3 * kBlock, &first);
    pieces->Housekeeping();
    EXPECT_EQ(pieces->DownloadedBytes(), kUnit + 2 * kBlock);
    EXPECT_EQ(pieces->InMemory(0), 2 * kBlock) << "the first unit went back; the second waits for its rest";
    // Blocks 12 to 15, then 10 and 11, finish the piece without any failure charged to either
    // source.
    FeedBlocks(*pieces, stream, kUnit + 4 * kBlock, piece, &first);
    FeedBlocks(*pieces, stream, kUnit + 2 * kBlock, kUnit + 4 * kBlock, &second);
    EXPECT_TRUE(pieces->IsPieceComplete(0));
    EXPECT_EQ(pieces->CacheBytes(), 0);
    EXPECT_TRUE(OnDisk().substr(0, piece) == stream.substr(0, piece));
    EXPECT_EQ(first.badPieces + second.badPieces, 0);
}

// A failed piece of several writers whose blocks went to disk is still
// settled: its bytes are read back for the evidence.
TEST_F(PieceStore, EvidenceOfBlocksAlreadyOnDiskIsReadBack)
{
    CountingSource liar(PEER_KIND_BT);
    CountingSource honest(PEER_KIND_BT);
    // Pieces of one unit, eight blocks each; blocks 0 to 7 arrive in order and go straight to
    // disk, the liar's spoiled block 1 among them.
    PiecesHandle pieces = Build(2 * kUnit, kUnit);
    std::string spoiled = stream.substr(kBlock, kBlock);
    spoiled[3] ^= 0x11;
    FeedBlocks(*pieces, stream, 0, kBlock, &honest);
    pieces->WriteBlock(1, kBlock, reinterpret_cast<const uint8_t *>(spoiled.data()), &liar);
    FeedBlocks(*pieces, stream, 2 * kBlock, kUnit, &honest);
    ASSERT_TRUE(pieces->IsNeeded(0));
    ASSERT_EQ(liar.lastBlame, TPieceBlame::Shared);
    // The honest re-fetch passes, and proving the liar needs the failed piece's blocks read back
    // from disk.
    FeedBlocks(*pieces, stream, 0, kUnit, &honest);
    EXPECT_TRUE(pieces->IsPieceComplete(0));
    EXPECT_EQ(liar.lastBlame, TPieceBlame::Proven);
    EXPECT_EQ(honest.cleared, std::vector<int32_t>{0});
    EXPECT_EQ(liar.references, 0);
}

TEST_F(PieceStore, CacheBudgetIsClampedToItsRange)
{
    PiecesHandle pieces = Build(16 * kUnit, kUnit);
    // Budget values count 262144-byte units: the default is 32, and set values are clamped to the
    // range 4 to 8000.
    EXPECT_EQ(pieces->CacheBudgetBytes(), 32 * 262144); // until the task hands over its value
    pieces->SetCacheBudget(1);
    EXPECT_EQ(pieces->CacheBudgetBytes(), 4 * 262144);
    pieces->SetCacheBudget(100000);
    EXPECT_EQ(pieces->CacheBudgetBytes(), int64_t(8000) * 262144);
}

TEST_F(PieceStore, ReadCacheIsEvictedOldestFirstAndWhenStale)
{
    // Eight pieces of two units, 128 blocks, all verified and flushed, so every read starts from
    // disk.
    PiecesHandle pieces = Build(8 * 2 * kUnit, 2 * kUnit);
    pieces->SetCacheBudget(4); // 1 MiB
    FeedBlocks(*pieces, stream, 0, static_cast<int64_t>(stream.size()));
    pieces->FlushVerified();
    ASSERT_EQ(pieces->CacheBytes(), 0);
    int32_t result = 0;
    for (int32_t block = 0; block < 8 * 16; block += 4) {
        // Each read copies four blocks with a four-block hint; between reads the cache may pass
        // the budget by less than one piece, but it ends within it.
        ASSERT_EQ(Read(*pieces, block, 4 * kBlock, 4 * kBlock, false, &result), stream.substr(block * kBlock, 4 * kBlock));
        EXPECT_LT(pieces->CacheBytes(), pieces->CacheBudgetBytes() + 2 * kUnit);
    }
    EXPECT_LE(pieces->CacheBytes(), pieces->CacheBudgetBytes());
    // A large budget still keeps no more copies than the read cache's cap.
    pieces->SetCacheBudget(400);
    for (int32_t block = 0; block < 8 * 16; block += 4) {
        Read(*pieces, block, 4 * kBlock, 4 * kBlock, false, &result);
        EXPECT_LE(pieces->CacheBytes(), storage_tuning::kReadCacheBytes + 2 * kUnit);
    }
    // After the clock moves by 21601, Housekeeping treats every copy as stale and empties the
    // cache.
    AdvanceEngineClock(21601);
    pieces->Housekeeping();
    EXPECT_EQ(pieces->CacheBytes(), 0);
}

TEST_F(PieceStore, DroppingForgetsOnlyIncompletePieces)
{
    PiecesHandle pieces = BuildWithoutHashes(2 * 65536, 65536);
    // Without hashes, piece 0 completes once its four blocks are in; block 4 starts piece 1 and
    // waits in memory.
    FeedBlocks(*pieces, stream, 0, 65536 + kBlock);
    int32_t result = 0;
    Read(*pieces, 0, kBlock, 0, false, &result); // a copy of the complete piece
    ASSERT_EQ(pieces->InMemory(0), 65536);
    // DropPiece leaves piece 0's complete state and read copy alone and forgets piece 1's partial
    // block.
    pieces->DropPiece(0);
    pieces->DropPiece(1);
    EXPECT_EQ(pieces->InMemory(0), 65536);
    EXPECT_TRUE(pieces->IsPieceComplete(0));
    EXPECT_EQ(pieces->InMemory(1), 0);
    EXPECT_FALSE(pieces->HasBlock(4));
    // The 65536 bytes left are the read copy of piece 0.
    EXPECT_EQ(pieces->CacheBytes(), 65536);
}

TEST_F(PieceStore, CompleteBitChangesAreReportedOnce)
{
    PiecesHandle pieces = Build(3 * 65536, 65536);
    sink.events.clear();
    pieces->SetComplete(2, true);
    // Setting the same bit a second time reports no further change.
    pieces->SetComplete(2, true);
    EXPECT_EQ(pieces->VerifiedBytes(), 65536);
    EXPECT_EQ(pieces->LastCompletedPiece(), 2);
    // Piece 2 is the third bit from the top of the first byte: 0x80 >> 2 = 0x20.
    EXPECT_EQ(pieces->Bitfield()[0], 0x20);
    pieces->SetComplete(2, false);
    EXPECT_EQ(pieces->LastCompletedPiece(), -1);
    EXPECT_EQ(pieces->VerifiedBytes(), 0);
    // One event for the set, argument 1, and one for the clear, argument 0, each with the piece
    // index as value.
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0].argument, 1);
    EXPECT_EQ(sink.events[1].argument, 0);
    EXPECT_EQ(sink.events[1].value, 2);
}

TEST_F(PieceStore, PartialPieceOfADeselectedFileIsDropped)
{
    const std::vector<TestFile> files = {{{"a"}, Content(65536, 1)}, {{"b"}, Content(65536, 2)}};
    PiecesHandle pieces = MakePieces(sink, scratch.Root().string());
    std::unique_ptr<QElement> info = ParseInfo(MultiFileInfo("G", files, 65536));
    ASSERT_TRUE(pieces->BuildFromInfo(info.get(), nullptr));
    // Not the piece's first block, so it waits in memory.
    pieces->WriteBlock(5, kBlock, reinterpret_cast<const uint8_t *>(files[1].data.data()) + kBlock, nullptr);
    ASSERT_EQ(pieces->InMemory(1), kBlock);
    ASSERT_TRUE(pieces->SelectFile(1, true));
    // Once the file is deselected, Housekeeping drops the partial piece and its cache bytes.
    pieces->Housekeeping();
    EXPECT_EQ(pieces->InMemory(1), 0);
    EXPECT_EQ(pieces->CacheBytes(), 0);
}

} // namespace
