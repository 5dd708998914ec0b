#pragma once
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/candidate_index.h"
#include "engine/core/choker.h"
#include "engine/core/origin_relief.h"
#include "engine/core/peer_ban_list.h"
#include "engine/core/piece_availability.h"
#include "engine/core/scheduler_pool.h"
#include "engine/core/size_vote.h"
#include "engine/core/source_list.h"
#include "engine/core/task_status.h"
#include "engine/core/task_tuning.h"
#include "engine/net/listening_service.h"
#include "engine/net/peer_object.h"
#include "engine/net/task_pool.h"
#include "engine/net/tracker_answer.h"

class TBaseWork;

// Source-entry marks kept by the peer pool.
enum : int {
    SOURCE_MARK_NEW = 0,
    SOURCE_MARK_MAIN_UNUSED = 1,
    SOURCE_MARK_IN_USE = 16,
    SOURCE_MARK_MAIN_IN_USE = 17,
};

// Origins of candidate addresses; higher ranks first.
enum : int32_t {
    ORIGIN_BT_MINIMUM = 19,
    ORIGIN_DEMOTED_FLOOR = 20,
    ORIGIN_FTP_HOST = 28,
    ORIGIN_SOURCE = 29,
    ORIGIN_LAN = 35,
};

// What the pool asks of the piece layer of its task.
class IPoolPieces {
public:
    // The torrent's metainfo (or an HTTP task's size) is known.
    virtual bool HasMetadata() = 0;
    virtual bool DownloadComplete() = 0;
    virtual int32_t MissingPieceCount() = 0;
    virtual int32_t PieceCount() = 0;
    // The piece exists, is wanted and is not yet present.
    virtual bool IsPieceNeeded(int32_t piece) = 0;
    // Bytes of the task's data; 0 while unknown.
    virtual int64_t KnownFileSize() = 0;
    // Null while the info hash is unknown.
    virtual const uint8_t *InfoHash() = 0;
    // A server reported the size of the resource.
    virtual void OnServerSize(TPeerId &address) = 0;
    // The main torrent source delivered a torrent file.
    virtual bool AdoptFetchedTorrent(const std::string &content) = 0;
    // The size the data was built on proved false: the data goes, and the
    // next size chosen builds it afresh.
    virtual void DiscardFalseSizeData() = 0;
    // The ranges of a dropped bad server are reopened.
    virtual void ReopenRangesOf(TPeerObject &peer) = 0;

protected:
    ~IPoolPieces() = default;
};

// What the pool asks of the transfer meter of its task.
class IPoolMeter {
public:
    // Engine time of the last statistics tick.
    virtual int64_t TaskClock() = 0;
    // Average download rate since the worker started.
    virtual int64_t AverageIn() = 0;
    // Adds a connection's tick counters to the current second.
    virtual void CountTick(TPeerObject &peer) = 0;
    // A connection has data waiting to be sent in this round.
    virtual void NoteUploading() = 0;

protected:
    ~IPoolMeter() = default;
};

// What the pool asks of the task around it.
class IPoolTask {
public:
    // A new peer object of the kind, or null when the kind is not available.
    virtual TRef<TPeerObject> CreatePeer(int32_t kind) = 0;
    // The task's own BitTorrent peer id, null before the handshake is built.
    virtual const uint8_t *OwnPeerId() = 0;
    // Incoming connections over the UDP transport are taken only while the
    // task dials over it too.
    virtual bool WantsUdp() const = 0;
    // Publishes the live status (Flush of the task).
    virtual void PublishStatus(bool rebuild, bool wait) = 0;
    // The worker is winding down.
    virtual bool IsStopping() = 0;

protected:
    ~IPoolTask() = default;
};

// The peer pool of a task: candidates (addresses it may connect to),
// connections and connections being closed, their ranking, limits and
// upkeep, and the incoming connections it takes. Runs on the task's worker;
// the interface only sets limits and mirrors under the task's lock.
class TPeerPool : public ITaskPool, public ISchedulerPool {
public:
    // The task supplies its settings, sources, live status and lock.
    TPeerPool(TBaseWork &task, IPoolPieces &pieces, IPoolMeter &meter, IPoolTask &owner);
    ~TPeerPool();
    TPeerPool(const TPeerPool &) = delete;
    TPeerPool &operator=(const TPeerPool &) = delete;

    // Set by the interface thread, read by the worker.
    std::atomic<int32_t> maxServers{tuning::kDefaultMaxServers};
    std::atomic<int32_t> maxPeers{tuning::kDefaultMaxPeers};
    // A front-end's retry rules for servers, in seconds; 0 keeps the
    // engine's: the least time between two attempts at one server, and the
    // time a new connection may take to answer.
    std::atomic<int32_t> retryWait{0};
    std::atomic<int32_t> connectTimeout{0};
    // Written by the interface under the task's lock; the worker copies them
    // under the same lock.
    std::vector<std::string> mirrorUrls;
    std::vector<std::string> mirrorHosts;
    bool hasMirrors = false;

