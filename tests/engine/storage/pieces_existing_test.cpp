// A torrent's data already at the output, checked at the start of a task
// that downloads under a staging name: what verifies is kept, and the
// existing file is only ever read.
#include <filesystem>
#include <gtest/gtest.h>

#include "storage_fixtures.h"
#include "tests/platform/scratch_folder.h"

namespace {

constexpr int32_t kPieceLength = 65536;

// Keeps the last report of the check (its bytes live only for the call).
class CheckSink : public RecordingSink {
public:
    void OnDataFileEvent(const TPiecesEvent &event) override
    {
        RecordingSink::OnDataFileEvent(event);
        if (event.code == PIECES_EVENT_EXISTING_CHECK && event.size == static_cast<int32_t>(sizeof(TExistingCheck)))
            last = *static_cast<const TExistingCheck *>(event.bytes);
    }
    TExistingCheck last;
};

// A task without a resume record downloading to name + ".qlnew" over the
// data at name, both in scratch.
PiecesHandle OpenOver(const std::string &name, const std::string &info, ScratchFolder &scratch, CheckSink &sink)
{
    PiecesHandle pieces = MakePieces(sink, scratch.Root().string() + "/", scratch.Path(name + ".qlnew"));
    pieces->SetStartupInput("", "", scratch.Path("state.qlinfodf"), false);
    pieces->SetExistingData(scratch.Path(name));
    std::unique_ptr<QElement> parsed = ParseInfo(info);
    EXPECT_TRUE(pieces->BuildFromInfo(parsed.get(), nullptr));
    return pieces;
}

class PiecesExisting : public ::testing::Test {
protected:
    void SetUp() override
    {
        stream = Content(5 * kPieceLength + 1234, 3);
        info = SingleFileInfo("out.bin", stream, kPieceLength);
    }

    PiecesHandle Open() { return OpenOver("out.bin", info, scratch, sink); }

    ScratchFolder scratch;
    CheckSink sink;
    std::string stream;
    std::string info;
};

} // namespace

TEST_F(PiecesExisting, DataThatVerifiesWholeIsServedInPlaceWithoutAByteWritten)
{
    scratch.Write("out.bin", stream);
    namespace fs = std::filesystem;
    fs::permissions(scratch.Path("out.bin"), fs::perms::owner_read | fs::perms::group_read);
    const auto before = fs::last_write_time(scratch.Path("out.bin"));
    PiecesHandle pieces = Open();
    EXPECT_TRUE(pieces->AllPiecesComplete());
    EXPECT_TRUE(pieces->CheckFinished());
    EXPECT_EQ(pieces->File(0)->diskPath, scratch.Path("out.bin"));
    EXPECT_FALSE(std::filesystem::exists(scratch.Path("out.bin.qlnew.qltmp"))) << "nothing was copied";
    EXPECT_TRUE(sink.last.done);
    EXPECT_EQ(sink.last.verified, 6);
    EXPECT_EQ(sink.last.pieces, 6);

    // A peer is served from it.
    std::vector<uint8_t> block(16384);
    ASSERT_EQ(pieces->ReadBlock(4 * kPieceLength / 16384, 16384, block.data(), 0, false), 16384);
    EXPECT_EQ(std::string(block.begin(), block.end()), stream.substr(4 * kPieceLength, 16384));
    pieces->CloseFiles(true);
    EXPECT_EQ(scratch.Read("out.bin"), stream);
    EXPECT_EQ(fs::last_write_time(scratch.Path("out.bin")), before);
    EXPECT_EQ(fs::status(scratch.Path("out.bin")).permissions(), fs::perms::owner_read | fs::perms::group_read)
        << "a read-only file stays read-only";
}

TEST_F(PiecesExisting, VerifiedPiecesAreCopiedToTheStagedFileAndOnlyTheBadOnesAreMissing)
{
    std::string damaged = stream;
    damaged[kPieceLength + 7] ^= 0x55;
    damaged[3 * kPieceLength] ^= 0x01;
    scratch.Write("out.bin", damaged);
    PiecesHandle pieces = Open();
    EXPECT_EQ(CompletePieces(*pieces), (std::vector<int32_t>{0, 2, 4, 5}));
    EXPECT_EQ(sink.last.verified, 4);
    EXPECT_TRUE(sink.last.done);
    EXPECT_NE(pieces->File(0)->diskPath, scratch.Path("out.bin"));

    // The rest arrives; the staged file completes with the good data.
    FeedBlocks(*pieces, stream, kPieceLength, 2 * kPieceLength);
    FeedBlocks(*pieces, stream, 3 * kPieceLength, 4 * kPieceLength);
    pieces->FlushVerified();
    ASSERT_TRUE(pieces->AllPiecesComplete());
    pieces->CloseFiles(true);
    EXPECT_EQ(scratch.Read("out.bin.qlnew"), stream);
    EXPECT_EQ(scratch.Read("out.bin"), damaged) << "the existing file is never written";
}

