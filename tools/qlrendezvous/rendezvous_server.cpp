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

// An entry of the shared table as a host, for ReachableAt.
TRendezvousHost HostOf(const TGroupEntry &entry)
{
    TRendezvousHost host;
    host.identity = entry.identity;
    host.publicAddress = entry.publicAddress;
    host.localIpv4 = entry.localIpv4;
    host.localPort = entry.localPort;
    host.proved = entry.proved;
    return host;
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
        TRendezvousCounters::Add(counters.keepAlives);
        KeepAlive(source, now, sender);
    } else if (auto registration = ParseRegistration(bytes, length)) {
        TRendezvousCounters::Add(counters.registrations);
        Register(*registration, source, now, sender);
    } else if (auto request = ParseIntroductionRequest(bytes, length)) {
        TRendezvousCounters::Add(counters.introductions);
        if (TRendezvousHost *requester = table.FromSource(source)) {
            Heard(*requester, now);
            Introduce(*request, *requester, now, sender);
        } else {
            TRendezvousCounters::Add(counters.droppedUnregistered);
        }
    } else {
        TRendezvousCounters::Add(counters.droppedMalformed);
    }
}

// Registrations are not asked about: they are claimed. Addresses are asked
// about only for a request that echoes its source's token, as no other
// learns who sits behind one.
void TRendezvousServer::AskedAbout(const uint8_t *bytes, size_t length, TRendezvousEndpoint source, uint32_t now,
                                   TAskedAbout &asked)
{
    const auto request = ParseIntroductionRequest(bytes, length);
    if (!request)
        return;
    bool proved = false;
    bool provedKnown = false;
    for (size_t i = 0; i < request->entryCount; ++i) {
        const TUdpTag &tag = request->entries[i].tag;
        if (!IsUdpAddressTag(tag)) {
            if (table.ByIdentity(IdentityKey(tag)) == nullptr)
                asked.identities.push_back(IdentityKey(tag));
            continue;
        }
        if (!provedKnown) {
            proved = tokens.Valid(request->token, source, now);
            provedKnown = true;
        }
        if (proved && table.ByPublicIpv4AndLocalPort(UdpAddressTagIpv4(tag), UdpAddressTagPort(tag)) == nullptr)
            asked.addresses.emplace_back(UdpAddressTagIpv4(tag), UdpAddressTagPort(tag));
    }
}

void TRendezvousServer::Heard(TRendezvousHost &host, uint32_t now, bool changed, std::string_view claimedEntry)
{
    table.Touch(host, now);
    if (group == nullptr || (!changed && now - host.published < limits.groupRefreshSeconds))
        return;
    group->Holds(host, claimedEntry);
    host.published = now;
}

void TRendezvousServer::StartRepublishing()
{
    toRepublish.clear();
    table.ForEach([&](const TRendezvousHost &host) { toRepublish.push_back(host.identity); });
}

bool TRendezvousServer::Republish(size_t most)
{
    if (group == nullptr)
        toRepublish.clear();
    for (size_t done = 0; done < most && !toRepublish.empty(); ++done) {
        // Gone meanwhile, or written since by its own registration.
        if (const TRendezvousHost *host = table.ByIdentity(toRepublish.back()))
            group->Holds(*host, {});
        toRepublish.pop_back();
    }
    return !toRepublish.empty();
}

void TRendezvousServer::OnGroupMessage(const TGroupMessage &message, uint32_t now, IRendezvousSender &sender)
{
    TRendezvousHost *target = table.ByIdentity(message.target);
    if (target == nullptr)
        return;
    // It registered with another instance: answering for it from here would
    // send peers to a mapping it no longer keeps alive.
    if (message.kind == TGroupMessage::Kind::Release) {
        table.Remove(*target);
        return;
    }
    Notify(UdpIdentityOfTag(TagOf(message.requester)), message.punchTo, *target, now, sender);
}

// Every keep-alive is answered with 8 bytes, no more than it: "alive" (the
// source's address) or "register again", so an engine pushed out or
// forgotten returns within one keep-alive.
void TRendezvousServer::KeepAlive(TRendezvousEndpoint source, uint32_t now, IRendezvousSender &sender)
{
    TPublicAddressReport answer = kRegisterAgain;
    if (TRendezvousHost *host = table.FromSource(source)) {
        Heard(*host, now);
        answer = {source.ipv4, source.port};
    } else {
        TRendezvousCounters::Add(counters.droppedUnregistered);
    }
    const auto bytes = EncodePublicAddressReport(answer);
    sender.Send(source, bytes.data(), bytes.size());
}

