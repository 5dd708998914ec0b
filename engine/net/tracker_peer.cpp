/*
 * Runs one announce to one tracker as a peer object of its task. AttachAddress picks UDP or HTTP
 * from the address's transport and starts it. PlanRequests then repeats the UDP connect or the
 * announce each resend period until an answer comes. ReadInput gathers HTTP bytes for
 * FrameTrackerAnswer, or checks each UDP datagram against the tracker's source and the current
 * transaction. TakeAnswer records the interval and the acknowledged event on the address, hands
 * the peers to the task and finishes the peer. Every byte or datagram heard refreshes lastHeard,
 * which the timeout measures from.
 */
#include "engine/net/tracker_peer.h"

#include <strings.h>

#include "engine/base/engine_clock.h"
#include "engine/base/log_channels.h"
#include "engine/base/quarrowlight_log.h"
#include "engine/base/terminal_text.h"
#include "engine/net/ipv4_address.h"
#include "engine/net/net_tuning.h"
#include "engine/net/tracker_announce.h"
#include "engine/net/tracker_http_answer.h"
#include "engine/net/tracker_udp.h"
#include "platform/random_bytes.h"

namespace {
// Every timestamp of the peer comes from here, so the differences compare directly with the
// kTracker periods; the timeout message prints those periods as seconds.
int64_t Now()
{
    return EngineTime();
}

// strcasecmp also matches "HTTPS" or "Https"; an empty scheme does not match.
bool IsHttpsScheme(const std::string &scheme)
{
    return strcasecmp(scheme.c_str(), "https") == 0;
}
} // namespace

TTrackerPeer::TTrackerPeer(IPeerTask *task) : TPeerObject(task, PEER_KIND_TRACKER) {}

bool TTrackerPeer::AttachAddress(TPeerId *newAddress)
{
    if (newAddress == nullptr || newAddress->kind != PEER_KIND_TRACKER || !TPeerObject::AttachAddress(newAddress))
        return false;
    // TLS is not spoken here: an https tracker would get the announce in clear.
    if (IsHttpsScheme(address->Parts().trackerScheme)) {
        EngineLogFormat(LOG_CHANNEL_PEERS, "Tracker %.512s skipped: https is not supported", address->url.c_str());
        task->Pool().RemoveAddress(address);
        return false;
    }
    // A trackerTransport of 0 selects UDP; any other value selects HTTP.
    overUdp = address->trackerTransport == 0;
    announced = false;
    // The timeout counts from the attach, so a tracker that never answers even the first connect
    // still times out.
    lastHeard = Now();
    return overUdp ? StartUdp() : StartHttp();
}

bool TTrackerPeer::StartHttp()
{
    // Bytes of any earlier answer are dropped, so framing starts at the new connection's first
    // byte.
    answer.clear();
    if (!socket->Connect(address->address, address->port, false))
        return Fail("connect failed");
    // HTTP has no handshake of its own here, so the stage is usable at once and the next
    // PlanRequests announces, because announced is false.
    stage = PEER_STAGE_USABLE;
    state = PEER_STATE_ACTIVE;
    return true;
}

bool TTrackerPeer::StartUdp()
{
    // An already open datagram socket is reused.
    if (!udp.IsOpen() && !udp.Open(0, 0))
        return Fail("no datagram socket");
    state = PEER_STATE_ACTIVE;
    return SendUdpConnect();
}

uint32_t TTrackerPeer::NewTransaction()
{
    // Guessable ids would let anyone on the path answer for the tracker.
    uint32_t id = 0;
    // If the platform source fails, the id mixes the engine time with this object's address.
    if (!platform::RandomBytes(&id, sizeof id))
        id = static_cast<uint32_t>(Now()) ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    return id;
}

bool TTrackerPeer::SendUdpConnect()
{
    stage = PEER_STAGE_CONNECTING;
    // Clearing the id and taking a fresh transaction means an answer to an older connect no longer
    // matches in HandleDatagram; lastConnect paces the resend in PlanRequests.
    connectionId = 0;
    connectTransaction = NewTransaction();
    std::array<uint8_t, kUdpConnectBytes> request = BuildUdpConnect(connectTransaction);
    lastConnect = Now();
    ++connectsSent;
    // A datagram lost here is sent again after kTrackerResendSeconds.
    udp.SendTo(request.data(), kUdpConnectBytes, address->address, address->port);
    return true;
}

