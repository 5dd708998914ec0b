#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/base/qmutex.h"
#include "engine/base/qthread.h"
#include "engine/core/udp_server_slot.h"
#include "engine/net/punch_budget.h"
#include "engine/net/qudp_socket.h"
#include "engine/net/rendezvous_choice.h"
#include "engine/net/rendezvous_packet.h"
#include "engine/net/rendezvous_registration_repeat.h"
#include "engine/net/stream_send_batch.h"
#include "engine/net/stream_sockets.h"
#include "engine/net/stream_transport.h"
#include "engine/net/stream_wake_handles.h"

// The engine's one UDP socket and the thread "UDPServer" that owns it: every
// datagram is received and sorted here (rendezvous exchange, punches,
// transport packets), and every timer of the stream transport runs here.
// The object lives for the process, because QSocket keeps a plain pointer to
// it as its socket calls; only the thread starts and stops.
//
// The server lock is a leaf but for the socket lock, which locks nothing
// itself, so callers that hold the registry lock (SetLocalAddress) may take
// it.
class QUInternalServer : public QThread, public QStreamTransport, private IStreamWire {
public:
    static QUInternalServer &Instance();

    // 0 when started or running; -1 for a missing host, a port outside
    // 1..65535 or a time-out of 0.
    int32_t StartServer(const TUdpServerSettings &settings);
    void StopServer();

    // The public IPv4 the rendezvous server last reported, or 0xFFFFFFFF.
    uint32_t PublicAddress();
    int32_t PublicPort();
    // The rendezvous server answered our latest registration (with its
    // token echoed where it gives one): introductions to us can work.
    bool Registered();
    // The reported public address differs from the local one (or none came).
    bool BehindNat();
    // The local port the socket is opened on.
    int32_t LocalPort();
    // Off: new stream connections keep the plain wire and timers.
    void OfferStreamExtension(bool on);
    // A closed stream socket lives on in this thread until its data is
    // through: a process about to exit waits here (at most timeoutMs) or
    // takes that data with it. True when none is left; at once when none
    // is closing or the thread does not run.
    bool WaitForClosingSockets(uint32_t timeoutMs);
    // Closed sockets whose data Reset dropped, over the process's life.
    uint64_t ClosingSocketsDropped() const { return closingSocketsDropped.load(); }

    // QStreamTransport.
    int32_t Socket() override;
    int32_t Bind(int32_t handle, const TSockAddr &address) override;
    int32_t Listen(int32_t handle, int32_t backlog) override;
    int32_t Accept(int32_t handle, TSockAddr *peer) override;
    int32_t Connect(int32_t handle, const TSockAddr &address) override;
    int32_t Send(int32_t handle, const uint8_t *data, int32_t length) override;
    int32_t Recv(int32_t handle, uint8_t *buffer, int32_t length) override;
    int32_t Wait(int32_t handle, TWaitFor what, int32_t timeoutMs) override;
    int32_t GetSockName(int32_t handle, TSockAddr *local) override;
    int32_t PendingError(int32_t handle) override;
    int32_t SetReuseAddress(int32_t) override { return 0; }
    int32_t SetReceiveBuffer(int32_t, int32_t) override { return 0; }
    int32_t Close(int32_t handle) override;
    int32_t LastError() override;
    int32_t WaitHandle(int32_t handle) override;
    void SetLocalAddress(uint32_t address, int32_t port) override;
    void Reset() override;

    void Run() override;
    void Refresh() override {}

private:
    QUInternalServer();
    ~QUInternalServer() override;

    // IStreamWire, called under the server lock.
    bool SendDatagram(const uint8_t *bytes, size_t length, uint32_t ip, int32_t port) override;
    bool SendKeptDatagram(const uint8_t *bytes, size_t length, uint32_t ip, int32_t port) override;
    void ReleaseKept() override { SendQueued(); }
    int32_t QueueIntroduction(uint32_t ip, const uint8_t *tag) override;
    void DropPunches(uint32_t ip, int32_t port) override;
    void Wake(int32_t handle) override;
    void WakeNow(int32_t handle);

    // Sends made between BeginSends and FlushSends (under the lock) leave
    // together; a send outside goes at once.
    void BeginSends() { ++batchDepth; }
    void FlushSends();
    void SendQueued();
    // Into the batch (kept: by pointer), or out at once outside one.
    bool Queue(const uint8_t *bytes, size_t length, uint32_t ip, int32_t port, bool kept);
    bool SendOne(const uint8_t *bytes, size_t length, uint32_t ip, int32_t port);

