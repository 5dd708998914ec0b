/*
 * An HTTP server source. It sends a GET for the peer's span and parses the response head. Block
 * mode then feeds block requests from the body stream; whole-content mode gathers the whole
 * resource into the address's content. Head handling branches on status: 2xx checks framing,
 * validator, placement and size; 3xx becomes a new address; other codes are logged, penalized or
 * removed. Chunked bodies are decoded into decoded before delivery. bodyEnd marks where this
 * response's bytes stop, which decides keep-alive reuse and skipping. ClearResponse runs before
 * each new request, so framing state never carries over.
 */
#include "engine/net/http_peer.h"

#include <algorithm>
#include <cstring>

#include "engine/base/engine_clock.h"
#include "engine/base/log_channels.h"
#include "engine/base/quarrowlight_log.h"
#include "engine/core/source_failures.h"
#include "engine/net/http_redirect.h"
#include "engine/net/http_request.h"
#include "engine/net/http_validator.h"

namespace {
// A configured address that answers 2xx is promoted to confirmed in AcceptSuccess.
constexpr int32_t kOriginConfigured = 29;
constexpr int32_t kOriginConfirmed = 28;
// The size that stands for "until the server closes" in whole-content mode.
constexpr int64_t kOpenEndedContent = 2147483647;
// Used when no Content-Disposition name is given and no name is known yet.
const char kDefaultFileName[] = "index.htm";

int64_t Now()
{
    return EngineTime();
}

std::string BaseName(const std::string &name)
{
    // Both separators are cut: "a/b\\c.zip" gives "c.zip".
    size_t cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}
} // namespace

THttpPeer::THttpPeer(IPeerTask *task)
    : TServerSourcePeer(task, PEER_KIND_HTTP, {LOG_CHANNEL_HTTP, "HTTP answer from"})
{
}

// Resets every per-response field: head, framing, body end, skip and decoder.
void THttpPeer::ClearResponse()
{
    headerParsed = false;
    skip = 0;
    noLength = false;
    responseHeader.Clear();
    frame = THttpBodyFrame();
    bodyEnd = -1;
    rangeIgnored = false;
    chunkedDecoder.Reset();
    decoded.clear();
}

// Block mode plans requests first once the size is known, failing when none remain. Its stream
// starts at the head block's offset: block 3 starts at 3 * kBlockBytes. Whole-content mode starts
// at byte 0.
bool THttpPeer::AttachAddress(TPeerId *newAddress)
{
    if (!TPeerObject::AttachAddress(newAddress))
        return false;
    ClearResponse();
    TUrlParts &parts = address->Parts();
    if (!parts.wholeContent) {
        // Once the size is known, from this server or the torrent, the first
        // request already asks for the connection's span.
        const bool sizeKnown =
            parts.serverSize > 0 || (task->Store().FileSize() > 0 && task->Store().PieceLayerReady());
        if (requests.empty() && sizeKnown) {
            TPeerObject::PlanRequests();
            if (requests.empty())
                return false;
        }
        StartStream(requests.empty() ? 0 : requests.front().block * kBlockBytes, true);
    } else {
        position = 0;
        PrepareWholeContent();
    }

    ConnectServer();
    counters.pendingBlocks = 0;
    // Without a connection no request is queued.
    if (!IsConnected())
        return false;
    return QueueRequest();
}

bool THttpPeer::QueueRequest()
{
    TUrlParts &parts = address->Parts();
    // The referer is rebuilt from the URL on each request.
    parts.referer = HttpRefererOf(address->url);
    THttpGet get;
    get.path = HttpRequestPath(address->url);
    get.host = parts.host;
    get.port = address->port;
    get.defaultPort = address->secure ? 443 : 80;
    get.referer = parts.referer.empty() ? address->url : parts.referer;
    get.position = position;
    get.end = SpanEnd();
    // Only the source that gave the validator can judge it.
    get.ifRange = task->Store().SourceValidator(address->url);
    std::string request = BuildHttpGet(get);
    // BuildHttpGet refuses with an empty string. The socket is then closed and the stage reset.
    if (request.empty()) {
        EngineLogFormat(LOG_CHANNEL_HTTP, "HTTP request refused for %.512s: unsafe or overlong URL parts",
                        address->url.c_str());
        CloseSocket();
        stage = PEER_STAGE_NONE;
        return false;
    }
    return SendToServer(request);
}

