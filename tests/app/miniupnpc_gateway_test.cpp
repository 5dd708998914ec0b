// ctest-labels: threading
// miniupnpc against a gateway on 127.0.0.1 that trickles its answers: every
// exchange ends at its deadline, a stop ends the one under way, and the
// description is read only up to its limit.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/miniupnpc_gateway.h"
#include "tests/app/slow_gateway_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both deadlines are 500, far enough under kLimit that an exchange ended by its deadline passes
// the timing checks.
constexpr TGatewayDeadlines kShort{500, 500};
// Well below the server's 8 s trickle, well above the deadlines.
constexpr auto kLimit = std::chrono::seconds(3);

// A request mapping port 40000 to 40000 on loopback, with every other field left at its default.
TPortMappingRequest Request()
{
    TPortMappingRequest request;
    request.externalPort = request.internalPort = "40000";
    request.internalClient = "127.0.0.1";
    return request;
}

} // namespace

TEST(MiniupnpcGatewayTest, EachExchangeEndsAtItsDeadlineHoweverSlowlyTheGatewayAnswers)
{
    SlowGatewayServer server;
    {
        // On "/slow" the description itself trickles. Find still returns 0 but fills no name, and
        // with no gateway found the later mapping fails at once instead of waiting.
        CMiniupnpcGateway gateway(server.Url("/slow"), kShort);
        TGatewayInfo info;
        const auto start = Clock::now();
        EXPECT_EQ(gateway.Find(info), 0);
        EXPECT_LT(Clock::now() - start, kLimit) << "the description";
        EXPECT_EQ(info.friendlyName, "");
        EXPECT_NE(gateway.AddPortMapping(Request(), 3600), 0) << "no gateway was found";
    }
    // On "/desc.xml" the description arrives in full, so Find fills the name and LAN address. The
    // control exchanges still trickle, so adding and deleting fail, each within kLimit.
    CMiniupnpcGateway gateway(server.Url("/desc.xml"), kShort);
    TGatewayInfo info;
    ASSERT_EQ(gateway.Find(info), 0);
    EXPECT_EQ(info.friendlyName, "Slow Router");
    EXPECT_EQ(info.lanAddress, "127.0.0.1");
    auto start = Clock::now();
    EXPECT_NE(gateway.AddPortMapping(Request(), 3600), 0);
    EXPECT_LT(Clock::now() - start, kLimit) << "the mapping";
    start = Clock::now();
    EXPECT_NE(gateway.DeletePortMapping(Request()), 0);
    EXPECT_LT(Clock::now() - start, kLimit) << "the removal";
}

TEST(MiniupnpcGatewayTest, TheDescriptionIsHeldTo64KiBWhileItIsRead)
{
    {
        // A 60 KiB description, just under the 64 KiB limit, is parsed as usual.
        SlowGatewayServer server(60 * 1024);
        CMiniupnpcGateway gateway(server.Url("/big.xml"));
        TGatewayInfo info;
        ASSERT_EQ(gateway.Find(info), 0);
        EXPECT_EQ(info.friendlyName, "Slow Router") << "just under the limit";
    }
    // A 64 MiB description is cut off at the limit, so nothing is found and the mapping fails.
    SlowGatewayServer server(64 << 20);
    CMiniupnpcGateway gateway(server.Url("/big.xml"));
    TGatewayInfo info;
    ASSERT_EQ(gateway.Find(info), 0);
    EXPECT_EQ(info.friendlyName, "");
    EXPECT_NE(gateway.AddPortMapping(Request(), 3600), 0) << "no gateway was found";
    // What loopback buffers hold is sent at once; the rest never goes.
    EXPECT_LT(server.BytesSent(), 32u << 20);
}

TEST(MiniupnpcGatewayTest, AStopEndsTheExchangeUnderWayAndEveryLaterOne)
{
    SlowGatewayServer server;
    // Deadlines of 30000 are long enough that only the stop, called from another thread 300 ms
    // into the add, can end the exchange before kLimit.
    CMiniupnpcGateway gateway(server.Url("/desc.xml"), {30000, 30000});
    TGatewayInfo info;
    ASSERT_EQ(gateway.Find(info), 0);
    const auto start = Clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        gateway.StopWithin(200);
    });
    EXPECT_NE(gateway.AddPortMapping(Request(), 3600), 0);
    stopper.join();
    EXPECT_LT(Clock::now() - start, kLimit);
    const auto later = Clock::now();
    // The stop stays in force, so a later exchange fails within a second instead of running to its
    // deadline.
    EXPECT_NE(gateway.DeletePortMapping(Request()), 0);
    EXPECT_LT(Clock::now() - later, std::chrono::seconds(1)) << "the stop's time has passed already";
}
