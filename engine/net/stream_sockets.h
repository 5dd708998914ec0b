#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/net/socket_api.h"
#include "engine/net/stream_cookie.h"
#include "engine/net/stream_socket.h"

// Where the stream sockets' datagrams go and what they ask of the UDP server.
class IStreamWire {
public:
    virtual ~IStreamWire() = default;
    // One datagram out; false when it could not be sent (would block).
    virtual bool SendDatagram(const uint8_t *bytes, size_t length, uint32_t ip, int32_t port) = 0;
    // SendDatagram for a send slot's datagram, whose bytes stay where they
    // are (rewritten at most in place) until ReleaseKept: a batch may point
    // at them instead of copying every payload once more.
    virtual bool SendKeptDatagram(const uint8_t *bytes, size_t length, uint32_t ip, int32_t port)
    {
        return SendDatagram(bytes, length, ip, port);
    }
    // Send slot buffers are about to be freed: what points at them leaves now.
    virtual void ReleaseKept() {}
    // Queues an introduction request for the host named by tag; its id.
    virtual int32_t QueueIntroduction(uint32_t ip, const uint8_t *tag) = 0;
    // A connect from this host arrived: it needs no more punches.
    virtual void DropPunches(uint32_t ip, int32_t port) = 0;
    // Something a waiting caller may care about changed on this socket.
    virtual void Wake(int32_t handle) = 0;
};

// Every stream socket of the host: the socket calls (as QSocketApi, without
// the locking, which the owner does), the received transport packets and the
// timers. Not thread-safe on its own: the UDP server holds its lock around
// every call. Times are the millisecond tick, compared by unsigned
// difference so the count may wrap.
class QStreamSockets {
public:
    explicit QStreamSockets(IStreamWire &wire);

    void SetIdentity(const uint8_t *identity8);
    const uint8_t *Identity() const { return identity; }
    void SetTimeoutMs(uint32_t ms) { timeoutMs = ms; }
    // The address getsockname reports (the listening service's).
    void SetLocalAddress(uint32_t ip) { localAddress = ip; }
    // Off fails every connection at once: a waiting Recv or Send must
    // not hang on a transport that no longer runs.
    void SetEnabled(bool on);
    // Off: connect and accept announce no extension, so every connection
    // keeps the plain wire and timers (as an engine without it would).
    void SetExtensionOffered(bool on) { extensionOffered = on; }
    bool Enabled() const { return enabled; }

    // The socket calls; failures return -1 and leave the code for LastError.
    int32_t Socket();
    int32_t Bind(int32_t handle, const TSockAddr &address);
    int32_t Listen(int32_t handle, int32_t backlog);
    int32_t Accept(int32_t handle, TSockAddr *peer);
    int32_t Connect(int32_t handle, const TSockAddr &address);
    int32_t Send(int32_t handle, const uint8_t *data, int32_t length);
    int32_t Recv(int32_t handle, uint8_t *buffer, int32_t length);
    // 1 when the socket is ready for what, 0 when not, -1 for a bad handle.
    int32_t Ready(int32_t handle, TWaitFor what);
    int32_t GetSockName(int32_t handle, TSockAddr *local);
    int32_t PendingError(int32_t handle);
    int32_t Close(int32_t handle);
    int32_t LastError() const { return lastError; }

    // A datagram the demultiplexer took for a transport packet.
    void HandleDatagram(const uint8_t *bytes, size_t length, uint32_t ip, int32_t port);
    // The rendezvous server named where the host behind tag is (and, for an
    // address-form tag, the identity found there as newTag).
    void Introduced(const uint8_t *tag, uint32_t ip, int32_t port, const uint8_t *newTag = nullptr);
    // Sockets still waiting for answer requestId learnt nothing: they fail.
    void IntroductionUnanswered(int32_t requestId);
    // A punch arrived from ip:port, sent by the host with senderIdentity,
    // naming punchPort as its own.
    void Punched(uint32_t ip, int32_t port, int32_t punchPort, const uint8_t *senderIdentity);

    void ConnectionTimers();
    void RetransmissionPass();
    void AcknowledgementPass();
    // Sends the pacer held back and now allows; PacingHeld says whether any
    // wait (the server loop then wakes within kPacingPassMs).
    void PacingPass();
    bool PacingHeld() const;
    // Acknowledgements that arriving data made due (end of a receive batch).
    void SendDueAcknowledgements();
    // Every socket closed and forgotten.
    void Reset();

    size_t SocketCount() const { return sockets.size(); }
    // Sockets their owner closed whose data is still on its way (not failed).
    size_t ClosingCount() const;
    QUSocket *Find(int32_t handle);

private:
    int32_t Fail(int32_t code);
    QUSocket *Live(int32_t handle);
    QUSocket *ByConnectionId(uint32_t id);
    uint32_t NewConnectionId();
    uint32_t NewAttempt();
    void Remove(int32_t handle);
    void MarkClosed(QUSocket &socket, int32_t failure);
    // A closing socket whose data is all acknowledged says goodbye; true
    // when it was removed.
    bool FinishClosing(QUSocket &socket);

