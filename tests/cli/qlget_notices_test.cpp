// What qlget says about its sources while it follows a task, and when it
// stops trying them.
#include <gtest/gtest.h>

#include <cstring>

#include "cli/qlget/qlget_give_up.h"
#include "cli/qlget/qlget_notices.h"

namespace {

using Lines = std::vector<std::string>;

// A reading of the task: verified bytes and, per source, its failure.
struct TReading {
    // Zeroed by the constructor, so sourceCount, recentCount, sourceFailureSerial and dataRestarts
    // all start at 0 and every source string starts empty.
    TTaskDetail detail;
    TReading(uint64_t verified = 0)
    {
        // Zeroing the whole struct gives a reading with no sources and no recent failures; only
        // doneBytes is set after it.
        std::memset(&detail, 0, sizeof detail);
        detail.info.doneBytes = verified;
    }
    // Records one failure as a reading would show it. The source's slot is found or added and then
    // overwritten, the shared serial advances, and a copy goes to the recent list. In these tests
    // a retry of -1 marks a given-up source and 0 means retrying with no wait stated.
    TReading &Fail(const char *source, const char *what, uint32_t failures, int32_t retry,
                   int32_t kind = SOURCE_FAILURE_REFUSED)
    {
        TTaskSourceFailure *slot = nullptr;
        // Matching by source text makes a second failure of "h:80" overwrite its slot, so
        // sources[] keeps one entry per source while recent keeps each failure.
        for (int32_t i = 0; i < detail.sourceCount; ++i)
            if (std::strcmp(detail.sources[i].source, source) == 0)
                slot = &detail.sources[i];
        if (slot == nullptr)
            slot = &detail.sources[detail.sourceCount++];
        std::strcpy(slot->source, source);
        std::strcpy(slot->what, what);
        slot->failures = failures;
        slot->retrySeconds = retry;
        slot->kind = kind;
        // One counter serves all sources, so every call gets a larger serial than any earlier
        // call, whichever source it names.
        slot->serial = ++detail.sourceFailureSerial;
        // recent holds at most kTaskRecentFailures entries. When it is full the oldest is shifted
        // out before the newest is appended, which keeps the list oldest first.
        if (detail.recentCount == kTaskRecentFailures) {
            std::memmove(&detail.recent[0], &detail.recent[1], sizeof detail.recent[0] * (kTaskRecentFailures - 1));
            --detail.recentCount;
        }
        // This stores a copy, so a later Fail on the same source changes its slot but not this
        // history entry.
        detail.recent[detail.recentCount++] = *slot;
        return *this;
    }
};

// Times are in milliseconds. The repeat at 5100 comes 5 s after the first notice and stays silent.
// The changed text at 6000 is told at once. Its word-for-word repeat at 36500 comes 30.5 s after
// 6000, so it is told again.
TEST(QlgetNoticesTest, EachNewFailureIsToldAtOnceAndAWordForWordRepeatOnlyEvery30Seconds)
{
    TQlgetNotices notices;
    EXPECT_EQ(notices.Take(TReading().detail, 0), Lines{});
    TReading reading;
    reading.Fail("127.0.0.1:8080", "connection refused", 1, 5);
    EXPECT_EQ(notices.Take(reading.detail, 100), Lines{"127.0.0.1:8080: connection refused; retrying in 5 s"});
    EXPECT_EQ(notices.Status(), "127.0.0.1:8080: connection refused; retrying in 5 s");
    reading.Fail("127.0.0.1:8080", "connection refused", 2, 0);
    // A retry of 0 turns the status tail into "retrying" with no seconds, although no line is
    // printed.
    EXPECT_EQ(notices.Take(reading.detail, 5100), Lines{});
    // The progress line follows the engine's plan even when no line is printed.
    EXPECT_EQ(notices.Status(), "127.0.0.1:8080: connection refused; retrying");
    reading.Fail("127.0.0.1:8080", "HTTP 500 Internal Server Error", 3, 5, SOURCE_FAILURE_ANSWER);
    EXPECT_EQ(notices.Take(reading.detail, 6000),
              Lines{"127.0.0.1:8080: HTTP 500 Internal Server Error; retrying in 5 s"});
    reading.Fail("127.0.0.1:8080", "HTTP 500 Internal Server Error", 4, 5, SOURCE_FAILURE_ANSWER);
    EXPECT_EQ(notices.Take(reading.detail, 36500),
              Lines{"127.0.0.1:8080: HTTP 500 Internal Server Error; retrying in 5 s"});
    // Another source is told on its own, and a given-up one says so.
    reading.Fail("127.0.0.2:21", "FTP 550 No such file", 1, -1, SOURCE_FAILURE_ANSWER);
    // A retry of -1 turns the tail into the given-up wording. The new source is told even though
    // the other source was told only 500 ms earlier.
    EXPECT_EQ(notices.Take(reading.detail, 37000), Lines{"127.0.0.2:21: FTP 550 No such file; this source is given up"});
}

TEST(QlgetNoticesTest, FailuresBetweenTwoReadingsAreAllToldInTheirOrder)
{
    // Both failures happen before the first Take, and recent holds them oldest first. Both lines
    // therefore come out in that order, and the status is the later one.
    TQlgetNotices notices;
    TReading reading;
    reading.Fail("h:80", "connection closed by the server after 1048576 bytes", 1, 0, SOURCE_FAILURE_LOST);
    reading.Fail("h:80", "connection refused", 2, 1);
    EXPECT_EQ(notices.Take(reading.detail, 0), (Lines{"h:80: connection closed by the server after 1048576 bytes; retrying",
                                                     "h:80: connection refused; retrying in 1 s"}));
    EXPECT_EQ(notices.Status(), "h:80: connection refused; retrying in 1 s");
}

TEST(QlgetNoticesTest, VerifiedBytesClearTheStatusUntilTheNextFailure)
{
    TQlgetNotices notices;
    TReading reading;
    reading.Fail("h:80", "connection reset by the server after 16384 bytes", 1, 5, SOURCE_FAILURE_LOST);
    notices.Take(reading.detail, 0);
    EXPECT_FALSE(notices.Status().empty());
    // doneBytes rising from 0 to 65536 between two Takes clears the status.
    reading.detail.info.doneBytes = 65536;
    notices.Take(reading.detail, 1000);
    EXPECT_EQ(notices.Status(), "");
    // doneBytes is unchanged and the old failure is still in the reading, yet the status stays
    // empty.
    notices.Take(reading.detail, 2000);
    EXPECT_EQ(notices.Status(), "") << "an old failure does not explain a new silence";
    reading.Fail("h:80", "connection refused", 2, 5);
    notices.Take(reading.detail, 3000);
    EXPECT_EQ(notices.Status(), "h:80: connection refused; retrying in 5 s");
}

TEST(QlgetNoticesTest, ARestartIsToldOnce)
{
    TQlgetNotices notices;
    TReading reading;
    // dataRestarts rising from 0 to 1 gives one line, and the same count at the next Take gives
    // none.
    reading.detail.dataRestarts = 1;
    EXPECT_EQ(notices.Take(reading.detail, 0), Lines{"the file changed on the server; starting again"});
    EXPECT_EQ(notices.Take(reading.detail, 100), Lines{});
}

TEST(QlgetGiveUpTest, EveryServerFailingMaxTriesInARowEndsWithTheLastCause)
{
    // Going by these cases, the arguments are the number of sources, the tries each may fail in a
    // row, and a stall time-out in seconds, where 0 means none.
    TQlgetGiveUp giveUp(2, 3, 0);
    TReading reading;
    // a:80 already has 3 failures, which is the limit, but b:80 has none, so nothing ends.
    reading.Fail("a:80", "connection refused", 3, 5);
    EXPECT_FALSE(giveUp.Check(reading.detail, 0)) << "the second server has not failed yet";
    reading.Fail("b:80", "HTTP 500 Internal Server Error", 2, 5, SOURCE_FAILURE_ANSWER);
    EXPECT_FALSE(giveUp.Check(reading.detail, 1000));
    reading.Fail("b:80", "HTTP 500 Internal Server Error", 3, 5, SOURCE_FAILURE_ANSWER);
    // Both sources are now at 3 failures, and the message names b:80, whose failure was recorded
    // last.
    std::optional<TQlgetOutcome> ended = giveUp.Check(reading.detail, 2000);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, QLGET_NO_SOURCE);
    EXPECT_EQ(ended->message, "every source failed; the last: b:80: HTTP 500 Internal Server Error");
}

