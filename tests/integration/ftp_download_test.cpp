// End-to-end downloads from real FTP servers (vsftpd, pyftpdlib), alone and
// beside nginx mirrors, through the flat engine interface and through qlget.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/integration/download_fixture.h"
#include "tests/integration/ftp_servers.h"
#include "tests/integration/nginx_server.h"
#include "tests/integration/qlget_program.h"

namespace {

// Each test gets a scratch folder whose www tree the servers share, with pub/file.bin holding
// content; a test may rewrite both before it starts its servers, and target names where the next
// task writes.
class FtpDownloadTest : public ::testing::Test {
protected:
    // The engine is set up once for the whole suite and torn down after its last test, so every
    // task in these tests runs in the same engine.
    static void SetUpTestSuite() { InitEngine(); }
    static void TearDownTestSuite() { UninitEngine(); }

    void SetUp() override
    {
        root = scratch.path / "www";
        fs::create_directories(root / "pub");
        // 3 MiB plus 12345 bytes is 3158073, an odd size, so the file ends partway through any
        // power-of-two piece or block.
        content = PatternBytes(3 * 1024 * 1024 + 12345, 7);
        WriteAll(root / "pub" / "file.bin", content);
        target = scratch.path / "out.bin";
    }

    // Reads target and content at the moment of the call, so a test that changes either must do so
    // before this.
    void ExpectDelivered(TEngineTask &task)
    {
        ExpectTaskDelivered(task, target, content);
    }

