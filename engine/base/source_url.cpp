#include "engine/base/source_url.h"

#include <memory>

#include <curl/curl.h>

namespace {
using TUrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

bool GetPart(CURLU *handle, CURLUPart part, unsigned int flags, std::string &value)
{
    char *text = nullptr;
    if (curl_url_get(handle, part, &text, flags) != CURLUE_OK)
        return false;
    value = text;
    curl_free(text);
    return true;
}

std::string Lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}
} // namespace

bool SplitSourceUrl(const std::string &text, TSourceUrl &url, std::string &problem)
{
    url = TSourceUrl();
    const size_t mark = text.find("://");
    const std::string scheme = Lower(text.substr(0, mark));
    if (mark == std::string::npos || (scheme != "http" && scheme != "https" && scheme != "ftp")) {
        problem = "not an http://, https:// or ftp:// URL";
        return false;
    }
    // libcurl takes "http:///f" for host "f"; a URL without a host is none.
    if (text.compare(mark + 3, 1, "/") == 0 || mark + 3 == text.size()) {
        problem = "no host";
        return false;
    }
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
    if (!GetPart(handle.get(), CURLUPART_HOST, 0, url.host) ||
        !GetPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, port) ||
        !GetPart(handle.get(), CURLUPART_PATH, 0, url.path)) {
        problem = "no host";
        return false;
    }
    url.scheme = scheme;
    url.port = port.size() <= 5 ? std::stoi(port) : 0;
    if (url.port < 1 || url.port > 65535) {
        problem = "the port must be a number from 1 to 65535";
        return false;
    }
    if (url.host.size() > 2 && url.host.front() == '[' && url.host.back() == ']') {
        url.host = url.host.substr(1, url.host.size() - 2);
        url.ipv6 = true;
    }
    url.hasUser = GetPart(handle.get(), CURLUPART_USER, 0, url.user);
    GetPart(handle.get(), CURLUPART_PASSWORD, 0, url.password);
    GetPart(handle.get(), CURLUPART_QUERY, 0, url.query);
    if (url.path.empty())
        url.path = "/";
    return true;
}