// The last byte of the span, -1 for an open-ended request. With pieces of 1 MiB, last piece 4 and
// a 4.5 MiB file, min(5 MiB, 4.5 MiB) - 1 is the file's last byte.
int64_t THttpPeer::SpanEnd() const
{
    const TPieceRange *span = Range();
    if (span == nullptr || WholeContent() || requests.empty())
        return -1;
    ITaskPieceStore &store = task->Store();
    const int64_t end = std::min(static_cast<int64_t>(span->last + 1) * store.PieceLength(), store.FileSize()) - 1;
    return end >= position ? ReachIntoHeld(end) : -1;
}

bool THttpPeer::KeepsAlive() const
{
    std::string connection;
    bool named = responseHeader.Find("Connection", connection);
    // Header values are compared in lower case.
    for (char &c : connection)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // HTTP/1.1 stays open unless Connection names close. Any other version stays open only with
    // keep-alive, as "Keep-Alive" on HTTP/1.0.
    if (responseHeader.version == "HTTP/1.1")
        return !named || connection.find("close") == std::string::npos;
    return named && connection.find("keep-alive") != std::string::npos;
}

bool THttpPeer::AskAgainOnThisConnection()
{
    // Only a response read to its very end leaves the connection clean.
    if (bodyEnd < 0 || position != bodyEnd || socket->ReceiveLength() > 0 || !decoded.empty() || !KeepsAlive())
        return false;
    ClearResponse();
    StartStream(requests.front().block * kBlockBytes, true);
    counters.pendingBlocks = 0;
    counters.activityTime = Now();
    // CONNECTING again gives the new head the head read budget.
    stage = PEER_STAGE_CONNECTING;
    return true;
}

bool THttpPeer::DecodeBuffered()
{
    // Only chunked bodies go through the decoder. Raw bytes move from the socket buffer into
    // decoded.
    if (!frame.chunked || !socket || socket->ReceiveLength() <= 0)
        return true;
    int32_t used = 0;
    THttpChunkedDecoder::Result result =
        chunkedDecoder.Decode(socket->ReceiveBuffer().Data(), socket->ReceiveLength(), decoded, used);
    // Bytes after the last chunk stay in the socket buffer. AskAgainOnThisConnection then sees a
    // buffer that is not empty.
    socket->ConsumeReceived(used);
    if (result == THttpChunkedDecoder::Result::Bad)
        return Refuse("malformed chunked body", kSourceFaultPenalty);
    // The last chunk ends the body, whatever the head said.
    if (result == THttpChunkedDecoder::Result::Done && bodyEnd < 0)
        bodyEnd = position + static_cast<int64_t>(decoded.size());
    return true;
}

TServerSourcePeer::TBufferedStream THttpPeer::BufferedStream() const
{
    TBufferedStream held{decoded.data(), static_cast<int64_t>(decoded.size())};
    if (!frame.chunked)
        held = {socket->ReceiveBuffer().Data(), socket->ReceiveLength()};
    // Bytes past the body's end are not this response's.
    if (bodyEnd >= 0)
        held.length = std::min(held.length, std::max<int64_t>(bodyEnd - position, 0));
    return held;
}

void THttpPeer::ConsumeStream(int64_t count)
{
    if (count <= 0)
        return;
    if (frame.chunked)
        decoded.erase(decoded.begin(), decoded.begin() + count);
    else
        socket->ConsumeReceived(static_cast<int32_t>(count));
}

bool THttpPeer::ReadSource()
{
    // While the head is awaited, the budget includes kHttpHeadRead.
    int32_t budget = ReadBudget(stage == PEER_STAGE_CONNECTING ? kHttpHeadRead : 0);
    if (budget <= 0)
        return true;
    if (!headerParsed)
        return ReadHeader(budget);
    if (WholeContent())
        return ReadWholeContent(budget);
    return ReadBlocks(budget);
}

