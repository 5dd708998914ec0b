/*
 * Fetches a gateway's root description with one HTTP/1.0 GET and frames the answer as it arrives.
 * FetchIgdDescription connects and sends, then after every recv passes all bytes so far to
 * FrameIgdDescription. That function checks the size limits, the head and the status, then picks
 * chunked, Content-Length or read-to-close framing. A Refused answer ends the read at once.
 */
#include "app/igd_description_fetch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "app/igd_description.h"
#include "engine/net/http_body_frame.h"
#include "engine/net/http_chunked_decoder.h"
#include "engine/net/http_response_header.h"

namespace {

// A chunked body carries its sizes besides the text; the head has a limit
// of its own in THttpResponseHeader.
constexpr size_t kMaxAnswerBytes = 2 * kMaxIgdDescriptionBytes + 64 * 1024;

TDescriptionFrame Unchunk(const std::string &rest, bool closed, std::string &body)
{
    THttpChunkedDecoder decoder;
    std::vector<uint8_t> decoded;
    int32_t used = 0;
    const THttpChunkedDecoder::Result result = decoder.Decode(reinterpret_cast<const uint8_t *>(rest.data()),
                                                              static_cast<int32_t>(rest.size()), decoded, used);
    // The whole rest is decoded again on each call, so a malformed chunk or a decoded body over
    // kMaxIgdDescriptionBytes is refused even before the last chunk arrives.
    if (result == THttpChunkedDecoder::Result::Bad || decoded.size() > kMaxIgdDescriptionBytes)
        return TDescriptionFrame::Refused;
    if (result == THttpChunkedDecoder::Result::More)
        return closed ? TDescriptionFrame::Refused : TDescriptionFrame::Incomplete;
    body.assign(decoded.begin(), decoded.end());
    return TDescriptionFrame::Complete;
}

struct TUrlParts {
    sockaddr_in address{};
    std::string hostPort;
    std::string path;
};

std::optional<TUrlParts> SplitUrl(const std::string &url)
{
    constexpr char kScheme[] = "http://";
    if (url.rfind(kScheme, 0) != 0)
        return std::nullopt;
    TUrlParts parts;
    const size_t hostStart = sizeof kScheme - 1;
    const size_t pathStart = std::min(url.find('/', hostStart), url.size());
    parts.hostPort = url.substr(hostStart, pathStart - hostStart);
    parts.path = pathStart < url.size() ? url.substr(pathStart) : "/";
    const size_t colon = parts.hostPort.find(':');
    const std::string host = parts.hostPort.substr(0, colon);
    int64_t port = 80;
    // A port that is not a number or lies outside 1 to 65535 refuses the URL.
    if (colon != std::string::npos && (!ParseByteCount(parts.hostPort.substr(colon + 1), port) || port < 1 ||
                                       port > 65535))
        return std::nullopt;
    parts.address.sin_family = AF_INET;
    parts.address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &parts.address.sin_addr) != 1)
        return std::nullopt;
    return parts;
}

struct TSocket {
    // The socket is opened when the object is made; fd stays negative on failure, which the caller
    // checks, and the destructor closes it on every return path.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ~TSocket()
    {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

TDescriptionFrame FrameIgdDescription(const std::string &bytes, bool closed, std::string &body)
{
    if (bytes.size() > kMaxAnswerBytes)
        return TDescriptionFrame::Refused;
    // A negative head length is refused. Zero is treated as an unfinished head and is refused only
    // once the gateway has closed.
    const int32_t headLength = THttpResponseHeader::FindEnd(bytes.data(), static_cast<int32_t>(bytes.size()));
    if (headLength < 0)
        return TDescriptionFrame::Refused;
    if (headLength == 0)
        return closed ? TDescriptionFrame::Refused : TDescriptionFrame::Incomplete;
    THttpResponseHeader header;
    header.Parse(bytes.data(), headLength);
    if (header.statusCode != 200)
        return TDescriptionFrame::Refused;
    const std::string rest = bytes.substr(static_cast<size_t>(headLength));
    std::string value;
    // Matching "hunked" accepts both "chunked" and "Chunked", and chunked framing is chosen over
    // any Content-Length.
    if (header.Find("Transfer-Encoding", value) && value.find("hunked") != std::string::npos)
        return Unchunk(rest, closed, body);
    if (header.Find("Content-Length", value)) {
        int64_t length = 0;
        // A declared length above the limit is refused before its body arrives, and bytes past the
        // declared length are dropped.
        if (!ParseByteCount(value, length) || length > static_cast<int64_t>(kMaxIgdDescriptionBytes))
            return TDescriptionFrame::Refused;
        if (rest.size() < static_cast<size_t>(length))
            return closed ? TDescriptionFrame::Refused : TDescriptionFrame::Incomplete;
        body = rest.substr(0, static_cast<size_t>(length));
        return TDescriptionFrame::Complete;
    }
    // With neither header the body runs to the close, so it stays Incomplete until then and is
    // held to the limit meanwhile.
    if (rest.size() > kMaxIgdDescriptionBytes)
        return TDescriptionFrame::Refused;
    if (!closed)
        return TDescriptionFrame::Incomplete;
    body = rest;
    return TDescriptionFrame::Complete;
}

std::optional<TFetchedDescription> FetchIgdDescription(const std::string &url)
{
    const std::optional<TUrlParts> parts = SplitUrl(url);
    if (!parts)
        return std::nullopt;
    TSocket connection;
    if (connection.fd < 0 ||
        connect(connection.fd, reinterpret_cast<const sockaddr *>(&parts->address), sizeof parts->address) != 0)
        return std::nullopt;
    TFetchedDescription fetched;
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    char localText[INET_ADDRSTRLEN] = {};
    // localAddress stays empty when getsockname or inet_ntop fails, and the fetch goes on.
    if (getsockname(connection.fd, reinterpret_cast<sockaddr *>(&local), &localLength) == 0 &&
        inet_ntop(AF_INET, &local.sin_addr, localText, sizeof localText) != nullptr)
        fetched.localAddress = localText;
    const std::string request =
        "GET " + parts->path + " HTTP/1.0\r\nHost: " + parts->hostPort + "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and a partial send counts as failure.
    if (send(connection.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return std::nullopt;
    std::string bytes;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = recv(connection.fd, buffer, sizeof buffer, 0);
        if (got < 0)
            return std::nullopt;
        bytes.append(buffer, static_cast<size_t>(got));
        // When recv returns 0, that is passed on as closed, so an unfinished answer is refused
        // rather than waited for forever.
        switch (FrameIgdDescription(bytes, got == 0, fetched.body)) {
        case TDescriptionFrame::Incomplete:
            continue;
        case TDescriptionFrame::Refused:
            return std::nullopt;
        case TDescriptionFrame::Complete:
            return fetched;
        }
    }
}
