// What the command-line programs say about a task's sources.
#include <gtest/gtest.h>

#include "cli/common/source_notices.h"
#include "tests/cli/fake_task_detail.h"

namespace {

using Lines = std::vector<std::string>;

// Take is given times in milliseconds; the fourth argument of Fail is the retry delay in seconds,
// with 0 meaning no stated delay and -1 meaning the source is given up.
TEST(SourceNoticesTest, EachNewFailureIsToldAtOnceAndAWordForWordRepeatOnlyEvery30Seconds)
{
    TSourceNotices notices;
    // A reading with no failures gives no lines.
    EXPECT_EQ(notices.Take(TReading().detail, 0), Lines{});
    TReading reading;
    reading.Fail("127.0.0.1:8080", "connection refused", 1, 5);
    EXPECT_EQ(notices.Take(reading.detail, 100), Lines{"127.0.0.1:8080: connection refused; retrying in 5 s"});
    EXPECT_EQ(notices.Status(), "127.0.0.1:8080: connection refused; retrying in 5 s");
    reading.Fail("127.0.0.1:8080", "connection refused", 2, 0);
    // The same text 5000 ms after it was told is held back, because the 30-second spacing has not
    // passed.
    EXPECT_EQ(notices.Take(reading.detail, 5100), Lines{});
    // The progress line follows the engine's plan even when no line is printed.
    EXPECT_EQ(notices.Status(), "127.0.0.1:8080: connection refused; retrying");
    // A different text counts as a new failure and is told at once, though only 900 ms have
    // passed.
    reading.Fail("127.0.0.1:8080", "HTTP 500 Internal Server Error", 3, 5, SOURCE_FAILURE_ANSWER);
    EXPECT_EQ(notices.Take(reading.detail, 6000),
              Lines{"127.0.0.1:8080: HTTP 500 Internal Server Error; retrying in 5 s"});
    reading.Fail("127.0.0.1:8080", "HTTP 500 Internal Server Error", 4, 5, SOURCE_FAILURE_ANSWER);
    // 36500 is 30500 ms after the telling at 6000, so the word-for-word repeat is printed again.
    EXPECT_EQ(notices.Take(reading.detail, 36500),
              Lines{"127.0.0.1:8080: HTTP 500 Internal Server Error; retrying in 5 s"});
    // Another source is told on its own, and a given-up one says so.
    reading.Fail("127.0.0.2:21", "FTP 550 No such file", 1, -1, SOURCE_FAILURE_ANSWER);
    // The spacing is kept per source, so the first failure of another source prints at once.
    EXPECT_EQ(notices.Take(reading.detail, 37000), Lines{"127.0.0.2:21: FTP 550 No such file; this source is given up"});
}

TEST(SourceNoticesTest, FailuresBetweenTwoReadingsAreAllToldInTheirOrder)
{
    TSourceNotices notices;
    TReading reading;
    reading.Fail("h:80", "connection closed by the server after 1048576 bytes", 1, 0, SOURCE_FAILURE_LOST);
    reading.Fail("h:80", "connection refused", 2, 1);
    // Both failures recorded before this one Take come out oldest first; the delay of 0 prints as
    // a bare retrying, and Status keeps only the latest.
    EXPECT_EQ(notices.Take(reading.detail, 0), (Lines{"h:80: connection closed by the server after 1048576 bytes; retrying",
                                                     "h:80: connection refused; retrying in 1 s"}));
    EXPECT_EQ(notices.Status(), "h:80: connection refused; retrying in 1 s");
}

TEST(SourceNoticesTest, ArrivingBytesClearTheStatusUntilTheNextFailure)
{
    TSourceNotices notices;
    TReading reading;
    reading.Fail("h:80", "connection reset by the server after 16384 bytes", 1, 5, SOURCE_FAILURE_LOST);
    notices.Take(reading.detail, 0);
    EXPECT_FALSE(notices.Status().empty());
    // A larger peerBytes than the last Take saw counts as arriving bytes and clears the status.
    reading.detail.info.peerBytes = 65536;
    notices.Take(reading.detail, 1000);
    EXPECT_EQ(notices.Status(), "");
    // A further Take with the same byte count and no new failure does not bring the old status
    // back.
    notices.Take(reading.detail, 2000);
    EXPECT_EQ(notices.Status(), "") << "an old failure does not explain a new silence";
    reading.Fail("h:80", "connection refused", 2, 5);
    notices.Take(reading.detail, 3000);
    EXPECT_EQ(notices.Status(), "h:80: connection refused; retrying in 5 s");
}

TEST(SourceNoticesTest, ARestartIsToldOnce)
{
    TSourceNotices notices;
    TReading reading;
    reading.detail.dataRestarts = 1;
    EXPECT_EQ(notices.Take(reading.detail, 0), Lines{"the file changed on the server; starting again"});
    // The restart count is compared with the count last seen, so an unchanged count of 1 prints
    // nothing.
    EXPECT_EQ(notices.Take(reading.detail, 100), Lines{});
}

} // namespace