TEST(QlgetGiveUpTest, TriesCountOnlySinceTheLastVerifiedBytesAndAGivenUpServerIsDeadAtOnce)
{
    TQlgetGiveUp giveUp(2, 2, 0);
    TReading reading;
    EXPECT_FALSE(giveUp.Check(reading.detail, 0));
    // a:80 has 5 failures, and b:80, with its retry of -1, is given up.
    reading.Fail("a:80", "connection closed by the server after 0 bytes", 5, 5, SOURCE_FAILURE_LOST);
    reading.Fail("b:80", "HTTP 404 Not Found", 1, -1, SOURCE_FAILURE_ANSWER);
    // Bytes arrive at this Check, so a:80's 5 old failures become the baseline that its later
    // count starts from.
    reading.detail.info.doneBytes = 1 << 20;
    EXPECT_FALSE(giveUp.Check(reading.detail, 0)) << "bytes just arrived: a's five old failures are history";
    // Failure 6 is a:80's first failure since the bytes, so it stands at 1 of 2.
    reading.Fail("a:80", "connection refused", 6, 5);
    EXPECT_FALSE(giveUp.Check(reading.detail, 1000));
    // Failure 7 is the second since the bytes, which reaches the limit. b:80 is already dead, so
    // every source is out.
    reading.Fail("a:80", "connection refused", 7, 5);
    std::optional<TQlgetOutcome> ended = giveUp.Check(reading.detail, 2000);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->message, "every source failed; the last: a:80: connection refused");

    // With one source and 0 tries, even a thousand failures do not end the download.
    TQlgetGiveUp unlimited(1, 0, 0);
    TReading dead;
    dead.Fail("a:80", "connection refused", 1000, 5);
    EXPECT_FALSE(unlimited.Check(dead.detail, 0)) << "--max-tries 0 never gives a live server up";
}

