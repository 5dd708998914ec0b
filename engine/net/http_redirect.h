#pragma once
#include <cstdint>
#include <string>

#include "engine/net/net_tuning.h"

enum class THttpRedirectVerdict {
    Follow,
    NoLocation,
    // A scheme this engine cannot fetch from.
    OtherScheme,
    TooLong,
};

// Turns a Location value into an absolute "http://", "https://" or "ftp://"
// target. A relative value keeps the answering URL's scheme ("https://" when
// secure): scheme + host + (":" + port unless the scheme's default) + ("/"
// unless the value starts with one) + value; "//host/..." takes the same
// scheme. On refusal, target holds a message that says why.
THttpRedirectVerdict ResolveHttpRedirect(const std::string &location, const std::string &host, int32_t port,
                                         std::string &target, bool secure = false);