    void SetPeerLimitsLocked(int32_t servers, int32_t peers);
    void AddMirrorsLocked(const char *urls, const char *hosts);
    void ClearMirrorsLocked();

    // After a stop: sources in use become idle again; the main source is
    // processed again while the task has no torrent yet.
    void ReleaseSourceMarks();

    void Reset();

    // --- driven by the main loop ---
    // Every 15 s: sources to candidates, unresolved hosts retried, further
    // addresses of multi-address hosts added.
    void MaintainCandidates();
    bool HasCandidates() const { return !candidates.empty(); }
    // Every 400 ms: the engine-wide accept and the hand-out of incoming
    // connections to this task.
    void DispatchIncoming();
    // Every main-loop round: send and receive on the connections due.
    void ServiceConnections(bool tickRound);
    // True when every remaining connection has been a tracker for the given seconds.
    bool OnlyTrackersFor(uint32_t seconds);
    void JoinSwarm();
    void LeaveSwarm();
    // Every 10 s: the LAN exchange, while the engine is in the LAN group and
    // the torrent is known.
    void LanExchange();

    // --- candidates ---
    bool AddCandidate(TPeerId *address, bool fromPeer, bool forceId);
    TPeerId *AddBtAddress(uint32_t ip, int32_t port, int32_t kind, bool first, int32_t origin);
    void ProcessSources();
    void RetryUnresolved();
    void ExpandHosts();
    void AddMirrors(int32_t count, bool connectNow);
    void ReAddSourceBackup(bool connectNow);
    void RemoveDuplicates();
    void SortCandidates();
    // Whether a connect round may use the candidate now (counts down its back-off).
    bool Eligible(TPeerId &candidate);

    // --- connections ---
    // Once a second: lets the servers go while peers offer every missing
    // piece, then opens what the limits allow.
    void ConnectServers();
    void ConnectPeers();
    // A seed dials no peers, yet its trackers still hear from it: the
    // "completed" and the regular re-announces keep it in the swarm.
    void ConnectTrackers();
    void DropConnections(int32_t kindMask, int32_t count, bool onlyBad);
    // Takes a connection off the list, resets it onto the closing list and,
    // with a positive penalty, penalizes its address.
    void RemoveConnection(TPeerObject *peer, int32_t penalty);
    void SortConnections();
    int32_t ServerConnectionCount();
    int32_t PeerConnectionCount();
    // Connections the room test counts as still being established.
    int32_t EstablishingCount();

    // --- three-second upkeep ---
    void TrimPeers();
    void ChokeRound();
    void DropBadServers();
    // Bans every BitTorrent peer the piece store condemned, with its
    // connections.
    void DropBadPeers();
    // A source was dropped because its data fails the hashes, and neither a
    // server nor a BitTorrent address or connection is left to deliver a
    // verified piece: the task cannot complete.
    bool OnlyBadDataLeft();
    // End of every statistics tick: mirrors rotated in, slow servers out.
    void RotateServers();

    // A peer a tracker named, as a BitTorrent candidate; false when refused.
    bool AddTrackerPeer(const TTrackerPeerAddress &peer);
    // The torrent's trackers become candidates; https ones are left out.
    void AddTrackers(const std::vector<std::string> &urls);

    // --- incoming ---
    bool AcceptIncoming(QSocket &socket);
    bool OfferIncomingPeer(std::unique_ptr<QSocket> &socket);
    // The candidate for an accepted connection's address, created when none
    // is known; null when the pool refuses it.
    TPeerId *AddressOfIncoming(uint32_t address, int32_t port);
    // Another connected BitTorrent peer has this peer id, or the peer's
    // listening address; or the id was banned for bad data.
    bool DuplicatePeer(const TPeerObject &peer, const uint8_t *peerId);

    // ITaskPool.
    bool AddAddress(TPeerId *address) override;
    void Penalize(TPeerId *address, TPeerObject *connection, int32_t amount) override;
    void SourceRefused(TPeerId *address, int32_t retryAfter) override;
    void RemoveAddress(TPeerId *address) override;
    void SourceFailed(TPeerId *address, int32_t kind, const std::string &why, bool givenUp) override;
    void HostNotFound(TPeerId *address) override;
    bool SizeProvedFalse(TPeerId *address) override;
    void SetPhase(int32_t phase) override;
    int32_t ConnectTimeout() override { return connectTimeout; }

    // Once a second: when each failed server is tried again, for the
    // front-end's "retrying in 5 s".
    void RefreshSourceRetries();
    // A source dropped earlier is a candidate again.
    void SourceTakenBack(const TPeerId *source);
    // Makes a dropped source a candidate again.
    void ReturnSource(TPeerId *source);
    void TakeBackSource(TPeerId *address) override;