    TScratch scratch;
    fs::path root;
    fs::path target;
    std::string content;
};

TEST_F(FtpDownloadTest, EachServerAloneDeliversTheFileToAnHttpStyleAndATorrentTask)
{
    fs::path torrent = scratch.path / "file.torrent";
    ASSERT_NO_FATAL_FAILURE(MakeTorrent(root / "pub" / "file.bin", torrent));
    TVsftpdServer vsftpd;
    ASSERT_TRUE(vsftpd.Start(root));
    TPyftpdServer pyftpd;
    ASSERT_TRUE(pyftpd.Start(root));
    // serial rises only for the HTTP task, so vsftpd writes http-1.bin and p2sp-1.bin and
    // pyftpdlib http-2.bin and p2sp-2.bin, and no task reuses another's output.
    int serial = 0;
    for (const std::string &url : {vsftpd.Url("/pub/file.bin"), pyftpd.Url("/pub/file.bin")}) {
        SCOPED_TRACE(url);
        {
            target = scratch.path / ("http-" + std::to_string(++serial) + ".bin");
            TEngineTask task;
            ASSERT_EQ(task.CreateHttp(target, url), ENGINE_OK);
            ExpectDelivered(task);
        }
        {
            target = scratch.path / ("p2sp-" + std::to_string(serial) + ".bin");
            TEngineTask task;
            // The same FTP URL now serves a task built from the torrent, beside the plain one
            // above.
            ASSERT_EQ(task.CreateP2sp(torrent, target, url), ENGINE_OK);
            ExpectDelivered(task);
        }
    }
}

TEST_F(FtpDownloadTest, ATorrentTaskFetchesItsTorrentOverFtp)
{
    ASSERT_NO_FATAL_FAILURE(MakeTorrent(root / "pub" / "file.bin", root / "pub" / "file.torrent"));
    TPyftpdServer pyftpd;
    ASSERT_TRUE(pyftpd.Start(root));
    TEngineTask task;
    // Two newline-separated URLs: first the torrent, fetched over FTP, then the file it describes.
    ASSERT_EQ(task.CreateBt(target, pyftpd.Url("/pub/file.torrent") + "\n" + pyftpd.Url("/pub/file.bin")),
              ENGINE_OK);
    ExpectDelivered(task);
}

TEST_F(FtpDownloadTest, AFastFtpSourceTakesOverASlowMirrorsRange)
{
    // Paced so that the FTP source has a measured rate when its first
    // range ends, which a connection needs to take a range from another.
    content = PatternBytes(8 * 1024 * 1024, 8);
    WriteAll(root / "pub" / "file.bin", content);
    TNginxOptions slowOptions;
    // At 32 KiB a second the mirror alone would need 256 seconds for the 8 MiB, against 1 MiB a
    // second from the FTP source.
    slowOptions.serverDirectives = "    limit_rate 32k;";
    TNginxServer slow;
    ASSERT_TRUE(slow.Start(root, slowOptions));
    TPyftpdServer pyftpd;
    TPyftpdOptions options;
    // record makes the double write down each command it gets, so the REST offsets can be read
    // back below.
    options.record = true;
    options.rate = 1024 * 1024;
    ASSERT_TRUE(pyftpd.Start(root, options));
    TEngineTask task;
    ASSERT_EQ(task.CreateHttp(target, slow.Url("/pub/file.bin") + "\n" + pyftpd.Url("/pub/file.bin")), ENGINE_OK);
    ExpectDelivered(task);

    // The FTP source starts in the file's second half; its transfers that
    // start below it fetch what the slow mirror had held.
    std::vector<int64_t> rests;
    std::istringstream record(ReadAll(pyftpd.Record()));
    for (std::string line; std::getline(record, line);) {
        std::istringstream words(line);
        std::string connection, command;
        int64_t offset = 0;
        // Record lines hold the control port, the command and its argument; only REST lines whose
        // argument reads as a number are kept, in the order sent.
        if (words >> connection >> command >> offset && command == "REST")
            rests.push_back(offset);
    }
    ASSERT_FALSE(rests.empty());
    // rests.front() is where the FTP source first started; a later REST below it is a transfer
    // into the range the mirror held first.
    EXPECT_TRUE(std::any_of(rests.begin(), rests.end(), [&](int64_t offset) { return offset < rests.front(); }))
        << ReadAll(pyftpd.Record());
}

TEST_F(FtpDownloadTest, FtpAndNginxMirrorsTogetherDeliverTheFile)
{
    fs::path torrent = scratch.path / "file.torrent";
    ASSERT_NO_FATAL_FAILURE(MakeTorrent(root / "pub" / "file.bin", torrent));
    TNginxServer nginx;
    ASSERT_TRUE(nginx.Start(root));
    TVsftpdServer vsftpd;
    ASSERT_TRUE(vsftpd.Start(root));
    TPyftpdServer pyftpd;
    ASSERT_TRUE(pyftpd.Start(root));
    TEngineTask task;
    ASSERT_EQ(task.CreateP2sp(torrent, target,
                              nginx.Url("/pub/file.bin") + "\n" + vsftpd.Url("/pub/file.bin") + "\n" +
                                  pyftpd.Url("/pub/file.bin")),
              ENGINE_OK);
    ExpectDelivered(task);
}

// Without a torrent nothing but another source can tell an FTP server's
// bytes are wrong: one that answers REST with 350 and sends from byte 0 is
// caught where its bytes meet nginx's, and what it wrote is fetched again.
TEST_F(FtpDownloadTest, AServerIgnoringRestBesideNginxIsCaughtAndItsBytesFetchedAgain)
{
    TNginxOptions paced;
    // Pacing nginx keeps the download going long enough for the FTP source to take part, which the
    // check at the end requires.
    paced.serverDirectives = "    limit_rate 2m;";
    TNginxServer nginx;
    ASSERT_TRUE(nginx.Start(root, paced));
    TPyftpdServer pyftpd;
    TPyftpdOptions options;
    options.record = true;
    // The double answers REST as if it took it and still sends from byte 0, so a range it serves
    // past the start holds the wrong bytes.
    options.ignoreRest = true;
    ASSERT_TRUE(pyftpd.Start(root, options));
    TEngineTask task;
    ASSERT_EQ(task.CreateHttp(target, nginx.Url("/pub/file.bin") + "\n" + pyftpd.Url("/pub/file.bin")), ENGINE_OK);
    ExpectDelivered(task);
    // A REST in the record shows the faulty source was given ranges, so a correct file means what
    // it wrote wrong was fetched again.
    EXPECT_NE(ReadAll(pyftpd.Record()).find("REST "), std::string::npos) << "the FTP source took part";
}

TEST_F(FtpDownloadTest, QlgetTakesFtpUrls)
{
    TVsftpdServer vsftpd;
    ASSERT_TRUE(vsftpd.Start(root));
    TNginxServer nginx;
    ASSERT_TRUE(nginx.Start(root));
    fs::path output = scratch.path / "qlget" / "file.bin";
    // Made first, since only the output file's path is handed to qlget.
    fs::create_directories(output.parent_path());
    std::string said;
    // said collects what qlget printed and is shown on failure; exit status 0 is the pass.
    ASSERT_EQ(RunQlget({"-o", output.string(), vsftpd.Url("/pub/file.bin")}, said), 0) << said;
    EXPECT_EQ(Md5Hex(ReadAll(output)), Md5Hex(content));
    // The second run writes to the same path, which already holds the first run's file, hence
    // --force, and gives the one file two sources, FTP and HTTP.
    ASSERT_EQ(RunQlget({"--force", "-o", output.string(), vsftpd.Url("/pub/file.bin"), nginx.Url("/pub/file.bin")},
                       said),
              0)
        << said;
    EXPECT_EQ(Md5Hex(ReadAll(output)), Md5Hex(content));
}

} // namespace
