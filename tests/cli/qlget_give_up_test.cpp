// When qlget stops trying its servers, and what it names as the cause.
#include <gtest/gtest.h>

#include "cli/qlget/qlget_give_up.h"
#include "tests/cli/fake_task_detail.h"

namespace {

TEST(QlgetGiveUpTest, EveryServerFailingMaxTriesInARowEndsWithTheLastCause)
{
    // Two servers, three tries each and no time-out; times passed to Check are in milliseconds.
    TQlgetGiveUp giveUp(2, 3, 0);
    TReading reading;
    // The failure count 3 already equals the try limit, so a is out of tries.
    reading.Fail("a:80", "connection refused", 3, 5);
    EXPECT_FALSE(giveUp.Check(reading.detail, 0)) << "the second server has not failed yet";
    // A failure of kind answer counts as a try just like a refusal.
    reading.Fail("b:80", "HTTP 500 Internal Server Error", 2, 5, SOURCE_FAILURE_ANSWER);
    EXPECT_FALSE(giveUp.Check(reading.detail, 1000));
    reading.Fail("b:80", "HTTP 500 Internal Server Error", 3, 5, SOURCE_FAILURE_ANSWER);
    // b reaches 3 in a row, so every server is out of tries and the last failure noted becomes the
    // message.
    std::optional<TQlgetOutcome> ended = giveUp.Check(reading.detail, 2000);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, QLGET_NO_SOURCE);
    EXPECT_EQ(ended->message, "every source failed; the last: b:80: HTTP 500 Internal Server Error");
}

TEST(QlgetGiveUpTest, TriesCountOnlySinceTheLastBytesAndAGivenUpServerIsDeadAtOnce)
{
    TQlgetGiveUp giveUp(2, 2, 0);
    TReading reading;
    EXPECT_FALSE(giveUp.Check(reading.detail, 0));
    reading.Fail("a:80", "connection closed by the server after 0 bytes", 5, 5, SOURCE_FAILURE_LOST);
    // A retry of -1 marks b given up, so it counts as dead after one failure.
    reading.Fail("b:80", "HTTP 404 Not Found", 1, -1, SOURCE_FAILURE_ANSWER);
    // New bytes make each server's current count the baseline: a's 5 becomes 0 tries, and failures
    // 6 and 7 are its two tries.
    reading.detail.info.httpBytes = 1 << 20;
    EXPECT_FALSE(giveUp.Check(reading.detail, 0)) << "bytes just arrived: a's five old failures are history";
    reading.Fail("a:80", "connection refused", 6, 5);
    EXPECT_FALSE(giveUp.Check(reading.detail, 1000));
    reading.Fail("a:80", "connection refused", 7, 5);
    std::optional<TQlgetOutcome> ended = giveUp.Check(reading.detail, 2000);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->message, "every source failed; the last: a:80: connection refused");

    TQlgetGiveUp unlimited(1, 0, 0);
    TReading dead;
    dead.Fail("a:80", "connection refused", 1000, 5);
    // A try limit of 0 means no count ends the download, even 1000.
    EXPECT_FALSE(unlimited.Check(dead.detail, 0)) << "--max-tries 0 never gives a live server up";
}

TEST(QlgetGiveUpTest, NoByteForTheTimeoutEndsTheDownloadNamingAFreshCauseOnly)
{
    // One server, no try limit and a 60 s time-out.
    TQlgetGiveUp giveUp(1, 0, 60);
    TReading reading(4096);
    reading.Fail("a:80", "connection refused", 1, 5);
    EXPECT_FALSE(giveUp.Check(reading.detail, 0));
    reading.detail.info.httpBytes = 8192;
    // httpBytes changes from 4096 to 8192 at 1000 ms, so the deadline moves to 61000; 60999 is one
    // millisecond short.
    EXPECT_FALSE(giveUp.Check(reading.detail, 1000));
    EXPECT_FALSE(giveUp.Check(reading.detail, 60999));
    std::optional<TQlgetOutcome> ended = giveUp.Check(reading.detail, 61000);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, QLGET_STALLED) << "the refusal came before the last bytes: it is not the cause";
    EXPECT_EQ(ended->message, "no data arrived for 60 seconds");

    TQlgetGiveUp later(1, 0, 60);
    TReading silent(4096);
    EXPECT_FALSE(later.Check(silent.detail, 0));
    // This failure is noted after the last bytes, at 0 ms, so at 60000 the time-out ends the
    // download with a source failure rather than a stall.
    silent.Fail("a:80", "no data for 30 s after 4096 bytes", 1, 5, SOURCE_FAILURE_TIMED_OUT);
    ended = later.Check(silent.detail, 60000);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, QLGET_NO_SOURCE);
}

TEST(QlgetGiveUpTest, OnlyAServerThatAnsweredWithoutASizeKeepsTheSizeStatus)
{
    TReading refused;
    refused.Fail("a:80", "connection refused", 1, 5);
    // The general outcome is what the check gives when no failed source explains the end.
    const TQlgetOutcome general{QLGET_SIZE_UNKNOWN, "no server reported the file's size within 45 seconds"};
    // A refusal turns the size status into a source failure.
    EXPECT_EQ(OutcomeOfFailedSources(refused.detail, 0, general).exitCode, QLGET_NO_SOURCE);
    TReading sizeless;
    sizeless.Fail("a:80", "the server sends no length; ranged download impossible", 1, -1, SOURCE_FAILURE_NO_SIZE);
    TQlgetOutcome outcome = OutcomeOfFailedSources(sizeless.detail, 0, general);
    EXPECT_EQ(outcome.exitCode, QLGET_SIZE_UNKNOWN);
    // The message comes from the source that sent no length rather than the general text.
    EXPECT_NE(outcome.message.find("sends no length"), std::string::npos) << outcome.message;
    // With no failures noted, the general message is kept.
    EXPECT_EQ(OutcomeOfFailedSources(TReading().detail, 0, general).message, general.message);
}

} // namespace
