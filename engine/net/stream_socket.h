#pragma once
#include <cstdint>
#include <vector>

#include "engine/net/stream_byte_ring.h"
#include "engine/net/stream_congestion.h"
#include "engine/net/stream_pacer.h"
#include "engine/net/stream_packet.h"
#include "engine/net/stream_rtt.h"
#include "engine/net/stream_tuning.h"

// One connection of the stream transport (or a listener). Sequences and
// attempt numbers wrap: they are only ever compared by difference. Every
// window is `window` packets long, a per-connection value, so a larger
// negotiated window needs no reshaping.
enum TStreamState : int32_t {
    STREAM_NEW = 0,
    STREAM_INTRODUCING = 1, // waiting for the rendezvous server's answer
    STREAM_CONNECTING = 2,  // remote endpoint known, connects going out
    STREAM_HALF_OPEN = 3,   // incoming, accept sent
    STREAM_ESTABLISHED = 5,
    STREAM_CLOSED = 6,
    STREAM_BOUND = 7,
    STREAM_LISTENING = 8,
};

// A packet of the send window, kept encoded so a re-send is one send.
struct TStreamSendSlot {
    std::vector<uint8_t> datagram;
    int32_t payloadLength = 0;
    bool used = false;
    bool acknowledged = false;
    bool sent = false; // a flag, not tick 0: the tick may be 0 legitimately
    uint32_t sentTick = 0;
    uint32_t retries = 0;
    // Extended connections: counted in flight, or taken for lost and
    // waiting to be sent again.
    bool inFlight = false;
    bool lost = false;
};

struct TStreamReceiveSlot {
    std::vector<uint8_t> payload;
    bool filled = false;
};

struct QUSocket {
    int32_t handle = 0;
    TStreamState state = STREAM_NEW;
    bool pending = false; // an incoming connection not yet handed out
    // Closed by its owner with data still unacknowledged: it lives on,
    // without a handle, until the data is through or the connection fails.
    bool closing = false;
    bool incoming = false;
    bool connected = false;
    // Both ends announced the extension: a congestion-controlled window,
    // measured round trips and the wider acknowledgement.
    bool extended = false;
    // A requester heard from the listener after its accept: the listener
    // has its socket, so the accept acknowledgement need not be repeated.
    bool heardSinceAccept = false;
    // The Winsock number a failed connect reports (refused or timed out).
    int32_t failure = 0;

    uint32_t localConnectionId = 0;
    uint32_t remoteConnectionId = 0;
    uint8_t remoteIdentity[kStreamIdentityBytes] = {};
    uint32_t remoteIp = 0;
    int32_t remotePort = 0;
    // The port as the requester first named it (offset 32 of the connect).
    uint32_t requestedPort = 0;
    int32_t servicePort = 0;
    uint32_t attempt = 0;
    int32_t requestId = -1;

    uint32_t lastControlSequence = 0;
    bool heardControl = false;
    uint32_t packetCounter = 0;
    uint32_t lastHeardTick = 0;
    uint32_t lastIntroductionTick = 0;

    int32_t window = stream_tuning::kPlainWindow;
    // Sending: sequences sendBase .. nextSendSequence-1 are in the window,
    // slot = sequence mod window.
    uint32_t sendBase = 0;
    uint32_t nextSendSequence = 0;
    std::vector<TStreamSendSlot> sendSlots;
    // Bytes taken by Send that wait for a free slot (up to kSendBacklogBytes).
    TStreamByteRing backlog;
    // Send or a wait for writing found the backlog full: room made in it
    // wakes the writer (and only then, not on every acknowledgement).
    bool writerBlocked = false;
    // Send slots keep their datagram buffers while data flows.
    bool sendBuffersHeld = false;
    // Receiving: slot = sequence mod window for nextExpected .. +window-1.
    uint32_t nextExpected = 0;
    uint32_t remoteSendBase = 0;
    std::vector<TStreamReceiveSlot> receiveSlots;
    // In-order bytes for Recv: however small the payloads, they take no
    // more memory than their bytes, and in-order data needs no buffer of
    // its own. The remote side's end mark (an empty payload) follows them.
    TStreamByteRing ready;
    bool endMarkQueued = false;
    // Receive slots keep their buffers (up to a full payload) while packets
    // wait in the window, until none has for kIdleReceiveBuffersMs.
    bool receiveBuffersHeld = false;
    uint32_t lastWindowStoreTick = 0;

