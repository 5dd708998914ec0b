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

    // A qlget seeding seed/file.bin, which it has to check first.
    void StartSeeder()
    {
        seedPort = platform::FreeLoopbackPort();
        ASSERT_GT(seedPort, 0);
        seederLog = scratch.path / "seeder.log";
        seederPid = StartQlgetLogged({"--torrent", torrent.string(), "-o", (scratch.path / "seed" / "file.bin").string(),
                                      "--seed", "--port", std::to_string(seedPort)},
                                     seederLog.string());
        ASSERT_GT(seederPid, 0);
        ASSERT_TRUE(LogShowsAll(seederLog, {"serving peers until stopped"}, 15000)) << ReadAll(seederLog);
    }

    // qlget fetching into leech/file.bin from the seeder alone.
    int Leech(std::string &said)
    {
        return RunQlget({"--torrent", torrent.string(), "-o", (scratch.path / "leech" / "file.bin").string(),
                         "--peer", "btnode://127.0.0.2:" + std::to_string(seedPort)},
                        said);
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
