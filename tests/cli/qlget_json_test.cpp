// qlget --json lines: each one a JSON object a parser reads back, whatever
// bytes a server put in its failure text.
#include <gtest/gtest.h>

#include "cli/qlget/qlget_json.h"
#include "tests/cli/fake_task_detail.h"
#include "tests/cli/json_line.h"

namespace {

// Checks that the line is a single line and a strict JSON object; on failure it returns a null
// value so the EXPECTs below fail instead of crashing.
Json::Value Parse(const std::string &line)
{
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    std::string error;
    std::optional<Json::Value> value = ParseJsonLine(line.data(), line.data() + line.size(), error);
    EXPECT_TRUE(value) << error << "\n" << line;
    return value.value_or(Json::Value());
}

TEST(QlgetJsonTest, AFailureTellsSourceKindTextAndRetryOrGivenUp)
{
    TReading reading;
    reading.Fail("127.0.0.1:8080", "connection refused", 2, 5);
    // recent[0] holds the failure just noted.
    Json::Value retrying = Parse(JsonFailureLine(reading.detail.recent[0]));
    EXPECT_EQ(retrying["type"], "failure");
    EXPECT_EQ(retrying["source"], "127.0.0.1:8080");
    EXPECT_EQ(retrying["kind"], "refused");
    EXPECT_EQ(retrying["text"], "connection refused");
    EXPECT_EQ(retrying["failures"], 2);
    EXPECT_EQ(retrying["retry"], 5);
    EXPECT_EQ(retrying["given_up"], false);

    // A retry of -1 makes the line give a null retry and given_up true.
    reading.Fail("127.0.0.1:8080", "HTTP 500 Internal Server Error", 3, -1, SOURCE_FAILURE_ANSWER);
    Json::Value givenUp = Parse(JsonFailureLine(reading.detail.recent[1]));
    EXPECT_EQ(givenUp["kind"], "answer");
    EXPECT_TRUE(givenUp["retry"].isNull());
    EXPECT_EQ(givenUp["given_up"], true);
}

TEST(QlgetJsonTest, AServersTextIsEscapedIntoValidJson)
{
    // Quotes, a backslash, line breaks, a control byte, valid UTF-8 and a
    // byte that is no UTF-8.
    const std::string hostile = "HTTP 502 \"bad\" \\ gate\r\n\x01 caf\xC3\xA9 \xFF end";
    TReading reading;
    // Kind 99 matches no named kind, so the line reports it as other.
    reading.Fail("ex\"ample:80", hostile.c_str(), 1, 0, 99);
    Json::Value failure = Parse(JsonFailureLine(reading.detail.recent[0]));
    EXPECT_EQ(failure["source"], "ex\"ample:80");
    // Quotes, the backslash, line breaks, the control byte and valid UTF-8 come back unchanged;
    // the byte that is not UTF-8 is replaced with U+FFFD, encoded as EF BF BD.
    EXPECT_EQ(failure["text"], "HTTP 502 \"bad\" \\ gate\r\n\x01 caf\xC3\xA9 \xEF\xBF\xBD end");
    EXPECT_EQ(failure["kind"], "other");

    // The third and fourth fields are the bytes and seconds that the result test below reads back.
    TQlgetOutcome failed{QLGET_NO_SOURCE, "every source failed; the last: " + hostile, 1234, 2.5};
    Json::Value result = Parse(JsonResultLine(failed, "/tmp/a \"b\"\n.bin"));
    EXPECT_EQ(result["path"], "/tmp/a \"b\"\n.bin");
    // The cause must not carry the invalid byte back through the parser.
    EXPECT_EQ(result["cause"].asString().find('\xFF'), std::string::npos);
}

TEST(QlgetJsonTest, ProgressTellsBytesSizeSpeedAndEachSource)
{
    // The 3000 bytes set at construction are reported as servers.
    TReading reading(3000);
    reading.detail.info.doneBytes = 2048;
    reading.detail.info.peerBytes = 7;
    reading.detail.info.speed = -1;
    // A totalKB of 0 gives a null total, a speed of -1 is reported as 0 and a task with no
    // failures lists no sources.
    Json::Value unknown = Parse(JsonProgressLine(reading.detail));
    EXPECT_EQ(unknown["type"], "progress");
    EXPECT_TRUE(unknown["total"].isNull());
    EXPECT_EQ(unknown["speed"], 0);
    EXPECT_EQ(unknown["sources"].size(), 0u);
    EXPECT_EQ(unknown["uploaded"], 0);

    reading.detail.info.totalKB = 5;
    reading.detail.info.speed = 900;
    reading.detail.uploadedBytes = 5ull << 30;
    reading.detail.uploadSpeed = 70000;
    reading.Fail("a:1", "connection refused", 1, 4).Fail("b:2", "timed out", 5, -1, SOURCE_FAILURE_TIMED_OUT);
    Json::Value known = Parse(JsonProgressLine(reading.detail));
    EXPECT_EQ(known["done"], 2048);
    // totalKB 5 is reported as 5 × 1024 = 5120 bytes.
    EXPECT_EQ(known["total"], 5 * 1024);
    EXPECT_EQ(known["speed"], 900);
    EXPECT_EQ(known["servers"], 3000);
    EXPECT_EQ(known["peers"], 7);
    // 5 GiB does not fit in 32 bits, so it is read back as UInt64.
    EXPECT_EQ(known["uploaded"].asUInt64(), 5ull << 30);
    EXPECT_EQ(known["servers_skipped"], 0);
    EXPECT_EQ(known["upload_speed"], 70000);
    ASSERT_EQ(known["sources"].size(), 2u);
    EXPECT_EQ(known["sources"][0]["source"], "a:1");
    EXPECT_EQ(known["sources"][0]["retry"], 4);
    EXPECT_EQ(known["sources"][1]["kind"], "timeout");
    // b's retry of -1 marks it given up.
    EXPECT_EQ(known["sources"][1]["given_up"], true);
}

TEST(QlgetJsonTest, TheResultTellsTheCauseOnlyWhenFailed)
{
    Json::Value done =
        Parse(JsonResultLine({QLGET_COMPLETE, "saved", 4096, 1.25, 3ull << 32, 3000, 1096, 5ull << 32}, "/x/pkg.bin"));
    EXPECT_EQ(done["type"], "result");
    EXPECT_EQ(done["exit"], 0);
    EXPECT_EQ(done["ok"], true);
    EXPECT_EQ(done["bytes"], 4096);
    // The tolerance, just over 0.05, lets the line round 1.25 to a tenth either way.
    EXPECT_NEAR(done["seconds"].asDouble(), 1.25, 0.051);
    EXPECT_EQ(done["uploaded"].asUInt64(), 3ull << 32);
    EXPECT_EQ(done["servers"], 3000);
    EXPECT_EQ(done["peers"], 1096);
    EXPECT_EQ(done["servers_skipped"].asUInt64(), 5ull << 32);
    EXPECT_FALSE(done.isMember("cause"));

    // The fields not given take their defaults, and a failed result adds a cause member.
    Json::Value failed = Parse(JsonResultLine({QLGET_STALLED, "no data"}, "/x/pkg.bin"));
    EXPECT_EQ(failed["exit"], QLGET_STALLED);
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["cause"], "no data");
}

