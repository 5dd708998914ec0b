/*
 * Runs the engine's one UDP socket on its own thread and serves a socket-style stream API over it.
 * Application calls take the server lock, forward to the stream table, and turn negative results
 * into a per-thread last error. The thread loop in Run opens the socket and resolves the
 * rendezvous server. It then reads a batch of datagrams, sorts each to the rendezvous handlers or
 * the stream table, runs the timers and flushes sends. Sends between BeginSends and FlushSends
 * leave together, with wakes held back until the flush, and the socket lock guards the socket
 * while the read runs without the server lock.
 */
#include "engine/net/udp_server.h"

#include <algorithm>
#include <cstring>

#include "engine/base/log_channels.h"
#include "engine/base/quarrowlight_log.h"
#include "engine/core/engine_state.h"
#include "engine/net/ipv4_address.h"
#include "engine/net/local_address.h"
#include "engine/net/resolver.h"
#include "engine/net/udp_demux.h"
#include "platform/datagram_batch.h"
#include "platform/socket_os.h"
#include "platform/tick.h"
#include "platform/winsock_codes.h"

namespace {
// Look-up backoff: 0 becomes max(1000, 0) = 1000 after the first failure, then doubles to 2000,
// 4000 and so on, until 32000 doubled to 64000 is capped at 60000.
constexpr uint32_t kResolveFirstBackoffMs = 1000;
constexpr uint32_t kResolveLastBackoffMs = 60000;
} // namespace

using namespace stream_tuning;

QUInternalServer &QUInternalServer::Instance()
{
    // Never destroyed: sockets keep a pointer to it as their socket calls.
    static QUInternalServer *server = new QUInternalServer;
    return *server;
}

QUInternalServer::QUInternalServer() : streams(*this) {}

QUInternalServer::~QUInternalServer()
{
    Stop();
}

int32_t QUInternalServer::StartServer(const TUdpServerSettings &wanted)
{
    // Settings without a host, port or time-out are refused before any state changes; a call while
    // the thread already runs returns 0 and leaves the old settings in place.
    if (wanted.rendezvousHost.empty() || wanted.rendezvousPort == 0 || wanted.timeoutSeconds == 0)
        return -1;
    if (IsRunning())
        return 0;
    {
        QAutoLock hold(serverLock);
        settings = wanted;
        // The keep-alive interval is raised to at least 10 seconds, so a setting of 3 becomes 10.
        settings.keepAliveSeconds = std::max<uint32_t>(settings.keepAliveSeconds, 10);
        const TUdpIdentity made = MakeUdpIdentity(wanted.identity);
        // The 12-byte identity is what Demultiplex classifies datagrams against, and the stream
        // table gets the same bytes.
        std::memcpy(identity, made.data(), sizeof identity);
        streams.SetIdentity(identity);
        // The stream table takes milliseconds: 30 seconds becomes 30000.
        streams.SetTimeoutMs(settings.timeoutSeconds * 1000);
        // The settings' port is taken only when the held port is 0; a port already held wins.
        if (localPort.load() == 0)
            localPort = wanted.localPort;
        rendezvousIp = 0;
        rendezvousChoice.Clear();
        // Any earlier choice is cleared, and the failover bound is at least one second, so 0
        // becomes 1000 ms.
        rendezvousChoice.SetBoundMs(std::max<uint32_t>(settings.rendezvousFailoverSeconds, 1) * 1000);
        resolveBackoffMs = 0;
        // Setting the next resolve tick to now lets the first loop pass resolve at once.
        nextResolveTick = platform::TickCount();
    }
    SetStreamTransport(this);
    // A failed Start still counts as success when the thread turns out to be running.
    const bool running = Start("UDPServer") || IsRunning();
    serving = running;
    return running ? 0 : -1;
}

void QUInternalServer::StopServer()
{
    // serving drops first, so Listen refuses and WaitForClosingSockets gives up while the thread
    // stops; Reset then drops streams and rendezvous state before the socket closes.
    serving = false;
    Stop();
    Reset();
    {
        QAutoLock hold(serverLock);
        udp.Close();
    }
    EngineLogFormat(LOG_CHANNEL_CLOCK, "UDPServer Thread Stopped.. ");
}

