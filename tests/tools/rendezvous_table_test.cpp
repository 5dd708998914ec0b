/*
 * Tests for TRendezvousTable, a table of hosts capped in total and per /24, in which each host can
 * be found by identity, by public source endpoint, and by public IPv4 plus local port, with a host
 * count kept for each /24. When a newcomer arrives at a full table, the host that goes is the most
 * silent of a /24 holding the most hosts, or the most silent of all when every /24 holds one.
 * Other cases check that a /24 at its share refuses new hosts, that Move re-keys a host's source
 * and /24 count, and that Remove and Expire empty the table. A seeded random churn test checks
 * every index and count against ForEach after each step.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "engine/net/ipv4_address.h"
#include "tools/qlrendezvous/rendezvous_table.h"

namespace {

// Converts a host-order IPv4 to network order, the form the table stores. The port defaults to
// 1000, so tests that don't care about ports vary only the address.
TRendezvousEndpoint At(uint32_t hostOrderIpv4, uint16_t port = 1000)
{
    return {HostToNetwork32(hostOrderIpv4), port};
}

// Capacity 5 and a share of 4 per /24. After the five adds, 0x0B0000xx holds hosts 2, 3 and 4
// (heard at 11, 12, 13) and every other /24 holds one. Touching 2 at 20 makes 3 (heard at 12) the
// most silent of the heaviest /24. Adding 6 therefore evicts 3 rather than 1, which was heard
// earlier, at 10, but is alone in its /24.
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
    // Any address inside the /24 serves as the argument. After 3 goes, the count is 2, for hosts 2
    // and 4.
    EXPECT_EQ(table.HostsInSlash24(HostToNetwork32(0x0B0000FF)), 2u);
    EXPECT_EQ(table.Size(), 5u);

    // When every /24 holds as many, the one heard from longest ago goes.
    ASSERT_TRUE(table.Add(7, At(0x0E000001), 22));
    // Adding 7 still finds 0x0B0000xx holding two hosts, so host 4 (heard at 13) goes. That leaves
    // hosts 1, 2, 5, 6 and 7, each alone in its /24, so adding 8 removes host 1, heard at 10, the
    // earliest of all.
    ASSERT_TRUE(table.Add(8, At(0x0F000001), 23));
    EXPECT_EQ(table.ByIdentity(1), nullptr);
}

TEST(RendezvousTableTest, ASlash24PastItsShareAddsNobodyAndAMovedHostChangesSlash24)
{
    TRendezvousTable table(10, 2);
    ASSERT_TRUE(table.Add(1, At(0x0A000001, 1), 10));
    ASSERT_TRUE(table.Add(2, At(0x0A000002, 2), 10));
    // The table holds only 2 of its 10 places, so this refusal comes from the per-/24 share of 2.
    // Add returns null here and evicts nobody.
    EXPECT_EQ(table.Add(3, At(0x0A0000FE, 3), 10), nullptr);
    EXPECT_EQ(table.Size(), 2u);
    table.Move(*table.ByIdentity(1), At(0x0B000001, 9));
    EXPECT_EQ(table.FromSource(At(0x0A000001, 1)), nullptr);
    EXPECT_EQ(table.FromSource(At(0x0B000001, 9))->identity, 1u);
    EXPECT_NE(table.Add(3, At(0x0A0000FE, 3), 10), nullptr) << "the move freed a place in the old /24";
    table.Remove(*table.ByIdentity(2));
    // Hosts 1 and 3, both last heard at 10, are 990 behind a "now" of 1000. That is past the limit
    // of 60, so both go.
    table.Expire(1000, 60);
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_EQ(table.HostsInSlash24(HostToNetwork32(0x0A000001)), 0u);
}

// Two hosts behind one public address each claim local port 8080 through SetLocal, and the lookup
// by public IPv4 and local port returns whichever claimed it last. When a host changes its local
// port, its old port no longer maps to anyone; the lookup does not fall back to the other host
// that once held it.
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

// Random adds, moves, removals, touches and expiry on a small table: after
// each step every host is found by identity and by source, the /24 counts
// match the hosts held, and a newcomer to a full table pushes out the most
// silent host of a /24 holding the most (or the most silent of all when
// each holds one).
TEST(RendezvousTableTest, RandomChurnKeepsIndexesCountsAndTheVictimRule)
{
    // Capacity 40 and a share of 6, over 12 /24s with 4 addresses and 8 ports each (384 sources).
    // The table therefore fills often, and both the per-/24 refusal and eviction get exercised.
    // The fixed seed 7 makes any failure repeatable.
    TRendezvousTable table(40, 6);
    std::mt19937 random(7);
    uint64_t nextIdentity = 1;
    uint32_t now = 1;
    int evictions = 0;
    // ForEach hands out const references, so each host is looked up again by identity to get a
    // mutable pointer for Move, Touch and Remove.
    auto anyHost = [&]() -> TRendezvousHost * {
        std::vector<TRendezvousHost *> hosts;
        table.ForEach([&](const TRendezvousHost &host) { hosts.push_back(table.ByIdentity(host.identity)); });
        return hosts.empty() ? nullptr : hosts[random() % hosts.size()];
    };
    for (int step = 0; step < 6000; ++step) {
        // Time advances by 0 to 2 per step, so many hosts share a timestamp.
        now += random() % 3;
        const TRendezvousEndpoint source =
            At(0x0A000000 + (random() % 12) * 256 + random() % 4, static_cast<uint16_t>(1000 + random() % 8));
        // A snapshot taken before the action, keyed by the host-order address shifted right by 8
        // (the /24). Each vector keeps ForEach order, which the victim rule below relies on.
        std::map<uint32_t, std::vector<const TRendezvousHost *>> bySlash24;
        table.ForEach([&](const TRendezvousHost &host) {
            bySlash24[NetworkToHost32(host.publicAddress.ipv4) >> 8].push_back(&host);
        });
        const unsigned action = random() % 10;
        TRendezvousHost *host = anyHost();
        // Adds only a source not already held, since each source maps to at most one host.
        if (action < 4 && table.FromSource(source) == nullptr) {
            const bool full = table.Size() == 40;
            // HasRoomAt is asked before Add. The assertion after Add requires the two to agree on
            // every step, full table or not.
            const bool room = table.HasRoomAt(source);
            // The victim, by the rule, from the hosts as they were.
            std::set<uint64_t> candidates;
            size_t most = 0;
            for (const auto &[slash24, hosts] : bySlash24)
                most = std::max(most, hosts.size());
            // The test takes the first host ForEach yields, in the whole table or within a /24, as
            // the most silent. It thus depends on ForEach visiting hosts from the longest silent
            // onward.
            if (most <= 1) {
                table.ForEach([&](const TRendezvousHost &h) {
                    if (candidates.empty())
                        candidates.insert(h.identity);
                });
            } else {
                for (const auto &[slash24, hosts] : bySlash24)
                    if (hosts.size() == most)
                        candidates.insert(hosts.front()->identity);
            }
            std::set<uint64_t> before;
            table.ForEach([&](const TRendezvousHost &h) { before.insert(h.identity); });
            const uint64_t identity = nextIdentity++;
            TRendezvousHost *added = table.Add(identity, source, now);
            ASSERT_EQ(added != nullptr, room);
            // Eviction is checked only when the table was full and the add succeeded. Exactly one
            // earlier identity must have vanished, and it must be one of the candidates.
            if (added && full) {
                std::vector<uint64_t> gone;
                for (const uint64_t was : before)
                    if (table.ByIdentity(was) == nullptr)
                        gone.push_back(was);
                ASSERT_EQ(gone.size(), 1u);
                ASSERT_TRUE(candidates.count(gone[0])) << "step " << step;
                ++evictions;
            }
        } else if (action < 5 && host && table.FromSource(source) == nullptr && table.HasRoomAt(source)) {
            // As the server does: a host moves when heard at a new source.
            table.Move(*host, source);
            table.Touch(*host, now);
        } else if (action < 6 && host) {
            table.Remove(*host);
        } else if (action < 9 && host) {
            table.Touch(*host, now);
        } else {
            // Reached on action 9 and whenever an earlier branch's condition fails, for example
            // when there is no host or the source is taken. Any host silent for more than 400
            // goes.
            table.Expire(now, 400);
        }
        size_t held = 0;
        std::map<uint32_t, uint32_t> counts;
        table.ForEach([&](const TRendezvousHost &h) {
            ++held;
            // Counts are keyed by the network-order address masked to its /24, the form
            // HostsInSlash24 takes.
            ++counts[h.publicAddress.ipv4 & HostToNetwork32(0xFFFFFF00)];
            ASSERT_EQ(table.ByIdentity(h.identity), &h);
            // After a Move, the host must be found at its new source, so a stale source key fails
            // here.
            ASSERT_EQ(table.FromSource(h.publicAddress), &h);
        });
        ASSERT_EQ(held, table.Size());
        for (const auto &[network, count] : counts)
            ASSERT_EQ(table.HostsInSlash24(network), count);
    }
    // Over 6000 steps, more than 500 evictions shows that the full-table path was actually taken.
    EXPECT_GT(evictions, 500) << "the table was seldom full";
}

} // namespace
