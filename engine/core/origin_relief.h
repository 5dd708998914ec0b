#pragma once
#include <cstdint>

// Whether an engine in a swarm still needs its server connections. A
// publisher's origin has few connection slots; once every piece this engine
// lacks is offered by a peer that unchokes it, a server connection only
// sends what the swarm already holds and keeps a slot from an engine that
// still lacks rare pieces. The engine lets its servers go then, and takes
// them again as soon as a piece no peer offers turns up or the peers stop
// delivering. Without an unchoking peer nothing changes: a lone download
// keeps its servers. A new engine in a swarm first waits a moment for the
// peers its trackers name: one that joins late finds the whole file with
// them, and what it asked of the origin meanwhile would be sent twice.
class TOriginRelief {
public:
    // The longest wait for named peers, from the first look.
    static constexpr int64_t kPeerWaitSeconds = 2;

    // What one look at the swarm found.
    struct TSwarmLook {
        // At least one connected peer unchokes us.
        bool swarm = false;
        // A tracker has yet to answer, or a peer one named is still being
        // reached or has pieces but has not unchoked us yet.
        bool peersComing = false;
        // Needed pieces no unchoking peer has (counting may stop at one).
        int32_t rarePieces = 0;
        // Payload bytes a second from peers and from servers, last period.
        int64_t peerRate = 0;
        int64_t serverRate = 0;
    };

    // Once a second: whether the servers are wanted now. now in task clock
    // seconds.
    bool ServersWanted(const TSwarmLook &look, int64_t now);
    // The servers were let go at the last look.
    bool Relieved() const { return relievedAt >= 0; }
    // Peers unchoked us at the last look.
    bool InSwarm() const { return inSwarm; }
    // The servers wait for the peers still coming (see kPeerWaitSeconds).
    bool WaitingForPeers() const { return waitingForPeers; }

private:
    // Task clock of the relief, -1 while the servers are wanted.
    int64_t relievedAt = -1;
    // What the task drew before the relief; the peers keep up when they
    // bring a fair share of it.
    int64_t rateBefore = 0;
    // After the peers fell short, the servers stay until then; the hold
    // doubles with each relief in a row that fell short.
    int64_t holdUntil = 0;
    int32_t shortfalls = 0;
    bool inSwarm = false;
    // Task clock of the first look, -1 before it.
    int64_t firstLook = -1;
    bool waitingForPeers = false;
};