uint32_t QUInternalServer::PublicAddress()
{
    return publicAddress.load();
}

int32_t QUInternalServer::PublicPort()
{
    return publicPort.load();
}

bool QUInternalServer::Registered()
{
    QAutoLock hold(serverLock);
    // Registered needs an address report and no re-registration pending.
    return reportReceived && !registerNextRound;
}

bool QUInternalServer::BehindNat()
{
    // With no report the public address holds 0xFFFFFFFF, so this is true unless the local address
    // equals that too.
    return publicAddress.load() != localAddress.load();
}

int32_t QUInternalServer::LocalPort()
{
    QAutoLock hold(serverLock);
    // 0 while the socket is closed, for example while the transport is off.
    return udp.IsOpen() ? udp.BoundPort() : 0;
}

void QUInternalServer::OfferStreamExtension(bool on)
{
    QAutoLock hold(serverLock);
    streams.SetExtensionOffered(on);
}

bool QUInternalServer::WaitForClosingSockets(uint32_t timeoutMs)
{
    // The closing count is polled under the lock, which is let go between polls so the server
    // thread can send the data that is left.
    const uint32_t start = platform::TickCount();
    for (;;) {
        {
            QAutoLock hold(serverLock);
            if (streams.ClosingCount() == 0)
                return true;
        }
        // No thread serving means nothing would drain the sockets; the unsigned tick difference
        // stays right across a tick wrap.
        if (!serving || platform::TickCount() - start >= timeoutMs)
            return false;
        platform::SleepMs(static_cast<uint32_t>(kWaitStepMs));
    }
}

void QUInternalServer::SetLocalAddress(uint32_t address, int32_t port)
{
    QAutoLock hold(serverLock);
    localAddress = address;
    // Ports outside 1..65535 keep the current one; a new port makes EnsureSocket reopen the
    // socket, since it compares BoundPort with localPort.
    if (port > 0 && port < 65536)
        localPort = port;
    streams.SetLocalAddress(address);
}

void QUInternalServer::ClearRendezvousState()
{
    // 0xFFFFFFFF marks no public address known, and registerNextRound makes the next round
    // register afresh.
    publicAddress = 0xFFFFFFFFu;
    publicPort = 0;
    reportReceived = false;
    registerNextRound = true;
    rendezvousToken = 0;
    serverGivesTokens = false;
    keepAlivesUnanswered = 0;
    pendingRequests.clear();
    introduction = TIntroduction();
    punches.clear();
}

void QUInternalServer::Reset()
{
    QAutoLock hold(serverLock);
    // Closing sockets are counted before the reset discards them, so ClosingSocketsDropped tells
    // how many lost unsent data.
    const size_t dropped = streams.ClosingCount();
    if (dropped > 0) {
        closingSocketsDropped += dropped;
        EngineLogFormat(LOG_CHANNEL_CLOCK, "UDPServer: %u closed stream sockets dropped with data unsent",
                        static_cast<unsigned>(dropped));
    }
    streams.Reset();
    wakeHandles.CloseAll();
    ClearRendezvousState();
}

// The socket calls: each takes the server lock; failures leave their code
// for LastError, per thread like the system's.
int32_t QUInternalServer::Result(int32_t result)
{
    // Only negative results set the thread's socket error, from the stream table; a success leaves
    // the previous error as it was.
    if (result < 0)
        platform::SetLastSocketError(streams.LastError());
    return result;
}

int32_t QUInternalServer::LastError()
{
    return platform::LastSocketError();
}

int32_t QUInternalServer::Socket()
{
    QAutoLock hold(serverLock);
    const int32_t handle = streams.Socket();
    // Each socket gets a wake handle, which Wait and WaitHandle use for blocking.
    wakeHandles.Open(handle);
    return handle;
}

int32_t QUInternalServer::Bind(int32_t handle, const TSockAddr &address)
{
    QAutoLock hold(serverLock);
    return Result(streams.Bind(handle, address));
}

int32_t QUInternalServer::Listen(int32_t handle, int32_t backlog)
{
    QAutoLock hold(serverLock);
    // Listen is refused with WSASYSNOTREADY while serving is false.
    if (!serving) {
        platform::SetLastSocketError(platform::WSASYSNOTREADY);
        return -1;
    }
    return Result(streams.Listen(handle, backlog));
}

