/*
 * Checks how GET requests for a download source are written out, how a redirect's Location is
 * turned into an absolute URL or refused, and how a resume validator is chosen from a response
 * head. BuildHttpGet takes a THttpGet. Its position and end choose the Range line, and its port
 * and defaultPort decide whether Host names a port. It returns an empty string whenever a part
 * would break the request's lines or pass kHttpMaxUrlLength. ResolveHttpRedirect writes either the
 * target URL or a message into its out string and returns a verdict. HttpValidatorOf reads a
 * THttpResponseHeader parsed from a whole head.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/net/http_redirect.h"
#include "engine/net/http_request.h"
#include "engine/net/http_response_header.h"
#include "engine/net/http_validator.h"

namespace {

// Each built request carries this User-Agent line between Referer and Connection, so the tests
// splice it in whole rather than retyping it.
const char kAgent[] = "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98) Quarrowlight/1.0.3\r\n";

// Base request reused by every test. Only position is set, so port, defaultPort, end and ifRange
// keep THttpGet's own defaults. With those defaults Host names no port and no span is asked for.
THttpGet Get(int64_t position)
{
    THttpGet get;
    get.path = "/pub/game.part1.rar?x=1";
    get.host = "dl.example.invalid";
    get.referer = "http://dl.example.invalid:8080/pub";
    get.position = position;
    return get;
}

} // namespace

TEST(HttpGetRequest, FirstRequestOfASourceAsksForTheWholeFile)
{
    // With position 0 and no end there is no Range line at all. The whole text is compared, so
    // moving any header in BuildHttpGet breaks this test.
    EXPECT_EQ(BuildHttpGet(Get(0)), std::string("GET /pub/game.part1.rar?x=1 HTTP/1.1\r\n"
                                                 "Host:dl.example.invalid\r\n"
                                                 "Accept:*/*\r\n"
                                                 "Referer: http://dl.example.invalid:8080/pub\r\n") +
                                         kAgent +
                                         "Connection:Keep-Alive\r\n"
                                         "Pragma: no-cache\r\n"
                                         "Cache-Control: no-cache\r\n"
                                         "\r\n");
}

TEST(HttpGetRequest, LaterRequestsAskForAnOpenEndedRange)
{
    THttpGet get = Get(1048576);
    EXPECT_EQ(BuildHttpGet(get), std::string("GET /pub/game.part1.rar?x=1 HTTP/1.1\r\n"
                                             "Host:dl.example.invalid\r\n"
                                             "Accept:*/*\r\n"
                                             "Referer: http://dl.example.invalid:8080/pub\r\n") +
                                     kAgent +
                                     "Connection:Keep-Alive\r\n"
                                     "Range: bytes=1048576-\r\n"
                                     "Pragma: no-cache\r\n"
                                     "Cache-Control: no-cache\r\n"
                                     "\r\n");
    // Offsets past 4 GiB are written whole.
    EXPECT_NE(BuildHttpGet(Get(6442450944LL)).find("Range: bytes=6442450944-\r\n"), std::string::npos);
}

TEST(HttpGetRequest, ASpanIsAskedForWithItsLastByteFromByteZeroOn)
{
    THttpGet get = Get(0);
    // The end is the last byte wanted, so 0 and 8388607 ask for 8388608 bytes. An end is enough to
    // bring a Range line even when position is 0.
    get.end = 8388607;
    EXPECT_NE(BuildHttpGet(get).find("\r\nRange: bytes=0-8388607\r\n"), std::string::npos);
    get.position = 6442450944LL;
    // 6450839551 - 6442450944 + 1 = 8388608, the same span size starting at an offset past 32
    // bits.
    get.end = 6450839551LL;
    EXPECT_NE(BuildHttpGet(get).find("\r\nRange: bytes=6442450944-6450839551\r\n"), std::string::npos);
    // An end before the start is no span: the rest of the file is asked for.
    get.end = 4096;
    EXPECT_NE(BuildHttpGet(get).find("\r\nRange: bytes=6442450944-\r\n"), std::string::npos);
}