TEST_F(PiecesExisting, AShorterOrLongerFileKeepsWhatVerifiesAndNeverServesTheWrongLength)
{
    scratch.Write("out.bin", stream.substr(0, 3 * kPieceLength + 100));
    PiecesHandle shorter = Open();
    EXPECT_EQ(CompletePieces(*shorter), (std::vector<int32_t>{0, 1, 2}));
    shorter.reset();
    std::filesystem::remove(scratch.Path("out.bin.qlnew.qltmp"));

    // Every piece verifies, but the file has bytes the torrent does not: it
    // is replaced by a copy of the right length, never used in place.
    scratch.Write("out.bin", stream + "trailing bytes");
    PiecesHandle longer = Open();
    EXPECT_TRUE(longer->AllPiecesComplete());
    EXPECT_EQ(sink.last.verified, 6);
    longer->CloseFiles(true);
    EXPECT_EQ(scratch.Read("out.bin.qlnew"), stream);
    EXPECT_EQ(scratch.Read("out.bin"), stream + "trailing bytes");
}

namespace {

// A torrent "pack" of three files whose boundaries fall inside pieces: piece
// 1 holds the end of a.bin, all of sub/b.bin and the start of c.bin.
class PiecesExistingFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        files = {{{"a.bin"}, Content(kPieceLength + 5000, 5)},
                 {{"sub", "b.bin"}, Content(20000, 6)},
                 {{"c.bin"}, Content(2 * kPieceLength + 300, 7)}};
        for (const TestFile &file : files)
            stream += file.data;
        info = MultiFileInfo("pack", files, kPieceLength);
        std::filesystem::create_directories(scratch.Path("pack/sub"));
        for (const TestFile &file : files)
            scratch.Write(NameIn("pack", file), file.data);
    }

    static std::string NameIn(const std::string &folder, const TestFile &file)
    {
        std::string name = folder;
        for (const std::string &part : file.path)
            name += "/" + part;
        return name;
    }

    PiecesHandle Open() { return OpenOver("pack", info, scratch, sink); }

    ScratchFolder scratch;
    CheckSink sink;
    std::vector<TestFile> files;
    std::string stream;
    std::string info;
};

} // namespace

TEST_F(PiecesExistingFolder, EveryFileThereAndVerifiedIsServedInPlaceAcrossFileBoundaries)
{
    PiecesHandle pieces = Open();
    EXPECT_TRUE(pieces->AllPiecesComplete());
    EXPECT_EQ(sink.last.verified, 4);
    EXPECT_EQ(sink.last.pieces, 4);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pieces->File(i)->diskPath, scratch.Path(NameIn("pack", files[static_cast<size_t>(i)])));
        EXPECT_TRUE(pieces->File(i)->readOnly);
    }
    EXPECT_FALSE(std::filesystem::exists(scratch.Path("pack.qlnew/a.bin.qltmp"))) << "nothing was copied";

    // The block that holds the end of a.bin and the start of sub/b.bin.
    std::vector<uint8_t> block(16384);
    const int64_t at = 4 * 16384;
    ASSERT_EQ(pieces->ReadBlock(at / 16384, 16384, block.data(), 0, false), 16384);
    EXPECT_EQ(std::string(block.begin(), block.end()), stream.substr(at, 16384));
    pieces->CloseFiles(true);
    for (const TestFile &file : files)
        EXPECT_EQ(scratch.Read(NameIn("pack", file)), file.data);
}

TEST_F(PiecesExistingFolder, ACorruptFileFailsOnlyThePiecesItHoldsBytesOf)
{
    std::string damaged = files[1].data;
    damaged[100] ^= 0x40;
    scratch.Write("pack/sub/b.bin", damaged);
    PiecesHandle pieces = Open();
    EXPECT_EQ(CompletePieces(*pieces), (std::vector<int32_t>{0, 2, 3}));
    EXPECT_EQ(sink.last.verified, 3);
    EXPECT_TRUE(sink.last.done);
    EXPECT_EQ(pieces->File(1)->diskPath, scratch.Path("pack.qlnew/sub/b.bin.qltmp"));

    // The piece across the three files arrives; the staged folder completes.
    FeedBlocks(*pieces, stream, kPieceLength, 2 * kPieceLength);
    pieces->FlushVerified();
    ASSERT_TRUE(pieces->AllPiecesComplete());
    pieces->CloseFiles(true);
    for (const TestFile &file : files)
        EXPECT_EQ(scratch.Read(NameIn("pack.qlnew", file)), file.data);
    EXPECT_EQ(scratch.Read("pack/sub/b.bin"), damaged) << "the existing files are never written";
}

TEST_F(PiecesExistingFolder, AMissingOrLongerFileIsNeverUsedInPlace)
{
    std::filesystem::remove(scratch.Path("pack/c.bin"));
    PiecesHandle missing = Open();
    EXPECT_EQ(CompletePieces(*missing), (std::vector<int32_t>{0}));
    missing.reset();
    std::filesystem::remove_all(scratch.Path("pack.qlnew"));

    // Every piece verifies, but c.bin holds bytes the torrent does not.
    scratch.Write("pack/c.bin", files[2].data + "tail");
    PiecesHandle longer = Open();
    EXPECT_TRUE(longer->AllPiecesComplete());
    EXPECT_EQ(longer->File(2)->diskPath, scratch.Path("pack.qlnew/c.bin.qltmp"));
    longer->CloseFiles(true);
    EXPECT_EQ(scratch.Read("pack.qlnew/c.bin"), files[2].data);
}
