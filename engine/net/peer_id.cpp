/*
 * Turns a peer URL into a TPeerId. Parse normalises slashes, escapes HTTP URLs or percent-decodes
 * the others, and hands the rest to one parser per scheme (ftp, http, https, tracker, btnode). It
 * then resolves the host for every kind but BitTorrent nodes and takes a file name for servers.
 * URL parts live in a TUrlParts that Parts creates on first use. The remaining methods compare
 * peers, read per-piece failure tallies and copy a peer for another address.
 */
#include "engine/net/peer_id.h"

#include <algorithm>
#include <set>
#include <strings.h>

#include "engine/base/hex_digits.h"
#include "engine/base/source_url.h"
#include "engine/net/host_addresses.h"
#include "engine/net/ipv4_address.h"
#include "engine/net/server_ipv6.h"

namespace {
constexpr char kFtp[] = "ftp://";
constexpr char kHttp[] = "http://";
constexpr char kHttps[] = "https://";
constexpr char kTracker[] = "tracker://";
constexpr char kBtNode[] = "btnode://";
constexpr char kAnonymousUser[] = "anonymous";
constexpr char kAnonymousPassword[] = "guest@quarrowlight";
constexpr int32_t kHttpPort = 80;

bool StartsWith(const std::string &text, const char *prefix)
{
    size_t n = std::char_traits<char>::length(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// A decimal port of 1..65535 and nothing else; 0 otherwise.
int32_t ParsePort(const std::string &text)
{
    // Texts longer than five characters are refused before the loop, so the sum cannot overflow.
    // 65536 passes the loop and is refused by the range test.
    if (text.empty() || text.size() > 5)
        return 0;
    int32_t port = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        port = port * 10 + (c - '0');
    }
    return port >= 1 && port <= 65535 ? port : 0;
}

// Splits "host[:port]"; false for an empty host or a bad port.
bool SplitHostPort(const std::string &text, int32_t defaultPort, std::string &host, int32_t &port)
{
    size_t colon = text.find(':');
    host = text.substr(0, colon);
    // A colon with nothing after it gives port 0 and so false. No colon gives the default port.
    port = colon == std::string::npos ? defaultPort : ParsePort(text.substr(colon + 1));
    return !host.empty() && port != 0;
}

bool EqualsIgnoringCase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}
} // namespace

