// The engine's bind address (qlget --interface): every socket the engine
// opens without an address of its own uses it, and the address it publishes
// is that one.
#include <gtest/gtest.h>

#include <array>

#include "engine/core/engine_interface.h"
#include "engine/net/listen_settings.h"
#include "engine/net/local_address.h"
#include "engine/net/qudp_socket.h"
#include "platform/free_port.h"
#include "platform/winsock_codes.h"
#include "tests/engine/net/loopback.h"

namespace {

uint32_t Address(uint32_t hostOrder)
{
    return HostToNetwork32(hostOrder);
}

class BindAddressTest : public ::testing::Test {
protected:
    void TearDown() override { SetEngineBindAddress(0); }
};

TEST_F(BindAddressTest, OnlyFullAddressesThatAnInterfaceHoldsAreTaken)
{
    EXPECT_EQ(SetBindAddress("127.0.0.2"), ENGINE_OK);
    EXPECT_EQ(EngineBindAddress(), Address(0x7F000002u));
    // Each refusal leaves the address that was set.
    for (const char *bad : {"127.1", "127.0.0.256", "127.0.0.2.1", "localhost", "0.0.0.0", " 127.0.0.3",
                            "198.51.100.7"}) {
        EXPECT_EQ(SetBindAddress(bad), ENGINE_INVALID_ARGUMENT) << bad;
        EXPECT_EQ(EngineBindAddress(), Address(0x7F000002u)) << bad;
    }
    EXPECT_EQ(SetBindAddress(""), ENGINE_OK);
    EXPECT_EQ(EngineBindAddress(), 0u);
    EXPECT_EQ(SetBindAddress(nullptr), ENGINE_OK);
}

TEST_F(BindAddressTest, ConnectionsLeaveFromItAndTheListenerTakesNothingElse)
{
    // A listener on every address sees where each connection comes from.
    QSocket anywhere;
    const int32_t port = platform::FreeLoopbackPort();
    ASSERT_TRUE(anywhere.Listen(port, 0));
    ASSERT_TRUE(SetEngineBindAddress(Address(0x7F000003u)));
    QSocket client;
    ASSERT_TRUE(client.Connect(Loopback(), port));
    std::unique_ptr<QSocket> accepted = AcceptWithin(anywhere);
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->RemoteAddress(), Address(0x7F000003u));
    EXPECT_EQ(client.LocalAddress(), Address(0x7F000003u));

    // An address given to the call itself still wins.
    QSocket chosen;
    ASSERT_TRUE(chosen.Connect(Loopback(), port, false, Address(0x7F000004u)));
    accepted = AcceptWithin(anywhere);
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->RemoteAddress(), Address(0x7F000004u));

    // The engine's listener answers at the bind address only.
    QSocket listener;
    const int32_t listenPort = platform::FreeLoopbackPort();
    ASSERT_TRUE(listener.Listen(listenPort));
    EXPECT_EQ(listener.LocalAddress(), Address(0x7F000003u));
    SetEngineBindAddress(0);
    QSocket elsewhere;
    EXPECT_FALSE(elsewhere.Connect(Loopback(), listenPort, true));
    QSocket there;
    EXPECT_TRUE(there.Connect(Address(0x7F000003u), listenPort, true));
    EXPECT_NE(AcceptWithin(listener), nullptr);
}

TEST_F(BindAddressTest, DatagramsAndThePublishedAddressFollowIt)
{
    ASSERT_TRUE(SetEngineBindAddress(Address(0x7F000005u)));
    EXPECT_EQ(PickLocalAddress(), Address(0x7F000005u));
    QUdpSocket udp;
    ASSERT_TRUE(udp.Open(0, 0));
    EXPECT_EQ(udp.BoundAddress(), Address(0x7F000005u));
    // An IPv4 bind address leaves no way out to an IPv6 server.
    QSocket six;
    std::array<uint8_t, 16> loopback6{};
    loopback6[15] = 1;
    EXPECT_FALSE(six.Connect6(loopback6, 80, Address(0xF0000001u)));
    EXPECT_EQ(six.LastError(), static_cast<uint32_t>(platform::WSAEAFNOSUPPORT));
}

} // namespace