bool THttpPeer::ReadHeader(int32_t budget)
{
    if (ReceiveOn(*socket, budget) < 0)
        return false;
    const QSocketBuffer &buffer = socket->ReceiveBuffer();
    int32_t end = THttpResponseHeader::FindEnd(buffer.Text(), buffer.Length());
    // 0 means the head is not whole yet; a negative value means it is oversized.
    if (end == 0)
        return true;
    if (end < 0)
        return Refuse("response head longer than 64 KiB", kSourceFaultPenalty);
    responseHeader.Parse(buffer.Text(), end);
    // Only the head is consumed; body bytes that came with it stay buffered.
    socket->ConsumeReceived(end);
    headerParsed = true;
    stage = PEER_STAGE_USABLE;
    counters.activityTime = Now();

    int32_t status = responseHeader.statusCode;
    if (status >= 200 && status < 300)
        return AcceptSuccess();
    if (status >= 300 && status < 400)
        return FollowRedirect();
    EngineLogFormat(LOG_CHANNEL_HTTP, "HTTP %d %.128s from %.512s", status, responseHeader.reason.c_str(),
                    address->url.c_str());
    CloseSocket();
    // Refusals for load: the server asks us to come back later, not to go.
    const bool busy = status == 503 || status == 429;
    if (busy) {
        std::string retryAfter;
        responseHeader.Find("Retry-After", retryAfter);
        task->Pool().SourceRefused(address, static_cast<int32_t>(RetryAfterSeconds(retryAfter)));
    }
    // 4xx other than 429 removes the address. Every 5xx is penalized, 503 on top of SourceRefused.
    // Other codes are only noted.
    const bool clientError = status >= 400 && status < 500 && !busy;
    NoteFailure(SOURCE_FAILURE_ANSWER, "HTTP " + std::to_string(status) + " " + responseHeader.reason.substr(0, 128),
                clientError);
    if (clientError)
        task->Pool().RemoveAddress(address);
    else if (status >= 500 && status < 600)
        task->Pool().Penalize(address, this, kSourceFaultPenalty);
    return false;
}

// Accepts a body that starts where asked. A 200 with no Content-Range, answering a request for
// byte 65536, starts at 0: it is read from 0 and rangeIgnored lets PlanRequests skip any distance.
bool THttpPeer::CheckBodyPlacement()
{
    if (frame.start == position)
        return true;
    // A server that ignores Range sends the whole file: the stream is read
    // from byte 0 and the bytes before the wanted block are skipped.
    if (frame.start == 0 && !frame.hasRange && !WholeContent()) {
        EngineLogFormat(LOG_CHANNEL_HTTP, "HTTP server of %.512s ignored the range from %lld; reading from byte 0",
                        address->url.c_str(), static_cast<long long>(position));
        rangeIgnored = true;
        StartStream(0, false);
        return true;
    }
    return Refuse("body starts at byte " + std::to_string(frame.start) + ", asked for byte " + std::to_string(position),
                  kSourceFaultPenalty);
}

// Only the first size learned is kept. No range and no length sets noLength and -1.
void THttpPeer::LearnSize()
{
    TUrlParts &parts = address->Parts();
    if (parts.serverSize > 0)
        return;
    if (frame.hasRange || frame.hasLength) {
        parts.serverSize = frame.total;
    } else {
        noLength = true;
        parts.serverSize = -1;
    }
    if (parts.wholeContent && parts.serverSize <= 0)
        parts.serverSize = kOpenEndedContent;
}

// The checks run in order: framing, validator, placement, body end, size conflict, whole-content
// cap. Size and name are then learned only when useCount is at most 1. Returns whether a server
// size is known.
bool THttpPeer::AcceptSuccess()
{
    if (address->origin == kOriginConfigured)
        address->origin = kOriginConfirmed;
    std::string problem;
    if (!DescribeHttpBody(responseHeader, frame, problem))
        return Refuse(problem, kSourceFaultPenalty);
    if (!task->Store().CheckSourceVersion(address->url, HttpValidatorOf(responseHeader))) {
        // Another version of the file: not one byte of it is stored.
        CloseSocket();
        return false;
    }
    if (!CheckBodyPlacement())
        return false;
    // Content-Range start 65536 and length 16384 give bodyEnd 81920; -1 runs until close.
    bodyEnd = frame.length >= 0 ? frame.start + frame.length : -1;

    TUrlParts &parts = address->Parts();
    // The file changed under the server, or the answer lies about it.
    if (parts.serverSize > 0 && frame.total > 0 && frame.total != parts.serverSize && !parts.wholeContent)
        return Refuse("size " + std::to_string(frame.total) + " differs from " + std::to_string(parts.serverSize),
                      kSourceFaultPenalty);
    if (parts.wholeContent && frame.length > kMaxWholeContent)
        return Refuse("resource of " + std::to_string(frame.length) + " bytes is too large to hold", kSourceFaultPenalty);
    // Size, file name and the no-length check are skipped here.
    if (address->useCount > 1)
        return true;

    parts.redirected = false;
    LearnSize();
    std::string disposition;
    std::string name;
    if (responseHeader.Find("Content-Disposition", disposition))
        name = BaseName(DispositionFileName(disposition));
    if (!name.empty())
        parts.fileName = name;
    else if (parts.fileName.empty())
        parts.fileName = kDefaultFileName;
    if (noLength && !parts.wholeContent) {
        // Asking again brings the same answer: this source cannot serve
        // blocks, and saying so now beats a silent time-out.
        EngineLogFormat(LOG_CHANNEL_HTTP, "HTTP server of %.512s sends no length", address->url.c_str());
        NoteFailure(SOURCE_FAILURE_NO_SIZE, "the server sends no length; ranged download impossible", true);
        CloseSocket();
        task->Pool().RemoveAddress(address);
        return false;
    }
    return parts.serverSize > 0;
}