TEST(QlgetGiveUpTest, NoVerifiedByteForTheTimeoutEndsTheDownloadNamingAFreshCauseOnly)
{
    TQlgetGiveUp giveUp(1, 0, 60);
    // The reading starts with 4096 bytes verified, and the time-out is 60 s.
    TReading reading(4096);
    reading.Fail("a:80", "connection refused", 1, 5);
    EXPECT_FALSE(giveUp.Check(reading.detail, 0));
    // New bytes seen at 1000 ms restart the 60 s clock. At 60999 the silence has lasted 59.999 s,
    // and at 61000 it has lasted exactly 60 s.
    reading.detail.info.doneBytes = 8192;
    EXPECT_FALSE(giveUp.Check(reading.detail, 1000));
    EXPECT_FALSE(giveUp.Check(reading.detail, 60999));
    std::optional<TQlgetOutcome> ended = giveUp.Check(reading.detail, 61000);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, QLGET_STALLED) << "the refusal came before the last bytes: it is not the cause";
    EXPECT_EQ(ended->message, "no data arrived for 60 seconds");

    // Here the bytes stay at 4096 from 0 ms, and the timed-out failure is recorded after them. So
    // at 60000 the end names that failure and gives QLGET_NO_SOURCE rather than QLGET_STALLED.
    TQlgetGiveUp later(1, 0, 60);
    TReading silent(4096);
    EXPECT_FALSE(later.Check(silent.detail, 0));
    silent.Fail("a:80", "no data for 30 s after 4096 bytes", 1, 5, SOURCE_FAILURE_TIMED_OUT);
    ended = later.Check(silent.detail, 60000);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, QLGET_NO_SOURCE);
}

TEST(QlgetGiveUpTest, OnlyAServerThatAnsweredWithoutASizeKeepsTheSizeStatus)
{
    TReading refused;
    refused.Fail("a:80", "connection refused", 1, 5);
    const TQlgetOutcome general{QLGET_SIZE_UNKNOWN, "no server reported the file's size within 45 seconds"};
    // A refusal is not a size problem, so the general outcome's size code gives way to
    // QLGET_NO_SOURCE.
    EXPECT_EQ(OutcomeOfFailedSources(refused.detail, 0, general).exitCode, QLGET_NO_SOURCE);
    TReading sizeless;
    sizeless.Fail("a:80", "the server sends no length; ranged download impossible", 1, -1, SOURCE_FAILURE_NO_SIZE);
    // A SOURCE_FAILURE_NO_SIZE failure keeps the general exit code, but the message carries the
    // source's own text.
    TQlgetOutcome outcome = OutcomeOfFailedSources(sizeless.detail, 0, general);
    EXPECT_EQ(outcome.exitCode, QLGET_SIZE_UNKNOWN);
    EXPECT_NE(outcome.message.find("sends no length"), std::string::npos) << outcome.message;
    // With no failures at all, the general outcome comes back unchanged.
    EXPECT_EQ(OutcomeOfFailedSources(TReading().detail, 0, general).message, general.message);
}

} // namespace