bool TTrackerPeer::IsConnected()
{
    // UDP has no connection to test: the peer counts as connected while it is not idle and its
    // socket is open.
    if (overUdp)
        return state != PEER_STATE_IDLE && udp.IsOpen();
    return TPeerObject::IsConnected();
}

bool TTrackerPeer::IsTimedOut()
{
    // Idle and finished peers never time out. Once timed out the state sticks, so the log line is
    // written once. With lastHeard at 100, the peer times out at the first call where Now()
    // reaches 100 plus kTrackerAnswerTimeout.
    if (state == PEER_STATE_IDLE || state == PEER_STATE_FINISHED)
        return false;
    if (state == PEER_STATE_TIMED_OUT)
        return true;
    if (Now() - lastHeard < kTrackerAnswerTimeout)
        return false;
    EngineLogFormat(LOG_CHANNEL_PEERS, "Tracker %.512s timed out: no answer for %lld s", address->url.c_str(),
                    static_cast<long long>(kTrackerAnswerTimeout));
    state = PEER_STATE_TIMED_OUT;
    return true;
}

bool TTrackerPeer::PlanRequests()
{
    // activityTime is refreshed on every call, even when nothing is sent.
    counters.activityTime = Now();
    if (address == nullptr || state == PEER_STATE_FINISHED || state == PEER_STATE_IDLE)
        return false;
    // No UDP announce goes out without a connection id. The connect is repeated once per resend
    // period; for example, with lastConnect at 50 it is repeated at 50 plus kTrackerResendSeconds.
    // Returning true keeps the peer planned.
    if (overUdp && stage != PEER_STAGE_USABLE) {
        if (Now() - lastConnect >= kTrackerResendSeconds)
            SendUdpConnect();
        return true;
    }
    // announced is false before the first announce and again after each new connection id, so
    // those announces go at once; an unanswered one waits the resend period.
    if (announced && Now() - lastAnnounce < kTrackerResendSeconds)
        return true;
    return overUdp ? AnnounceUdp() : AnnounceHttp();
}

bool TTrackerPeer::NextAnnounce(TAnnounceFacts &facts)
{
    if (!task->Announce().FillAnnounceFacts(facts))
        return false;
    // A farewell always carries its given event; otherwise the address's events pick one from the
    // bytes left. The event and left are kept so that TakeAnswer acknowledges exactly what was
    // sent.
    facts.event = farewell != ANNOUNCE_EVENT_NONE ? farewell : address->trackerEvents.Next(facts.left);
    sentEvent = facts.event;
    sentLeft = facts.left;
    return true;
}

bool TTrackerPeer::AnnounceHttp()
{
    TAnnounceFacts facts;
    if (!NextAnnounce(facts))
        return Fail("the task has no info hash yet");
    // An announce that went unanswered is repeated on a new connection:
    // HTTP/1.0 carries one request per connection.
    if (announced) {
        CloseSocket();
        if (!StartHttp())
            return false;
    }
    const TUrlParts &parts = address->Parts();
    query = BuildAnnounceTarget(parts.requestPath, parts.query, facts);
    std::string request = BuildAnnounceRequest(query, parts.host, address->port);
    if (request.empty())
        return Fail("the tracker URL cannot form a request");
    // The buffer is reset before sending, so the bytes read belong to this request alone.
    answer.clear();
    answer.reserve(4096);
    announced = true;
    lastAnnounce = Now();
    ++announcesSent;
    // The request is only queued here; FlushOutput writes it.
    return socket->SendBuffer().Append(request.data(), static_cast<int32_t>(request.size()));
}

bool TTrackerPeer::AnnounceUdp()
{
    // An id older than kTrackerConnectionIdLife is replaced first; the announce follows once
    // HandleDatagram accepts the new id.
    if (Now() - connectionIdTime >= kTrackerConnectionIdLife)
        return SendUdpConnect();
    TAnnounceFacts facts;
    if (!NextAnnounce(facts))
        return Fail("the task has no info hash yet");
    // Each announce, repeats included, gets a new transaction, so an answer to an earlier one is
    // ignored.
    announceTransaction = NewTransaction();
    std::array<uint8_t, kUdpAnnounceBytes> request = BuildUdpAnnounce(connectionId, announceTransaction, facts);
    announced = true;
    lastAnnounce = Now();
    ++announcesSent;
    udp.SendTo(request.data(), kUdpAnnounceBytes, address->address, address->port);
    return true;
}