    int32_t Result(int32_t result);
    bool TransportOff();
    bool EnsureSocket();
    void ResolveRendezvous();
    // Reads up to a batch of datagrams into receiveSlots (with the server
    // lock let go meanwhile); the count read, -1 after a socket error.
    int32_t ReadBatch();
    void HandleBatch(int32_t count);
    void Demultiplex(const uint8_t *bytes, size_t length, uint32_t ip, int32_t port);
    void RunTimers();
    // Milliseconds until the next timer falls due (under the lock).
    int32_t NextTimerMs();
    void ClearRendezvousState();

    // The rendezvous exchange (registration, keep-alive, introductions,
    // notices and punches).
    void RendezvousRound(uint32_t now);
    // Leaves a server that stopped answering for the next of its group.
    void FailOverRendezvous(uint32_t now);
    void UseChosenRendezvous();
    void Register(uint32_t now);
    void SendKeepAlive();
    void KeepAliveOrRegister();
    void FlushIntroduction();
    void OnAddressReport(const uint8_t *bytes, size_t length);
    void OnRegistrationAnswer(const TRegistrationAnswer &answer);
    bool NoticeTrusted(const TIntroductionNotice &notice) const;
    void OnIntroductionAnswer(const uint8_t *bytes, size_t length);
    void OnIntroductionNotice(const uint8_t *bytes, size_t length);
    void OnPunch(const uint8_t *bytes, size_t length, uint32_t ip, int32_t port);
    void PunchRound();
    bool SendPunch(const uint8_t *receiver, uint32_t ip, int32_t port);

    struct TPunchEntry {
        uint8_t identity[12];
        uint32_t ip;
        int32_t port;
        int32_t timedSends;
    };

    QTMutex serverLock;
    // Held while the socket is read without the server lock, and by any
    // send that may close it (taken under the server lock, never the other
    // way round).
    QTMutex socketLock;
    QStreamSockets streams;
    QUdpSocket udp;
    TUdpServerSettings settings;
    uint8_t identity[12] = {};
    TStreamWakeHandles wakeHandles;
    TStreamSendBatch outgoing;
    // The server thread's own: what ReadBatch read.
    std::vector<uint8_t> receiveBuffers;
    platform::DatagramSlot receiveSlots[stream_tuning::kReceiveBatch];
    int batchDepth = 0;
    // Handles to wake once the batch is flushed.
    std::vector<int32_t> pendingWakes;

    std::atomic<uint32_t> publicAddress{0xFFFFFFFFu};
    std::atomic<int32_t> publicPort{0};
    std::atomic<uint32_t> localAddress{0};
    std::atomic<int32_t> localPort{8000};
    std::atomic<uint64_t> closingSocketsDropped{0};
    // Between StartServer and StopServer. Read under the server lock and
    // under the registry lock, where the thread's own lock (IsRunning)
    // would close a lock-order circle with the thread's start-up.
    std::atomic<bool> serving{false};

    // The server of the group in use (0: none chosen yet).
    uint32_t rendezvousIp = 0;
    uint16_t rendezvousPort = 0;
    TRendezvousChoice rendezvousChoice;
    uint32_t nextResolveTick = 0;
    uint32_t resolveBackoffMs = 0;
    bool reportReceived = false;
    bool registerNextRound = true;
    TRegistrationRepeat registrationRepeat;
    // The random id of the last registration; its answer must carry it.
    uint32_t registrationId = 0;
    // The server's token for our source, once it gave one.
    TRendezvousToken rendezvousToken = 0;
    bool serverGivesTokens = false;
    // The socket hands equal datagrams over coalesced (UDP_GRO).
    bool receiveCoalescing = false;
    int32_t keepAlivesUnanswered = 0;
    TPunchBudget punchBudget;
    std::vector<int32_t> pendingRequests;
    // The introduction request being assembled (no entries: none).
    TIntroduction introduction;
    std::vector<TPunchEntry> punches;

    uint32_t lastRetransmitTick = 0;
    uint32_t lastAckTick = 0;
    uint32_t lastConnectionTick = 0;
    uint32_t lastRegistrationTick = 0;
    uint32_t lastKeepAliveTick = 0;
};

// Makes engine start-up run the UDP server (call before the first task).
void InstallUdpServerFactory();
