/*
 * Sends the last announces to a task's trackers within one time budget. AnnounceStopped takes the
 * trackers that answered a "started", first sends "completed" to those still owed it when the task
 * is complete, then "stopped" to all of them. Each round makes one temporary TTrackerPeer per
 * tracker and polls them all together every few milliseconds until each finishes or fails, or the
 * shared deadline passes.
 */
#include "engine/net/tracker_farewell.h"

#include <algorithm>

#include "engine/net/peer_task.h"
#include "engine/net/tracker_peer.h"
#include "platform/tick.h"

namespace {
constexpr uint32_t kFarewellPollMs = 5;

// Announces event to every tracker at once until each answered or failed,
// or the time since start reaches limitMs; how many answered.
int32_t Announce(IPeerTask &task, const std::vector<TPeerId *> &trackers, TAnnounceEvent event, uint32_t start,
                 uint32_t limitMs)
{
    std::vector<TRef<TTrackerPeer>> farewells;
    for (TPeerId *address : trackers) {
        auto peer = TRef<TTrackerPeer>::Adopt(new TTrackerPeer(&task));
        peer->SayFarewell(event);
        // A tracker whose address cannot be attached is left out of the round.
        if (peer->AttachAddress(address))
            farewells.push_back(peer);
    }
    int32_t told = 0;
    while (!farewells.empty() && platform::TickCount() - start < limitMs) {
        for (TRef<TTrackerPeer> &peer : farewells) {
            bool going = peer->DownloadTick();
            // Only PEER_STATE_FINISHED counts as answered; a peer that stops ticking in any other
            // state failed.
            if (peer->state == PEER_STATE_FINISHED) {
                ++told;
                going = false;
            }
            if (!going) {
                peer->Reset();
                // The reference is nulled here and swept out after the pass, so the vector is not
                // changed while it is iterated.
                peer.Reset();
            }
        }
        farewells.erase(std::remove_if(farewells.begin(), farewells.end(), [](const TRef<TTrackerPeer> &p) { return !p; }),
                        farewells.end());
        if (!farewells.empty())
            platform::SleepMs(kFarewellPollMs);
    }
    // Peers still waiting when time runs out are reset without being counted.
    for (TRef<TTrackerPeer> &peer : farewells)
        peer->Reset();
    return told;
}
} // namespace

int32_t AnnounceStopped(IPeerTask &task, const std::vector<TRef<TPeerId>> &candidates, uint32_t limitMs)
{
    const uint32_t start = platform::TickCount();
    TAnnounceFacts facts;
    // Complete only when the facts could be filled and nothing is left.
    const bool complete = task.Announce().FillAnnounceFacts(facts) && facts.left == 0;
    std::vector<TPeerId *> owingCompleted;
    std::vector<TPeerId *> owingStopped;
    for (TPeerId *address : candidates) {
        if (address->kind != PEER_KIND_TRACKER || !address->trackerEvents.OwesStopped())
            continue;
        owingStopped.push_back(address);
        // Next(0) tells whether this tracker would still be owed "completed" with nothing left.
        if (complete && address->trackerEvents.Next(0) == ANNOUNCE_EVENT_COMPLETED)
            owingCompleted.push_back(address);
    }
    // Both rounds measure from the same start, so time spent on "completed" comes out of the
    // "stopped" round; only the stopped count is returned.
    Announce(task, owingCompleted, ANNOUNCE_EVENT_COMPLETED, start, limitMs);
    return Announce(task, owingStopped, ANNOUNCE_EVENT_STOPPED, start, limitMs);
}
