/*
 * Picks a validator from a response head: a strong ETag, else Last-Modified, else empty; values
 * that are empty, too long or carry control bytes are refused.
 */
#include "engine/net/http_validator.h"

#include "engine/net/http_response_header.h"
#include "engine/net/net_tuning.h"

namespace {
bool Usable(const std::string &value)
{
    if (value.empty() || value.size() > kHttpMaxValidatorBytes)
        return false;
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}
} // namespace

std::string HttpValidatorOf(const THttpResponseHeader &header)
{
    std::string value;
    // A weak ETag ("W/...") is passed over for Last-Modified.
    if (header.Find("ETag", value) && value.rfind("W/", 0) != 0 && Usable(value))
        return value;
    if (header.Find("Last-Modified", value) && Usable(value))
        return value;
    return std::string();
}