int32_t QUInternalServer::Accept(int32_t handle, TSockAddr *peer)
{
    QAutoLock hold(serverLock);
    const int32_t accepted = Result(streams.Accept(handle, peer));
    // Only an accepted handle above 0 gets a wake handle.
    if (accepted > 0)
        wakeHandles.Open(accepted);
    return accepted;
}

int32_t QUInternalServer::Connect(int32_t handle, const TSockAddr &address)
{
    QAutoLock hold(serverLock);
    return Result(streams.Connect(handle, address));
}

int32_t QUInternalServer::Send(int32_t handle, const uint8_t *data, int32_t length)
{
    QAutoLock hold(serverLock);
    // The send runs inside a batch, so datagrams the stream table makes leave together at
    // FlushSends, and its wakes follow.
    BeginSends();
    const int32_t taken = Result(streams.Send(handle, data, length));
    FlushSends();
    return taken;
}

int32_t QUInternalServer::Recv(int32_t handle, uint8_t *buffer, int32_t length)
{
    QAutoLock hold(serverLock);
    const int32_t got = Result(streams.Recv(handle, buffer, length));
    // Room made in a full receive queue reopens the sender's window now.
    streams.SendDueAcknowledgements();
    // Nothing left to read: the wake handle must not keep a waiting task
    // spinning.
    QUSocket *socket = streams.Find(handle);
    // A closed socket is not drained, so a waiter is still woken to see the close.
    if (socket != nullptr && socket->NothingToRead() && socket->state != STREAM_CLOSED)
        wakeHandles.Drain(handle);
    return got;
}

int32_t QUInternalServer::Wait(int32_t handle, TWaitFor what, int32_t timeoutMs)
{
    const uint32_t start = platform::TickCount();
    for (;;) {
        int fd = -1;
        {
            QAutoLock hold(serverLock);
            // Drained before the check: a change after it signals again.
            fd = wakeHandles.Fd(handle);
            wakeHandles.Drain(handle);
            // A nonzero Ready result, readiness or an error, returns at once; 0 means wait on.
            const int32_t ready = Result(streams.Ready(handle, what));
            if (ready != 0)
                return ready;
        }
        const uint32_t waited = platform::TickCount() - start;
        // A negative time-out waits without limit.
        if (timeoutMs >= 0 && waited >= static_cast<uint32_t>(timeoutMs))
            return 0;
        // Each turn waits kWaitStepMs, or only the milliseconds left when fewer remain.
        int32_t step = kWaitStepMs;
        if (timeoutMs >= 0)
            step = std::min<int32_t>(step, timeoutMs - static_cast<int32_t>(waited));
        // With a wake handle the wait ends as soon as it is signalled; without one the step is
        // slept out.
        if (fd >= 0)
            platform::OsWait(fd, TWaitFor::Read, step);
        else
            platform::SleepMs(static_cast<uint32_t>(step));
    }
}

int32_t QUInternalServer::WaitHandle(int32_t handle)
{
    QAutoLock hold(serverLock);
    return wakeHandles.Fd(handle);
}

int32_t QUInternalServer::GetSockName(int32_t handle, TSockAddr *local)
{
    QAutoLock hold(serverLock);
    return Result(streams.GetSockName(handle, local));
}

int32_t QUInternalServer::PendingError(int32_t handle)
{
    QAutoLock hold(serverLock);
    return Result(streams.PendingError(handle));
}

int32_t QUInternalServer::Close(int32_t handle)
{
    QAutoLock hold(serverLock);
    wakeHandles.Close(handle);
    return Result(streams.Close(handle));
}

void QUInternalServer::Wake(int32_t handle)
{
    // Within a batch the waiting caller could not take the lock anyway: it
    // is woken once, when the batch is done.
    if (batchDepth > 0) {
        // Duplicates collapse: a handle woken three times in one batch is signalled once.
        if (std::find(pendingWakes.begin(), pendingWakes.end(), handle) == pendingWakes.end())
            pendingWakes.push_back(handle);
        return;
    }
    WakeNow(handle);
}