std::string PercentDecode(const std::string &text, size_t limit)
{
    std::string out;
    for (size_t i = 0; i < text.size() && out.size() < limit; ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // A '%' with fewer than two characters after it ends the decoding, so "a%4" gives "a".
        if (i + 2 >= text.size())
            break;
        int high = HexDigitValue(text[i + 1]);
        int low = HexDigitValue(text[i + 2]);
        // A '%' not followed by two hex digits is kept as it is, and the characters after it are
        // read as usual, so "%zz" stays "%zz".
        if (high < 0 || low < 0) {
            out.push_back('%');
            continue;
        }
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

std::string PercentEncodeUnsafe(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Bytes 0x21 to 0x7F pass. Space, control bytes and bytes from 0x80 up become lower-case
        // %xx, so a space gives %20 and the UTF-8 bytes C3 A9 give %c3%a9.
        if (byte >= 0x21 && byte <= 0x7F) {
            out.push_back(c);
        } else {
            out.push_back('%');
            AppendLowerHex(out, &byte, 1);
        }
    }
    return out;
}

TUrlParts &TPeerId::Parts()
{
    if (!parts)
        parts = std::make_unique<TUrlParts>();
    return *parts;
}

bool TPeerId::NeverVerifies(int32_t piece) const
{
    auto found = pieceFailures.find(piece);
    return found != pieceFailures.end() && found->second >= kPieceFailuresToCondemn;
}

std::pair<int32_t, int32_t> TPeerId::WorstPiece() const
{
    // Returns {-1, 0} when no piece has failed. On a tie the first piece met keeps its place,
    // since only a larger count replaces it.
    std::pair<int32_t, int32_t> worst{-1, 0};
    for (const auto &[piece, failures] : pieceFailures) {
        if (failures > worst.second)
            worst = {piece, failures};
    }
    return worst;
}

bool TPeerId::HasValidAddress() const
{
    return address != 0 && address != 0xFFFFFFFFu && port >= 1 && port <= 65535;
}

bool TPeerId::Parse(const std::string &text)
{
    // Cleared first, so a parse that fails at any step leaves the peer marked unparsed.
    parsed = false;
    if (text.empty() || text.size() > kMaxPeerUrlBytes)
        return false;
    std::string normal = text;
    std::replace(normal.begin(), normal.end(), '\\', '/');
    // The system code page is UTF-8, so only the escaping is left to do.
    const std::string escaped = PercentEncodeUnsafe(normal);
    const bool http = StartsWith(normal, kHttp) || StartsWith(normal, kHttps);
    // HTTP URLs keep the escaped form for the request, and the others are decoded. Both forms are
    // checked against the limit again, since escaping turns one byte into three.
    normal = http ? escaped : PercentDecode(normal);
    if (normal.size() > kMaxPeerUrlBytes || escaped.size() > kMaxPeerUrlBytes)
        return false;
    url = normal;

    bool ok = false;
    if (StartsWith(url, kFtp))
        ok = ParseFtp(escaped);
    else if (StartsWith(url, kHttp))
        ok = ParseHttp(escaped, false);
    else if (StartsWith(url, kHttps))
        ok = ParseHttp(escaped, true);
    else if (StartsWith(url, kTracker))
        ok = ParseTracker(url.substr(sizeof kTracker - 1));
    else if (StartsWith(url, kBtNode))
        ok = ParseBtNode(url.substr(sizeof kBtNode - 1));
    if (!ok)
        return false;
    // A BitTorrent node already carries a literal address; every other kind needs its host
    // resolved.
    if (kind != PEER_KIND_BT && !ResolveHost())
        return false;
    parsed = true;
    if (IsServer())
        TakeFileName(kind == PEER_KIND_HTTP);
    return true;
}

bool TPeerId::ParseFtp(const std::string &escaped)
{
    TSourceUrl split;
    std::string problem;
    if (!SplitSourceUrl(escaped, split, problem))
        return false;
    TUrlParts &p = Parts();
    // Without user info, the anonymous FTP login is used.
    p.user = split.hasUser ? PercentDecode(split.user) : kAnonymousUser;
    p.password = split.hasUser ? PercentDecode(split.password) : kAnonymousPassword;
    // The query is put back into the path, since FTP has no query of its own.
    p.path = PercentDecode(split.query.empty() ? split.path : split.path + "?" + split.query);
    p.host = split.host;
    port = split.port;
    // These go into command lines: a decoded line break would end the
    // command and start one of the URL's choosing.
    const std::string breaks("\r\n\0", 3);
    for (const std::string *part : {&p.user, &p.password, &p.path})
        if (part->find_first_of(breaks) != std::string::npos)
            return false;
    kind = PEER_KIND_FTP;
    return true;
}

bool TPeerId::ParseHttp(const std::string &escaped, bool overTls)
{
    TSourceUrl split;
    std::string problem;
    if (!SplitSourceUrl(escaped, split, problem))
        return false;
    TUrlParts &p = Parts();
    p.requestPath = split.query.empty() ? split.path : split.path + "?" + split.query;
    p.host = split.host;
    port = split.port;
    kind = PEER_KIND_HTTP;
    secure = overTls;
    return true;
}

bool TPeerId::ParseTracker(const std::string &rest)
{
    size_t sep = rest.find("://");
    if (sep == std::string::npos)
        return false;
    std::string scheme = rest.substr(0, sep);
    // http (which also covers https) and tcp select transport 1, and udp selects 0. Any other
    // scheme fails.
    if (StartsWith(scheme, "http") || StartsWith(scheme, "tcp"))
        trackerTransport = 1;
    else if (StartsWith(scheme, "udp"))
        trackerTransport = 0;
    else
        return false;
    TUrlParts &p = Parts();
    p.trackerScheme = scheme;
    // After the scheme, a text like h:6969/a?x=1 gives host h, port 6969, requestPath /a and query
    // x=1. An empty path becomes "/" and a missing port becomes 80.
    std::string after = rest.substr(sep + 3);
    size_t hostEnd = after.find_first_of("/?");
    std::string location = after.substr(0, hostEnd);
    std::string tail = hostEnd == std::string::npos ? std::string() : after.substr(hostEnd);
    size_t question = tail.find('?');
    p.requestPath = tail.substr(0, question);
    if (p.requestPath.empty())
        p.requestPath.push_back('/');
    p.query = question == std::string::npos ? std::string() : tail.substr(question + 1);
    if (!SplitHostPort(location, kHttpPort, p.host, port))
        return false;
    kind = PEER_KIND_TRACKER;
    return true;
}

bool TPeerId::ParseBtNode(const std::string &rest)
{
    size_t colon = rest.find(':');
    if (colon == std::string::npos)
        return false;
    uint32_t parsedAddress = DottedParse(rest.substr(0, colon));
    port = ParsePort(rest.substr(colon + 1));
    if (parsedAddress == kNoAddress || port == 0)
        return false;
    address = HostToNetwork32(parsedAddress);
    kind = PEER_KIND_BT;
    return true;
}

bool TPeerId::ResolveHost()
{
    TUrlParts &p = Parts();
    std::set<uint32_t> found;
    overIpv6 = false;
    // A colon in the host marks an IPv6 literal, which skips the IPv4 look-up.
    const bool ipv6Literal = p.host.find(':') != std::string::npos;
    if (ipv6Literal || HostToAddresses(p.host, found) <= 0) {
        // A server without an IPv4 address may still have an IPv6 one.
        if (IsServer() && ResolveServerIpv6(p.host, address6)) {
            overIpv6 = true;
            invalidHost = false;
            address = Ipv6StandIn(address6);
            return true;
        }
        address = kNoAddress;
        invalidHost = true;
        return false;
    }
    invalidHost = false;
    // Keep the rotation of an earlier parse while the host still resolves
    // to the same addresses.
    std::set<uint32_t> known(p.resolved.begin(), p.resolved.end());
    // The set comparison ignores order, so a list already rotated still counts as the same.
    if (known != found)
        p.resolved.assign(found.begin(), found.end());
    address = p.resolved.front();
    // With resolved A, B, C the address is A and the list becomes B, C, A, so the next parse of
    // the same host takes B.
    std::rotate(p.resolved.begin(), p.resolved.begin() + 1, p.resolved.end());
    return true;
}

void TPeerId::TakeFileName(bool decode)
{
    size_t scheme = url.find("://");
    size_t slash = url.rfind('/');
    if (slash == std::string::npos || scheme == std::string::npos || slash <= scheme + 2)
        return;
    std::string name = url.substr(slash + 1);
    // Only HTTP decodes here, since its url kept the escaped form while an FTP url was decoded in
    // Parse.
    Parts().fileName = decode ? PercentDecode(name) : name;
}

bool TPeerId::SameParty(const TPeerId &other) const
{
    if (this == &other)
        return true;
    if (kind != other.kind)
        return false;
    switch (kind) {
    case PEER_KIND_BT:
        // A BitTorrent peer is the same when it has the same endpoint or the same peer id.
        return (address == other.address && port == other.port) || peerId == other.peerId;
    case PEER_KIND_TRACKER:
        return address == other.address && port == other.port && trackerTransport == other.trackerTransport;
    case PEER_KIND_HTTP:
    case PEER_KIND_FTP:
        return EqualsIgnoringCase(url, other.url);
    default:
        return false;
    }
}

TRef<TPeerId> TPeerId::CopyForAddress(uint32_t otherAddress) const
{
    // The copy carries the identity and URL parts with the given address. The resolved list and
    // the piece failure tallies are not copied, so they start as a new TPeerId has them.
    auto copy = TRef<TPeerId>::Adopt(new TPeerId);
    copy->parsed = parsed;
    copy->port = port;
    copy->peerId = peerId;
    copy->url = url;
    copy->address = otherAddress;
    copy->kind = kind;
    copy->trackerTransport = trackerTransport;
    copy->secure = secure;
    copy->overIpv6 = overIpv6;
    copy->address6 = address6;
    if (parts) {
        TUrlParts &p = copy->Parts();
        p.host = parts->host;
        p.user = parts->user;
        p.password = parts->password;
        p.path = parts->path;
        p.query = parts->query;
        p.trackerScheme = parts->trackerScheme;
        p.requestPath = parts->requestPath;
        p.fileName = parts->fileName;
        p.wholeContent = parts->wholeContent;
    }
    return copy;
}
