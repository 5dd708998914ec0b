// The UDP server's exchange with the rendezvous server: registration and
// keep-alive, introduction requests and answers, and the punches that open
// the NAT mappings between two hosts. Runs under the server lock.
#include <algorithm>
#include <cstring>

#include "engine/base/log_channels.h"
#include "engine/base/quarrowlight_log.h"
#include "engine/net/ipv4_address.h"
#include "engine/net/local_address.h"
#include "engine/net/rendezvous_tuning.h"
#include "engine/net/udp_server.h"
#include "platform/random_bytes.h"
#include "platform/tick.h"
#include "platform/winsock_codes.h"

namespace {
constexpr uint32_t kRegistrationPeriodMs = 300000;
constexpr size_t kPendingRequestsMost = 2048;
constexpr size_t kPunchListMost = 512;
constexpr int32_t kTimedPunches = 2;

TUdpIdentity IdentityOf(const uint8_t *bytes)
{
    TUdpIdentity identity{};
    std::memcpy(identity.data(), bytes, identity.size());
    return identity;
}

// Random, so an off-path host cannot race the server with a forged answer.
uint32_t NewRequestId()
{
    uint32_t id = 0;
    while (id == 0 || static_cast<int32_t>(id) == -1)
        if (!platform::RandomBytes(&id, sizeof id))
            id = platform::TickCount() * 2654435761u;
    return id;
}
} // namespace

void QUInternalServer::RendezvousRound(uint32_t now)
{
    FailOverRendezvous(now);
    if (rendezvousIp == 0)
        return;
    // Silence is only noticed when something was sent: at least two
    // keep-alives go within the fail-over bound.
    const uint32_t keepAliveMs =
        std::max<uint32_t>(1000, std::min(std::min(settings.keepAliveSeconds, kKeepAliveMostSeconds) * 1000,
                                          rendezvousChoice.BoundMs() / 2));
    // Only a registration answer (or an older server's report) ends the
    // repeats, and forged datagrams cannot set registerNextRound while one
    // is unanswered (no keep-alive is out), so they cannot speed them up.
    const bool unanswered = !reportReceived && !registerNextRound;
    if (registerNextRound || (unanswered && registrationRepeat.Due(now)) ||
        now - lastRegistrationTick >= kRegistrationPeriodMs) {
        registrationRepeat.Sent(now, unanswered, keepAliveMs);
        Register(now);
        lastKeepAliveTick = now;
        return;
    }
    // Behind a NAT to keep its mapping open; in a group also to notice a
    // silent server in time.
    if (now - lastKeepAliveTick >= keepAliveMs) {
        lastKeepAliveTick = now;
        if (BehindNat() || rendezvousChoice.Candidates() > 1)
            KeepAliveOrRegister();
    }
}

void QUInternalServer::FailOverRendezvous(uint32_t now)
{
    if (!rendezvousChoice.FailOver(now))
        return;
    // The group shares its token key, so the token stays good at the next
    // server; only the registration must be made again there.
    rendezvousIp = 0;
    rendezvousPort = 0;
    if (rendezvousChoice.Chosen())
        UseChosenRendezvous();
    EngineLogFormat(LOG_CHANNEL_CLOCK, "rendezvous server silent; trying the next of %u",
                    static_cast<unsigned>(rendezvousChoice.Candidates()));
}

void QUInternalServer::UseChosenRendezvous()
{
    const TRendezvousAddress chosen = rendezvousChoice.Current();
    rendezvousIp = chosen.ip;
    rendezvousPort = chosen.port;
    registerNextRound = true;
    reportReceived = false;
    keepAlivesUnanswered = 0;
}

// The server answers every keep-alive; silence means the mapping or the
// server's entry is gone, and only a registration restores either.
void QUInternalServer::KeepAliveOrRegister()
{
    if (keepAlivesUnanswered >= kKeepAlivesUnansweredMost) {
        registerNextRound = true;
        return;
    }
    ++keepAlivesUnanswered;
    SendKeepAlive();
}