    bool ackDue = false;
    uint32_t lastAckTick = 0;

    // Extended connections only.
    TStreamRtt rtt;
    TStreamCongestion congestion;
    TStreamPacer pacer;
    // The pacer stopped sends the window allowed: the server loop comes
    // back for them within a pacing pass.
    bool pacingHeld = false;
    int32_t inFlight = 0;
    int32_t lostCount = 0;
    // The receiver takes sequences before this (its free room for Recv).
    uint32_t remoteEdge = 0;
    // The last time the send window moved, or data entered an empty one.
    uint32_t lastProgressTick = 0;
    // The one-way delay of the newest data, for the next acknowledgement.
    bool delayDue = false;
    uint32_t delaySample = 0;
    // One past the newest sequence stored, and the edge last announced.
    uint32_t receivedEnd = 0;
    uint32_t announcedEdge = 0;
    // The furthest edge ever announced (or the whole window the sender
    // starts with): data beyond it is dropped, so what this side holds
    // stays within its ready capacity.
    uint32_t promisedEdge = 0;

    uint64_t bytesAcknowledged = 0;
    uint64_t bytesReceived = 0;
    uint64_t packetsSent = 0;
    uint64_t retransmissions = 0;
    uint32_t statisticsStartTick = 0;

    void SizeWindows();
    // In-order bytes Recv may find queued.
    size_t ReadyCapacity() const;
    // In-order bytes queued for Recv before more wait in the window.
    size_t ReadyRingBytes() const;
    // What the queue may hold: it takes a payload while under its bytes.
    size_t ReadyLimit() const { return ReadyRingBytes() + static_cast<size_t>(kStreamMaxPayload); }
    size_t ReadyBytes() const { return ready.Bytes(); }
    // Recv would find neither bytes nor the end mark.
    bool NothingToRead() const { return ready.Empty() && !endMarkQueued; }
    size_t BacklogBytes() const { return backlog.Bytes(); }
    // Appends what fits of length bytes; the count taken.
    size_t AppendBacklog(const uint8_t *data, size_t length)
    {
        return backlog.Append(data, length, stream_tuning::kSendBacklogBytes);
    }
    // Moves up to most bytes of the backlog's front to out, continuing the
    // Adler-32 state adler over them; the count moved.
    size_t TakeBacklog(uint8_t *out, size_t most, uint32_t &adler) { return backlog.TakeSummed(out, most, adler); }
    void FreeBuffers();
    int32_t SendCount() const { return static_cast<int32_t>(nextSendSequence - sendBase); }
    // Extended: the room last announced is running out, so the sender may
    // soon wait for news of more.
    bool EdgeTight() const { return static_cast<int32_t>(announcedEdge - nextExpected) < window / 4; }
    // Offset of sequence from the next expected one, negative when older.
    int32_t ReceiveOffset(uint32_t sequence) const { return static_cast<int32_t>(sequence - nextExpected); }
    TStreamSendSlot &SendSlot(uint32_t sequence) { return sendSlots[sequence % sendSlots.size()]; }
    TStreamReceiveSlot &ReceiveSlot(uint32_t sequence) { return receiveSlots[sequence % receiveSlots.size()]; }
    // Loss in percent (50 until enough was sent to tell).
    int32_t LossRate() const;
    int32_t SendLimit() const;
    int32_t PayloadSize() const;
};

// Newer when larger, or smaller by more than 2^24 - 1 (the counter wrapped).
bool IsNewerAttempt(uint32_t candidate, uint32_t than);
// Sequence a is after b, by signed difference.
inline bool SequenceAfter(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) > 0;
}