bool TRendezvousServer::MayRegister(const TRegistration &registration, const TRendezvousEndpoint *knownAt,
                                    TRendezvousEndpoint source, bool provesSource, uint32_t now)
{
    // Another identity at this source: its owner (the token) may replace it,
    // or anyone once it has not registered for a while (an older engine that
    // restarted with a new identity).
    TRendezvousHost *atSource = table.FromSource(source);
    if (atSource != nullptr && atSource->identity != IdentityKey(UdpIdentityTag(registration.identity)) &&
        !provesSource && now - atSource->lastRegistered <= limits.registrationSilenceSeconds)
        return false;
    // A live identity stays at its source unless the newcomer shows the
    // token of that source: it is the same engine behind a new mapping.
    if (knownAt != nullptr && !(*knownAt == source) &&
        !(registration.knowsTokens && tokens.Valid(registration.token, *knownAt, now)))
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
    const uint64_t identity = IdentityKey(tag);
    const bool provesSource = registration.knowsTokens && tokens.Valid(registration.token, source, now);
    TRendezvousHost *known = table.ByIdentity(identity);
    if (known == nullptr && group != nullptr) {
        // What this instance refuses whatever the store says is refused
        // now, so no claim is written for it (a flood from one /24 or at a
        // held source must not fill the store).
        if (!MayRegister(registration, nullptr, source, provesSource, now)) {
            Settle(registration, source, now, provesSource, nullptr, nullptr, {}, sender);
            return;
        }
        if (!table.HasRoomAt(source)) {
            TRendezvousCounters::Add(counters.droppedSlash24Full);
            return;
        }
        if (group->Claim({identity, registration, source, now, provesSource}))
            return;
    }
    // Held by another instance: the same rules, from the shared table.
    const TGroupEntry *elsewhere = known == nullptr && group != nullptr ? group->Elsewhere(identity) : nullptr;
    Settle(registration, source, now, provesSource, known, elsewhere, {}, sender);
}

void TRendezvousServer::SettleClaim(const TClaimOutcome &outcome, IRendezvousSender &sender)
{
    const TClaim &claim = outcome.claim;
    // Registered here meanwhile (an earlier claim of the same engine).
    TRendezvousHost *known = table.ByIdentity(claim.identity);
    const TGroupEntry *elsewhere = known == nullptr && outcome.heldElsewhere ? &*outcome.heldElsewhere : nullptr;
    Settle(claim.registration, claim.source, claim.now, claim.proved, known, elsewhere,
           known == nullptr && outcome.taken ? std::string_view(outcome.entry) : std::string_view(), sender);
}