// Always returns false and finishes this peer. A redirect that passes the checks is added to the
// pool as a new address, one hop further.
bool THttpPeer::FollowRedirect()
{
    TUrlParts &parts = address->Parts();
    parts.redirected = true;
    std::string location;
    responseHeader.Find("Location", location);
    std::string target;
    THttpRedirectVerdict verdict = ResolveHttpRedirect(location, parts.host, address->port, target, address->secure);
    CloseSocket();
    if (verdict != THttpRedirectVerdict::Follow) {
        EngineLogFormat(LOG_CHANNEL_HTTP, "HTTP %d from %.512s: %.768s", responseHeader.statusCode, address->url.c_str(),
                        target.c_str());
        if (verdict == THttpRedirectVerdict::NoLocation)
            task->Pool().Penalize(address, this, kSourceFaultPenalty);
        else
            task->Pool().RemoveAddress(address);
        return false;
    }
    // Past the hop limit the source is removed and the target is not added.
    if (parts.redirectHops >= kHttpMaxRedirectHops) {
        EngineLogFormat(LOG_CHANNEL_HTTP, "HTTP redirect from %.512s refused: more than %d hops", address->url.c_str(),
                        kHttpMaxRedirectHops);
        task->Pool().RemoveAddress(address);
        return false;
    }
    // Repeats of one target are counted. Past kHttpSameTargetLimit the source is removed, but the
    // target is still added below.
    if (target == parts.lastRedirect) {
        if (++parts.redirectCount > kHttpSameTargetLimit)
            task->Pool().RemoveAddress(address);
    } else {
        parts.lastRedirect = target;
        ++parts.redirectCount;
    }

    auto next = TRef<TPeerId>::Adopt(new TPeerId);
    TUrlParts &nextParts = next->Parts();
    nextParts.referer = target;
    nextParts.wholeContent = parts.wholeContent;
    nextParts.redirectHops = parts.redirectHops + 1;
    next->mainTorrent = address->mainTorrent;
    if (next->Parse(target)) {
        next->origin = kOriginConfirmed;
        task->Pool().AddAddress(next);
    } else if (next->invalidHost) {
        task->Pool().HostNotFound(next);
    } else {
        EngineLogFormat(LOG_CHANNEL_HTTP, "HTTP redirect target %.768s does not parse", target.c_str());
    }
    state = PEER_STATE_FINISHED;
    return false;
}

// Decodes, then appends up to kMaxWholeContent. Content is complete once it reaches serverSize or
// the body's end.
bool THttpPeer::TakeContent()
{
    TUrlParts &parts = address->Parts();
    if (!DecodeBuffered())
        return false;
    if (!AppendContent(kMaxWholeContent))
        return Refuse("resource grows past " + std::to_string(kMaxWholeContent) + " bytes", kSourceFaultPenalty);
    if (static_cast<int64_t>(parts.content.size()) >= parts.serverSize || (bodyEnd >= 0 && position >= bodyEnd))
        parts.contentComplete = true;
    return true;
}

