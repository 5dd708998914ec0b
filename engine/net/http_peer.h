#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/net/http_body_frame.h"
#include "engine/net/http_chunked_decoder.h"
#include "engine/net/http_response_header.h"
#include "engine/net/server_source_peer.h"

// A task's HTTP source. Each GET asks for the piece range the connection
// works on (Range: bytes=A-B), or for the rest of the file from a byte offset
// while it has none; the body is cut into 16 KiB blocks handed to the piece
// layer in order. When the next wanted block lies behind the stream, more
// than 1 MiB ahead of it or past the answer, the peer asks again with a new
// start offset: on the same connection when the last answer was read to its
// end and the server keeps connections alive, else on a new one (a rest
// nobody wants is not read out: closing costs the origin at most what is in
// flight, reading out all of it). In whole-content mode the
// address's resource is read whole into memory.
//
// Answers are checked before a byte is stored: a body goes to the offset the
// answer itself names (Content-Range, else byte 0), never to the offset that
// was asked for, and never past the length it announces.
class THttpPeer : public TServerSourcePeer {
public:
    explicit THttpPeer(IPeerTask *task);

    bool AttachAddress(TPeerId *address) override;
    bool PlanRequests() override;
    void Reset() override;

    bool HeaderParsed() const { return headerParsed; }
    bool NoLength() const { return noLength; }
    const THttpResponseHeader &ResponseHeader() const { return responseHeader; }

protected:
    ~THttpPeer() override = default;
    bool ReadSource() override;
    int32_t SilenceLimit() const override;
    // The body of this response, decoded when chunked.
    TBufferedStream BufferedStream() const override;
    void ConsumeStream(int64_t count) override;
    // Only the block the stream stands at, and only while this response
    // holds it; planning moves or renews the stream otherwise.
    int64_t HeadAhead(const TBlockRequest &head) const override;
    bool ExpectsMore() const override;
    bool WaitsForWork() const override;
    bool StreamReaches(int64_t end) const override;

private:
    // Forgets everything about the current response.
    void ClearResponse();
    // Appends the GET for the current position to the send buffer.
    bool QueueRequest();
    // The last byte of the piece range this connection works on, -1 when it
    // has none: the request is bounded there.
    int64_t SpanEnd() const;
    // Whether the server lets the connection carry another request.
    bool KeepsAlive() const;
    // Prepares the next request on the open connection, when the last
    // response was read to its end and the server keeps the connection.
    bool AskAgainOnThisConnection();
    bool ReadHeader(int32_t budget);
    bool AcceptSuccess();
    bool CheckBodyPlacement();
    void LearnSize();
    bool FollowRedirect();
    // Decodes what a chunked body has buffered; false when it is malformed.
    bool DecodeBuffered();
    bool ReadWholeContent(int32_t budget);
    // Appends the buffered body to the address's content.
    bool TakeContent();
    bool ReadBlocks(int32_t budget);
    // Decodes, then skips and delivers from the buffered body.
    bool DeliverBuffered();
    bool ResponseExhaustedAt(int64_t offset, int32_t length) const;

    bool headerParsed = false;
    THttpResponseHeader responseHeader;
    bool noLength = false;

    // Framing of the current response.
    THttpBodyFrame frame;
    // File offset just past the response's last body byte; -1 until close.
    int64_t bodyEnd = -1;
    // The server answered a ranged request with the whole file: the stream
    // runs from byte 0 and reconnecting cannot move it.
    bool rangeIgnored = false;
    THttpChunkedDecoder chunkedDecoder;
    std::vector<uint8_t> decoded;
};