// A claim taken and then refused here (the source or its /24 changed in the
// round trip) leaves an entry naming this instance until it expires; other
// instances then forward notices here, which are dropped.
void TRendezvousServer::Settle(const TRegistration &registration, TRendezvousEndpoint source, uint32_t now,
                               bool provesSource, TRendezvousHost *known, const TGroupEntry *elsewhere,
                               std::string_view claimedEntry, IRendezvousSender &sender)
{
    const TRendezvousEndpoint *knownAt =
        known != nullptr ? &known->publicAddress : elsewhere != nullptr ? &elsewhere->publicAddress : nullptr;
    if (!MayRegister(registration, knownAt, source, provesSource, now)) {
        TRendezvousCounters::Add(counters.droppedRegistrationRefused);
        // An engine that knows tokens learns the one of its source, so it
        // can prove it holds that source; an older one hears nothing and
        // tries again later.
        AnswerRegistration(registration, nullptr, source, now, sender);
        return;
    }
    if (TRendezvousHost *atSource = table.FromSource(source); atSource != nullptr && atSource != known)
        table.Remove(*atSource);
    const bool changed = known == nullptr || !(known->publicAddress == source) ||
                         known->localIpv4 != registration.localIpv4 || known->localPort != registration.localPort ||
                         known->proved != provesSource;
    if (known == nullptr)
        known = table.Add(IdentityKey(UdpIdentityTag(registration.identity)), source, now);
    else if (!(known->publicAddress == source))
        table.Move(*known, source);
    // Its /24 holds its share already.
    if (known == nullptr) {
        TRendezvousCounters::Add(counters.droppedSlash24Full);
        return;
    }
    table.SetLocal(*known, registration.localIpv4, registration.localPort);
    known->lastRegistered = now;
    known->proved = provesSource;
    // Before Heard: the group forgets the old holder once told we hold it.
    if (elsewhere != nullptr)
        group->Tell(elsewhere->instance, {TGroupMessage::Kind::Release, known->identity, 0, {}});
    Heard(*known, now, changed, claimedEntry);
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

bool TRendezvousServer::SourceMayNotify(const TRendezvousHost &requester, uint32_t now)
{
    if (noticesFromSource.Allows(requester.publicAddress.ipv4, now, limits.noticesPerSourcePerSecond))
        return true;
    TRendezvousCounters::Add(counters.droppedSourceBudget);
    return false;
}

bool TRendezvousServer::Notify(const TUdpIdentity &requester, TRendezvousEndpoint punchTo,
                               const TRendezvousHost &target, uint32_t now, IRendezvousSender &sender)
{
    const uint32_t to = target.publicAddress.ipv4;
    const uint32_t towardsTarget =
        target.proved ? limits.noticesPerTargetPerSecond : limits.noticesPerUnprovedTargetPerSecond;
    if (!noticesToTarget.Allows(to, now, towardsTarget)) {
        TRendezvousCounters::Add(counters.droppedTargetBudget);
        return false;
    }
    noticesToTarget.Spend(to);
    TRendezvousCounters::Add(counters.notices);
    TIntroductionNotice notice;
    notice.requester = requester;
    notice.ipv4 = punchTo.ipv4;
    notice.port = punchTo.port;
    notice.token = target.token;
    const auto bytes = EncodeIntroductionNotice(notice);
    sender.Send(target.publicAddress, bytes.data(), bytes.size());
    return true;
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
                                                  limits.addressQueriesPerSourcePerSecond)) {
                TRendezvousCounters::Add(counters.droppedAddressBudget);
                continue;
            }
            addressQueries.Spend(requester.publicAddress.ipv4);
            answer.Add(unknown);
            target = table.ByPublicIpv4AndLocalPort(UdpAddressTagIpv4(query.tag), UdpAddressTagPort(query.tag));
        } else {
            target = table.ByIdentity(IdentityKey(query.tag));
        }
        // Held by another instance: answered from the shared table, the
        // notice handed to that instance.
        const TGroupEntry *elsewhere = nullptr;
        if (target == nullptr && group != nullptr)
            elsewhere = addressForm ? group->ElsewhereAt(UdpAddressTagIpv4(query.tag), UdpAddressTagPort(query.tag))
                                    : group->Elsewhere(IdentityKey(query.tag));
        const TRendezvousHost remote = elsewhere != nullptr ? HostOf(*elsewhere) : TRendezvousHost();
        if (elsewhere != nullptr)
            target = &remote;
        if (target == nullptr) {
            answer.Add(unknown);
            continue;
        }
        const TRendezvousEndpoint at = ReachableAt(requester, *target);
        answer.Add({at.ipv4, at.port, TagOf(target->identity)});
        if (!proved || !SourceMayNotify(requester, now))
            continue;
        const TRendezvousEndpoint punchTo = ReachableAt(*target, requester);
        if (elsewhere == nullptr) {
            if (Notify(UdpIdentityOfTag(TagOf(requester.identity)), punchTo, *target, now, sender))
                noticesFromSource.Spend(requester.publicAddress.ipv4);
            continue;
        }
        // The holder applies the target's budget.
        noticesFromSource.Spend(requester.publicAddress.ipv4);
        TRendezvousCounters::Add(counters.noticesForwarded);
        group->Tell(elsewhere->instance, {TGroupMessage::Kind::Notice, target->identity, requester.identity, punchTo});
    }
    const TIntroductionBytes bytes = EncodeIntroductionAnswer(answer);
    sender.Send(requester.publicAddress, bytes.data.data(), bytes.size);
}
