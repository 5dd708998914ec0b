#include "tools/qlrendezvous/rendezvous_server.h"

#include <cstring>

#include "engine/net/ipv4_address.h"

namespace {
uint64_t IdentityKey(const TUdpTag &tag)
{
    uint64_t key = 0;
    std::memcpy(&key, tag.data(), sizeof key);
    return key;
}

TUdpTag TagOf(uint64_t identity)
{
    TUdpTag tag{};
    std::memcpy(tag.data(), &identity, sizeof identity);
    return tag;
}

// RFC 1918 and loopback: addresses that reach only the claimant's own
// network, never a third party on the Internet.
bool IsPrivateOrLoopback(uint32_t ipv4)
{
    const uint32_t host = NetworkToHost32(ipv4);
    return (host >> 24) == 10 || (host >> 24) == 127 || (host >> 20) == (172u << 4 | 1) || (host >> 16) == (192u << 8 | 168);
}
} // namespace

TRendezvousServer::TRendezvousServer(const TRendezvousLimits &limits)
    : TRendezvousServer(limits, TRendezvousTokens(limits.tokenPeriodSeconds))
{
}

TRendezvousServer::TRendezvousServer(const TRendezvousLimits &limits, const TRendezvousTokens &tokens)
    : limits(limits), tokens(tokens), table(limits.capacity, limits.hostsPerSlash24)
{
}

void TRendezvousServer::Handle(const uint8_t *bytes, size_t length, TRendezvousEndpoint source, uint32_t now,
                               IRendezvousSender &sender)
{
    table.Expire(now, limits.silenceSeconds);
    if (IsKeepAlive(bytes, length)) {
        KeepAlive(source, now, sender);
    } else if (auto registration = ParseRegistration(bytes, length)) {
        Register(*registration, source, now, sender);
    } else if (auto request = ParseIntroductionRequest(bytes, length)) {
        if (TRendezvousHost *requester = table.FromSource(source)) {
            table.Touch(*requester, now);
            Introduce(*request, *requester, now, sender);
        }
    }
}

// Every keep-alive is answered with 8 bytes, no more than it: "alive" (the
// source's address) or "register again", so an engine pushed out or
// forgotten returns within one keep-alive.
void TRendezvousServer::KeepAlive(TRendezvousEndpoint source, uint32_t now, IRendezvousSender &sender)
{
    TPublicAddressReport answer = kRegisterAgain;
    if (TRendezvousHost *host = table.FromSource(source)) {
        table.Touch(*host, now);
        answer = {source.ipv4, source.port};
    }
    const auto bytes = EncodePublicAddressReport(answer);
    sender.Send(source, bytes.data(), bytes.size());
}

bool TRendezvousServer::MayRegister(const TRegistration &registration, TRendezvousHost *known,
                                    TRendezvousEndpoint source, bool provesSource, uint32_t now)
{
    // Another identity at this source: its owner (the token) may replace it,
    // or anyone once it has not registered for a while (an older engine that
    // restarted with a new identity).
    TRendezvousHost *atSource = table.FromSource(source);
    if (atSource != nullptr && atSource != known && !provesSource &&
        now - atSource->lastRegistered <= limits.registrationSilenceSeconds)
        return false;
    // A live identity stays at its source unless the newcomer shows the
    // token of that source: it is the same engine behind a new mapping.
    if (known != nullptr && !(known->publicAddress == source) &&
        !(registration.knowsTokens && tokens.Valid(registration.token, known->publicAddress, now)))
        return false;
    return true;
}

void TRendezvousServer::Register(const TRegistration &registration, TRendezvousEndpoint source, uint32_t now,
                                 IRendezvousSender &sender)
{
    const TUdpTag tag = UdpIdentityTag(registration.identity);
    // Such an identity would answer for an address-form query.
    if (IsUdpAddressTag(tag))
        return;
    const bool provesSource = registration.knowsTokens && tokens.Valid(registration.token, source, now);
    TRendezvousHost *known = table.ByIdentity(IdentityKey(tag));
    if (!MayRegister(registration, known, source, provesSource, now)) {
        // An engine that knows tokens learns the one of its source, so it
        // can prove it holds that source; an older one hears nothing and
        // tries again later.
        AnswerRegistration(registration, nullptr, source, now, sender);
        return;
    }
    if (TRendezvousHost *atSource = table.FromSource(source); atSource != nullptr && atSource != known)
        table.Remove(*atSource);
    if (known == nullptr)
        known = table.Add(IdentityKey(tag), source, now);
    else if (!(known->publicAddress == source))
        table.Move(*known, source);
    // Its /24 holds its share already.
    if (known == nullptr)
        return;
    table.SetLocal(*known, registration.localIpv4, registration.localPort);
    known->lastRegistered = now;
    known->proved = provesSource;
    table.Touch(*known, now);
    AnswerRegistration(registration, known, source, now, sender);
}

