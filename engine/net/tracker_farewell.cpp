#include "engine/net/tracker_farewell.h"

#include <algorithm>

#include "engine/net/tracker_peer.h"
#include "platform/tick.h"

namespace {
constexpr uint32_t kFarewellPollMs = 5;
} // namespace

int32_t AnnounceStopped(IPeerTask &task, const std::vector<TRef<TPeerId>> &candidates, uint32_t limitMs)
{
    std::vector<TRef<TTrackerPeer>> farewells;
    for (const TRef<TPeerId> &address : candidates) {
        if (address->kind != PEER_KIND_TRACKER || !address->trackerEvents.OwesStopped())
            continue;
        auto peer = TRef<TTrackerPeer>::Adopt(new TTrackerPeer(&task));
        peer->SayStopped();
        if (peer->AttachAddress(address))
            farewells.push_back(peer);
    }
    const uint32_t start = platform::TickCount();
    int32_t told = 0;
    while (!farewells.empty() && platform::TickCount() - start < limitMs) {
        for (TRef<TTrackerPeer> &peer : farewells) {
            bool going = peer->DownloadTick();
            if (peer->state == PEER_STATE_FINISHED) {
                ++told;
                going = false;
            }
            if (!going) {
                peer->Reset();
                peer.Reset();
            }
        }
        farewells.erase(std::remove_if(farewells.begin(), farewells.end(), [](const TRef<TTrackerPeer> &p) { return !p; }),
                        farewells.end());
        if (!farewells.empty())
            platform::SleepMs(kFarewellPollMs);
    }
    for (TRef<TTrackerPeer> &peer : farewells)
        peer->Reset();
    return told;
}
