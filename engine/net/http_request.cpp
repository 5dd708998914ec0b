/*
 * Builds the text of one HTTP/1.1 GET from a THttpGet and takes the path and referer parts out of
 * a URL. The builder returns empty, so nothing is sent, when any part is too long or carries a
 * control byte; otherwise it writes fixed header lines plus a Range line only when a start
 * position or a bounded end is given.
 */
#include "engine/net/http_request.h"

#include "engine/net/server_ipv6.h"

namespace {

const char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98) Quarrowlight/1.0.3";

// Every byte below space and DEL are rejected, which covers CR and LF, so no part can end a header
// line early.
bool SafeInLine(const std::string &part)
{
    for (unsigned char c : part)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// Length of the scheme prefix ("http://") of url, 0 when it has none.
size_t SchemeLength(const std::string &url)
{
    size_t mark = url.find("://");
    // A "/" before "://" means the "://" lies in the path, so there is no scheme to skip.
    if (mark == std::string::npos || url.find('/') < mark)
        return 0;
    return mark + 3;
}

} // namespace

std::string HttpRequestPath(const std::string &url)
{
    size_t slash = url.find('/', SchemeLength(url));
    return slash == std::string::npos ? std::string("/") : url.substr(slash);
}

std::string HttpRefererOf(const std::string &url)
{
    size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(0, slash);
}

std::string BuildHttpGet(const THttpGet &get)
{
    if (get.path.empty() || get.path.size() > kHttpMaxUrlLength || get.host.size() > kHttpMaxUrlLength ||
        get.referer.size() > kHttpMaxUrlLength || get.ifRange.size() > kHttpMaxUrlLength)
        return std::string();
    // The path may not contain a space either, which would split the request line.
    if (!SafeInLine(get.path) || !SafeInLine(get.host) || !SafeInLine(get.referer) || !SafeInLine(get.ifRange) ||
        get.path.find(' ') != std::string::npos)
        return std::string();
    std::string request;
    request.reserve(get.path.size() + get.host.size() + get.referer.size() + 256);
    request += "GET " + get.path + " HTTP/1.1\r\n";
    request += "Host:" + BracketedHost(get.host);
    if (get.port != get.defaultPort)
        request += ":" + std::to_string(get.port);
    request += "\r\n";
    request += "Accept:*/*\r\n";
    request += "Referer: " + get.referer + "\r\n";
    request += std::string("User-Agent:") + kUserAgent + "\r\n";
    request += "Connection:Keep-Alive\r\n";
    // Example: position 0 and end 99 give "Range: bytes=0-99"; position 500 and end -1 give
    // "bytes=500-"; position 0 and end -1 send no Range, so If-Range never goes out alone.
    const bool bounded = get.end >= get.position && get.position >= 0;
    if (get.position > 0 || bounded) {
        request +=
            "Range: bytes=" + std::to_string(get.position) + "-" + (bounded ? std::to_string(get.end) : "") + "\r\n";
        if (!get.ifRange.empty())
            request += "If-Range: " + get.ifRange + "\r\n";
    }
    request += "Pragma: no-cache\r\n";
    request += "Cache-Control: no-cache\r\n";
    request += "\r\n";
    return request;
}
