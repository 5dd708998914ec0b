/*
 * Splits a source URL with libcurl's URL API after two checks of its own, then copies out each
 * part and normalises the port, the IPv6 brackets and an empty path.
 */
#include "engine/base/source_url.h"

#include <memory>
#include <strings.h>

#include <curl/curl.h>

namespace {
using TUrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Copies one part out and frees libcurl's buffer. It returns false and leaves value untouched when
// libcurl cannot give that part.
bool GetPart(CURLU *handle, CURLUPart part, unsigned int flags, std::string &value)
{
    char *text = nullptr;
    if (curl_url_get(handle, part, &text, flags) != CURLUE_OK)
        return false;
    value = text;
    curl_free(text);
    return true;
}

constexpr char kOtherScheme[] = "not an http://, https:// or ftp:// URL";

// Compared without regard to case, so "HTTP" passes.
bool IsSourceScheme(const std::string &scheme)
{
    for (const char *known : {"http", "https", "ftp"})
        if (strcasecmp(scheme.c_str(), known) == 0)
            return true;
    return false;
}
} // namespace

bool SplitSourceUrl(const std::string &text, TSourceUrl &url, std::string &problem)
{
    // Reset first, so a failed split leaves no parts of an earlier URL.
    url = TSourceUrl();
    // The scheme is judged on the text before the first "://"; text with no "://" at all is
    // reported as the wrong scheme.
    const size_t mark = text.find("://");
    if (mark == std::string::npos || !IsSourceScheme(text.substr(0, mark))) {
        problem = kOtherScheme;
        return false;
    }
    // libcurl takes "http:///f" for host "f"; a URL without a host is none.
    if (text.compare(mark + 3, 1, "/") == 0 || mark + 3 == text.size()) {
        problem = "no host";
        return false;
    }
    // The handle is owned, so curl_url_cleanup runs on every return below.
    TUrlHandle handle(curl_url(), curl_url_cleanup);
    if (!handle) {
        problem = "out of memory";
        return false;
    }
    // As written: "/../" stays for the server to judge, as it would in a
    // browser's address line before normalising.
    CURLUcode result = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS);
    if (result == CURLUE_BAD_PORT_NUMBER) {
        problem = "the port must be a number from 1 to 65535";
        return false;
    }
    if (result == CURLUE_NO_HOST) {
        problem = "no host";
        return false;
    }
    if (result != CURLUE_OK) {
        problem = curl_url_strerror(result);
        return false;
    }
    std::string port;
    // libcurl gives the scheme in lower case.
    if (!GetPart(handle.get(), CURLUPART_SCHEME, 0, url.scheme) ||
        !GetPart(handle.get(), CURLUPART_HOST, 0, url.host) || !GetPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, port) ||
        !GetPart(handle.get(), CURLUPART_PATH, 0, url.path)) {
        // A scheme, host, port or path that cannot be read is reported alike as no host.
        problem = "no host";
        return false;
    }
    // CURLU_DEFAULT_PORT makes libcurl supply the scheme's port when none is written. At most five
    // digits reach stoi, so it cannot overflow, and anything else becomes 0 and is refused.
    // Example: "99999" parses to 99999 and fails the range test.
    const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    url.port = digits ? std::stoi(port) : 0;
    if (url.port < 1 || url.port > 65535) {
        problem = "the port must be a number from 1 to 65535";
        return false;
    }
    // Only a bracketed host longer than "[]" loses its brackets: "[::1]" becomes "::1" with ipv6
    // set.
    if (url.host.size() > 2 && url.host.front() == '[' && url.host.back() == ']') {
        url.host = url.host.substr(1, url.host.size() - 2);
        url.ipv6 = true;
    }
    // An absent user, password or query leaves its field empty from the reset; only the user's
    // presence is recorded.
    url.hasUser = GetPart(handle.get(), CURLUPART_USER, 0, url.user);
    GetPart(handle.get(), CURLUPART_PASSWORD, 0, url.password);
    GetPart(handle.get(), CURLUPART_QUERY, 0, url.query);
    if (url.path.empty())
        url.path = "/";
    return true;
}