void QUInternalServer::Register(uint32_t now)
{
    TRegistration registration;
    registration.identity = IdentityOf(identity);
    registration.requestId = NewRequestId();
    const uint32_t local = localAddress.load();
    registration.localIpv4 = local != 0 && local != kNoAddress ? local : PickLocalAddress();
    registration.localPort = static_cast<uint32_t>(udp.BoundPort());
    registration.knowsTokens = true;
    registration.token = rendezvousToken;
    const auto bytes = EncodeRegistration(registration);
    SendDatagram(bytes.data(), bytes.size(), rendezvousIp, rendezvousPort);
    rendezvousChoice.Sent(now);
    registrationId = registration.requestId;
    reportReceived = false;
    registerNextRound = false;
    keepAlivesUnanswered = 0;
    lastRegistrationTick = now;
}

void QUInternalServer::SendKeepAlive()
{
    const auto bytes = EncodeKeepAlive();
    SendDatagram(bytes.data(), bytes.size(), rendezvousIp, rendezvousPort);
    rendezvousChoice.Sent(platform::TickCount());
}

void QUInternalServer::OnAddressReport(const uint8_t *bytes, size_t length)
{
    const auto report = ParsePublicAddressReport(bytes, length);
    if (!report)
        return;
    // Taken only as the answer to a keep-alive of ours: forged ones cannot
    // make us register more than once a keep-alive.
    const bool answersKeepAlive = keepAlivesUnanswered > 0;
    keepAlivesUnanswered = 0;
    if (answersKeepAlive || !serverGivesTokens)
        rendezvousChoice.Answered();
    if (*report == kRegisterAgain) {
        if (answersKeepAlive)
            registerNextRound = true;
        return;
    }
    // A server that gives tokens answers a registration with the random
    // request id in it; an 8-byte report can be forged from its address and
    // only says it heard us, so it neither answers a registration nor
    // states our address.
    if (serverGivesTokens)
        return;
    reportReceived = true;
    if (report->ipv4 != 0 && report->ipv4 != kNoAddress)
        publicAddress = report->ipv4;
    publicPort = static_cast<int32_t>(report->port);
}

void QUInternalServer::OnRegistrationAnswer(const TRegistrationAnswer &answer)
{
    if (answer.requestId != registrationId)
        return;
    serverGivesTokens = true;
    reportReceived = true;
    keepAlivesUnanswered = 0;
    rendezvousChoice.Answered();
    if (answer.publicIpv4 != 0 && answer.publicIpv4 != kNoAddress)
        publicAddress = answer.publicIpv4;
    publicPort = static_cast<int32_t>(answer.publicPort);
    // A new token is echoed at once: it proves this source is ours, which
    // the server asks before it lets us be introduced with notices.
    if (answer.token != rendezvousToken) {
        rendezvousToken = answer.token;
        registerNextRound = true;
    }
}

// Only the server and this host know the token, so a notice forged from the
// server's address is dropped. A server without tokens (one that answered
// with a plain report) is trusted as before.
bool QUInternalServer::NoticeTrusted(const TIntroductionNotice &notice) const
{
    if (serverGivesTokens)
        return notice.token != 0 && notice.token == rendezvousToken;
    return reportReceived;
}

int32_t QUInternalServer::QueueIntroduction(uint32_t ip, const uint8_t *tag)
{
    TIntroductionEntry entry;
    entry.ipv4 = ip;
    std::memcpy(entry.tag.data(), tag, entry.tag.size());
    if (!RequestTakes(introduction, entry.tag))
        FlushIntroduction();
    if (introduction.entryCount == 0) {
        introduction = TIntroduction();
        introduction.identity = IdentityOf(identity);
        introduction.requestId = NewRequestId();
        introduction.token = serverGivesTokens ? rendezvousToken : 0;
        introduction.localIpv4 = localAddress.load();
        introduction.localPort = static_cast<uint32_t>(udp.BoundPort());
        if (pendingRequests.size() > kPendingRequestsMost)
            pendingRequests.clear();
        pendingRequests.push_back(static_cast<int32_t>(introduction.requestId));
    }
    const auto id = static_cast<int32_t>(introduction.requestId);
    introduction.Add(entry);
    // A request whose answer is full goes now rather than grow.
    if (AnswerEntries(introduction) == kIntroductionMaxEntries)
        FlushIntroduction();
    return id;
}

void QUInternalServer::FlushIntroduction()
{
    if (introduction.entryCount == 0)
        return;
    // Without a server to ask, the queries are dropped: the connection
    // timers ask again, and a request must never outgrow its answer.
    if (rendezvousIp == 0) {
        introduction.entryCount = 0;
        return;
    }
    const TIntroductionBytes bytes = EncodeIntroductionRequest(introduction);
    if (bytes.size > 0 && SendDatagram(bytes.data.data(), bytes.size, rendezvousIp, rendezvousPort))
        rendezvousChoice.Sent(platform::TickCount());
    introduction.entryCount = 0;
}

