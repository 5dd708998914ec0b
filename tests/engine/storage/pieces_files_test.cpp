/*
 * Checks how a TPieces table built from torrent info lays its files out on disk and moves bytes
 * between pieces and files. Each test builds a table in its own scratch folder through MakePieces,
 * ParseInfo and BuildFromInfo, feeds or writes bytes at stream offsets, then closes the files:
 * CloseFiles(true) moves finished .qltmp files to their final names, CloseFiles(false) leaves them
 * staged. Selection tests follow how deselecting a file changes which pieces are needed and the
 * wanted and done counters. The last test covers RemoveTaskFiles on its own.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include "engine/storage/data_file_removal.h"
#include "storage_fixtures.h"
#include "tests/platform/scratch_folder.h"

namespace {

// Two 16384-byte blocks per piece, so stream block n lies in piece n / 2, which is how the
// boundary reads below index them.
constexpr int32_t kPiece = 32768;

// The scratch root with a trailing separator, the form in which the folder argument of MakePieces
// is given here.
std::string Folder(const ScratchFolder &scratch)
{
    return scratch.Root().string() + "/";
}

bool Exists(const std::string &path)
{
    return std::filesystem::exists(path);
}

int64_t SizeOf(const std::string &path)
{
    // std::filesystem::file_size throws when the path is missing, so a wrong name fails the test
    // instead of reading as zero.
    return static_cast<int64_t>(std::filesystem::file_size(path));
}

// Files are laid end to end in info order, so offsets into this string are the stream offsets that
// FeedBlocks and the range calls take.
std::string Join(const std::vector<TestFile> &files)
{
    std::string stream;
    for (const TestFile &file : files)
        stream += file.data;
    return stream;
}

class PiecesFiles : public ::testing::Test {
protected:
    // An empty target leaves naming to the info. A previous table is handed to BuildFromInfo so
    // names on disk can carry over. A failed build is reported, but the handle is still returned
    // so later checks show the state it left.
    PiecesHandle Build(const std::string &infoText, const std::string &target = std::string(),
                       TPieces *previous = nullptr)
    {
        PiecesHandle pieces = MakePieces(sink, Folder(scratch), target);
        std::unique_ptr<QElement> info = ParseInfo(infoText);
        EXPECT_TRUE(pieces->BuildFromInfo(info.get(), previous));
        return pieces;
    }

    ScratchFolder scratch;
    RecordingSink sink;
};

TEST_F(PiecesFiles, NewTaskStartsUnderTemporaryNamesWithEveryPieceMissing)
{
    const std::string data = Content(100000, 1);
    // 100000 bytes in pieces of 32768 need four pieces, the last holding 100000 - 3 * 32768 = 1696
    // bytes.
    PiecesHandle pieces = Build(SingleFileInfo("setup.exe", data, kPiece));
    EXPECT_TRUE(pieces->CheckFinished());
    EXPECT_EQ(pieces->PieceCount(), 4);
    ASSERT_EQ(sink.Count(PIECES_EVENT_PIECE_COUNT), 1);
    EXPECT_EQ(sink.events[0].size, 4);
    EXPECT_EQ(sink.events[0].value, 4);
    EXPECT_TRUE(Exists(scratch.Path("setup.exe.qltmp")));
    EXPECT_EQ(SizeOf(scratch.Path("setup.exe.qltmp")), 0); // created, not yet allocated
    EXPECT_FALSE(Exists(scratch.Path("setup.exe")));
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_TRUE(pieces->IsNeeded(i));
    EXPECT_EQ(pieces->DoneOrUnwantedPieces(), 0);
    EXPECT_EQ(pieces->WantedBytes(), 100000);
}

TEST_F(PiecesFiles, WholeStreamEndsUnderFinalNamesWithTheSameBytes)
{
    const std::vector<TestFile> files = {
        {{"a.bin"}, Content(50000, 1)},
        {{"empty.txt"}, ""},
        {{"sub", "b.bin"}, Content(70001, 2)},
        {{"c.bin"}, Content(3, 3)},
    };
    const std::string stream = Join(files);
    // 50000 + 0 + 70001 + 3 = 120004 bytes make four pieces. The empty file sits inside piece 1
    // and must still appear under its final name.
    PiecesHandle pieces = Build(MultiFileInfo("Game", files, kPiece));
    FeedBlocks(*pieces, stream, 0, static_cast<int64_t>(stream.size()));
    // Blocks went to disk as they came, across the files' borders.
    EXPECT_TRUE(pieces->AllPiecesComplete());
    EXPECT_EQ(pieces->CacheBytes(), 0);
    // A finishing close renames every .qltmp file under the Game folder, the empty one included.
    pieces->CloseFiles(true);
    EXPECT_EQ(pieces->VerifiedBytes(), static_cast<int64_t>(stream.size()));
    EXPECT_EQ(pieces->VerifiedInMemoryBytes(), 0);
    for (const TestFile &file : files) {
        std::string path = "Game";
        for (const std::string &part : file.path)
            path += "/" + part;
        EXPECT_EQ(scratch.Read(path), file.data) << path;
        EXPECT_FALSE(Exists(scratch.Path(path + ".qltmp"))) << path;
    }
    EXPECT_EQ(pieces->File(0)->diskPath, scratch.Path("Game/a.bin"));
    EXPECT_FALSE(pieces->File(0)->temporaryName);
}

// Blocks that arrive last-first wait in memory until each piece's first one
// comes; they then go out together, across the borders of the files.
TEST_F(PiecesFiles, BlocksInReverseOrderReachEveryFileWhole)
{
    const std::vector<TestFile> files = {{{"a.bin"}, Content(50000, 4)}, {{"b.bin"}, Content(40000, 5)}};
    const std::string stream = Join(files);
    PiecesHandle pieces = Build(MultiFileInfo("Game", files, kPiece));
    // 90000 bytes give (90000 + 16383) / 16384 = 6 blocks; the last is 90000 - 5 * 16384 = 8080
    // bytes, which std::min clips to.
    const int64_t blocks = (static_cast<int64_t>(stream.size()) + 16383) / 16384;
    for (int64_t block = blocks - 1; block >= 0; --block)
        FeedBlocks(*pieces, stream, block * 16384, std::min<int64_t>((block + 1) * 16384, stream.size()));
    EXPECT_TRUE(pieces->AllPiecesComplete());
    EXPECT_EQ(pieces->CacheBytes(), 0);
    pieces->CloseFiles(true);
    EXPECT_EQ(scratch.Read("Game/a.bin"), files[0].data);
    EXPECT_EQ(scratch.Read("Game/b.bin"), files[1].data);
}

TEST_F(PiecesFiles, RenameNeverReplacesAnExistingFinalFile)
{
    const std::string data = Content(40000, 4);
    PiecesHandle pieces = Build(SingleFileInfo("setup.exe", data, kPiece));
    // The final name is taken by an unrelated file before the data completes, so the finishing
    // close must leave both files as they are and keep the table on the temporary name.
    scratch.Write("setup.exe", "someone else's file");
    FeedBlocks(*pieces, data, 0, static_cast<int64_t>(data.size()));
    pieces->CloseFiles(true);
    EXPECT_EQ(scratch.Read("setup.exe"), "someone else's file");
    EXPECT_EQ(scratch.Read("setup.exe.qltmp"), data);
    EXPECT_TRUE(pieces->File(0)->temporaryName);

    std::filesystem::remove(scratch.Path("setup.exe"));
    pieces->CloseFiles(true); // tried again at the next finishing close
    EXPECT_EQ(scratch.Read("setup.exe"), data);
    EXPECT_FALSE(Exists(scratch.Path("setup.exe.qltmp")));
}

TEST_F(PiecesFiles, ExistingFinalFileIsUsedInPlaceAndCutBackToItsLength)
{
    const std::string data = Content(40000, 5);
    // The 13 trailing bytes go: a build over an existing final file opens it in place and
    // truncates it to the 40000 bytes the info gives.
    scratch.Write("setup.exe", data + "trailing junk");
    PiecesHandle pieces = Build(SingleFileInfo("setup.exe", data, kPiece));
    EXPECT_FALSE(pieces->File(0)->temporaryName);
    EXPECT_FALSE(Exists(scratch.Path("setup.exe.qltmp")));
    EXPECT_EQ(SizeOf(scratch.Path("setup.exe")), 40000);
    // Its bytes are served once the pieces are known to be there.
    pieces->SetComplete(0, true);
    std::string block(16384, '\0');
    // Block 1 is bytes 16384 to 32767, the second half of piece 0, read from the existing file.
    ASSERT_EQ(pieces->ReadBlock(1, 16384, reinterpret_cast<uint8_t *>(block.data()), 0, false), 16384);
    EXPECT_EQ(block, data.substr(16384, 16384));
}

TEST_F(PiecesFiles, SingleFileGoesToTheTaskTargetPath)
{
    const std::string data = Content(20000, 6);
    const std::string target = scratch.Path("elsewhere/package.bin");
    // With an empty name in the info, the file takes the task's target path in a folder not yet
    // created; the temporary suffix is added to that path.
    PiecesHandle pieces = Build(SingleFileInfo("", data, kPiece), target);
    EXPECT_EQ(pieces->File(0)->diskPath, target + ".qltmp");
    FeedBlocks(*pieces, data, 0, static_cast<int64_t>(data.size()));
    pieces->CloseFiles(true);
    EXPECT_EQ(scratch.Read("elsewhere/package.bin"), data);
}

TEST_F(PiecesFiles, PieceBorderingAZeroLengthFileMapsToTheNextFile)
{
    // a fills piece 0 exactly, so piece 1 starts where a, z1 and z2 all end. b is 32778 bytes,
    // giving three pieces with a 10-byte last one.
    const std::vector<TestFile> files = {
        {{"a"}, Content(kPiece, 1)}, {{"z1"}, ""}, {{"z2"}, ""}, {{"b"}, Content(kPiece + 10, 2)}};
    PiecesHandle pieces = Build(MultiFileInfo("G", files, kPiece));
    std::vector<TTaskFile *> covered;
    int64_t start = -1;
    // Piece 1 must map to b at offset 0 rather than to the zero-length files at the same stream
    // offset. Piece 2 continues in b at 32768, and piece 3 is past the end, so that call fails.
    ASSERT_TRUE(pieces->MapPieceToFiles(1, covered, start));
    ASSERT_EQ(covered.size(), 1u);
    EXPECT_EQ(covered[0]->relativeName, "G\\b");
    EXPECT_EQ(start, 0);
    ASSERT_TRUE(pieces->MapPieceToFiles(2, covered, start));
    EXPECT_EQ(covered[0]->relativeName, "G\\b");
    EXPECT_EQ(start, kPiece);
    EXPECT_FALSE(pieces->MapPieceToFiles(3, covered, start));
    // Zero-length files still get an empty temporary file at build time.
    EXPECT_TRUE(Exists(scratch.Path("G/z1.qltmp")));
    EXPECT_EQ(SizeOf(scratch.Path("G/z1.qltmp")), 0);
}

TEST_F(PiecesFiles, RangeWritesAndReadsCrossFileBoundaries)
{
    // 10000 + 5000 + 60000 = 75000 bytes make three pieces of 32768.
    const std::vector<TestFile> files = {{{"a"}, Content(10000, 1)}, {{"b"}, Content(5000, 2)}, {{"c"}, Content(60000, 3)}};
    const std::string stream = Join(files);
    PiecesHandle pieces = Build(MultiFileInfo("G", files, kPiece));
    const auto *bytes = reinterpret_cast<const uint8_t *>(stream.data());
    // The middle of piece 0, across all three files.
    EXPECT_EQ(pieces->WritePieceRange(0, bytes + 9000, 8000, 9000), 8000);
    std::string back(8000, '\0');
    EXPECT_EQ(pieces->ReadPieceRange(0, reinterpret_cast<uint8_t *>(back.data()), 8000, 9000), 8000);
    EXPECT_EQ(back, stream.substr(9000, 8000));
    // A selected file is allocated to its whole length at its first write.
    EXPECT_EQ(SizeOf(scratch.Path("G/c.qltmp")), 60000);
    // A zero length, and piece 7 when only pieces 0 to 2 exist, are both refused with -1.
    EXPECT_EQ(pieces->WritePieceRange(0, bytes, 0, 0), -1);
    EXPECT_EQ(pieces->WritePieceRange(7, bytes, 10, 0), -1);
    EXPECT_FALSE(pieces->AllPiecesComplete()); // range writes mark nothing
}

TEST_F(PiecesFiles, DeselectedFileKeepsOnlyItsBoundaryBytesCompactly)
{
    const std::vector<TestFile> files = {
        {{"a"}, Content(20000, 1)}, {{"big"}, Content(5 * kPiece, 2)}, {{"c"}, Content(30000, 3)}};
    const std::string stream = Join(files);
    PiecesHandle pieces = Build(MultiFileInfo("G", files, kPiece));
    ASSERT_TRUE(pieces->SelectFile(1, true));
    // Pieces 0 and 5 are shared with the selected neighbours; 1..4 lie wholly
    // inside the deselected file.
    EXPECT_TRUE(pieces->IsNeeded(0));
    for (int32_t i = 1; i <= 4; ++i)
        EXPECT_FALSE(pieces->IsNeeded(i)) << i;
    EXPECT_TRUE(pieces->IsNeeded(5));
    EXPECT_TRUE(pieces->IsNeeded(6));

    // The tail boundary piece first, then the head.
    FeedBlocks(*pieces, stream, 5 * kPiece, static_cast<int64_t>(stream.size()));
    FeedBlocks(*pieces, stream, 0, kPiece);
    pieces->FlushVerified();
    EXPECT_TRUE(pieces->IsPieceComplete(0));
    EXPECT_TRUE(pieces->IsPieceComplete(5));
    // A close that does not finish, so the file keeps its temporary name for the size check below.
    pieces->CloseFiles(false);
    // head (12768 bytes) within one piece length, tail (20000 bytes) after it
    EXPECT_LE(SizeOf(scratch.Path("G/big.qltmp")), kPiece + 20000);

    for (int32_t piece : {0, 5}) {
        std::string back(kPiece, '\0');
        for (int32_t block = 0; block < 2; ++block) {
            // The block index is piece * 2 + block because each piece holds two blocks; the
            // boundary bytes must come back from the compact file in their stream places.
            ASSERT_EQ(pieces->ReadBlock(piece * 2 + block, 16384,
                                        reinterpret_cast<uint8_t *>(back.data()) + block * 16384, 0, false),
                      16384);
        }
        EXPECT_EQ(back, stream.substr(static_cast<size_t>(piece) * kPiece, kPiece)) << piece;
    }
}

TEST_F(PiecesFiles, SelectionMovesTheCountersOnlyForRealChanges)
{
    const std::vector<TestFile> files = {
        {{"a"}, Content(20000, 1)}, {{"b"}, Content(3 * kPiece, 2)}, {{"c"}, Content(30000, 3)}};
    PiecesHandle pieces = Build(MultiFileInfo("G", files, kPiece));
    const int64_t total = pieces->TotalLength();
    ASSERT_EQ(pieces->PieceCount(), 5);

    ASSERT_TRUE(pieces->SelectFile(1, true));
    // Wanted bytes drop by b's own length, not by the length of the pieces it covers.
    EXPECT_EQ(pieces->WantedBytes(), total - 3 * kPiece);
    EXPECT_EQ(pieces->WantedPieces(), 3); // pieces 1 and 2 changed
    EXPECT_EQ(pieces->DoneOrUnwantedPieces(), 2);
    ASSERT_TRUE(pieces->SelectFile(1, true)); // already deselected: nothing moves
    EXPECT_EQ(pieces->WantedPieces(), 3);

    // With a and b both deselected, piece 0 has no selected byte left, so it stops being needed.
    ASSERT_TRUE(pieces->SelectFile(0, true)); // now the head piece of b goes too
    EXPECT_FALSE(pieces->IsNeeded(0));
    EXPECT_EQ(pieces->WantedPieces(), 2);
    EXPECT_EQ(pieces->DoneOrUnwantedPieces(), 3);

    ASSERT_TRUE(pieces->SelectFile(1, false));
    ASSERT_TRUE(pieces->SelectFile(0, false));
    EXPECT_EQ(pieces->WantedBytes(), total);
    EXPECT_EQ(pieces->WantedPieces(), 5);
    EXPECT_EQ(pieces->DoneOrUnwantedPieces(), 0);
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_TRUE(pieces->IsNeeded(i));
    // Only files 0 to 2 exist, so index 3 is refused.
    EXPECT_FALSE(pieces->SelectFile(3, true));
}

TEST_F(PiecesFiles, CompletePiecesOfADeselectedFileStayCounted)
{
    // a covers pieces 0 and 1, b piece 2.
    const std::vector<TestFile> files = {{{"a"}, Content(2 * kPiece, 1)}, {{"b"}, Content(kPiece, 2)}};
    PiecesHandle pieces = Build(MultiFileInfo("G", files, kPiece));
    pieces->SetComplete(0, true);
    EXPECT_EQ(pieces->DoneOrUnwantedPieces(), 1);
    ASSERT_TRUE(pieces->SelectFile(0, true));
    // Deselecting a makes piece 1 unwanted; piece 0, already counted as done, is not counted
    // twice.
    EXPECT_EQ(pieces->DoneOrUnwantedPieces(), 2);
    pieces->SetComplete(1, true); // an unwanted piece is counted once
    EXPECT_EQ(pieces->DoneOrUnwantedPieces(), 2);
    pieces->SetComplete(1, false);
    EXPECT_EQ(pieces->DoneOrUnwantedPieces(), 2);
}

TEST_F(PiecesFiles, TooManyOpenHandlesAreAllClosed)
{
    const int32_t megabyte = 1024 * 1024;
    for (int count : {32, 33}) {
        std::vector<TestFile> files;
        for (int i = 0; i < count; ++i)
            files.push_back({{"f" + std::to_string(count) + "_" + std::to_string(i)}, Content(100, i)});
        PiecesHandle pieces = Build(MultiFileInfo("G", files, megabyte));
        for (int32_t i = 0; i < pieces->FileCount(); ++i)
            ASSERT_TRUE(pieces->PrepareFile(*pieces->File(i), 0, true, nullptr, false));
        pieces->LimitOpenFiles();
        int open = 0;
        for (int32_t i = 0; i < pieces->FileCount(); ++i)
            open += pieces->File(i)->disk.IsOpen() ? 1 : 0;
        // At 32 open handles nothing is closed; at 33, LimitOpenFiles closes every handle, not
        // only the surplus.
        EXPECT_EQ(open, count == 33 ? 0 : 32) << count;
    }
}

TEST_F(PiecesFiles, RebuiltTableKeepsTheNamesOfFilesOnDisk)
{
    const std::string data = Content(40000, 8);
    const std::string text = SingleFileInfo("setup.exe", data, kPiece);
    PiecesHandle first = Build(text);
    // The final file appears after the first build; the rebuilt table still
    // writes to the temporary file the first one used.
    scratch.Write("setup.exe", "foreign");
    // A first build over an existing final file would use it in place; a build handed the previous
    // table keeps that table's .qltmp name and leaves the foreign file alone.
    PiecesHandle second = Build(text, std::string(), first.get());
    EXPECT_EQ(second->File(0)->diskPath, scratch.Path("setup.exe.qltmp"));
    EXPECT_TRUE(second->File(0)->temporaryName);
    EXPECT_EQ(second->File(0)->finalPath, scratch.Path("setup.exe"));
    // The rebuild keeps no lasting reference to the previous table.
    EXPECT_EQ(first->RefCount(), 1);
}

TEST_F(PiecesFiles, PreparationRefusesOffsetsOutsideTheFile)
{
    PiecesHandle pieces = Build(SingleFileInfo("f", Content(1000, 1), kPiece));
    // Offsets from 0 to the file's length, both ends included, are accepted; 1000 is the end of
    // this 1000-byte file.
    EXPECT_FALSE(pieces->PrepareFile(*pieces->File(0), 1001, true, nullptr, false));
    EXPECT_FALSE(pieces->PrepareFile(*pieces->File(0), -1, true, nullptr, false));
    EXPECT_TRUE(pieces->PrepareFile(*pieces->File(0), 1000, true, nullptr, false));
}

TEST_F(PiecesFiles, UnopenableFileIsReported)
{
    // A folder where the data file should be cannot be opened as a file.
    std::filesystem::create_directories(scratch.Path("blocked.qltmp"));
    PiecesHandle pieces = Build(SingleFileInfo("blocked", Content(1000, 1), kPiece));
    EXPECT_GE(sink.Count(PIECES_EVENT_OPEN_FAILED), 1);
    // With the file unopenable, the range write stores nothing and returns 0, not the -1 that bad
    // arguments get.
    EXPECT_EQ(pieces->WritePieceRange(0, reinterpret_cast<const uint8_t *>("x"), 1, 0), 0);
}

TEST(TaskFileRemoval, RestartDeletesTheDataFileAndItsCompanions)
{
    ScratchFolder scratch;
    // "other" shares the folder but not the data file's name, and must survive.
    for (const char *name : {"pkg.bin", "pkg.bin.qltmp", "pkg.bin.qlinfo", "pkg.bin.qlinfodf", "other"})
        scratch.Write(name, "x");
    // Given the data path and the info path, the call removes the staged .qltmp and the .qlinfodf
    // companion as well.
    EXPECT_TRUE(RemoveTaskFiles(scratch.Path("pkg.bin"), scratch.Path("pkg.bin.qlinfo")));
    for (const char *name : {"pkg.bin", "pkg.bin.qltmp", "pkg.bin.qlinfo", "pkg.bin.qlinfodf"})
        EXPECT_FALSE(Exists(scratch.Path(name))) << name;
    EXPECT_TRUE(Exists(scratch.Path("other")));
    // Nothing left to delete is no failure.
    EXPECT_TRUE(RemoveTaskFiles(scratch.Path("pkg.bin"), std::string()));
}

} // namespace
