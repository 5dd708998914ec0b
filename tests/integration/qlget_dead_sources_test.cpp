// qlget against servers that refuse, fail, fall silent or die mid-transfer:
// each cause is named as it happens and the run ends naming the last one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "tests/integration/download_fixture.h"
#include "tests/integration/ftp_servers.h"
#include "tests/integration/nginx_server.h"
#include "tests/integration/qlget_program.h"

namespace {

// Short retry rules: the defaults' 60 s bound is measured by hand, not here.
const std::vector<std::string> kQuickRetries{"--max-tries", "2", "--retry-wait", "1"};

// Each test gets a 6 MiB file served from scratch/www and an output path in a separate scratch/out
// folder. There qlget also leaves its .qlinfo file.
class QlgetDeadSourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = scratch.path / "www";
        fs::create_directories(root);
        content = PatternBytes(6 * 1024 * 1024, 5);
        WriteAll(root / "pkg.bin", content);
        output = scratch.path / "out" / "pkg.bin";
        fs::create_directories(output.parent_path());
    }

    // The arguments are assembled in order: -o output, then the quick retry rules, then any extra
    // options, with the URL last. The result is qlget's exit status.
    int Run(const std::string &url, std::string &said, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"-o", output.string()};
        args.insert(args.end(), kQuickRetries.begin(), kQuickRetries.end());
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(url);
        return RunQlget(args, said);
    }

    TScratch scratch;
    fs::path root;
    fs::path output;
    std::string content;
};

// The search resumes one character past each hit, so overlapping matches count: "aa" occurs 3
// times in "aaaa".
size_t Count(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Nothing listens on a freshly picked free port, so each try is refused. Exit status 13 is what
// every test here expects once all sources have failed, and no size may be reported.
TEST_F(QlgetDeadSourcesTest, ARefusedConnectionIsNamedNotTakenForAnUnknownSize)
{
    const std::string source = "127.0.0.1:" + std::to_string(platform::FreeLoopbackPort());
    std::string said;
    EXPECT_EQ(Run("http://" + source + "/pkg.bin", said), 13) << said;
    EXPECT_NE(said.find("qlget: " + source + ": connection refused; retrying"), std::string::npos) << said;
    EXPECT_NE(said.find("every source failed; the last: " + source + ": connection refused"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("size"), std::string::npos) << said;
}

TEST_F(QlgetDeadSourcesTest, AServerErrorIsNamedOnceAndEndsTheRunAfterTheTries)
{
    TNginxOptions options;
    // Every request for /broken.bin gets status 500, while pkg.bin stays servable.
    options.serverDirectives = "    location = /broken.bin { return 500; }";
    TNginxServer nginx;
    ASSERT_TRUE(nginx.Start(root, options));
    const std::string source = "127.0.0.1:" + std::to_string(nginx.Port());
    std::string said;
    EXPECT_EQ(Run(nginx.Url("/broken.bin"), said), 13) << said;
    // There are two tries, but the identical message must appear only once.
    EXPECT_EQ(Count(said, "qlget: " + source + ": HTTP 500 Internal Server Error; retrying"), 1u)
        << "a repeat word for word waits for the reminder: " << said;
    EXPECT_NE(said.find("every source failed; the last: " + source + ": HTTP 500 Internal Server Error"),
              std::string::npos)
        << said;
}

// pyftpdlib answers a missing file with reply 550, and the final message must quote that code.
TEST_F(QlgetDeadSourcesTest, AnFtpServersRefusalIsNamedWithItsReply)
{
    TPyftpdServer ftp;
    ASSERT_TRUE(ftp.Start(root));
    std::string said;
    EXPECT_EQ(Run(ftp.Url("/missing.bin"), said), 13) << said;
    EXPECT_NE(said.find("every source failed; the last: 127.0.0.1:" + std::to_string(ftp.Port()) + ": FTP 550 "),
              std::string::npos)
        << said;
}

TEST_F(QlgetDeadSourcesTest, AServerThatAcceptsButNeverAnswersEndsAtTheConnectTimeout)
{
    // The kernel completes the handshake; nobody ever reads the request.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const std::string source = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    std::string said;
    // A one-second connect timeout keeps the two tries short.
    EXPECT_EQ(Run("http://" + source + "/pkg.bin", said, {"--connect-timeout", "1"}), 13) << said;
    // The listener is closed only after qlget ends, so its connections stay queued for the whole
    // run.
    close(listener);
    EXPECT_NE(said.find(source + ": no answer within "), std::string::npos) << said;
}

TEST_F(QlgetDeadSourcesTest, AServerKilledMidTransferIsNamedWithTheBytesItSentAndTheRunEnds)
{
    TNginxOptions options;
    // At 512 KiB/s the 6 MiB file takes about 12 s, which leaves time to kill the server in the
    // middle of the body.
    options.serverDirectives = "    limit_rate 512k;";
    TNginxServer nginx;
    ASSERT_TRUE(nginx.Start(root, options));
    const std::string source = "127.0.0.1:" + std::to_string(nginx.Port());
    const fs::path log = scratch.path / "qlget.log";
    std::vector<std::string> args{"-o", output.string()};
    args.insert(args.end(), kQuickRetries.begin(), kQuickRetries.end());
    args.push_back(nginx.Url("/pkg.bin"));
    // qlget's output goes to a log file so its progress lines can be read while it runs.
    int pid = StartQlgetLogged(args, log.string());
    ASSERT_GT(pid, 0);
    // Killed once data flows: the connection breaks mid-body.
    for (int waited = 0; waited < 10000 && ReadAll(log).find("servers 0 B") == std::string::npos; waited += 50)
        platform::SleepMs(50);
    // The extra 1.5 s lets roughly 768 KiB more arrive at the limited rate before the kill.
    platform::SleepMs(1500);
    // The server is killed with SIGKILL, so its open connection ends without a normal close.
    nginx.Kill();
    const uint32_t killedAt = platform::TickCount();
    uint32_t namedAfterMs = 0;
    platform::ChildResult result;
    // The loop waits up to 90 s for qlget to exit. It records when a connection failure for this
    // source is first named.
    while (!platform::ChildHasEnded(pid, result) && platform::TickCount() - killedAt < 90000) {
        if (namedAfterMs == 0 && ReadAll(log).find("qlget: " + source + ": connection") != std::string::npos)
            namedAfterMs = platform::TickCount() - killedAt;
        platform::SleepMs(20);
    }
    const uint32_t endedAfterMs = platform::TickCount() - killedAt;
    const std::string said = ReadAll(log);
    // The timings are printed for people reading the test output; nothing asserts them.
    std::printf("server killed: named after %u ms, qlget ended after %u ms\n", namedAfterMs, endedAfterMs);
    ASSERT_EQ(result.exitCode, 13) << said;
    EXPECT_GT(namedAfterMs, 0u) << said;
    // Either wording is accepted, since the broken connection may show up as a close or as a
    // reset.
    EXPECT_TRUE(said.find(source + ": connection closed by the server after ") != std::string::npos ||
                said.find(source + ": connection reset by the server after ") != std::string::npos)
        << said;
    // After the kill, the retry finds nothing listening, so the last cause named is a refused
    // connection.
    EXPECT_NE(said.find("every source failed; the last: " + source + ": connection refused"), std::string::npos)
        << said;
    // What arrived is kept for the next run.
    EXPECT_TRUE(fs::exists(output.string() + ".qlinfo"));
}

} // namespace