bool TTrackerPeer::FlushOutput()
{
    // UDP datagrams leave in SendTo, so there is nothing to flush. HTTP flushes only when bytes
    // are pending, and a negative result reports the failure.
    if (overUdp || !socket || socket->SendLength() == 0)
        return true;
    return socket->Flush() >= 0;
}

bool TTrackerPeer::ReadInput()
{
    if (address == nullptr || state == PEER_STATE_FINISHED)
        return false;
    if (IsTimedOut())
        return false;
    return overUdp ? ReadUdp() : ReadHttp();
}

bool TTrackerPeer::ReadHttp()
{
    // Before the first announce there is nothing to answer, so nothing is read.
    if (!announced)
        return true;
    int32_t held = socket->Receive();
    // A negative Receive means the server closed. FrameTrackerAnswer needs this to end a body that
    // has neither a length nor chunks.
    bool closed = held < 0;
    if (held > 0) {
        answer.append(socket->ReceiveBuffer().Text(), static_cast<size_t>(held));
        socket->ConsumeReceived(held);
        lastHeard = Now();
    }
    // The size is checked before framing, so an endless answer fails before it is parsed further.
    if (answer.size() > kMaxTrackerAnswerWithHead)
        return Fail("answer longer than 1 MiB");
    TTrackerHttpAnswer framed;
    switch (FrameTrackerAnswer(answer, closed, framed)) {
    case TTrackerFrame::Incomplete:
        return true;
    case TTrackerFrame::Refused:
        return Fail(framed.problem);
    case TTrackerFrame::Complete:
        break;
    }
    // The answer is complete, and the connection carries no second request, so it closes before
    // decoding.
    CloseSocket();
    TTrackerAnswer decoded = DecodeTrackerAnswer(framed.body);
    if (!decoded.bencoded)
        EngineLogFormat(LOG_CHANNEL_PEERS, "Tracker %.512s answered with no bencoded dictionary",
                        address->url.c_str());
    if (!decoded.failureReason.empty())
        EngineLogFormat(LOG_CHANNEL_PEERS, "Tracker %.512s refused the announce: %.512s", address->url.c_str(),
                        WithoutControlCharacters(decoded.failureReason).c_str());
    // A body with no dictionary or with a failure reason counts as refused. Its interval and peers
    // are still taken, but its event is not marked acknowledged.
    TakeAnswer(decoded.interval, std::move(decoded.peers), !decoded.bencoded || !decoded.failureReason.empty());
    return true;
}

bool TTrackerPeer::ReadUdp()
{
    uint8_t datagram[kTrackerDatagramRoom];
    // At most kTrackerDatagramsPerRead datagrams are read per call. The loop also stops once a
    // datagram changes the state, as an announce answer does by finishing the peer.
    for (int32_t i = 0; i < kTrackerDatagramsPerRead && state == PEER_STATE_ACTIVE; ++i) {
        int32_t length = udp.RecvFrom(datagram, sizeof datagram);
        if (length < 0)
            return Fail("datagram socket closed");
        if (length == 0)
            break;
        // Only the tracker may answer for the tracker.
        if (udp.SourceAddress() != address->address || udp.SourcePort() != address->port)
            continue;
        // Only datagrams from the tracker's address and port refresh lastHeard, so other senders
        // cannot hold off the timeout.
        lastHeard = Now();
        HandleDatagram(datagram, length);
    }
    return true;
}

