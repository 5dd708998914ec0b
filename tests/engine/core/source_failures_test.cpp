// The task's per-source failure record: bounded in entries and text.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/source_failures.h"

namespace {

TEST(SourceFailuresTest, EachSourceKeepsItsLastFailureAndItsCount)
{
    // The note gathers failures, and CopySourceFailures flattens them into the fixed-size fields
    // of TTaskDetail.
    TSourceFailureNote note;
    // Arguments: source, kind, text, whether the source is given up, and the seconds until a
    // retry.
    NoteSourceFailure(note, "127.0.0.1:8080", SOURCE_FAILURE_REFUSED, "connection refused", false, 5);
    NoteSourceFailure(note, "127.0.0.2:21", SOURCE_FAILURE_ANSWER, "FTP 550 No such file", true, 5);
    NoteSourceFailure(note, "127.0.0.1:8080", SOURCE_FAILURE_ANSWER, "HTTP 500 Internal Server Error", false, -3);
    TTaskDetail detail;
    // Zeroed so that every string field starts empty.
    std::memset(&detail, 0, sizeof detail);
    CopySourceFailures(note, detail);
    EXPECT_STREQ(detail.sourceFailure, "127.0.0.1:8080: HTTP 500 Internal Server Error");
    // Three notes give serial 3, and the one given-up source counts once.
    EXPECT_EQ(detail.sourceFailureSerial, 3u);
    EXPECT_EQ(detail.sourcesGivenUp, 1u);
    ASSERT_EQ(detail.sourceCount, 2);
    EXPECT_STREQ(detail.sources[0].what, "HTTP 500 Internal Server Error");
    EXPECT_EQ(detail.sources[0].kind, SOURCE_FAILURE_ANSWER);
    EXPECT_EQ(detail.sources[0].failures, 2u);
    EXPECT_EQ(detail.sources[0].serial, 3u);
    // A retry of -3 seconds shows as 0.
    EXPECT_EQ(detail.sources[0].retrySeconds, 0) << "a wait already over is no wait";
    // The given-up source shows -1, although its note asked for 5 seconds.
    EXPECT_EQ(detail.sources[1].retrySeconds, -1);
    // Every failure in its order, the first of the source's two included.
    ASSERT_EQ(detail.recentCount, 3);
    EXPECT_STREQ(detail.recent[0].what, "connection refused");
    EXPECT_EQ(detail.recent[0].retrySeconds, 5);
    EXPECT_STREQ(detail.recent[2].what, "HTTP 500 Internal Server Error");
}

TEST(SourceFailuresTest, ManySourcesReplaceTheOldestAndLongTextsAreCut)
{
    TSourceFailureNote note;
    // kTaskSourceFailures + 5 sources push out the five oldest, host0 to host4.
    for (int i = 0; i < kTaskSourceFailures + 5; ++i)
        NoteSourceFailure(note, "host" + std::to_string(i) + ":80", SOURCE_FAILURE_LOST, "closed", false, 0);
    // The first source fails again: it is the newest now, not evicted next.
    NoteSourceFailure(note, "host5:80", SOURCE_FAILURE_LOST, std::string(5000, 'x'), false, 0);
    // other:80 evicts the oldest entry left, host6, because host5 has just become the newest.
    NoteSourceFailure(note, "other:80", SOURCE_FAILURE_LOST, "closed", false, 0);
    EXPECT_EQ(note.sources.size(), static_cast<size_t>(kTaskSourceFailures));
    EXPECT_EQ(note.recent.size(), static_cast<size_t>(kTaskRecentFailures));
    EXPECT_EQ(note.recent.back().source, "other:80");
    TTaskDetail detail;
    std::memset(&detail, 0, sizeof detail);
    CopySourceFailures(note, detail);
    bool sawHost5 = false, sawHost6 = false;
    for (int32_t i = 0; i < detail.sourceCount; ++i) {
        sawHost5 = sawHost5 || std::strcmp(detail.sources[i].source, "host5:80") == 0;
        sawHost6 = sawHost6 || std::strcmp(detail.sources[i].source, "host6:80") == 0;
        // The 5000-character text is cut to fit the field with its terminator.
        EXPECT_LT(std::strlen(detail.sources[i].what), sizeof detail.sources[i].what);
    }
    EXPECT_TRUE(sawHost5);
    EXPECT_FALSE(sawHost6) << "the oldest failure made room";
    // A 400-character source name still has to fit the combined sourceFailure text.
    NoteSourceFailure(note, std::string(400, 'h') + ":80", SOURCE_FAILURE_HOST, "host name not found", false, 0);
    CopySourceFailures(note, detail);
    EXPECT_LT(std::strlen(detail.sourceFailure), sizeof detail.sourceFailure);
}

} // namespace
