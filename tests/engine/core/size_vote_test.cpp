/*
 * Tests TSizeVote, which collects the sizes that servers report and names the server whose size
 * the task adopts. Each test reports sizes with Report and asks Winner with two flags. As the
 * tests use them, the first flag says whether the named first URL is waited for, and the second
 * says the wait is near its time-out. Revoke withdraws a winner whose data contradicted its size.
 * It tells whether the task's size must go and which outvoted sources to take back.
 */
#include <gtest/gtest.h>

#include "engine/core/size_vote.h"

namespace {

// Each call makes a new peer record with only a URL and a kind. Two records of one URL can
// therefore test that repeats are matched by URL.
TRef<TPeerId> Server(const std::string &url)
{
    auto server = TRef<TPeerId>::Adopt(new TPeerId);
    server->url = url;
    server->kind = PEER_KIND_FTP;
    return server;
}

class SizeVoteTest : public ::testing::Test {
protected:
    // Names the same URL that the first fixture server carries.
    void SetUp() override { vote.SetFirstUrl("ftp://first/f.bin"); }
    TSizeVote vote;
    TRef<TPeerId> first = Server("ftp://first/f.bin");
    TRef<TPeerId> second = Server("http://second/f.bin");
    TRef<TPeerId> third = Server("http://third/f.bin");
};

TEST_F(SizeVoteTest, TheFirstUrlWinsWhenItAnswersInTime)
{
    vote.Report(*second, 1000);
    vote.Report(*third, 1000);
    EXPECT_EQ(vote.Winner(true, false), nullptr) << "the first URL can still answer";
    vote.Report(*first, 500);
    // Its 500 stands against two reports of 1000 and still wins.
    EXPECT_EQ(vote.Winner(true, false), first.Get()) << "outvoted, it still decides";
    EXPECT_EQ(vote.Winner(true, true), first.Get());
}

TEST_F(SizeVoteTest, WithoutTheFirstUrlTheMostReportedSizeWinsAndTheEarliestBreaksATie)
{
    vote.Report(*second, 2000);
    vote.Report(*third, 1000);
    // One report each of 2000 and 1000: the tie goes to second, which reported first.
    EXPECT_EQ(vote.Winner(false, false), second.Get()) << "a tie goes to the earliest report";
    TRef<TPeerId> fourth = Server("http://fourth/f.bin");
    vote.Report(*fourth, 1000);
    // A repeat from second adds no vote, so 1000 now has two reports (third and fourth).
    vote.Report(*second, 2000);
    EXPECT_EQ(vote.Winner(true, false), nullptr);
    TPeerId *winner = vote.Winner(true, true);
    ASSERT_NE(winner, nullptr) << "the time-out nears: the first URL is waited for no longer";
    EXPECT_EQ(winner, third.Get()) << "two reports of 1000 against one of 2000 (a repeat counts once)";
}

TEST_F(SizeVoteTest, ASingleSourceDecidesAtOnceAndNothingReportedDecidesNothing)
{
    EXPECT_EQ(vote.Winner(false, true), nullptr);
    // A size of 0 is not recorded as a report.
    vote.Report(*first, 0);
    EXPECT_EQ(vote.Winner(true, true), nullptr) << "no size is no report";
    vote.Report(*first, 700);
    EXPECT_EQ(vote.Winner(true, false), first.Get());
    // Clear drops the reports and, as the last check shows, the named first URL too.
    vote.Clear();
    vote.Report(*second, 700);
    EXPECT_EQ(vote.Winner(true, false), second.Get()) << "with no first URL named, any report decides";
}

// A winner whose data contradicted its size hands the decision to the
// sources it outvoted.
TEST_F(SizeVoteTest, ARevokedWinnerGivesTheSizeToTheRemainingMajority)
{
    vote.Report(*first, 2000);
    vote.Report(*second, 1000);
    vote.Report(*third, 1000);
    ASSERT_EQ(vote.Winner(true, false), first.Get());
    // Only first reported 2000, so the size is false. The sources that reported another size come
    // back in report order.
    const TSizeVote::TRevocation revocation = vote.Revoke(*first, 2000);
    EXPECT_TRUE(revocation.sizeFalse);
    EXPECT_EQ(revocation.takeBack, (std::vector<TPeerId *>{second.Get(), third.Get()}));
    EXPECT_EQ(vote.Winner(true, false), second.Get()) << "the liar's report decides nothing any more";
    vote.Report(*first, 2000);
    vote.Report(*Server(first->url), 2000);
    EXPECT_EQ(vote.Winner(true, false), second.Get()) << "nor does a repeat of it, at any record of its URL";
}

TEST_F(SizeVoteTest, ALiarWhoseSizeIsNotAloneOrNotTheTasksChangesNothing)
{
    vote.Report(*first, 2000);
    vote.Report(*second, 2000);
    vote.Report(*third, 1000);
    // third reported 1000, which was not the winning size.
    EXPECT_FALSE(vote.Revoke(*third, 2000).sizeFalse) << "the liar's size was not the task's";
    const TSizeVote::TRevocation revocation = vote.Revoke(*first, 2000);
    EXPECT_FALSE(revocation.sizeFalse) << "another source still reports the task's size";
    EXPECT_TRUE(revocation.takeBack.empty());
    // second still reports 2000 and becomes the winner.
    EXPECT_EQ(vote.Winner(true, false), second.Get());
}

TEST_F(SizeVoteTest, ALoneLiarLeavesNoSize)
{
    vote.Report(*first, 500);
    const TSizeVote::TRevocation revocation = vote.Revoke(*first, 500);
    EXPECT_TRUE(revocation.sizeFalse) << "the data built on its size must go";
    EXPECT_TRUE(revocation.takeBack.empty());
    // With its only report revoked, no size is left to decide.
    EXPECT_EQ(vote.Winner(false, true), nullptr);
}

} // namespace
