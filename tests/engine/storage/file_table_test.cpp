/*
 * Tests BuildFileTable, which turns a parsed bencoded info dictionary, a save folder and an
 * optional target path into a file layout, and FilePieceCount. Each test writes bencoded text with
 * the fixture helpers (BString, BInt, SingleFileInfo, MultiFileInfo), parses it and builds it. It
 * then checks the disk paths, the record names with backslashes, the offsets and the piece spans,
 * or it expects a refusal. Refusals cover names that could leave the save folder, malformed piece
 * fields, hash counts that do not match the total length, lengths whose sum overflows, and
 * malformed file entries.
 */
#include <gtest/gtest.h>

#include "engine/storage/file_table.h"
#include "storage_fixtures.h"

namespace {

// At this piece length, 70000 bytes span three pieces (0..32767, 32768..65535, 65536..69999).
constexpr int32_t kPiece = 32768;

// An empty target means no target, so the files go under the save folder.
bool Build(const std::string &text, TFileTableLayout &layout, const std::string &save = "/data/save",
           const std::string &target = std::string())
{
    std::unique_ptr<QElement> info = ParseInfo(text);
    return BuildFileTable(info.get(), save, target, layout);
}

// Builds a multi-file info named "Game" with one entry and one 20-byte hash. One hash covers any
// length up to kPiece, so length 5 passes the coverage check. With length 0 there are no file
// bytes, and that single hash is one too many.
std::string MultiWithPath(const std::vector<std::string> &path, int64_t length = 5)
{
    std::string list = "ld" + BInt("length", length) + BString("path") + "l";
    for (const std::string &part : path)
        list += BString(part);
    // Closes the path list, the entry dictionary and the files list, in that order.
    list += "eee";
    return "d" + BString("files") + list + BString("name") + BString("Game") + BInt("piece length", kPiece) +
           BString("pieces") + BString(std::string(20, 'x')) + "e";
}

TEST(FileTable, SingleFileLandsInTheSaveFolderOrAtTheTarget)
{
    const std::string text = SingleFileInfo("setup.exe", Content(70000, 1), kPiece);
    TFileTableLayout layout;
    ASSERT_TRUE(Build(text, layout));
    ASSERT_EQ(layout.files.size(), 1u);
    EXPECT_EQ(layout.files[0].diskPath, "/data/save/setup.exe");
    EXPECT_EQ(layout.files[0].relativeName, "setup.exe");
    EXPECT_EQ(layout.totalLength, 70000);
    // 70000 / 32768 rounded up gives 3 pieces.
    EXPECT_EQ(layout.pieceCount, 3);
    EXPECT_EQ(layout.files[0].pieceCount, 3);

    // A target names the file itself and replaces the save folder and the torrent's name.
    ASSERT_TRUE(Build(text, layout, "/data/save", "/elsewhere/package.bin"));
    EXPECT_EQ(layout.files[0].diskPath, "/elsewhere/package.bin");
}

TEST(FileTable, UnnamedSingleFileGetsTheFixedName)
{
    TFileTableLayout layout;
    // The trailing slash on the save folder does not produce a doubled separator.
    ASSERT_TRUE(Build(SingleFileInfo("", Content(100, 2), kPiece), layout, "/data/save/"));
    EXPECT_EQ(layout.files[0].diskPath, "/data/save/strRecommend");
    EXPECT_EQ(layout.name, "strRecommend");
}

TEST(FileTable, MultiFileOffsetsPiecesAndNames)
{
    const std::vector<TestFile> files = {
        {{"a.bin"}, Content(40000, 1)},
        {{"empty"}, ""},
        {{"sub", "b.bin"}, Content(30000, 2)},
        {{"c.bin"}, Content(1, 3)},
    };
    TFileTableLayout layout;
    ASSERT_TRUE(Build(MultiFileInfo("Game", files, kPiece), layout));
    ASSERT_EQ(layout.files.size(), 4u);
    EXPECT_EQ(layout.files[2].relativeName, "Game\\sub\\b.bin");
    EXPECT_EQ(layout.files[2].diskPath, "/data/save/Game/sub/b.bin");
    // a.bin takes bytes 0..39999, the empty file adds nothing, so b.bin starts at 40000. That
    // offset lies in piece 40000 / 32768 = 1.
    EXPECT_EQ(layout.files[2].offset, 40000);
    EXPECT_EQ(layout.files[2].firstPiece, 1);
    EXPECT_EQ(layout.files[2].pieceCount, 2); // 40000..70000 touches pieces 1 and 2
    // A zero-length file touches no piece.
    EXPECT_EQ(layout.files[1].pieceCount, 0);
    EXPECT_EQ(layout.files[3].offset, 70000);
    EXPECT_EQ(layout.files[3].firstPiece, 2);
    // 40000 + 0 + 30000 + 1.
    EXPECT_EQ(layout.totalLength, 70001);
}

TEST(FileTable, SaveFolderThatRepeatsTheTorrentFolderIsNotNestedAgain)
{
    const std::vector<TestFile> files = {{{"a.bin"}, Content(100, 1)}};
    TFileTableLayout layout;
    // The save folder ends in "game", and that matches the name "Game" even though the case
    // differs.
    ASSERT_TRUE(Build(MultiFileInfo("Game", files, kPiece), layout, "/games/game/"));
    EXPECT_EQ(layout.files[0].diskPath, "/games/game/a.bin"); // not /games/game/Game/a.bin
    EXPECT_EQ(layout.files[0].relativeName, "Game\\a.bin");
    // Only a whole folder name counts.
    ASSERT_TRUE(Build(MultiFileInfo("Game", files, kPiece), layout, "/games/MyGame/"));
    // "MyGame" ends with the letters "Game" but is a different folder name, so the torrent folder
    // is added.
    EXPECT_EQ(layout.files[0].diskPath, "/games/MyGame/Game/a.bin");
}

TEST(FileTable, ATargetPathIsTheTorrentFolderItself)
{
    const std::vector<TestFile> files = {{{"sub", "a?.bin"}, Content(100, 1)}};
    TFileTableLayout layout;
    ASSERT_TRUE(Build(MultiFileInfo("Game", files, kPiece), layout, "/data/save", "/elsewhere/Game.qlnew/"));
    // The target stands for the "Game" folder. On disk, '?' becomes '_'.
    EXPECT_EQ(layout.files[0].diskPath, "/elsewhere/Game.qlnew/sub/a_.bin");
    EXPECT_EQ(layout.files[0].relativeName, "Game\\sub\\a?.bin") << "the records keep the torrent's names";
    // Strips the torrent folder from the record name and gives the on-disk form with slashes and
    // the same replacements.
    EXPECT_EQ(PathInsideTorrentFolder(layout.files[0].relativeName), "sub/a_.bin");
}

TEST(FileTable, ZeroLengthEntryEndingInAnEmptyElementIsAFolder)
{
    const std::string folder = MultiWithPath({"docs", ""}, 0);
    TFileTableLayout layout;
    // No file at all: the pieces cannot cover it.
    EXPECT_FALSE(Build(folder, layout));

    // A folder entry ["docs", ""] of length 0 followed by a 10-byte file "f". One hash covers
    // those 10 bytes.
    const std::string text = "d" + BString("files") + "ld" + BInt("length", 0) + BString("path") + "l" +
                             BString("docs") + BString("") + "eed" + BInt("length", 10) + BString("path") + "l" +
                             BString("f") + "eee" + BString("name") + BString("Game") + BInt("piece length", kPiece) +
                             BString("pieces") + BString(std::string(20, 'x')) + "e";
    ASSERT_TRUE(Build(text, layout));
    ASSERT_EQ(layout.directories.size(), 1u);
    // Folders are kept with a trailing slash and are not counted among the files.
    EXPECT_EQ(layout.directories[0], "/data/save/Game/docs/");
    ASSERT_EQ(layout.files.size(), 1u);
    // The folder takes no bytes, so f starts at 0.
    EXPECT_EQ(layout.files[0].offset, 0);
    // The same entry with a length is no folder and no file: refused.
    EXPECT_FALSE(Build(MultiWithPath({"docs", ""}, 3), layout));
}

TEST(FileTable, PathsThatCouldLeaveTheSaveFolderAreRefused)
{
    TFileTableLayout layout;
    // Parent and current-folder elements, an empty middle element, an absolute name, separators
    // inside one element, and an embedded NUL. The NUL needs the three-argument string, or the
    // literal would end at it.
    for (const std::vector<std::string> &path : std::vector<std::vector<std::string>>{
             {".."}, {"..", "etc", "passwd"}, {"."}, {"a", "", "b"}, {"/etc/passwd"}, {"a/b"}, {"a\\b"},
             {std::string("a\0b", 3)}}) {
        EXPECT_FALSE(Build(MultiWithPath(path), layout)) << path[0];
    }
    EXPECT_FALSE(Build(SingleFileInfo("..", "x", kPiece), layout));
    EXPECT_FALSE(Build(SingleFileInfo("../x", "x", kPiece), layout));
    const std::vector<TestFile> files = {{{"a"}, "x"}};
    EXPECT_FALSE(Build(MultiFileInfo("..", files, kPiece), layout));
    EXPECT_FALSE(Build(MultiFileInfo("a/b", files, kPiece), layout));
    // Ordinary dots inside names are fine.
    EXPECT_TRUE(Build(MultiWithPath({"..hidden", "v1.2..3"}), layout));
}

TEST(FileTable, QuestionMarksAndLineBreaksBecomeUnderscores)
{
    TFileTableLayout layout;
    ASSERT_TRUE(Build(MultiWithPath({"what?", "two\r\nlines"}), layout));
    // Each of '\r' and '\n' becomes its own '_'.
    EXPECT_EQ(layout.files[0].diskPath, "/data/save/Game/what_/two__lines");
    // The record key keeps the torrent's own name.
    EXPECT_EQ(layout.files[0].relativeName, "Game\\what?\\two\r\nlines");
}

TEST(FileTable, MalformedPieceFieldsAreRefused)
{
    TFileTableLayout layout;
    // 20 bytes is exactly one piece hash.
    const std::string hashes = BString("pieces") + BString(std::string(20, 'x'));
    auto single = [&](const std::string &pieceFields) {
        return Build("d" + BInt("length", 10) + BString("name") + BString("f") + pieceFields + "e", layout);
    };
    EXPECT_TRUE(single(BInt("piece length", kPiece) + hashes));
    EXPECT_FALSE(single(hashes));                                        // no piece length
    EXPECT_FALSE(single(BInt("piece length", 0) + hashes));
    EXPECT_FALSE(single(BInt("piece length", 1000) + hashes));           // not whole blocks
    // 2^32 + 32768 truncated to 32 bits is 32768, a valid length.
    EXPECT_FALSE(single(BInt("piece length", (int64_t(1) << 32) + kPiece) + hashes)); // low 32 bits would pass
    EXPECT_FALSE(single(BInt("piece length", 512 * 1024 * 1024) + hashes));
    EXPECT_FALSE(single(BInt("piece length", kPiece)));                  // no pieces
    // The pieces string must be a whole number of 20-byte hashes, and 19 and 30 are not.
    EXPECT_FALSE(single(BInt("piece length", kPiece) + BString("pieces") + BString(std::string(19, 'x'))));
    EXPECT_FALSE(single(BInt("piece length", kPiece) + BString("pieces") + BString(std::string(30, 'x'))));
    EXPECT_FALSE(Build("d" + BInt("length", 0) + BInt("piece length", kPiece) + hashes + "e", layout));
    // The top level is a list, not a dictionary.
    EXPECT_FALSE(Build("l" + BInt("length", 10) + "e", layout));
}

TEST(FileTable, PiecesMustCoverTheFilesExactly)
{
    TFileTableLayout layout;
    // The name is omitted here, and the success at the next line shows that an unnamed single file
    // is accepted.
    auto single = [&](int64_t length, int pieces) {
        return Build("d" + BInt("length", length) + BInt("piece length", kPiece) + BString("pieces") +
                         BString(std::string(20 * static_cast<size_t>(pieces), 'x')) + "e",
                     layout);
    };
    EXPECT_TRUE(single(kPiece, 1));
    // 32769 bytes need ceil(32769 / 32768) = 2 hashes.
    EXPECT_TRUE(single(kPiece + 1, 2));
    EXPECT_FALSE(single(kPiece + 1, 1)); // too few pieces
    EXPECT_FALSE(single(kPiece, 2));     // a whole piece too many
}

TEST(FileTable, LengthsWhoseSumOverflowsAreRefused)
{
    // huge is 2^62. Two of them sum to 2^63, one more than INT64_MAX.
    const int64_t huge = INT64_MAX / 2 + 1;
    const std::string text = "d" + BString("files") + "ld" + BInt("length", huge) + BString("path") + "l" +
                             BString("a") + "eed" + BInt("length", huge) + BString("path") + "l" + BString("b") +
                             "eee" + BString("name") + BString("G") + BInt("piece length", kPiece) +
                             BString("pieces") + BString(std::string(20, 'x')) + "e";
    TFileTableLayout layout;
    EXPECT_FALSE(Build(text, layout));
}

TEST(FileTable, MalformedFileEntriesRefuseTheTorrent)
{
    TFileTableLayout layout;
    auto withEntry = [&](const std::string &entry) {
        // The entry is placed after a valid first entry inside the files list. The trailing "e"
        // then closes that list.
        return Build("d" + BString("files") + "ld" + BInt("length", 10) + BString("path") + "l" + BString("a") +
                         "ee" + entry + "e" + BString("name") + BString("G") + BInt("piece length", kPiece) +
                         BString("pieces") + BString(std::string(20, 'x')) + "e",
                     layout);
    };
    // An empty string adds no second entry, so only the valid file remains.
    EXPECT_TRUE(withEntry(""));
    EXPECT_FALSE(withEntry("de"));                                                    // empty entry
    EXPECT_FALSE(withEntry("d" + BString("path") + "l" + BString("b") + "ee"));       // no length
    EXPECT_FALSE(withEntry("d" + BInt("length", 1) + "e"));                           // no path
    EXPECT_FALSE(withEntry("d" + BInt("length", -1) + BString("path") + "l" + BString("b") + "ee"));
    EXPECT_FALSE(withEntry("d" + BInt("length", 1) + BString("path") + "lee"));       // empty path
    EXPECT_FALSE(withEntry("d" + BInt("length", 1) + BString("path") + "lle" + "ee")); // element not a string
    // A bare string in the files list where a dictionary belongs.
    EXPECT_FALSE(withEntry(BString("junk")));
}

TEST(FileTable, PieceCountOfAFile)
{
    // FilePieceCount(offset, length, piece length) counts the pieces that the bytes [offset,
    // offset + length) touch. Zero bytes touch none.
    EXPECT_EQ(FilePieceCount(0, 0, 100), 0);
    EXPECT_EQ(FilePieceCount(0, 100, 100), 1);
    EXPECT_EQ(FilePieceCount(0, 101, 100), 2);
    EXPECT_EQ(FilePieceCount(50, 50, 100), 1);  // fits in the first partial piece
    // Bytes 50..100 reach byte 100, the first byte of piece 1.
    EXPECT_EQ(FilePieceCount(50, 51, 100), 2);
    EXPECT_EQ(FilePieceCount(50, 250, 100), 3); // 50..300: pieces 0, 1, 2
    // Bytes 50..300 reach byte 300, which is in piece 3.
    EXPECT_EQ(FilePieceCount(50, 251, 100), 4);
}

} // namespace