// Both answers are no longer than the 64-byte registration.
void TRendezvousServer::AnswerRegistration(const TRegistration &registration, TRendezvousHost *host,
                                           TRendezvousEndpoint source, uint32_t now, IRendezvousSender &sender)
{
    if (!registration.knowsTokens) {
        if (host == nullptr)
            return;
        const auto report = EncodePublicAddressReport({source.ipv4, source.port});
        sender.Send(source, report.data(), report.size());
        return;
    }
    TRegistrationAnswer answer;
    answer.identity = registration.identity;
    answer.requestId = registration.requestId;
    answer.publicIpv4 = source.ipv4;
    answer.publicPort = source.port;
    answer.token = tokens.Issue(source, now);
    if (host != nullptr)
        host->token = answer.token;
    const auto bytes = EncodeRegistrationAnswer(answer);
    sender.Send(source, bytes.data(), bytes.size());
}

TRendezvousEndpoint TRendezvousServer::ReachableAt(const TRendezvousHost &from, const TRendezvousHost &target)
{
    if (from.publicAddress.ipv4 != target.publicAddress.ipv4 || target.localPort == 0 || target.localPort > 0xFFFF ||
        !IsPrivateOrLoopback(target.localIpv4))
        return target.publicAddress;
    return {target.localIpv4, static_cast<uint16_t>(target.localPort)};
}

void TRendezvousServer::Notify(const TRendezvousHost &requester, const TRendezvousHost &target, uint32_t now,
                               IRendezvousSender &sender)
{
    const uint32_t from = requester.publicAddress.ipv4;
    const uint32_t to = target.publicAddress.ipv4;
    const uint32_t towardsTarget =
        target.proved ? limits.noticesPerTargetPerSecond : limits.noticesPerUnprovedTargetPerSecond;
    if (!noticesFromSource.Allows(from, now, limits.noticesPerSourcePerSecond) ||
        !noticesToTarget.Allows(to, now, towardsTarget))
        return;
    noticesFromSource.Spend(from);
    noticesToTarget.Spend(to);
    const TRendezvousEndpoint punchTo = ReachableAt(target, requester);
    TIntroductionNotice notice;
    notice.requester = UdpIdentityOfTag(TagOf(requester.identity));
    notice.ipv4 = punchTo.ipv4;
    notice.port = punchTo.port;
    notice.token = target.token;
    const auto bytes = EncodeIntroductionNotice(notice);
    sender.Send(target.publicAddress, bytes.data(), bytes.size());
}

void TRendezvousServer::Introduce(const TIntroduction &request, TRendezvousHost &requester, uint32_t now,
                                  IRendezvousSender &sender)
{
    // Only a request that echoes its source's token may make a third host
    // punch (reflection) or learn who sits behind an address.
    const bool proved = tokens.Valid(request.token, requester.publicAddress, now);
    TIntroduction answer;
    answer.identity = request.identity;
    answer.requestId = request.requestId;
    for (size_t i = 0; i < request.entryCount; ++i) {
        const TIntroductionEntry &query = request.entries[i];
        const TIntroductionEntry unknown{query.ipv4, kIntroductionPortUnknown, query.tag};
        const bool addressForm = IsUdpAddressTag(query.tag);
        // An address-form query is answered by a pair, never split: what
        // does not fit stays unanswered.
        if (answer.entryCount + (addressForm ? 2 : 1) > kIntroductionMaxEntries)
            break;
        const TRendezvousHost *target = nullptr;
        if (addressForm) {
            // Left out, not answered alone: an engine pairs it with the
            // entry after it.
            if (!proved || !addressQueries.Allows(requester.publicAddress.ipv4, now,
                                                  limits.addressQueriesPerSourcePerSecond))
                continue;
            addressQueries.Spend(requester.publicAddress.ipv4);
            answer.Add(unknown);
            target = table.ByPublicIpv4AndLocalPort(UdpAddressTagIpv4(query.tag), UdpAddressTagPort(query.tag));
        } else {
            target = table.ByIdentity(IdentityKey(query.tag));
        }
        if (target == nullptr) {
            answer.Add(unknown);
            continue;
        }
        const TRendezvousEndpoint at = ReachableAt(requester, *target);
        answer.Add({at.ipv4, at.port, TagOf(target->identity)});
        if (proved)
            Notify(requester, *target, now, sender);
    }
    const TIntroductionBytes bytes = EncodeIntroductionAnswer(answer);
    sender.Send(requester.publicAddress, bytes.data.data(), bytes.size);
}
