// Server sources over IPv6 on ::1: nginx listening only there, reached by
// address literal over http and https (the certificate names ::1).
#include <gtest/gtest.h>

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
        content = PatternBytes(3 * 1024 * 1024 + 123, 17);
        WriteAll(root / "pkg.bin", content);
        output = scratch.path / "pkg.bin";
    }

    // nginx on [::1] alone: an IPv4 connection cannot reach it.
    bool Start(const std::string &listenParameters = "", const std::string &directives = "")
    {
        TNginxOptions options;
        options.addresses = {"[::1]"};
        options.listenParameters = listenParameters;
        options.serverDirectives = directives + "    access_log " + (scratch.path / "v6.log").string() + ";\n";
        return nginx.Start(root, options);
    }

    void ExpectDownloaded(const std::vector<std::string> &args)
    {
        std::string said;
        ASSERT_EQ(RunQlget(args, said), 0) << said;
        EXPECT_EQ(Md5Hex(ReadAll(output)), Md5Hex(content));
        // The server saw the request from ::1 with the bracketed Host.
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
}

TEST_F(Ipv6SourceTest, HttpsByAddressLiteralChecksTheCertificatesAddress)
{
    TTestCertificate certificate = MakeTestCertificate(scratch.path, "v6", "IP:::1");
    ASSERT_FALSE(certificate.certificate.empty());
    ASSERT_TRUE(Start(" ssl", NginxTlsDirectives(certificate)));
    const std::string url = "https://[::1]:" + std::to_string(nginx.Port()) + "/pkg.bin";
    ExpectDownloaded({"-o", output.string(), "--ca-certificate", certificate.certificate.string(), url});
}

} // namespace