TEST(HttpGetRequest, HostCarriesThePortUnlessItIsTheDefault)
{
    THttpGet get = Get(0);
    // Host names the port only when it differs from defaultPort. The next check shows that with
    // defaultPort left unset, 80 is left out.
    get.port = 8080;
    EXPECT_NE(BuildHttpGet(get).find("\r\nHost:dl.example.invalid:8080\r\nAccept:*/*\r\n"), std::string::npos);
    get.port = 80;
    EXPECT_NE(BuildHttpGet(get).find("\r\nHost:dl.example.invalid\r\nAccept:*/*\r\n"), std::string::npos);
    // Over https 443 goes without saying, and 80 must be said.
    get.defaultPort = 443;
    EXPECT_NE(BuildHttpGet(get).find("\r\nHost:dl.example.invalid:80\r\n"), std::string::npos);
    get.port = 443;
    EXPECT_NE(BuildHttpGet(get).find("\r\nHost:dl.example.invalid\r\nAccept:*/*\r\n"), std::string::npos);
    // An IPv6 literal is put in brackets before the port is appended, so "::1" with 8443 becomes
    // "[::1]:8443".
    get.host = "::1";
    get.port = 8443;
    EXPECT_NE(BuildHttpGet(get).find("\r\nHost:[::1]:8443\r\n"), std::string::npos);
}

TEST(HttpGetRequest, RefusesPartsThatWouldForgeLines)
{
    THttpGet get = Get(0);
    // A CR or LF in host or referer, or a space in the path, empties the whole request instead of
    // being escaped.
    get.host = "a\r\nX-Injected: 1";
    EXPECT_EQ(BuildHttpGet(get), "");
    get = Get(0);
    get.path = "/a b";
    EXPECT_EQ(BuildHttpGet(get), "");
    get = Get(0);
    get.referer = std::string("http://x/\n");
    EXPECT_EQ(BuildHttpGet(get), "");
    get = Get(0);
    // A path of kHttpMaxUrlLength + 1 characters is refused, and one character less is built, so
    // the limit is inclusive.
    get.path = "/" + std::string(kHttpMaxUrlLength, 'a');
    EXPECT_EQ(BuildHttpGet(get), "");
    get.path.pop_back();
    EXPECT_NE(BuildHttpGet(get), "");
}

TEST(HttpGetRequest, PathAndRefererComeFromTheUrl)
{
    // The path keeps everything from the first slash after the authority, including a query with
    // its own slashes. A URL with no path yields "/".
    EXPECT_EQ(HttpRequestPath("http://h.invalid:81/a/b.bin?q=/x"), "/a/b.bin?q=/x");
    EXPECT_EQ(HttpRequestPath("http://h.invalid"), "/");
    // The referer drops the last path segment and its slash but keeps scheme, host and port.
    EXPECT_EQ(HttpRefererOf("http://h.invalid:81/a/b.bin"), "http://h.invalid:81/a");
}

TEST(HttpRedirect, RelativeTargetsBecomeAbsoluteOnTheSameServer)
{
    std::string target;
    ASSERT_EQ(ResolveHttpRedirect("dl/f.bin", "127.0.0.1", 8080, target), THttpRedirectVerdict::Follow);
    EXPECT_EQ(target, "http://127.0.0.1:8080/dl/f.bin");
    ASSERT_EQ(ResolveHttpRedirect("/dl/f.bin", "h.invalid", 80, target), THttpRedirectVerdict::Follow);
    EXPECT_EQ(target, "http://h.invalid/dl/f.bin");
    ASSERT_EQ(ResolveHttpRedirect("//mirror.invalid/f.bin", "h.invalid", 80, target), THttpRedirectVerdict::Follow);
    EXPECT_EQ(target, "http://mirror.invalid/f.bin");
    // Blanks around the Location are trimmed, but scheme and host keep their case. Http, https and
    // ftp are recognised without regard to case and followed as written.
    ASSERT_EQ(ResolveHttpRedirect(" HTTP://Mirror.invalid:81/f.bin ", "h.invalid", 80, target),
              THttpRedirectVerdict::Follow);
    EXPECT_EQ(target, "HTTP://Mirror.invalid:81/f.bin");
    ASSERT_EQ(ResolveHttpRedirect("FTP://mirror.invalid/pub/f.bin", "h.invalid", 80, target),
              THttpRedirectVerdict::Follow);
    EXPECT_EQ(target, "FTP://mirror.invalid/pub/f.bin");
    // A colon after the first slash is part of a path, not a scheme.
    ASSERT_EQ(ResolveHttpRedirect("dl/a:b", "h.invalid", 80, target), THttpRedirectVerdict::Follow);
    EXPECT_EQ(target, "http://h.invalid/dl/a:b");
    ASSERT_EQ(ResolveHttpRedirect("Https://mirror.invalid/f.bin", "h.invalid", 80, target),
              THttpRedirectVerdict::Follow);
    EXPECT_EQ(target, "Https://mirror.invalid/f.bin");
}

