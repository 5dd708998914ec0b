// qlget given a torrent and an output that already exists without a state
// file: the data is checked against the piece hashes, what verifies is kept
// and served, only the rest is fetched, and the existing file is never
// written. Real qlget processes, one seeding the other on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "platform/free_port.h"
#include "tests/integration/announce_log.h"
#include "tests/integration/download_fixture.h"
#include "tests/integration/qlget_program.h"

namespace {

constexpr int kPieceBits = 16;
constexpr size_t kPiece = size_t{1} << kPieceBits;

class QlgetExistingDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QUARROWLIGHT_DATA_HOME", scratch.path.c_str(), 1);
        fs::create_directories(scratch.path / "run");
        setenv("XDG_RUNTIME_DIR", (scratch.path / "run").c_str(), 1);
        data = PatternBytes(6 * kPiece + 777, 31);
        fs::create_directories(scratch.path / "seed");
        fs::create_directories(scratch.path / "leech");
        WriteAll(scratch.path / "seed" / "file.bin", data);
        torrent = scratch.path / "file.torrent";
        MakeTorrent(scratch.path / "seed" / "file.bin", torrent, kPieceBits);
    }

    void TearDown() override
    {
        if (seederPid > 0)
            platform::StopChildProcess(seederPid);
    }

    // A qlget seeding seed/file.bin (or what output names), which it has to
    // check first.
    void StartSeeder(const fs::path &output = fs::path())
    {
        seedPort = platform::FreeLoopbackPort();
        ASSERT_GT(seedPort, 0);
        seederLog = scratch.path / "seeder.log";
        const fs::path seeded = output.empty() ? scratch.path / "seed" / "file.bin" : output;
        seederPid = StartQlgetLogged(
            {"--torrent", torrent.string(), "-o", seeded.string(), "--seed", "--port", std::to_string(seedPort)},
            seederLog.string());
        ASSERT_GT(seederPid, 0);
        ASSERT_TRUE(LogShowsAll(seederLog, {"serving peers until stopped"}, 15000)) << ReadAll(seederLog);
    }

    // qlget fetching into leech/file.bin (or what output names) from the
    // seeder alone.
    int Leech(std::string &said, const fs::path &output = fs::path(), const std::string &json = std::string())
    {
        std::vector<std::string> args{
            "--torrent", torrent.string(),
            "-o",        (output.empty() ? scratch.path / "leech" / "file.bin" : output).string(),
            "--peer",    "btnode://127.0.0.2:" + std::to_string(seedPort)};
        if (!json.empty())
            args.push_back(json);
        return RunQlget(args, said);
    }

    TScratch scratch;
    std::string data;
    fs::path torrent;
    fs::path seederLog;
    int seederPid = -1;
    int seedPort = 0;
};

} // namespace

