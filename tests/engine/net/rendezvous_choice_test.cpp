#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/net/rendezvous_choice.h"

namespace {

const std::vector<TRendezvousEntryName> kGroup{{"rdv.example", 82}, {"10.0.0.9", 8082}};

TRendezvousChoice Chosen(const std::vector<std::vector<uint32_t>> &addresses, uint8_t seed)
{
    const uint8_t identity[8] = {seed, 1, 2, 3, 4, 5, 6, seed};
    TRendezvousChoice choice;
    choice.SetBoundMs(5000);
    choice.Choose(addresses, kGroup, identity);
    return choice;
}

TEST(RendezvousChoiceTest, EntriesAreHostsWithTheirPortsOrTheDefault)
{
    EXPECT_EQ(ReadRendezvousEntries("a.example:8082, 10.0.0.1\tb:0", 82),
              (std::vector<TRendezvousEntryName>{{"a.example", 8082}, {"10.0.0.1", 82}, {"b", 82}}));
    EXPECT_EQ(ReadRendezvousEntries("a,b,c,d,e,f,g,h,i,j", 82).size(), kMostRendezvousEntries);
    EXPECT_TRUE(ReadRendezvousEntries(" , ", 82).empty());
}

TEST(RendezvousChoiceTest, AnIdentityPicksTheSameServerWhateverOrderTheRecordsCameIn)
{
    const auto first = Chosen({{3, 1, 2}, {9}}, 7).Current();
    EXPECT_EQ(Chosen({{2, 3, 1}, {9}}, 7).Current(), first);
    EXPECT_EQ(Chosen({{1, 2, 3, 3}, {9}}, 7).Current(), first) << "a repeated record is one server";
    EXPECT_EQ(Chosen({{1, 2, 3}, {9}}, 7).Candidates(), 4u);
    EXPECT_EQ(Chosen({{}, {}}, 7).Chosen(), false) << "nothing resolved: nothing chosen";
}

TEST(RendezvousChoiceTest, IdentitiesSpreadOverTheGroup)
{
    std::map<uint32_t, int> perServer;
    for (int seed = 0; seed < 200; ++seed)
        ++perServer[Chosen({{1, 2, 3}, {4}}, static_cast<uint8_t>(seed)).Current().ip];
    ASSERT_EQ(perServer.size(), 4u);
    for (const auto &[server, engines] : perServer)
        EXPECT_GT(engines, 20) << "server " << server;
}

TEST(RendezvousChoiceTest, AServerSilentForTheBoundIsLeftForTheNextAndAfterTheLastNamesAreLookedUpAgain)
{
    TRendezvousChoice choice = Chosen({{1, 2}, {3}}, 5);
    const uint32_t start = 0xFFFFF000u; // the tick wraps within the test
    EXPECT_FALSE(choice.FailOver(start + 60000)) << "nothing asked: nothing missed";

    std::set<uint32_t> visited{choice.Current().ip};
    choice.Sent(start);
    choice.Sent(start + 4000); // a later send does not restart the wait
    EXPECT_FALSE(choice.FailOver(start + 4999));
    choice.Answered();
    EXPECT_FALSE(choice.FailOver(start + 9000)) << "it answered";

    uint32_t now = start + 10000;
    for (int moved = 1; moved < 3; ++moved) {
        choice.Sent(now);
        now += 5000;
        ASSERT_TRUE(choice.FailOver(now));
        ASSERT_TRUE(choice.Chosen());
        visited.insert(choice.Current().ip);
        EXPECT_EQ(choice.Current().port, choice.Current().ip == 3 ? 8082 : 82);
    }
    EXPECT_EQ(visited.size(), 3u) << "each server tried once";
    choice.Sent(now);
    EXPECT_TRUE(choice.FailOver(now + 5000));
    EXPECT_FALSE(choice.Chosen()) << "every server tried: the names are looked up again";
}

} // namespace