TEST(HttpRedirect, RelativeTargetsOfAnHttpsSourceStayHttps)
{
    std::string target;
    // The optional last argument marks an https source. Relative targets then get https, and only
    // port 443 is left out, so port 80 is written explicitly.
    ASSERT_EQ(ResolveHttpRedirect("/f.bin", "h.invalid", 443, target, true), THttpRedirectVerdict::Follow);
    EXPECT_EQ(target, "https://h.invalid/f.bin");
    ASSERT_EQ(ResolveHttpRedirect("f.bin", "h.invalid", 80, target, true), THttpRedirectVerdict::Follow);
    EXPECT_EQ(target, "https://h.invalid:80/f.bin");
    ASSERT_EQ(ResolveHttpRedirect("//mirror.invalid/f.bin", "h.invalid", 443, target, true),
              THttpRedirectVerdict::Follow);
    EXPECT_EQ(target, "https://mirror.invalid/f.bin");
    ASSERT_EQ(ResolveHttpRedirect("f.bin", "::1", 8443, target, true), THttpRedirectVerdict::Follow);
    EXPECT_EQ(target, "https://[::1]:8443/f.bin");
}

TEST(HttpRedirect, OtherSchemesAreRefusedWithAMessage)
{
    std::string target;
    // Unknown schemes are refused as OtherScheme, and so is a known scheme followed by a single
    // slash. Each refusal leaves a message containing "unsupported scheme" in target.
    for (const char *location : {"ftps://h.invalid/f.bin", "javascript:x", "http:/f.bin", "https:/f.bin", "ftp:/f.bin"}) {
        EXPECT_EQ(ResolveHttpRedirect(location, "h.invalid", 80, target), THttpRedirectVerdict::OtherScheme)
            << location;
        EXPECT_NE(target.find("unsupported scheme"), std::string::npos);
    }
    // A Location of only blanks is empty after trimming, so it is NoLocation rather than a
    // relative target.
    EXPECT_EQ(ResolveHttpRedirect("  ", "h.invalid", 80, target), THttpRedirectVerdict::NoLocation);
}

TEST(HttpRedirect, OverlongTargetsAreRefused)
{
    std::string target;
    std::string location = "/" + std::string(kHttpMaxUrlLength, 'x');
    EXPECT_EQ(ResolveHttpRedirect(location, "h.invalid", 80, target), THttpRedirectVerdict::TooLong);
    location.resize(kHttpMaxUrlLength - std::string("http://h.invalid").size());
    EXPECT_EQ(ResolveHttpRedirect(location, "h.invalid", 80, target), THttpRedirectVerdict::Follow);
    EXPECT_EQ(target.size(), kHttpMaxUrlLength);
}

TEST(HttpGetRequest, IfRangeGoesOnlyWithARangeAndNeverForgesALine)
{
    THttpGet get = Get(0);
    // If-Range is left out while position 0 sends no Range. Once a Range line exists, If-Range
    // follows it directly, with the value as given, quotes included.
    get.ifRange = "\"5f-abc\"";
    EXPECT_EQ(BuildHttpGet(get).find("If-Range"), std::string::npos);
    get.position = 4096;
    EXPECT_NE(BuildHttpGet(get).find("Range: bytes=4096-\r\nIf-Range: \"5f-abc\"\r\n"), std::string::npos);
    // A line break inside the validator empties the whole request, as it does for host or path.
    get.ifRange = "x\r\nDELETE / HTTP/1.1";
    EXPECT_EQ(BuildHttpGet(get), "");
}

namespace {
// Wraps the given header lines, each ending in CRLF, between a 200 status line and the closing
// blank line. It parses them and returns what HttpValidatorOf picks.
std::string ValidatorOf(const std::string &lines)
{
    const std::string head = "HTTP/1.1 200 OK\r\n" + lines + "\r\n";
    THttpResponseHeader header;
    header.Parse(head.data(), static_cast<int32_t>(head.size()));
    return HttpValidatorOf(header);
}
} // namespace

TEST(HttpValidator, AStrongETagElseLastModifiedElseNothing)
{
    const std::string modified = "Last-Modified: Tue, 08 Dec 2026 10:00:00 GMT\r\n";
    // A strong ETag wins over Last-Modified and is returned with its quotes.
    EXPECT_EQ(ValidatorOf("ETag: \"65-1f\"\r\n" + modified), "\"65-1f\"");
    // A weak tag may stay while the bytes change.
    EXPECT_EQ(ValidatorOf("ETag: W/\"65-1f\"\r\n" + modified), "Tue, 08 Dec 2026 10:00:00 GMT");
    // With neither an ETag nor Last-Modified the validator is empty.
    EXPECT_EQ(ValidatorOf("Content-Length: 5\r\n"), "");
    // A 300-character ETag gives an empty validator rather than a cut one.
    EXPECT_EQ(ValidatorOf("ETag: \"" + std::string(300, 'a') + "\"\r\n"), "");
}