TEST_F(QlgetExistingDataTest, ACompleteOutputIsVerifiedAndSeededUnchanged)
{
    const fs::path seeded = scratch.path / "seed" / "file.bin";
    struct stat before {};
    ASSERT_EQ(stat(seeded.c_str(), &before), 0);
    StartSeeder();
    EXPECT_NE(ReadAll(seederLog).find("7 of 7 pieces of " + seeded.string() + " verified"), std::string::npos)
        << ReadAll(seederLog);
    EXPECT_EQ(ReadAll(seederLog).find("fetching the rest"), std::string::npos);

    std::string said;
    EXPECT_EQ(Leech(said), 0) << said;
    EXPECT_EQ(ReadAll(scratch.path / "leech" / "file.bin"), data) << "the leecher got it from the seeded output";

    platform::ChildResult ended;
    ASSERT_TRUE(platform::InterruptChildProcess(seederPid));
    ASSERT_TRUE(platform::WaitChild(seederPid, ended));
    seederPid = -1;
    EXPECT_EQ(ended.exitCode, 0) << ReadAll(seederLog);
    struct stat after {};
    ASSERT_EQ(stat(seeded.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the output was never replaced";
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << "nor written";
    EXPECT_FALSE(fs::exists(seeded.string() + ".qlnew"));
    EXPECT_FALSE(fs::exists(seeded.string() + ".qlnew.qltmp"));

    // Without --seed an output that verifies is simply done.
    const fs::path leeched = scratch.path / "leech" / "file.bin";
    EXPECT_EQ(RunQlget({"--torrent", torrent.string(), "-o", leeched.string()}, said), 0) << said;
    EXPECT_NE(said.find("7 of 7 pieces of " + leeched.string() + " verified"), std::string::npos) << said;
}

TEST_F(QlgetExistingDataTest, OnlyThePiecesThatFailFromAnOutputOfAnyLengthAreFetched)
{
    StartSeeder();
    const fs::path leeched = scratch.path / "leech" / "file.bin";
    std::string damaged = data;
    damaged[2 * kPiece + 5] ^= 0x20;
    damaged[5 * kPiece + 9] ^= 0x02;
    WriteAll(leeched, damaged);
    std::string said;
    EXPECT_EQ(Leech(said), 0) << said;
    EXPECT_NE(said.find("5 of 7 pieces of " + leeched.string() + " verified; fetching the rest"), std::string::npos)
        << said;
    EXPECT_NE(said.find("128.0 KiB of it in this run"), std::string::npos) << "two pieces fetched: " << said;
    EXPECT_EQ(ReadAll(leeched), data);
    EXPECT_FALSE(fs::exists(leeched.string() + ".qlnew"));

    // Cut short, the last pieces come from the seeder; grown, the extra
    // bytes go.
    WriteAll(leeched, data.substr(0, 4 * kPiece + 10));
    EXPECT_EQ(Leech(said), 0) << said;
    EXPECT_NE(said.find("4 of 7 pieces"), std::string::npos) << said;
    EXPECT_EQ(ReadAll(leeched), data);
    WriteAll(leeched, data + "tail");
    EXPECT_EQ(Leech(said), 0) << said;
    EXPECT_NE(said.find("7 of 7 pieces"), std::string::npos) << said;
    EXPECT_EQ(ReadAll(leeched), data);
}

// A torrent of several files: the output is the folder of its files. The
// check reads pieces across file boundaries; a folder that verifies whole is
// seeded in place, one with a damaged and a missing file gets only the
// pieces those held, and the files replace their namesakes one by one.
TEST_F(QlgetExistingDataTest, AFolderOfSeveralFilesIsCheckedAcrossFileBoundaries)
{
    const fs::path pack = scratch.path / "seed" / "pack";
    fs::create_directories(pack / "sub");
    const std::string a = PatternBytes(2 * kPiece + 1000, 41);
    const std::string b = PatternBytes(kPiece / 2, 42);
    const std::string c = PatternBytes(kPiece + 77, 43);
    WriteAll(pack / "a.bin", a);
    WriteAll(pack / "c.bin", c);
    WriteAll(pack / "sub" / "b.bin", b);
    torrent = scratch.path / "pack.torrent";
    MakeTorrent(pack, torrent, kPieceBits);
    StartSeeder(pack);
    EXPECT_NE(ReadAll(seederLog).find("4 of 4 pieces of " + pack.string() + " verified"), std::string::npos)
        << ReadAll(seederLog);

    // mktorrent orders a.bin, c.bin, sub/b.bin: piece 2 holds the end of
    // a.bin and the start of c.bin, piece 3 the end of c.bin and all of
    // sub/b.bin. Without c.bin and with sub/b.bin damaged, pieces 0 and 1
    // are all that verify.
    const fs::path leeched = scratch.path / "leech" / "pack";
    fs::create_directories(leeched / "sub");
    WriteAll(leeched / "a.bin", a);
    std::string damaged = b;
    damaged[9] ^= 0x10;
    WriteAll(leeched / "sub" / "b.bin", damaged);
    WriteAll(leeched / "kept.txt", "not the torrent's");
    std::string said;
    EXPECT_EQ(Leech(said, leeched, "--json"), 0) << said;
    EXPECT_NE(said.find(R"({"type":"check","path":")" + leeched.string() +
                        R"(","pieces":4,"checked":4,"verified":2,"done":true})"),
              std::string::npos)
        << said;
    const size_t total = a.size() + b.size() + c.size();
    EXPECT_NE(said.find(R"("peers":)" + std::to_string(total - 2 * kPiece) + ","), std::string::npos)
        << "only the two pieces c.bin and sub/b.bin touch were fetched: " << said;
    EXPECT_EQ(ReadAll(leeched / "a.bin"), a);
    EXPECT_EQ(ReadAll(leeched / "c.bin"), c);
    EXPECT_EQ(ReadAll(leeched / "sub" / "b.bin"), b);
    EXPECT_EQ(ReadAll(leeched / "kept.txt"), "not the torrent's") << "what the torrent does not name stays";
    EXPECT_FALSE(fs::exists(leeched.string() + ".qlnew"));
}
