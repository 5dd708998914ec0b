#pragma once
#include <cstdint>
#include <string>

// A server source's URL ("http://", "https://", "ftp://") as libcurl's URL
// parser splits it: no hand-written scanner guesses where the host ends.
struct TSourceUrl {
    std::string scheme; // lower case
    std::string user;   // percent-encoded as written; empty when none
    std::string password;
    bool hasUser = false;
    // A name or an address; an IPv6 address without its brackets.
    std::string host;
    bool ipv6 = false;
    int32_t port = 0;   // the scheme's default when the URL names none
    std::string path;   // percent-encoded as written, "/" when none
    std::string query;  // after '?', empty when none
};

// Splits text; false with problem saying why (a scheme other than the
// three, no host, a port outside 1 to 65535, a malformed part).
bool SplitSourceUrl(const std::string &text, TSourceUrl &url, std::string &problem);
