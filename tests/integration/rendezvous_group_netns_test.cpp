// ctest-labels: netns
// Two engines behind the two NAT routers of nat_homes.h, registered with
// different instances of one rendezvous group: both instances and their
// redis-server run in the public namespace (the store on its loopback), C
// keeps alive with the instance at 203.0.113.1 and A with the one at
// 203.0.113.2. C's router lets only its own instance's datagrams in, so the
// notice must come from there; A connects by identity and by address.
#include <gtest/gtest.h>

#include <string>

#include "platform/child_process.h"
#include "tests/integration/child_exit.h"
#include "tests/integration/download_fixture.h"
#include "tests/integration/nat_homes.h"
#include "tests/integration/rendezvous_group.h"

namespace {

constexpr uint32_t kTransferLimitMs = 60000;
constexpr int kStorePort = 6390;
constexpr char kGroupPort[] = "4082";
constexpr char kServicePort[] = "5000";
constexpr char kClientPort[] = "5001";
constexpr char kBytes[] = "4194304";
const std::string kSecondServerAddress = "203.0.113.2";

class RendezvousGroupNetnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!NatToolsAvailable())
            GTEST_SKIP() << "network namespaces, iptables and nftables are needed";
        ASSERT_NO_FATAL_FAILURE(BuildNatHomes(spaces, kNat2PortRange, homes));
        ASSERT_TRUE(spaces.In(homes.pub, "ip addr add " + kSecondServerAddress + "/32 dev lo"));
        ASSERT_TRUE(redis.Start(scratch.path, kStorePort, homes.pub));
        ASSERT_TRUE(first.Start(scratch.path, "first", FirstServer(), redis.Url(), homes.pub)) << ReadLog(first.log);
        ASSERT_TRUE(second.Start(scratch.path, "second", SecondServer(), redis.Url(), homes.pub))
            << ReadLog(second.log);
    }

    static std::string FirstServer() { return kPublicServerAddress + ":" + kGroupPort; }
    static std::string SecondServer() { return kSecondServerAddress + ":" + kGroupPort; }

    // Listens in home C, registered with the first instance; its identity.
    std::string ListenInHomeC(const std::string &name)
    {
        listenLog = scratch.path / (name + ".log");
        listener = spaces.Start(
            homes.c, FirstServer(), listenLog,
            {QLSTREAM_PROGRAM, "listen", "--port", kServicePort, "--local", kHomeCAddress, "--bytes", kBytes});
        if (!WaitForText(listenLog, "listening on"))
            return std::string();
        const std::string text = ReadLog(listenLog);
        const size_t at = text.find("identity ");
        return text.find("public " + kRouter2Outside + ":") != std::string::npos && at != std::string::npos
                   ? text.substr(at + 9, 16)
                   : std::string();
    }

    // Connects from home A, registered with the second instance.
    void ConnectFromHomeA(const std::string &tag, const std::string &name)
    {
        const auto log = scratch.path / (name + ".log");
        const int connector =
            spaces.Start(homes.a, SecondServer(), log,
                         {QLSTREAM_PROGRAM, "connect", tag + "@" + kRouter2Outside + ":" + kServicePort, "--port",
                          kClientPort, "--local", kHomeAAddress, "--bytes", kBytes});
        EXPECT_EQ(WaitExitWithin(connector, kTransferLimitMs), 0) << ReadLog(log) << ReadLog(listenLog);
        EXPECT_EQ(WaitExitWithin(listener, kTransferLimitMs), 0) << ReadLog(listenLog);
        EXPECT_NE(ReadLog(log).find("verified 4194304 bytes each way"), std::string::npos) << ReadLog(log);
        listener = -1;
    }

    void TearDown() override
    {
        if (listener > 0)
            platform::StopChildProcess(listener);
        first.Stop();
        second.Stop();
        redis.Stop();
    }

    TScratch scratch;
    TNamespaces spaces;
    TNatHomes homes;
    TRedisServerProcess redis;
    TGroupInstance first;
    TGroupInstance second;
    std::filesystem::path listenLog;
    int listener = -1;
};

TEST_F(RendezvousGroupNetnsTest, ThroughBothNatsAcrossInstancesByIdentityAndByAddress)
{
    const std::string identity = ListenInHomeC("home_c_identity");
    ASSERT_FALSE(identity.empty()) << ReadLog(listenLog);
    ConnectFromHomeA(identity, "home_a_identity");

    ASSERT_FALSE(ListenInHomeC("home_c_address").empty()) << ReadLog(listenLog);
    ConnectFromHomeA("address", "home_a_address");
}

} // namespace