void QUInternalServer::WakeNow(int32_t handle)
{
    // When Signal does not succeed, every listening socket with a wake handle is signalled
    // instead.
    if (wakeHandles.Signal(handle))
        return;
    // A connection not yet accepted: its listener may now have one ready.
    wakeHandles.ForEach([this](int32_t each) {
        QUSocket *socket = streams.Find(each);
        if (socket != nullptr && socket->state == STREAM_LISTENING)
            wakeHandles.Signal(each);
    });
}

bool QUInternalServer::SendDatagram(const uint8_t *bytes, size_t length, uint32_t ip, int32_t port)
{
    return Queue(bytes, length, ip, port, false);
}

bool QUInternalServer::SendKeptDatagram(const uint8_t *bytes, size_t length, uint32_t ip, int32_t port)
{
    return Queue(bytes, length, ip, port, true);
}

bool QUInternalServer::Queue(const uint8_t *bytes, size_t length, uint32_t ip, int32_t port, bool kept)
{
    if (batchDepth == 0)
        return SendOne(bytes, length, ip, port);
    // Kept datagrams are queued by pointer, so their bytes must stay valid until the queue is
    // sent, which ReleaseKept forces.
    if (outgoing.Add(bytes, length, ip, port, kept))
        return true;
    // A full queue is sent first and the add retried; if that still fails, the datagram goes
    // alone.
    SendQueued();
    return outgoing.Add(bytes, length, ip, port, kept) || SendOne(bytes, length, ip, port);
}

void QUInternalServer::FlushSends()
{
    // Only the call that brings the depth to 0 sends the queue and delivers the pending wakes; a
    // call at depth 0 flushes too.
    if (batchDepth > 0)
        --batchDepth;
    if (batchDepth > 0)
        return;
    SendQueued();
    for (const int32_t handle : pendingWakes)
        WakeNow(handle);
    pendingWakes.clear();
}

void QUInternalServer::SendQueued()
{
    if (outgoing.Count() == 0)
        return;
    // The whole queue is tried in one call; with the socket closed none is sent here and SendOne
    // takes every slot.
    const int sent = udp.IsOpen() ? platform::OsSendDatagrams(udp.Handle(), outgoing.Slots(), outgoing.Count()) : 0;
    // What the batch did not take goes one by one, with the errors handled.
    for (int i = sent < 0 ? 0 : sent; i < outgoing.Count(); ++i) {
        const platform::DatagramSlot &slot = outgoing.Slot(i);
        SendOne(slot.data, slot.length, slot.peer.ip, slot.peer.port);
    }
    // The queue is cleared even for datagrams SendOne failed to send, so those are dropped.
    outgoing.Clear();
}

// Every datagram goes out through here: one that fails for any reason but a
// full buffer closed the socket, and is sent once more, which reopens it.
bool QUInternalServer::SendOne(const uint8_t *bytes, size_t length, uint32_t ip, int32_t port)
{
    // The socket lock keeps the close and reopen here from happening during ReadBatch's unlocked
    // read.
    QAutoLock holdSocket(socketLock);
    const auto size = static_cast<int32_t>(length);
    if (udp.SendTo(bytes, size, ip, port) == size)
        return true;
    // A full send buffer is not retried; the datagram is reported unsent.
    if (udp.LastError() == static_cast<uint32_t>(platform::WSAEWOULDBLOCK))
        return false;
    return udp.SendTo(bytes, size, ip, port) == size;
}

bool QUInternalServer::TransportOff()
{
    return engineIdle.load();
}

bool QUInternalServer::EnsureSocket()
{
    const int32_t port = localPort.load();
    // The open socket is kept when any port will do (0) or it is bound to the wanted one;
    // otherwise it is reopened on localPort.
    if (udp.IsOpen() && (port == 0 || udp.BoundPort() == port))
        return true;
    if (!udp.Open(port, 0))
        return false;
    platform::OsSetReceiveBuffer(udp.Handle(), kSocketBufferBytes);
    platform::OsSetSendBuffer(udp.Handle(), kSocketBufferBytes);
    // Coalescing counts as on only when enabling it returns 0, and ReadBatch sizes its buffers by
    // it.
    receiveCoalescing = platform::OsEnableReceiveCoalescing(udp.Handle()) == 0;
    // The rendezvous server knows the socket by its source: a new socket
    // (the listening port is set after start-up) registers again, or peers
    // are sent to a mapping nobody reads any more.
    registerNextRound = true;
    return true;
}