void TTrackerPeer::HandleDatagram(const uint8_t *data, int32_t length)
{
    TUdpTrackerAnswer parsed = ParseUdpTrackerAnswer(data, length);
    switch (parsed.kind) {
    case TUdpTrackerAnswer::Kind::Connected:
        // A connect answer counts only while connecting and only for the current transaction. A
        // duplicate arrives after the stage has left connecting, so it is dropped.
        if (stage != PEER_STAGE_CONNECTING || parsed.transaction != connectTransaction)
            return;
        connectionId = parsed.connectionId;
        connectionIdTime = Now();
        stage = PEER_STAGE_USABLE;
        // The announce follows at once, not after the resend period.
        announced = false;
        return;
    case TUdpTrackerAnswer::Kind::Announced:
        if (stage != PEER_STAGE_USABLE || !announced || parsed.transaction != announceTransaction)
            return;
        TakeAnswer(parsed.interval, std::move(parsed.peers), false);
        return;
    case TUdpTrackerAnswer::Kind::Error:
        // An error matching either transaction is accepted in any stage. Afterwards PlanRequests
        // resends the connect once kTrackerResendSeconds have passed since lastConnect.
        if (parsed.transaction != connectTransaction && parsed.transaction != announceTransaction)
            return;
        EngineLogFormat(LOG_CHANNEL_PEERS, "Tracker %.512s answered with an error: %.256s", address->url.c_str(),
                        WithoutControlCharacters(parsed.message).c_str());
        // Most often an expired connection id: connect again, paced by the
        // resend period so a tracker that always refuses is not flooded.
        stage = PEER_STAGE_CONNECTING;
        connectionId = 0;
        return;
    case TUdpTrackerAnswer::Kind::Ignored:
        return;
    }
}

void TTrackerPeer::TakeAnswer(int32_t interval, std::vector<TTrackerPeerAddress> peers, bool refused)
{
    // The interval is kept on the address even when the answer was refused.
    address->announceInterval = interval;
    if (!refused)
        address->trackerEvents.Answered(sentEvent, sentLeft);
    // The download completed while "started" was on its way: "completed"
    // is due at once, not after the interval.
    TAnnounceFacts now;
    // This runs after Answered, so Next sees the event just acknowledged. Farewell announces are
    // excluded.
    if (farewell == ANNOUNCE_EVENT_NONE && task->Announce().FillAnnounceFacts(now) &&
        address->trackerEvents.Next(now.left) == ANNOUNCE_EVENT_COMPLETED)
        address->lastConnect = 0;
    // A task on its way out dials no one.
    if (farewell != ANNOUNCE_EVENT_NONE)
        peers.clear();
    // named is counted after a farewell clears the list but before KeepRandomPeers trims it to
    // kAnnounceNumWant. Peers that AddTrackerPeer refuses are logged but not counted in taken.
    size_t named = peers.size();
    KeepRandomPeers(peers, static_cast<size_t>(kAnnounceNumWant), NewTransaction());
    int32_t taken = 0;
    for (const TTrackerPeerAddress &peer : peers) {
        bool added = task->Announce().AddTrackerPeer(peer);
        taken += added ? 1 : 0;
        EngineLogFormat(LOG_CHANNEL_PEERS, "Tracker %.512s named peer %s:%d%s", address->url.c_str(),
                        DottedText(peer.address).c_str(), static_cast<int>(peer.port), added ? "" : " (refused)");
    }
    EngineLogFormat(LOG_CHANNEL_PEERS, "Tracker %.512s answered: %d peers, %d taken, interval %d s",
                    address->url.c_str(), static_cast<int>(named), static_cast<int>(taken),
                    static_cast<int>(interval));
    state = PEER_STATE_FINISHED;
}

bool TTrackerPeer::Fail(const std::string &why)
{
    EngineLogFormat(LOG_CHANNEL_PEERS, "Tracker %.512s: %.512s", address != nullptr ? address->url.c_str() : "",
                    why.c_str());
    // Both channels are closed whichever is in use. The state field is not changed here.
    CloseSocket();
    udp.Close();
    stage = PEER_STAGE_NONE;
    return false;
}

void TTrackerPeer::Reset()
{
    // farewell is cleared too, so a reused peer needs SayFarewell again before AttachAddress.
    // announcesSent and connectsSent are not cleared, so they count across reuses.
    TPeerObject::Reset();
    udp.Close();
    overUdp = false;
    answer.clear();
    query.clear();
    lastHeard = 0;
    announced = false;
    lastAnnounce = 0;
    lastConnect = 0;
    connectTransaction = 0;
    announceTransaction = 0;
    connectionId = 0;
    connectionIdTime = 0;
    farewell = ANNOUNCE_EVENT_NONE;
    sentEvent = ANNOUNCE_EVENT_NONE;
    sentLeft = 0;
}