bool THttpPeer::ReadWholeContent(int32_t budget)
{
    TUrlParts &parts = address->Parts();
    // What came with the head is taken before a receive can meet the close.
    if (!TakeContent())
        return false;
    if (parts.contentComplete)
        return true;
    if (ReceiveOn(*socket, budget) < 0) {
        // Without a length the body ends when the server closes; a chunked
        // body ends only with its last chunk.
        if ((noLength && !frame.chunked) || static_cast<int64_t>(parts.content.size()) >= parts.serverSize) {
            parts.contentComplete = true;
            return true;
        }
        EngineLogFormat(LOG_CHANNEL_HTTP, "HTTP body of %.512s ended after %zu bytes", address->url.c_str(),
                        parts.content.size());
        return false;
    }
    return TakeContent();
}

int64_t THttpPeer::HeadAhead(const TBlockRequest &head) const
{
    // 0 only while blocks are pending and the head block is next in the stream and lies within
    // this response; -1 otherwise.
    const bool atStream = head.block * kBlockBytes == position && !ResponseExhaustedAt(position, head.length);
    return counters.pendingBlocks > 0 && atStream ? 0 : -1;
}

bool THttpPeer::DeliverBuffered()
{
    return DecodeBuffered() && DeliverStream();
}

bool THttpPeer::ReadBlocks(int32_t budget)
{
    // Nothing is read while no block is asked.
    if (counters.pendingBlocks <= 0)
        return true;
    // Buffered bytes first: a receive that meets the close frees the buffer.
    if (!DeliverBuffered())
        return false;
    if (counters.pendingBlocks <= 0)
        return IsConnected();
    int32_t held = ReceiveOn(*socket, budget);
    if (held < 0) {
        // The body ended before the blocks still asked of it.
        if (bodyEnd < 0 || position < bodyEnd)
            NoteShortEnd(position);
        return false;
    }
    // Only a receive that got bytes refreshes the activity time.
    if (held > 0)
        counters.activityTime = Now();
    return DeliverBuffered() && IsConnected();
}

bool THttpPeer::ResponseExhaustedAt(int64_t offset, int32_t length) const
{
    // bodyEnd 81920, offset 65536 and length 16384 end exactly at 81920, so that block fits.
    return bodyEnd >= 0 && offset + length > bodyEnd;
}

// Once the head is parsed and nothing is pending, it plans within the known size. A next block
// ahead within kServerSkipReach (any distance once the range was ignored) is reached by skipping.
// Otherwise the block is asked again: on this connection if it is clean and kept alive, else by
// reconnecting.
bool THttpPeer::PlanRequests()
{
    if (!IsConnected())
        return false;
    if (!headerParsed || counters.pendingBlocks > 0 || WholeContent())
        return true;
    if (!PlanWithinSize(true))
        return false;
    if (requests.empty())
        return true;
    counters.pendingBlocks = LeadingRun();
    if (state == PEER_STATE_IDLE)
        state = PEER_STATE_WAITING;

    const TBlockRequest &head = requests.front();
    const int64_t wanted = head.block * kBlockBytes;
    const bool inResponse = !ResponseExhaustedAt(wanted, head.length);
    // A negative skip means the block lies behind the stream, so it is asked again.
    skip = wanted - position;
    if (skip >= 0 && (skip <= kServerSkipReach || rangeIgnored) && inResponse)
        return true;
    skip = 0;
    headerParsed = false;
    ++address->reconnects;
    if (AskAgainOnThisConnection())
        return QueueRequest();
    return AttachAddress(address);
}

// Told its size, it waits while the sources' sizes are weighed: the body
// is not read then, and that is no silence of the server's.
bool THttpPeer::WaitsForWork() const
{
    // Such a peer is headed but holds no file size to plan against.
    return headerParsed && !WholeContent() && task->Store().FileSize() <= 0;
}

bool THttpPeer::StreamReaches(int64_t end) const
{
    // Without a known body end, any end is taken as reachable.
    return bodyEnd < 0 || end <= bodyEnd;
}

bool THttpPeer::ExpectsMore() const
{
    if (!headerParsed)
        return true;
    // Without a length the close ends the body.
    if (noLength && !frame.chunked)
        return false;
    return bodyEnd < 0 || position < bodyEnd;
}

int32_t THttpPeer::SilenceLimit() const
{
    // The head and the body each get their own silence limit.
    return headerParsed ? kHttpBodyTimeout : kHttpHeadTimeout;
}

void THttpPeer::Reset()
{
    TServerSourcePeer::Reset();
    // Response state is cleared after the base state.
    ClearResponse();
}