// Outside the lock: a look-up may take seconds. A name the negative cache
// refuses at once must not make the thread spin, so failures back off.
void QUInternalServer::ResolveRendezvous()
{
    // Nothing is resolved while a server is chosen or before nextResolveTick; the signed cast of
    // the tick difference keeps this right across a wrap.
    if (rendezvousChoice.Chosen() || static_cast<int32_t>(platform::TickCount() - nextResolveTick) < 0)
        return;
    // The server list is used when it has entries; otherwise the single host is.
    const std::vector<TRendezvousEntryName> entries = ReadRendezvousEntries(
        settings.rendezvousServers.empty() ? settings.rendezvousHost : settings.rendezvousServers,
        settings.rendezvousPort);
    // Run calls this under the server lock, which is let go around the look-ups and retaken before
    // the choice.
    serverLock.Unlock();
    std::vector<std::vector<uint32_t>> resolved;
    for (const TRendezvousEntryName &entry : entries)
        resolved.push_back(ResolveAll(entry.host));
    serverLock.Lock();
    rendezvousChoice.Choose(resolved, entries, identity);
    if (rendezvousChoice.Chosen()) {
        UseChosenRendezvous();
        resolveBackoffMs = 0;
        return;
    }
    // Each failure doubles the wait from at least one second, capped at one minute.
    resolveBackoffMs = std::min(kResolveLastBackoffMs, std::max(kResolveFirstBackoffMs, resolveBackoffMs * 2));
    nextResolveTick = platform::TickCount() + resolveBackoffMs;
}

int32_t QUInternalServer::ReadBatch()
{
    // Every datagram counts towards the batch, however short: a flood of
    // tiny ones must not keep the timers from running.
    // A coalesced receive may fill as much as the kernel allows.
    const size_t each =
        receiveCoalescing ? platform::kCoalescedBytes : static_cast<size_t>(QUdpSocket::kMaxDatagram);
    // The buffers are resized on each call, since coalescing may change when the socket is
    // reopened.
    receiveBuffers.resize(static_cast<size_t>(kReceiveBatch) * each);
    for (int i = 0; i < kReceiveBatch; ++i) {
        // Each slot is reset so lengths and segment sizes from the last batch do not carry over.
        receiveSlots[i] = platform::DatagramSlot();
        receiveSlots[i].data = receiveBuffers.data() + static_cast<size_t>(i) * each;
        receiveSlots[i].capacity = each;
    }
    // The read goes without the server lock, so the application's sends
    // need not wait for it; the socket lock keeps the socket (and so the
    // descriptor's number) from being closed and reused meanwhile.
    const int fd = udp.Handle();
    serverLock.Unlock();
    int count = 0;
    int error = 0;
    {
        QAutoLock holdSocket(socketLock);
        count = platform::OsRecvDatagrams(fd, receiveSlots, kReceiveBatch);
        if (count < 0)
            error = platform::LastSocketError();
    }
    serverLock.Lock();
    if (count >= 0)
        return count;
    // A would-block means nothing to read, which gives 0 and not an error.
    if (error == platform::WSAEWOULDBLOCK)
        return 0;
    // Other errors close the socket only if it is still the same descriptor, and EnsureSocket
    // reopens it on the next pass.
    if (udp.Handle() == fd)
        udp.Close();
    return -1;
}

void QUInternalServer::HandleBatch(int32_t count)
{
    for (int i = 0; i < count; ++i) {
        const platform::DatagramSlot &slot = receiveSlots[i];
        // A coalesced slot holds several datagrams of segmentSize bytes: 3000 bytes at 1200 split
        // into 1200, 1200 and 600. An empty datagram steps by 1, so it is passed on once with
        // length 0.
        const size_t step = slot.segmentSize > 0 ? slot.segmentSize : std::max<size_t>(slot.length, 1);
        size_t at = 0;
        do {
            Demultiplex(slot.data + at, std::min(step, slot.length - at), slot.peer.ip, slot.peer.port);
            at += step;
        } while (at < slot.length);
    }
    // Acknowledgements for what the batch delivered go out in the same pass.
    if (count > 0)
        streams.SendDueAcknowledgements();
}