    // ISchedulerPool (the clock is the meter's, stopping the worker's).
    const std::vector<TRef<TPeerObject>> &Connections() override { return connections; }
    const std::vector<TRef<TPeerId>> &Candidates() override { return candidates; }
    int64_t TaskClock() override { return meter.TaskClock(); }
    bool IsStopping() override { return owner.IsStopping(); }
    uint32_t SecondsRunning() override;
    uint32_t SpreadSeed() override;
    const uint8_t *OwnPeerId() override { return owner.OwnPeerId(); }

    // Counted by the connections below, so it outlives them.
    TPieceAvailability availability;
    // Who gets upload slots.
    TChoker choker;
    // Whether the servers are wanted beside the swarm.
    TOriginRelief originRelief;

    // Changed only through the pool, which keeps candidateIndex in step.
    std::vector<TRef<TPeerId>> candidates;
    TCandidateIndex candidateIndex;
    std::vector<TRef<TPeerObject>> connections;
    std::vector<TRef<TPeerObject>> closing;

    // Round pacing, set by the meter.
    int32_t servicePeriod = 5;
    // The next round services every connection: data arrived on one that
    // is not due before the next full round.
    bool serviceAllNext = false;
    int32_t uploadSlots = 6;
    int64_t lastSecondUpload = 0;

    // Parties never taken again in this run: this engine itself, a peer
    // that sent blocks it was never asked for or data that fails the hashes.
    TPeerBanList bans;

    // The worst source dropped for data that fails the hashes in this run,
    // and the URLs of every such server, never taken back as candidates.
    TBadDataVerdict badData;
    std::vector<std::string> badDataUrls;
    // Chooses the file's size from the servers' reports (no torrent).
    TSizeVote sizeVote;
    // Sources that left the candidates for other reasons in this run.
    int32_t sourcesLost = 0;

private:
    TBaseWork &task;
    IPoolPieces &pieces;
    IPoolMeter &meter;
    IPoolTask &owner;

    enum class TOpenResult { Opened, AttachFailed, Unsupported };
    // Opens one connection to the candidate.
    TOpenResult OpenConnection(TPeerId &candidate);
    // Opens a connection at once when the candidate may take one.
    void ConnectNow(TPeerId &candidate);
    void TakeFetchedTorrent();
    void ReleaseClosing(bool all);
    void ResetPeers();

    // The task's LAN discovery state: announced since the last reset, and
    // the peer id it registered as the engine's own.
    bool lanAnnounced = false;
    std::optional<std::array<uint8_t, 20>> lanOwnPeerId;
    // Forgets the task's LAN state and empties the engine's LAN list.
    void ResetLanDiscovery();

    void InsertCandidate(TRef<TPeerId> candidate, bool randomPosition);
    // Adds a parsed source or mirror (origin 29), connecting at once when
    // asked.
    void AddSourceAddress(TPeerId *address, bool connectNow);
    void EvictWorstCandidates();
    // The address leaves the candidates for the rest of the run.
    void ShunAddress(TPeerId &address, const char *why);
    // The candidate that is address or stands for the same party; end()
    // when none.
    std::vector<TRef<TPeerId>>::iterator CandidateOf(const TPeerId &address);
    // Seconds before a server that refused us for load may be asked again.
    int64_t RefusalSecondsLeft(const TPeerId &c);
    // What the connected peers offer, for the origin relief.
    TOriginRelief::TSwarmLook LookAtSwarm();
    // Closes the server connections that stream file data.
    void LetServersGo(const char *why);
    bool IsShunned(uint32_t address, int32_t port) const;
    // A condemned peer is banned by address and peer id (null when unknown)
    // and named in the verdict.
    void BanForBadData(TPeerId &address, const uint8_t *peerId);
    // Whether it was a candidate.
    bool EraseCandidate(TPeerId *address);
    bool FindKnownCandidate(TPeerId &address, bool fromPeer, bool forceId);
    void ServiceUploads(bool tickRound, bool slowPeriod);
    void NoteSizeOf(TPeerObject &peer);
    bool TakeIncoming(std::unique_ptr<QSocket> &socket);
    void ForgetDialOf(const QSocket &accepted);

    // Mirror draws continue one sequence, seeded from the calendar time.
    std::minstd_rand mirrorRandom;
    bool mirrorRandomSeeded = false;
    // Drawn once: engines on one machine may share a peer id's digest.
    uint32_t spreadDraw = std::random_device{}();
    std::vector<TSourceEntry> sourceBackup;
    bool sourceBackupTaken = false;
    bool candidatesDirty = false;
    int32_t idleConnectRounds = 0;
    int64_t lastServerConnect = -1;
    int64_t lastPeerConnect = -1;
    int64_t lastMirrorRotation = 0;
    int64_t lastServerRotation = 0;
    uint32_t round = 0;
    uint32_t roundsSinceTick = 0;
    uint32_t chokeRounds = 0;
    bool swarmJoined = false;
    TListenerStatus listenerStatus;
};