TEST(QlgetJsonTest, TheStreamTellsEachFailureOnceAndProgressEverySecond)
{
    TJsonStream stream;
    TReading reading;
    reading.Fail("a:1", "connection refused", 1, 5);
    // The first reading tells the new failure and then the first progress.
    std::vector<std::string> first = stream.Take(reading.detail, 10);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(Parse(first[0])["type"], "failure");
    EXPECT_EQ(Parse(first[1])["type"], "progress");

    // Nothing new within the second: nothing at all.
    EXPECT_TRUE(stream.Take(reading.detail, 500).empty());

    // Two failures between readings, both told in order, and the progress
    // due again.
    reading.Fail("a:1", "connection refused", 2, 5).Fail("b:2", "lost", 1, 0, SOURCE_FAILURE_LOST);
    // At kProgressMs after the first progress, both failures come in the order they were noted,
    // then progress.
    std::vector<std::string> next = stream.Take(reading.detail, 10 + TJsonStream::kProgressMs);
    ASSERT_EQ(next.size(), 3u);
    EXPECT_EQ(Parse(next[0])["failures"], 2);
    EXPECT_EQ(Parse(next[1])["source"], "b:2");
    EXPECT_EQ(Parse(next[2])["type"], "progress");
}

TEST(QlgetJsonTest, ACheckOfTheOutputIsToldWithTheProgressAndOnceWhenItEnds)
{
    TJsonStream stream("/x/pkg.bin");
    TReading reading;
    reading.detail.skippedServerBytes = 1 << 20;
    std::vector<std::string> none = stream.Take(reading.detail, 10);
    // With no pieces to check, only progress is told, and it carries skippedServerBytes.
    ASSERT_EQ(none.size(), 1u) << "no check runs";
    EXPECT_EQ(Parse(none[0])["servers_skipped"], 1 << 20);

    reading.detail.existingPieces = 9;
    reading.detail.existingChecked = 4;
    reading.detail.existingVerified = 3;
    std::vector<std::string> running = stream.Take(reading.detail, 10 + TJsonStream::kProgressMs);
    // A running check is told before the progress of the same reading.
    ASSERT_EQ(running.size(), 2u);
    Json::Value check = Parse(running[0]);
    EXPECT_EQ(check["type"], "check");
    EXPECT_EQ(check["path"], "/x/pkg.bin");
    EXPECT_EQ(check["pieces"], 9);
    EXPECT_EQ(check["checked"], 4);
    EXPECT_EQ(check["verified"], 3);
    EXPECT_EQ(check["done"], false);
    EXPECT_EQ(Parse(running[1])["type"], "progress");

    // The end is told at once, and only once.
    reading.detail.existingChecked = 9;
    reading.detail.existingVerified = 8;
    reading.detail.existingDone = 1;
    // Only 10 ms after the last progress, so the line is the check's end alone; no progress is due
    // yet.
    std::vector<std::string> ended = stream.Take(reading.detail, 20 + TJsonStream::kProgressMs);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(Parse(ended[0])["verified"], 8);
    EXPECT_EQ(Parse(ended[0])["done"], true);
    // At the next progress time the ended check is not told again.
    std::vector<std::string> after = stream.Take(reading.detail, 10 + 2 * TJsonStream::kProgressMs);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(Parse(after[0])["type"], "progress");
}

} // namespace
