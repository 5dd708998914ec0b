// ctest-labels: netns
// A host name with only an IPv6 address: inside a namespace of the test's
// own, /etc/netns/<ns>/hosts names "mirror.v6only" as fd51:7c2e::1 (on the
// namespace's loopback) and nothing else, and its resolv.conf points at a
// loopback port where no server listens, so no look-up leaves the namespace.
// qlget must find the name's AAAA address and fetch from nginx listening
// there, over http and over https, where the certificate is checked against
// the name (sent by SNI). (Not ::1: the C library answers an IPv4 query for a name it lists
// as ::1 with 127.0.0.1.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "tests/integration/download_fixture.h"
#include "tests/integration/network_namespace.h"
#include "tests/integration/nginx_server.h"
#include "tests/integration/qlget_program.h"
#include "tests/integration/tls_certificates.h"

namespace {

class Ipv6NameNetnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!NamespacesAvailable())
            GTEST_SKIP() << "network namespaces need root and iproute2";
        ns = "qlV6" + std::to_string(getpid());
        config = fs::path("/etc/netns") / ns;
        ASSERT_TRUE(RunQuietly({kIpProgram, "netns", "add", ns}));
        made = true;
        ASSERT_TRUE(RunInNamespace(ns, "ip link set lo up && ip -6 addr add fd51:7c2e::1/128 dev lo nodad"));
        fs::create_directories(config);
        std::ofstream(config / "hosts") << "fd51:7c2e::1 mirror.v6only\n";
        std::ofstream(config / "resolv.conf") << "nameserver 127.0.0.1\n";
    }
    void TearDown() override
    {
        nginx.Stop();
        if (made)
            RunQuietly({kIpProgram, "netns", "delete", ns});
        std::error_code ignored;
        if (!config.empty())
            fs::remove_all(config, ignored);
    }

    // Serves a file from [fd51:7c2e::1] in the namespace; directives for
    // https. The file's content.
    std::string Serve(const std::string &listenParameters = "", const std::string &directives = "",
                      const std::string &httpDirectives = "")
    {
        const fs::path root = scratch.path / "www";
        fs::create_directories(root);
        const std::string content = PatternBytes(2 * 1024 * 1024 + 99, 23);
        WriteAll(root / "pkg.bin", content);
        TNginxOptions options;
        options.addresses = {"[fd51:7c2e::1]"};
        options.netns = ns;
        options.listenParameters = listenParameters;
        options.serverDirectives = directives;
        options.httpDirectives = httpDirectives;
        EXPECT_TRUE(nginx.Start(root, options));
        return content;
    }

    // qlget run inside the namespace with args (single-quoted as they are).
    bool RunQlgetInside(const std::vector<std::string> &args, std::string &said)
    {
        std::string script = "exec '" + std::string(QLGET_PROGRAM) + "'";
        for (const std::string &arg : args)
            script += " '" + arg + "'";
        return RunInNamespace(ns, script + " 2>&1", &said);
    }

    std::string Url(const std::string &scheme) const
    {
        return scheme + "://mirror.v6only:" + std::to_string(nginx.Port()) + "/pkg.bin";
    }

    TScratch scratch;
    std::string ns;
    fs::path config;
    bool made = false;
    TNginxServer nginx;
};

TEST_F(Ipv6NameNetnsTest, AHostWithOnlyAnIpv6AddressIsFetchedFrom)
{
    const std::string content = Serve();
    const fs::path output = scratch.path / "pkg.bin";
    std::string said;
    ASSERT_TRUE(RunQlgetInside({"-o", output.string(), Url("http")}, said)) << said;
    EXPECT_EQ(Md5Hex(ReadAll(output)), Md5Hex(content));
}

TEST_F(Ipv6NameNetnsTest, HttpsChecksTheCertificateAgainstTheName)
{
    TTestCertificate named = MakeTestCertificate(scratch.path, "named", "DNS:mirror.v6only");
    TTestCertificate other = MakeTestCertificate(scratch.path, "other", "DNS:other.v6only");
    ASSERT_FALSE(named.certificate.empty());
    ASSERT_FALSE(other.certificate.empty());
    const fs::path log = scratch.path / "sni.log";
    const std::string content = Serve(" ssl", NginxTlsDirectives(named) + "    access_log " + log.string() + " sni;\n",
                                      "  log_format sni '$ssl_server_name';");
    const fs::path output = scratch.path / "pkg.bin";
    std::string said;
    ASSERT_TRUE(RunQlgetInside({"-o", output.string(), "--ca-certificate", named.certificate.string(), Url("https")},
                               said))
        << said;
    EXPECT_EQ(Md5Hex(ReadAll(output)), Md5Hex(content));
    EXPECT_EQ(ReadAll(log).substr(0, 14), "mirror.v6only\n") << "the name goes out by SNI";

    // Trusted, but made out to another name.
    fs::remove(output);
    EXPECT_FALSE(RunQlgetInside({"-o", output.string(), "--ca-certificate", other.certificate.string(),
                                 Url("https")},
                                said));
    EXPECT_NE(said.find("certificate of mirror.v6only refused: "), std::string::npos) << said;
}

} // namespace
