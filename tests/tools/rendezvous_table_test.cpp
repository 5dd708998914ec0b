#include <gtest/gtest.h>

#include "engine/net/ipv4_address.h"
#include "tools/qlrendezvous/rendezvous_table.h"

namespace {

TRendezvousEndpoint At(uint32_t hostOrderIpv4, uint16_t port = 1000)
{
    return {HostToNetwork32(hostOrderIpv4), port};
}

TEST(RendezvousTableTest, AFullTableGivesUpTheMostSilentHostOfItsHeaviestSlash24)
{
    TRendezvousTable table(5, 4);
    ASSERT_TRUE(table.Add(1, At(0x0A000001), 10));
    ASSERT_TRUE(table.Add(2, At(0x0B000001), 11));
    ASSERT_TRUE(table.Add(3, At(0x0B000002), 12));
    ASSERT_TRUE(table.Add(4, At(0x0B000003), 13));
    ASSERT_TRUE(table.Add(5, At(0x0C000001), 14));
    // Heard again, 2 is no longer the most silent of its /24.
    table.Touch(*table.ByIdentity(2), 20);
    ASSERT_TRUE(table.Add(6, At(0x0D000001), 21));
    EXPECT_EQ(table.ByIdentity(3), nullptr);
    EXPECT_NE(table.ByIdentity(1), nullptr) << "the oldest, but alone in its /24";
    EXPECT_NE(table.ByIdentity(2), nullptr);
    EXPECT_EQ(table.FromSource(At(0x0B000002)), nullptr);
    EXPECT_EQ(table.HostsInSlash24(HostToNetwork32(0x0B0000FF)), 2u);
    EXPECT_EQ(table.Size(), 5u);

    // When every /24 holds as many, the one heard from longest ago goes.
    ASSERT_TRUE(table.Add(7, At(0x0E000001), 22));
    ASSERT_TRUE(table.Add(8, At(0x0F000001), 23));
    EXPECT_EQ(table.ByIdentity(1), nullptr);
}

TEST(RendezvousTableTest, ASlash24PastItsShareAddsNobodyAndAMovedHostChangesSlash24)
{
    TRendezvousTable table(10, 2);
    ASSERT_TRUE(table.Add(1, At(0x0A000001, 1), 10));
    ASSERT_TRUE(table.Add(2, At(0x0A000002, 2), 10));
    EXPECT_EQ(table.Add(3, At(0x0A0000FE, 3), 10), nullptr);
    EXPECT_EQ(table.Size(), 2u);
    table.Move(*table.ByIdentity(1), At(0x0B000001, 9));
    EXPECT_EQ(table.FromSource(At(0x0A000001, 1)), nullptr);
    EXPECT_EQ(table.FromSource(At(0x0B000001, 9))->identity, 1u);
    EXPECT_NE(table.Add(3, At(0x0A0000FE, 3), 10), nullptr) << "the move freed a place in the old /24";
    table.Remove(*table.ByIdentity(2));
    table.Expire(1000, 60);
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_EQ(table.HostsInSlash24(HostToNetwork32(0x0A000001)), 0u);
}

TEST(RendezvousTableTest, AnAddressNamesTheLastHostToRegisterThereUnderItsCurrentLocalPort)
{
    TRendezvousTable table(10, 4);
    const uint32_t nat = HostToNetwork32(0x0A000001);
    ASSERT_TRUE(table.Add(1, At(0x0A000001, 1), 10));
    ASSERT_TRUE(table.Add(2, At(0x0A000001, 2), 10));
    TRendezvousHost *first = table.ByIdentity(1);
    TRendezvousHost *second = table.ByIdentity(2);
    table.SetLocal(*first, 0, 8080);
    table.SetLocal(*second, 0, 8080);
    EXPECT_EQ(table.ByPublicIpv4AndLocalPort(nat, 8080), second);
    table.SetLocal(*first, 0, 8080);
    EXPECT_EQ(table.ByPublicIpv4AndLocalPort(nat, 8080), first) << "registered again, it is the last";
    table.SetLocal(*first, 0, 9090);
    EXPECT_EQ(table.ByPublicIpv4AndLocalPort(nat, 9090), first);
    EXPECT_EQ(table.ByPublicIpv4AndLocalPort(nat, 8080), nullptr) << "its old port led to it alone";
    EXPECT_EQ(table.FromSource(At(0x0A000001, 1)), first);
}

} // namespace
