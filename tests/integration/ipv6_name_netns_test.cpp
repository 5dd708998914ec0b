// ctest-labels: netns
// A host name with only an IPv6 address: inside a namespace of the test's
// own, /etc/netns/<ns>/hosts names "mirror.v6only" as fd51:7c2e::1 (on the
// namespace's loopback) and nothing else, and its resolv.conf points at a
// loopback port where no server listens, so no look-up leaves the namespace.
// qlget must find the name's AAAA address and fetch from nginx listening
// there. (Not ::1: the C library answers an IPv4 query for a name it lists
// as ::1 with 127.0.0.1.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "tests/integration/download_fixture.h"
#include "tests/integration/network_namespace.h"
#include "tests/integration/nginx_server.h"
#include "tests/integration/qlget_program.h"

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

    TScratch scratch;
    std::string ns;
    fs::path config;
    bool made = false;
    TNginxServer nginx;
};

TEST_F(Ipv6NameNetnsTest, AHostWithOnlyAnIpv6AddressIsFetchedFrom)
{
    const fs::path root = scratch.path / "www";
    fs::create_directories(root);
    const std::string content = PatternBytes(2 * 1024 * 1024 + 99, 23);
    WriteAll(root / "pkg.bin", content);
    TNginxOptions options;
    options.addresses = {"[fd51:7c2e::1]"};
    options.netns = ns;
    ASSERT_TRUE(nginx.Start(root, options));

    const fs::path output = scratch.path / "pkg.bin";
    const std::string url = "http://mirror.v6only:" + std::to_string(nginx.Port()) + "/pkg.bin";
    std::string said;
    ASSERT_TRUE(RunInNamespace(ns, "exec '" + std::string(QLGET_PROGRAM) + "' -o '" + output.string() + "' '" + url +
                                       "' 2>&1",
                               &said))
        << said;
    EXPECT_EQ(Md5Hex(ReadAll(output)), Md5Hex(content));
}

} // namespace
