#pragma once
#include <optional>
#include <string>

// Framing of a gateway's answer to the request for its root description,
// which is held to kMaxIgdDescriptionBytes as it arrives.
enum class TDescriptionFrame { Incomplete, Complete, Refused };

// bytes: everything received so far; closed: the gateway closed after it.
// body is set once Complete.
TDescriptionFrame FrameIgdDescription(const std::string &bytes, bool closed, std::string &body);

struct TFetchedDescription {
    std::string body;
    std::string localAddress; // this machine's address on the way to the gateway
};

// GETs http://a.b.c.d[:port]/path (a gateway names itself by address: no
// name is looked up) and stops reading as soon as the answer is refused.
// Blocks; the caller bounds its time.
std::optional<TFetchedDescription> FetchIgdDescription(const std::string &url);
