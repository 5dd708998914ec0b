/*
 * Checks how the end of a response head is found, how the head is split into status and header
 * lines, and how DescribeHttpBody turns a parsed head into a THttpBodyFrame or refuses it with a
 * reason. FindEnd returns the offset just past the blank line, 0 while more bytes are needed, and
 * -1 once the head passes kHttpMaxResponseHead. Parse reads only the bytes handed to it, and Find
 * looks up one header by name. ParseByteCount and DispositionFileName are checked on their own.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/net/http_body_frame.h"
#include "engine/net/http_response_header.h"

namespace {

int32_t EndOf(const std::string &text)
{
    return THttpResponseHeader::FindEnd(text.data(), static_cast<int32_t>(text.size()));
}

// Parses up to the found end when there is one, or else the whole text, so heads with no blank
// line can still reach Parse.
THttpResponseHeader Parsed(const std::string &text)
{
    THttpResponseHeader header;
    int32_t end = EndOf(text);
    header.Parse(text.data(), end > 0 ? end : static_cast<int32_t>(text.size()));
    return header;
}

// Parses the head and describes its body into frame. It copies the problem text to why when why is
// given and returns whether the head was accepted.
bool Frame(const std::string &head, THttpBodyFrame &frame, std::string *why = nullptr)
{
    std::string problem;
    bool ok = DescribeHttpBody(Parsed(head), frame, problem);
    if (why != nullptr)
        *why = problem;
    return ok;
}

} // namespace

TEST(HttpHeadEnd, EndsAtTheFirstBlankLineWithEitherLineBreak)
{
    // "HTTP/1.1 200 OK" is 15 bytes. With CRLF that is 17, "A: b\r\n" brings 23, and the blank
    // line brings 25. The LF form gives 16, 21, 22.
    EXPECT_EQ(EndOf("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody"), 25);
    EXPECT_EQ(EndOf("HTTP/1.1 200 OK\nA: b\n\nbody"), 22);
    // Mixed: an LF line followed by a CRLF blank line.
    EXPECT_EQ(EndOf("HTTP/1.1 200 OK\n\r\nxyz"), 18);
    // 0 means the head is not complete yet: a single trailing line break, or a lone CR after one,
    // still waits for more bytes.
    EXPECT_EQ(EndOf("HTTP/1.1 200 OK\r\nA: b\r\n"), 0);
    EXPECT_EQ(EndOf("HTTP/1.1 200 OK\r\nA: b\r\n\r"), 0);
    EXPECT_EQ(EndOf(""), 0);
}

TEST(HttpHeadEnd, RefusesHeadsLongerThan64KiB)
{
    // The head grows past 70000 bytes, above the 64 KiB cap. It gets -1 both without and with the
    // closing blank line, so the cap is checked even when the end is present.
    std::string head = "HTTP/1.1 200 OK\r\n";
    while (head.size() < 70000)
        head += "X-Filler: 0123456789abcdef\r\n";
    EXPECT_EQ(EndOf(head), -1);
    EXPECT_EQ(EndOf(head + "\r\n"), -1);
    // Just below the cap the same kind of head is still read.
    std::string small = "HTTP/1.1 200 OK\r\n";
    // About 65000 bytes stays under 65536, so this head reports 0 until it is closed and then its
    // full size, blank line included.
    while (small.size() < 65000)
        small += "X-Filler: 0123456789abcdef\r\n";
    EXPECT_EQ(EndOf(small), 0);
    EXPECT_EQ(EndOf(small + "\r\n"), static_cast<int32_t>(small.size()) + 2);
    // A head without a single line break never waits for more than the cap.
    EXPECT_EQ(EndOf(std::string(kHttpMaxResponseHead, 'a')), -1);
}

TEST(HttpHeadParse, SplitsTheStatusLine)
{
    // Version, code and reason are split at blanks, and the reason keeps its inner space. The
    // status line is not stored among lines.
    THttpResponseHeader header = Parsed("HTTP/1.1 206 Partial Content\r\nServer: x\r\n\r\n");
    EXPECT_EQ(header.version, "HTTP/1.1");
    EXPECT_EQ(header.statusCode, 206);
    EXPECT_EQ(header.reason, "Partial Content");
    ASSERT_EQ(header.lines.size(), 1u);
    EXPECT_EQ(header.lines[0], "Server: x");

    // Two blanks before the code and no reason still parse, leaving reason empty.
    THttpResponseHeader noReason = Parsed("HTTP/1.0  302\r\n\r\n");
    EXPECT_EQ(noReason.statusCode, 302);
    EXPECT_EQ(noReason.reason, "");

    // A status number of more than three digits is no status.
    EXPECT_EQ(Parsed("HTTP/1.1 99999999999999999999 X\r\n\r\n").statusCode, 0);
}

TEST(HttpHeadParse, KeepsAHeaderLikeFirstLineAndDropsOtherGarbage)
{
    // A first line that looks like a header is kept among lines with statusCode 0. A first line of
    // other text is dropped, while the lines after it are kept.
    THttpResponseHeader headerFirst = Parsed("Content-Length: 5\r\nX: y\r\n\r\n");
    EXPECT_EQ(headerFirst.statusCode, 0);
    EXPECT_EQ(headerFirst.lines.size(), 2u);

    THttpResponseHeader garbage = Parsed("garbage line\r\nX: y\r\n\r\n");
    EXPECT_EQ(garbage.statusCode, 0);
    ASSERT_EQ(garbage.lines.size(), 1u);
    EXPECT_EQ(garbage.lines[0], "X: y");
}

TEST(HttpHeadParse, LooksUpNamesIgnoringCaseAndBlanksBeforeTheColon)
{
    // Blanks and tabs between name and colon are ignored, and blanks after the colon are trimmed.
    // Only the first colon splits, so "a:b" stays whole as the value.
    THttpResponseHeader header =
        Parsed("HTTP/1.1 200 OK\r\ncontent-LENGTH \t:   42\r\nContent-Type:text/plain\r\nLocation:a:b\r\n\r\n");
    std::string value;
    ASSERT_TRUE(header.Find("Content-Length", value));
    EXPECT_EQ(value, "42");
    ASSERT_TRUE(header.Find("content-type", value));
    EXPECT_EQ(value, "text/plain");
    ASSERT_TRUE(header.Find("Location", value));
    EXPECT_EQ(value, "a:b");
    // A longer name that only starts with the asked one is another header.
    EXPECT_FALSE(header.Find("Content", value));
    EXPECT_FALSE(header.Find("Content-Range", value));
}

TEST(HttpBodyFrame, ContentRangeNamesTheSizeAndTheStart)
{
    THttpBodyFrame frame;
    // The range's last byte is inclusive, so "0-99/5000" gives start 0, length 100 and total 5000,
    // which agrees with Content-Length 100.
    ASSERT_TRUE(Frame("HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-99/5000\r\nContent-Length: 100\r\n\r\n", frame));
    EXPECT_EQ(frame.start, 0);
    EXPECT_EQ(frame.length, 100);
    EXPECT_EQ(frame.total, 5000);

    // Without Content-Length the length comes from the range alone: 4999999 - 1048576 + 1 =
    // 3951424.
    ASSERT_TRUE(Frame("HTTP/1.1 206 Partial\r\nContent-Range: bytes 1048576-4999999/5000000\r\n\r\n", frame));
    EXPECT_EQ(frame.start, 1048576);
    EXPECT_EQ(frame.length, 5000000 - 1048576);
    EXPECT_EQ(frame.total, 5000000);

    // An unknown total "*" is stored as -1, while the range still gives length 10.
    ASSERT_TRUE(Frame("HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-19/*\r\n\r\n", frame));
    EXPECT_EQ(frame.total, -1);
    EXPECT_EQ(frame.length, 10);
}

TEST(HttpBodyFrame, WholeAnswerTakesItsSizeFromContentLength)
{
    THttpBodyFrame frame;
    // A 200 answer starts at 0 and takes both length and total from Content-Length; 8589934592
    // needs more than 32 bits.
    ASSERT_TRUE(Frame("HTTP/1.1 200 OK\r\nContent-Length: 8589934592\r\n\r\n", frame));
    EXPECT_EQ(frame.start, 0);
    EXPECT_EQ(frame.length, 8589934592LL);
    EXPECT_EQ(frame.total, 8589934592LL);

    // With no length header the head is still accepted, with length and total -1 and hasLength
    // false.
    ASSERT_TRUE(Frame("HTTP/1.0 200 OK\r\n\r\n", frame));
    EXPECT_EQ(frame.length, -1);
    EXPECT_EQ(frame.total, -1);
    EXPECT_FALSE(frame.hasLength);
}

TEST(HttpBodyFrame, RefusesHeadsThatCouldPlaceBytesWrongly)
{
    THttpBodyFrame frame;
    std::string why;
    // A last byte equal to the total, as in "0-5000/5000", lies past the end. Why is overwritten
    // on every call, so only the last refusal's reason is checked after the loop.
    const char *bad[] = {
        // Lengths that disagree with the range, or with each other.
        "HTTP/1.1 206 P\r\nContent-Range: bytes 0-99/5000\r\nContent-Length: 5000\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 11\r\n\r\n",
        // Malformed or reversed ranges, ranges past the end.
        "HTTP/1.1 206 P\r\nContent-Range: bytes 99-0/5000\r\n\r\n",
        "HTTP/1.1 206 P\r\nContent-Range: bytes 0-5000/5000\r\n\r\n",
        "HTTP/1.1 206 P\r\nContent-Range: bytes -5/5000\r\n\r\n",
        "HTTP/1.1 206 P\r\nContent-Range: items 0-5/5000\r\n\r\n",
        "HTTP/1.1 206 P\r\nContent-Range: bytes 0-5/5000x\r\n\r\n",
        "HTTP/1.1 206 P\r\nContent-Range: bytes 0-99999999999999999999/5000\r\n\r\n",
        // A multipart answer carries no single range.
        "HTTP/1.1 206 P\r\nContent-Type: multipart/byteranges; boundary=x\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n",
        // Codings whose bytes are not the file's.
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\n\r\n",
    };
    for (const char *head : bad)
        EXPECT_FALSE(Frame(head, frame, &why)) << head;
    EXPECT_FALSE(why.empty());
}

TEST(HttpBodyFrame, ByteCountsStopAt2To62)
{
    int64_t count = 0;
    // Blanks around the digits are accepted. 4611686018427387904 is 2 to the 62nd and equals
    // kHttpMaxByteCount. One more, a number that overflows, or empty text all fail.
    EXPECT_TRUE(ParseByteCount(" 4611686018427387904 ", count));
    EXPECT_EQ(count, kHttpMaxByteCount);
    EXPECT_FALSE(ParseByteCount("4611686018427387905", count));
    EXPECT_FALSE(ParseByteCount("99999999999999999999999", count));
    EXPECT_FALSE(ParseByteCount("", count));
}

TEST(HttpBodyFrame, ChunkedAnswersIgnoreContentLength)
{
    THttpBodyFrame frame;
    // Transfer-Encoding chunked is matched without regard to case and makes Content-Length
    // ignored, so length and total stay -1.
    ASSERT_TRUE(Frame("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\nContent-Length: 7\r\n\r\n", frame));
    EXPECT_TRUE(frame.chunked);
    EXPECT_EQ(frame.length, -1);
    EXPECT_EQ(frame.total, -1);
    // Content-Range still frames a chunked answer: "5-9/10" gives start 5 and length 5.
    ASSERT_TRUE(Frame("HTTP/1.1 206 P\r\nTransfer-Encoding: chunked\r\nContent-Range: bytes 5-9/10\r\n\r\n", frame));
    EXPECT_TRUE(frame.chunked);
    EXPECT_EQ(frame.start, 5);
    EXPECT_EQ(frame.length, 5);
}

TEST(HttpDisposition, ReadsTheFileName)
{
    // The filename parameter is found without regard to case, its quotes are stripped, and the
    // name stops at the first ";". Without a filename parameter the result is empty.
    EXPECT_EQ(DispositionFileName("attachment; filename=game.part1.rar"), "game.part1.rar");
    EXPECT_EQ(DispositionFileName("attachment; FILENAME=\"setup.exe\""), "setup.exe");
    // A quoted name holding ";" is cut there.
    EXPECT_EQ(DispositionFileName("attachment; filename=\"a;b.bin\""), "a");
    EXPECT_EQ(DispositionFileName("attachment; filename=x.bin; size=3"), "x.bin");
    EXPECT_EQ(DispositionFileName("inline"), "");
}