void QUInternalServer::Demultiplex(const uint8_t *bytes, size_t length, uint32_t ip, int32_t port)
{
    // Only the chosen server's address and port count as rendezvous; before a choice (rendezvousIp
    // 0) nothing does.
    const bool fromRendezvous = rendezvousIp != 0 && ip == rendezvousIp && port == rendezvousPort;
    switch (ClassifyUdpDatagram(bytes, length, fromRendezvous, identity)) {
    case TUdpDatagramKind::AddressReport:
        OnAddressReport(bytes, length);
        break;
    case TUdpDatagramKind::IntroductionNotice:
        OnIntroductionNotice(bytes, length);
        break;
    case TUdpDatagramKind::Punch:
        OnPunch(bytes, length, ip, port);
        break;
    case TUdpDatagramKind::Transport:
        streams.HandleDatagram(bytes, length, ip, port);
        break;
    case TUdpDatagramKind::IntroductionAnswer:
        OnIntroductionAnswer(bytes, length);
        break;
    case TUdpDatagramKind::Dropped:
        break;
    }
}

void QUInternalServer::RunTimers()
{
    const uint32_t now = platform::TickCount();
    // Pacing runs on every pass; a retransmission pass also stands in for the ack pass and resets
    // its tick, so at most one of the two runs per call.
    streams.PacingPass();
    if (now - lastRetransmitTick >= kRetransmitPassMs) {
        lastRetransmitTick = now;
        lastAckTick = now;
        streams.RetransmissionPass();
    } else if (now - lastAckTick >= kAckPassMs) {
        lastAckTick = now;
        streams.AcknowledgementPass();
    }
    // Connection timers and punches run once more than kConnectionPassMs has passed.
    if (now - lastConnectionTick > kConnectionPassMs) {
        lastConnectionTick = now;
        streams.ConnectionTimers();
        PunchRound();
    }
    RendezvousRound(now);
    FlushIntroduction();
}

int32_t QUInternalServer::NextTimerMs()
{
    // 0 when an ack pass is overdue; while pacing holds packets, the wait is no longer than
    // kPacingPassMs.
    const uint32_t sinceAck = platform::TickCount() - lastAckTick;
    const int32_t untilAck = sinceAck >= kAckPassMs ? 0 : static_cast<int32_t>(kAckPassMs - sinceAck);
    return streams.PacingHeld() ? std::min(untilAck, kPacingPassMs) : untilAck;
}

void QUInternalServer::Run()
{
    while (!CheckStop()) {
        // While the engine is idle the socket is closed, the public address is forgotten and the
        // streams are disabled, with a check every kOffPauseMs.
        if (TransportOff()) {
            {
                QAutoLock hold(serverLock);
                udp.Close();
                publicAddress = 0xFFFFFFFFu;
                streams.SetEnabled(false);
            }
            platform::SleepMs(kOffPauseMs);
            continue;
        }
        int fd = -1;
        int32_t received = 0;
        int32_t waitMs = 0;
        {
            QAutoLock hold(serverLock);
            if (!streams.Enabled()) {
                // Back on: every timer starts over.
                streams.SetEnabled(true);
                registerNextRound = true;
            }
            // Order matters: resolve, read, then handle, timers and flush in one send batch, and
            // only then compute the next wait.
            if (EnsureSocket()) {
                ResolveRendezvous();
                received = ReadBatch();
                BeginSends();
                HandleBatch(received);
                RunTimers();
                FlushSends();
                fd = udp.Handle();
                waitMs = NextTimerMs();
            } else {
                // Opening failed, so no public address is known.
                publicAddress = 0xFFFFFFFFu;
            }
        }
        // No socket and nothing read: opening is tried again after kOpenRetryMs.
        if (fd < 0 && received == 0) {
            platform::SleepMs(kOpenRetryMs);
            continue;
        }
        // A full batch may have more behind it; otherwise wait for data or
        // the next timer.
        if (received < 0)
            platform::SleepMs(2);
        else if (received < kReceiveBatch)
            platform::OsWait(fd, TWaitFor::Read, std::max<int32_t>(1, waitMs));
    }
}
