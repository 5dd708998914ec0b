// Server sources over IPv6 on ::1: nginx listening only there, reached by
// address literal over http and https (the certificate names ::1), and
// pyftpdlib, whose data connections the source opens after EPSV.
#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/free_port.h"
#include "tests/integration/download_fixture.h"
#include "tests/integration/nginx_server.h"
#include "tests/integration/qlget_program.h"
#include "tests/integration/tls_certificates.h"

namespace {

class Ipv6SourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = scratch.path / "www";
        fs::create_directories(root);
        // The bytes are kept in content, so ExpectDownloaded can compare their MD5 with that of
        // what qlget wrote.
        content = PatternBytes(3 * 1024 * 1024 + 123, 17);
        WriteAll(root / "pkg.bin", content);
        // The output goes to scratch/pkg.bin, beside www rather than inside it, so the download
        // never overwrites the file being served.
        output = scratch.path / "pkg.bin";
    }

    // nginx on [::1] alone: an IPv4 connection cannot reach it.
    bool Start(const std::string &listenParameters = "", const std::string &directives = "")
    {
        TNginxOptions options;
        options.addresses = {"[::1]"};
        options.listenParameters = listenParameters;
        // The access log is written into the scratch folder, not nginx's own folder, which Stop
        // removes. This server-level access_log overrides the "access_log off" of the generated
        // http block.
        options.serverDirectives = directives + "    access_log " + (scratch.path / "v6.log").string() + ";\n";
        // Start returns true only once a probe connects to [::1] on the chosen port, within about
        // 5 s.
        return nginx.Start(root, options);
    }

    void ExpectDownloaded(const std::vector<std::string> &args)
    {
        std::string said;
        // RunQlget returns the program's exit status, and 0 is success. On failure, what qlget
        // printed is shown.
        ASSERT_EQ(RunQlget(args, said), 0) << said;
        EXPECT_EQ(Md5Hex(ReadAll(output)), Md5Hex(content));
    }

    void ExpectNginxSawIpv6()
    {
        // rfind with position 0 tests whether the log begins with "::1 - - ". In nginx's default
        // combined format, that means the first request's client address was ::1.
        EXPECT_EQ(ReadAll(scratch.path / "v6.log").rfind("::1 - - ", 0), 0u) << ReadAll(scratch.path / "v6.log");
    }

    TScratch scratch;
    fs::path root;
    fs::path output;
    std::string content;
    TNginxServer nginx;
};

TEST_F(Ipv6SourceTest, HttpByAddressLiteral)
{
    ASSERT_TRUE(Start());
    ExpectDownloaded({"-o", output.string(), nginx.Url("/pkg.bin")});
    ExpectNginxSawIpv6();
}

TEST_F(Ipv6SourceTest, HttpsByAddressLiteralChecksTheCertificatesAddress)
{
    // The name given is an IP-type subject alternative name for ::1. The check must therefore
    // match the address literal itself, since there is no DNS name.
    TTestCertificate certificate = MakeTestCertificate(scratch.path, "v6", "IP:::1");
    ASSERT_FALSE(certificate.certificate.empty());
    ASSERT_TRUE(Start(" ssl", NginxTlsDirectives(certificate)));
    // Url only builds http addresses, so the https one is put together here with the same brackets
    // and port.
    const std::string url = "https://[::1]:" + std::to_string(nginx.Port()) + "/pkg.bin";
    ExpectDownloaded({"-o", output.string(), "--ca-certificate", certificate.certificate.string(), url});
    ExpectNginxSawIpv6();
}

// PASV cannot name an IPv6 address: the source asks with EPSV and opens the
// data connection to the control connection's own address.
TEST_F(Ipv6SourceTest, FtpOverIpv6TakesItsDataThroughEpsv)
{
    const int port = platform::FreeLoopbackPort();
    const int passive = platform::FreeLoopbackPort();
    // A port of 0 means none was found. The passive range runs from passive to passive + 10, so
    // its end must stay within 65535.
    ASSERT_TRUE(port > 0 && passive > 0 && passive + 10 <= 65535);
    // pyftpdlib binds only to ::1, serves root, and takes its data connections on the eleven ports
    // given with -r.
    const int pid = platform::StartChildProcess({"/usr/bin/python3", "-m", "pyftpdlib", "-i", "::1", "-p",
                                                 std::to_string(port), "-d", root.string(), "-r",
                                                 std::to_string(passive) + "-" + std::to_string(passive + 10)});
    ASSERT_GT(pid, 0);
    platform::Ipv6Address loopback;
    ASSERT_TRUE(platform::ParseIpv6("::1", loopback));
    bool up = false;
    // The loop polls for up to 10 s in 50 ms steps. Connect6 does not block, so a probe counts as
    // connected only when it becomes writable without error.
    for (int waited = 0; waited < 10000 && !up; waited += 50) {
        QSocket probe;
        up = probe.Connect6(loopback, port, 1) && probe.WaitWritable(1) && probe.IsConnected();
        if (!up)
            platform::SleepMs(50);
    }
    // An ASSERT here would return early and leave the child running. The download runs only when
    // the server is up, and the server is stopped before the failure is reported.
    if (up)
        ExpectDownloaded({"-o", output.string(), "ftp://[::1]:" + std::to_string(port) + "/pkg.bin"});
    platform::StopChildProcess(pid);
    EXPECT_TRUE(up) << "pyftpdlib did not listen on [::1]:" << port;
}

} // namespace
