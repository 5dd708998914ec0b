/*
 * Decodes a tracker's bencoded answer into a failure reason, a clamped announce interval and peer
 * addresses, checking each value's type and range before keeping it. DecodeTrackerAnswer parses
 * the body, then takes peers either from a compact string through AppendCompactPeers or from a
 * list of dictionaries through AppendDictionaryPeers; both keep only addresses that pass
 * UsablePeerAddress. KeepRandomPeers trims the resulting list to a given size afterwards.
 */
#include "engine/net/tracker_answer.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/net/ipv4_address.h"
#include "engine/net/net_tuning.h"
#include "engine/storage/bencode.h"
#include "engine/storage/bencode_lookup.h"

namespace {
constexpr size_t kCompactEntry = 6;
constexpr size_t kPeerIdBytes = 20;

// Exactly four dotted decimal parts; DottedParse alone would take "10.1"
// as 10.0.0.1.
bool ParseDottedQuad(std::string_view text, uint32_t &networkOrder)
{
    // For example, "10.1" has one dot and is refused here.
    if (!IsDigitsAndDots(text) || std::count(text.begin(), text.end(), '.') != 3)
        return false;
    uint32_t host = DottedParse(text);
    if (host == kNoAddress)
        return false;
    networkOrder = HostToNetwork32(host);
    return true;
}

void AppendDictionaryPeers(const QElement &list, std::vector<TTrackerPeerAddress> &peers)
{
    for (int64_t i = 0; i < list.Count(); ++i) {
        const QElement *entry = list.ItemAt(i);
        // Entries that are not dictionaries, lack ip or port, or carry an unusable address are
        // skipped without ending the list.
        if (entry == nullptr || entry->Type() != ELEMENT_DICTIONARY)
            continue;
        const QElement *ip = StringValue(*entry, "ip");
        const QElement *port = IntegerEntry(*entry, "port");
        TTrackerPeerAddress peer;
        if (ip == nullptr || port == nullptr || !ParseDottedQuad(ip->Bytes(), peer.address) ||
            !UsablePeerAddress(peer.address, port->Integer()))
            continue;
        // The port was checked to be 1..65535 above, so it fits int32_t.
        peer.port = static_cast<int32_t>(port->Integer());
        const QElement *id = StringValue(*entry, "peer id");
        // A peer id shorter than 20 bytes is ignored; a longer one keeps its first 20 bytes.
        if (id != nullptr && id->Bytes().size() >= kPeerIdBytes) {
            peer.hasPeerId = true;
            std::memcpy(peer.peerId.data(), id->Bytes().data(), kPeerIdBytes);
        }
        peers.push_back(peer);
    }
}
} // namespace

int32_t TrackerInterval(int64_t asked)
{
    // Values below kTrackerShortestInterval, including a missing one passed as 0 and negatives,
    // take the default; by the header's numbers 30 gives 600, while 1800 stays 1800.
    if (asked < kTrackerShortestInterval)
        return kTrackerDefaultInterval;
    return static_cast<int32_t>(std::min<int64_t>(asked, kTrackerLongestInterval));
}

bool UsablePeerAddress(uint32_t networkOrder, int64_t port)
{
    if (port < 1 || port > 65535)
        return false;
    uint32_t host = NetworkToHost32(networkOrder);
    bool multicast = (host >> 28) == 0xE;
    return host != 0 && host != 0xFFFFFFFFu && !multicast;
}

void AppendCompactPeers(const uint8_t *bytes, size_t length, std::vector<TTrackerPeerAddress> &peers)
{
    // at + 6 <= length stops before a trailing partial entry: with 14 bytes, entries at 0 and 6
    // are read and the last 2 bytes are ignored.
    for (size_t at = 0; at + kCompactEntry <= length; at += kCompactEntry) {
        TTrackerPeerAddress peer;
        std::memcpy(&peer.address, bytes + at, 4);
        // The address bytes are copied as they are, so it stays in network order; the port is read
        // big-endian byte by byte.
        peer.port = (bytes[at + 4] << 8) | bytes[at + 5];
        if (UsablePeerAddress(peer.address, peer.port))
            peers.push_back(peer);
    }
}

TTrackerAnswer DecodeTrackerAnswer(const std::string &body)
{
    TTrackerAnswer answer;
    std::unique_ptr<QElement> root = CreateElement(body.data(), static_cast<int64_t>(body.size()));
    if (root == nullptr || root->Type() != ELEMENT_DICTIONARY)
        return answer;
    // Set even when no peers or failure reason follow, so a dictionary can be told from a body
    // that is not bencoded.
    answer.bencoded = true;
    if (const QElement *failure = StringValue(*root, "failure reason"))
        answer.failureReason = std::string(failure->Bytes());
    const QElement *interval = IntegerEntry(*root, "interval");
    // A missing or non-integer interval counts as 0 and so takes the default.
    answer.interval = TrackerInterval(interval != nullptr ? interval->Integer() : 0);
    // A "peers" string is taken as compact; the list form is tried only when it is not a string.
    if (const QElement *compact = StringValue(*root, "peers")) {
        std::string_view bytes = compact->Bytes();
        AppendCompactPeers(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), answer.peers);
    } else if (const QElement *list = ListValue(*root, "peers")) {
        AppendDictionaryPeers(*list, answer.peers);
    }
    return answer;
}

void KeepRandomPeers(std::vector<TTrackerPeerAddress> &peers, size_t most, uint32_t seed)
{
    if (peers.size() <= most)
        return;
    // The first `most` places of a partial shuffle.
    std::minstd_rand draw(seed == 0 ? 1 : seed);
    // Each step swaps a peer drawn uniformly from the untouched rest into place i, so every set of
    // `most` peers is equally likely, and the same seed always keeps the same peers.
    for (size_t i = 0; i < most; ++i) {
        std::uniform_int_distribution<size_t> pick(i, peers.size() - 1);
        std::swap(peers[i], peers[pick(draw)]);
    }
    peers.resize(most);
}