void QUInternalServer::OnIntroductionAnswer(const uint8_t *bytes, size_t length)
{
    // The registration answer shares the introduction answer's form.
    if (const auto registered = ParseRegistrationAnswer(bytes, length)) {
        OnRegistrationAnswer(*registered);
        return;
    }
    const auto answer = ParseIntroductionAnswer(bytes, length);
    if (!answer)
        return;
    const auto requestId = static_cast<int32_t>(answer->requestId);
    auto pending = std::find(pendingRequests.begin(), pendingRequests.end(), requestId);
    if (pending == pendingRequests.end())
        return;
    pendingRequests.erase(pending);
    rendezvousChoice.Answered();
    for (size_t i = 0; i < answer->entryCount; ++i) {
        const TIntroductionEntry &entry = answer->entries[i];
        if (entry.port != kIntroductionPortUnknown) {
            streams.Introduced(entry.tag.data(), entry.ipv4, entry.port);
            continue;
        }
        // An address the server could not name is followed by what it found
        // there; the pair is only complete when that entry exists.
        if (!IsUdpAddressTag(entry.tag) || i + 1 >= answer->entryCount)
            continue;
        const TIntroductionEntry &found = answer->entries[i + 1];
        if (found.port != kIntroductionPortUnknown || !IsUdpAddressTag(found.tag))
            streams.Introduced(entry.tag.data(), found.ipv4, found.port, found.tag.data());
        ++i;
    }
    streams.IntroductionUnanswered(requestId);
}

void QUInternalServer::OnIntroductionNotice(const uint8_t *bytes, size_t length)
{
    const auto notice = ParseIntroductionNotice(bytes, length);
    if (!notice || !BehindNat() || !NoticeTrusted(*notice))
        return;
    for (TPunchEntry &entry : punches) {
        if (std::memcmp(entry.identity, notice->requester.data(), sizeof entry.identity) == 0) {
            entry.ip = notice->ipv4;
            entry.port = static_cast<int32_t>(notice->port);
            entry.timedSends = 0;
            return;
        }
    }
    if (punchBudget.Take(notice->ipv4, platform::TickCount()))
        SendPunch(notice->requester.data(), notice->ipv4, static_cast<int32_t>(notice->port));
    if (punches.size() >= kPunchListMost)
        return;
    TPunchEntry entry{};
    std::memcpy(entry.identity, notice->requester.data(), sizeof entry.identity);
    entry.ip = notice->ipv4;
    entry.port = static_cast<int32_t>(notice->port);
    punches.push_back(entry);
}

// The receiver sorts a punch by its own identity in it: one without is dropped.
bool QUInternalServer::SendPunch(const uint8_t *receiver, uint32_t ip, int32_t port)
{
    TPunchPacket punch;
    punch.receiver = IdentityOf(receiver);
    punch.sender = IdentityOf(identity);
    punch.senderPort = static_cast<uint16_t>(udp.BoundPort());
    const auto bytes = EncodePunch(punch);
    return SendDatagram(bytes.data(), bytes.size(), ip, port);
}

void QUInternalServer::PunchRound()
{
    const uint32_t now = platform::TickCount();
    for (auto entry = punches.begin(); entry != punches.end();) {
        // Over budget: the entry waits for the next round.
        if (!punchBudget.Take(entry->ip, now)) {
            ++entry;
            continue;
        }
        if (!SendPunch(entry->identity, entry->ip, entry->port) &&
            udp.LastError() == static_cast<uint32_t>(platform::WSAEWOULDBLOCK))
            return;
        if (++entry->timedSends >= kTimedPunches)
            entry = punches.erase(entry);
        else
            ++entry;
    }
}

void QUInternalServer::DropPunches(uint32_t ip, int32_t port)
{
    punches.erase(std::remove_if(punches.begin(), punches.end(),
                                 [&](const TPunchEntry &entry) { return entry.ip == ip && entry.port == port; }),
                  punches.end());
}

void QUInternalServer::OnPunch(const uint8_t *bytes, size_t length, uint32_t ip, int32_t port)
{
    const auto punch = ParsePunch(bytes, length);
    if (punch)
        streams.Punched(ip, port, punch->senderPort, punch->sender.data());
}