    // Control packets.
    TStreamPacket Header(QUSocket &socket, uint32_t type, bool controlEcho);
    void Transmit(QUSocket &socket, const std::vector<uint8_t> &datagram);
    // A send slot's datagram: the wire may keep a pointer to it.
    void TransmitSlot(QUSocket &socket, const TStreamSendSlot &slot);
    void SendConnect(QUSocket &socket);
    void SendAccept(QUSocket &socket);
    void SendAcceptAck(QUSocket &socket);
    // One accept for an extended connect, its cookie as our connection id.
    void SendCookieAccept(const TStreamPacket &connect, uint32_t ip, int32_t port, uint32_t cookie);
    void SendClose(QUSocket &socket);
    void SendKeepAlive(QUSocket &socket);
    void SendRefuse(const TStreamPacket &connect, uint32_t ip, int32_t port);
    void OnConnect(const TStreamPacket &packet, uint32_t ip, int32_t port);
    void OnAccept(const TStreamPacket &packet, uint32_t ip, int32_t port);
    void OnAcceptAck(QUSocket &socket, const TStreamPacket &packet, uint32_t ip, int32_t port);
    // An acknowledgement for no socket: a cookie accept's, if it proves so.
    void OnCookieAcceptAck(const TStreamPacket &packet, uint32_t ip, int32_t port);
    void OnRefuse(QUSocket &socket, const TStreamPacket &packet, uint32_t ip, int32_t port);
    void OnClose(QUSocket &socket, const TStreamPacket &packet, uint32_t ip);
    bool Listening(int32_t servicePort) const;
    // Room for one more connection waiting for Accept (the oldest
    // unproved one may go for it).
    bool BacklogRoom();
    bool AcceptIncoming(const TStreamPacket &packet, uint32_t ip, int32_t port);
    // A new incoming socket for connect, pending for Accept.
    QUSocket &AddIncoming(const TStreamPacket &connect, uint32_t ip, int32_t port);
    QUSocket *MatchingIncoming(const TStreamPacket &packet, uint32_t ip, int32_t port);
    int32_t HalfOpenFrom(uint32_t ip) const;
    // Removes the longest-waiting incoming connection not yet established;
    // false when there is none.
    bool DropOldestHalfOpen();
    void Establish(QUSocket &socket);

    // Data.
    void FillSendWindow(QUSocket &socket);
    void SendSlot(QUSocket &socket, uint32_t sequence, bool resend);
    // The next payload of the backlog as a new packet (header from packet,
    // at most most bytes) encoded in its send slot.
    TStreamSendSlot &StoreNextData(QUSocket &socket, TStreamPacket &packet, size_t most);
    // Slot buffers kept for reuse go once nothing waits for acknowledgement.
    void ReleaseIdleSendBuffers(QUSocket &socket);
    // Receive slot buffers go once no packet waited in the window for a while.
    void ReleaseIdleReceiveBuffers(QUSocket &socket, uint32_t now);
    // A writer that found the send backlog full learns it has room again.
    void WakeBlockedWriter(QUSocket &socket);
    void DropAcknowledged(QUSocket &socket);
    // Puts the next expected payload in Recv's queue (holding at most limit
    // bytes) and moves the window on.
    void QueueInOrder(QUSocket &socket, const uint8_t *payload, size_t length, size_t limit);
    // Moves in-order payloads from the receive window to Recv's queue while
    // it has room, or all of them.
    void MoveInOrder(QUSocket &socket, bool beyondCapacity = false);
    // The data packet is the next expected and Recv's queue has room: its
    // payload goes there as it is summed.
    bool GoesStraightToQueue(const QUSocket &socket, const TStreamPacket &packet, uint32_t ip, int32_t port) const;
    // Appends the payload to Recv's queue, summing it; false (and nothing
    // appended) when the checksum does not match.
    bool QueueSummed(QUSocket &socket, const TStreamPacket &packet);
    void OnData(QUSocket &socket, const TStreamPacket &packet, uint32_t ip, int32_t port);
    void OnAck(QUSocket &socket, const TStreamPacket &packet, uint32_t ip);
    void OnSingleAck(QUSocket &socket, const TStreamPacket &packet, uint32_t ip);
    void FreeSent(QUSocket &socket, uint32_t sequence);
    void SendAck(QUSocket &socket);
    void Retransmit(QUSocket &socket);

    // Data of extended connections.
    void SendExtended(QUSocket &socket, int32_t budget);
    void TransmitExtended(QUSocket &socket, uint32_t sequence, uint32_t now);
    void OnExtendedAck(QUSocket &socket, const TStreamPacket &packet);
    void DetectLosses(QUSocket &socket, uint32_t highestAcknowledged, uint32_t now);
    void SendExtendedAck(QUSocket &socket);
    void RetransmitExtended(QUSocket &socket);
    // The sequence before which this side takes data: its free room for Recv.
    uint32_t ReceiveEdge(const QUSocket &socket) const;

    IStreamWire &wire;
    uint8_t identity[kStreamIdentityBytes] = {};
    uint32_t localAddress = 0;
    uint32_t timeoutMs = stream_tuning::kDefaultTimeoutMs;
    bool enabled = true;
    bool extensionOffered = true;
    int32_t backlog = stream_tuning::kInitialBacklog;
    int32_t nextHandle = 1;
    int32_t lastError = 0;
    std::map<int32_t, std::unique_ptr<QUSocket>> sockets;
    std::map<uint32_t, QUSocket *> byConnectionId;
    TStreamCookies cookies;
};
