// qlget and a torrent's web seeds: the torrent alone leads to the publisher's
// server, as if its URL had been given.
#include <gtest/gtest.h>

#include "tests/integration/download_fixture.h"
#include "tests/integration/nginx_server.h"
#include "tests/integration/qlget_program.h"

namespace {

class QlgetWebSeedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::path root = scratch.path / "www";
        fs::create_directories(root);
        content = PatternBytes(3 * 1024 * 1024 + 123, 7);
        WriteAll(root / "pkg.bin", content);
        ASSERT_TRUE(nginx.Start(root));
        output = scratch.path / "out" / "pkg.bin";
        fs::create_directories(output.parent_path());
    }

    // A torrent of the served file whose url-list is webSeed; its tracker
    // never answers, so the web seed is the only source.
    fs::path TorrentWithWebSeed(const std::string &webSeed)
    {
        const fs::path torrent = scratch.path / "pkg.torrent";
        std::string said;
        EXPECT_EQ(platform::RunProgram({"/usr/bin/mktorrent", "-l", "18", "-a", "http://127.0.0.1:9/announce", "-w",
                                        webSeed, "-o", torrent.string(), (scratch.path / "www" / "pkg.bin").string()},
                                       &said),
                  0)
            << said;
        return torrent;
    }

    TScratch scratch;
    TNginxServer nginx;
    fs::path output;
    std::string content;
};

TEST_F(QlgetWebSeedTest, AFolderWebSeedAloneDeliversTheFile)
{
    // A seed ending in '/' names the folder: the torrent's name is appended.
    const fs::path torrent = TorrentWithWebSeed(nginx.Url("/"));
    std::string said;
    ASSERT_EQ(RunQlget({"-o", output.string(), "--torrent", torrent.string(), "--timeout", "20"}, said), 0) << said;
    EXPECT_TRUE(ReadAll(output) == content);
    EXPECT_NE(said.find("1 web seed of the torrent used as servers"), std::string::npos) << said;
}

TEST_F(QlgetWebSeedTest, AFileWebSeedAlreadyGivenIsNotASecondSource)
{
    const fs::path torrent = TorrentWithWebSeed(nginx.Url("/pkg.bin"));
    std::string said;
    ASSERT_EQ(RunQlget({"-o", output.string(), "--torrent", torrent.string(), nginx.Url("/pkg.bin")}, said), 0)
        << said;
    EXPECT_TRUE(ReadAll(output) == content);
    EXPECT_EQ(said.find("web seed"), std::string::npos) << said;
}

TEST_F(QlgetWebSeedTest, NoWebSeedsLeavesOnlyThePeers)
{
    const fs::path torrent = TorrentWithWebSeed(nginx.Url("/"));
    std::string said;
    // No peer ever comes: the run stalls instead of fetching from the server.
    EXPECT_EQ(RunQlget({"-o", output.string(), "--torrent", torrent.string(), "--no-web-seeds", "--timeout", "2"},
                       said),
              16)
        << said;
    EXPECT_FALSE(fs::exists(output) && ReadAll(output) == content);
}

} // namespace
