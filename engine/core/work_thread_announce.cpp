// What the task tells its trackers, and where their answers go.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "engine/core/engine_state.h"
#include "engine/core/work_thread.h"
#include "engine/net/ipv4_address.h"
#include "engine/net/local_address.h"
#include "engine/storage/torrent.h"
#include "platform/thread_id.h"
#include "platform/tick.h"

namespace {
constexpr char kTrackerScheme[] = "tracker://";
constexpr char kHttpsScheme[] = "https://";
constexpr char kBtNodeScheme[] = "btnode://";
} // namespace

// Fills the facts a tracker request carries. It returns false when no info hash is known yet, or
// when the handshake's peer id is wanted but no handshake exists. With freshPeerId a new id is
// digested from the torrent name, thread, object address, tick count and local address.
bool TWorkThread::FillAnnounceFacts(TAnnounceFacts &facts, bool freshPeerId)
{
    const uint8_t *hash = InfoHash();
    if (hash == nullptr)
        return false;
    if (freshPeerId)
        facts.peerId = DigestPeerId(TorrentName(), platform::CurrentThreadId(), reinterpret_cast<uintptr_t>(this),
                                    platform::TickCount(), PickLocalAddress());
    else if (handshake)
        facts.peerId = handshake->peerId;
    else
        return false;
    std::memcpy(facts.infoHash.data(), hash, facts.infoHash.size());
    facts.uploaded = static_cast<int64_t>(totalOut);
    facts.downloaded = static_cast<int64_t>(totalIn);
    // Bytes still missing, floored at zero: a size of 1000 with 1200 counted done reports 0, not
    // -200.
    facts.left = std::max<int64_t>(FileSize() - static_cast<int64_t>(live.doneBytes), 0);
    facts.port = ListeningService().PublishedPort();
    return true;
}

bool TWorkThread::AddTrackerPeer(const TTrackerPeerAddress &peer)
{
    // A tracker peer enters already parsed, with an allowance of 1 and the lowest BitTorrent
    // origin; its url is composed from the dotted address and the port.
    auto record = TRef<TPeerId>::Adopt(new TPeerId);
    record->kind = PEER_KIND_BT;
    record->address = peer.address;
    record->port = peer.port;
    record->parsed = true;
    record->allowance = 1;
    record->origin = ORIGIN_BT_MINIMUM;
    record->url = kBtNodeScheme + DottedText(peer.address) + ":" + std::to_string(peer.port);
    if (peer.hasPeerId) {
        record->peerId = peer.peerId;
    } else {
        // The address form the UDP transport can dial when no id is known.
        std::memcpy(record->peerId.data() + 14, &peer.address, 4);
        // The port fills the last two id bytes, high byte first: port 6881 (0x1AE1) gives 0x1A
        // then 0xE1.
        record->peerId[18] = static_cast<uint8_t>(peer.port >> 8);
        record->peerId[19] = static_cast<uint8_t>(peer.port);
    }
    return pool.AddCandidate(record, false, false);
}

void TWorkThread::AddTorrentTrackers()
{
    if (torrent == nullptr)
        return;
    // Each non-empty tracker URL that is not https is offered to the pool as a candidate of source
    // origin, with the tracker scheme put in front. URLs that then fail to parse are skipped.
    for (const std::string &url : torrent->Trackers()) {
        // sizeof minus one leaves out the terminating NUL, so only the scheme's characters are
        // compared, ignoring case.
        if (url.empty() || strncasecmp(url.c_str(), kHttpsScheme, sizeof kHttpsScheme - 1) == 0)
            continue;
        auto address = TRef<TPeerId>::Adopt(new TPeerId);
        if (!address->Parse(kTrackerScheme + url))
            continue;
        address->origin = ORIGIN_SOURCE;
        pool.AddCandidate(address, false, false);
    }
}
