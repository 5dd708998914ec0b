#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "engine/net/bt_wire.h"
#include "engine/net/peer_object.h"
#include "engine/net/recent_rate.h"

// A connection to a BitTorrent peer, dialled or accepted. After the 68-byte
// handshake (behind an HTTP disguise when the engine asks for one) it sends
// its bitfield and keeps the remote choked until the pool's choker gives it a
// slot; it is interested exactly while the remote has a piece we lack. It
// keeps the remote's have-map (counted in the task's availability, and among
// its suppliers while the remote unchokes us), picks first the pieces only
// the remote can send us, the rarest of them first, pipelines block requests
// as deep as the recent rate asks, and serves the remote's requests from
// verified pieces.
//
// Checked before anything is stored or answered: the handshake names the
// task's info hash and is not our own; a message's length is at most
// 512 KiB and its fields arrived; a have or bitfield stays inside the
// piece count; a request, cancel or piece names a block inside one piece on
// a 16 KiB boundary of at most 16 KiB; a piece's data matches a request of
// ours (or the task's pending list). A malformed message is skipped on its
// own and counted as a failure; the connection goes on.
class TBTPeer : public TPeerObject, public IBtConnection {
public:
    // Limits of the connection.
    static constexpr int64_t kConnectSeconds = 22;
    // The UDP transport first asks the rendezvous server where the peer is.
    static constexpr int64_t kUdpConnectSeconds = 28;
    static constexpr int64_t kHandshakeSeconds = 12;
    static constexpr int64_t kKeepAliveSeconds = 90;
    static constexpr int32_t kMaxInFlight = 250;
    static constexpr size_t kMaxRemoteRequests = 500;
    // Blocks asked of the remote that are remembered after their request
    // was withdrawn (choke, cancel), so a late one is told from an unasked one.
    static constexpr size_t kAskedMemory = 1024;
    // Blocks never asked of the remote that end the connection.
    static constexpr int32_t kMaxUnaskedBlocks = 3;
    // The remote's requests answered while the handshake is due fit in this.
    static constexpr int32_t kHandshakeReadFloor = 192;
    // A remote that reads nothing we send costs at most this much buffer and
    // this long: a serve batch, the requests in flight and every piece's
    // have fit far below it.
    static constexpr int32_t kMaxSendBacklog = 1024 * 1024;
    static constexpr int64_t kSendStallSeconds = 60;

    explicit TBTPeer(IPeerTask *task);

    bool ReadInput() override;
    bool FlushOutput() override;
    bool PlanRequests() override;
    bool ServeRequests() override;
    void Reset() override;
    bool SendRequests() override;
    bool AttachAddress(TPeerId *address) override;
    bool Greet() override;
    bool CheckIncoming() override;
    bool IsUseless() override;
    int32_t RemoteRate() override;
    bool IsIdleLong() override;
    bool IsSeedLong() override;
    void CancelObtained() override;
    bool IsSeed() override;
    int32_t NextPiece() override;
    virtual bool SendHandshake();

    // IBtConnection.
    IBtConnection *Bt() override { return this; }
    bool ChokedByUs() const override { return weChoke; }
    void SetChoke(bool choke) override;
    bool RemoteInterested() const override { return remoteInterested; }
    int32_t RemotePieceCount() const override { return remotePieces; }
    const uint8_t *RemotePeerId() const override;
    void AnnouncePieces(const std::vector<uint32_t> &pieces) override;
    TStallWatch &StallWatch() override { return stallWatch; }
    bool ReachedOurselves() const override { return reachedOurselves; }
    bool SentUnaskedData() const override { return unaskedBlocks >= kMaxUnaskedBlocks; }
    int64_t LastPayloadTime() const override { return std::max(lastPayloadTime, counters.attachTime); }

    // Blocks we asked for are on their way: the task waits on the socket
    // rather than sleeping past them.
    bool AwaitsReply() const override { return sentRequests > 0 && !remoteChokes; }
    bool RemoteChokes() const override { return remoteChokes; }
    // We told the remote we are interested.
    bool WeInterested() const { return weInterested; }
    const std::vector<uint8_t> &RemoteHave() const override { return remoteHave; }
    const TRecentHaves &RecentHaves() const override { return recentHaves; }
    // The remote side's requests, served while we do not choke it.
    std::deque<TBlockRequest> remoteRequests;
    bool HandshakeDue() const { return stage == PEER_STAGE_CONNECTING; }
    // The outgoing attempt went out behind the HTTP disguise.
    bool SentDisguised() const { return sentDisguised; }
    bool OverUdp() const { return socket && socket->IsOverUdp(); }

protected:
    ~TBTPeer() override = default;

private:
    // --- connection and handshake (bt_peer.cpp) ---
    bool Connect();
    bool WrapOutgoing() const;
    // A disguised attempt that ended before the handshake answer: dial the
    // address again at once, plainly, and remember it as plain.
    bool RetryPlain();
    // Strips a disguise header, waits for the 68 bytes, checks them and
    // opens the session: 1 opened, 0 wait, -1 refused.
    int TakeHandshake();
    void OpenSession();
    // Most bytes one read may take; 0 skips reading.
    int32_t ReadSize();
    // One read of at most size bytes; full when it took them all, so more
    // is likely waiting. False when the connection ended.
    bool ReceiveSome(int32_t size, bool &full);
    // Messages wait in the socket's send buffer, in order, until Push: the
    // public operations that queued any push them at their end, so what one
    // round says to the remote leaves in one write. False when the remote
    // has let more pile up than any reading peer would.
    bool Queue(const std::vector<uint8_t> &bytes);
    // Hands what was queued since the last push to the socket in one write.
    bool Push();
    // False once bytes have waited for the remote to read any for
    // kSendStallSeconds.
    bool SendProgressing();
    bool IsOurEngine() const;
    TBtGeometry Geometry();

    // --- messages (bt_peer_messages.cpp) ---
    // Parses every complete message buffered; false drops the connection.
    bool ParseMessages();
    bool HandleMessage(const TBtMessage &message);
    void TakeChoke(bool choked);
    bool TakeHave(const TBtMessage &message);
    bool TakeBitfield(const TBtMessage &message);
    void TakeRequest(const TBtMessage &message, bool cancel);
    bool TakePiece(const TBtMessage &message);
    // A block not on the wire from us: late after a withdrawn request, or
    // never asked, which counts against the remote.
    bool TakeUnlistedBlock(int64_t block, int32_t length, const TBtBlockRef &ref, const uint8_t *bytes);
    void TakeCannotServe(uint32_t piece);
    void NotePartialPiece(const uint8_t *data, int32_t length);
    // Says interested or not interested when that changed; sent after
    // parsing, as handlers never send.
    void UpdateInterest();
    bool RemoteHasWhatWeLack();
    // Takes the remote's have-map out of the task's availability.
    void ForgetRemoteHave();
    // Counts the remote's have-map among the task's suppliers while it
    // unchokes us, and out again when it chokes or goes.
    void CountAsSupplier(bool supplies);
    // Reacts to the remote's choke changing while reading.
    bool AfterChokeChange(bool wasChoked);
    // Our requests back to the pending list; sent ones are cancelled.
    void ReturnRequests(bool cancelSent);

    // --- requests (bt_peer_requests.cpp) ---
    // The remote has it, the task needs it, none of our requests lies in
    // it, and the task agreed to mark it as being fetched.
    bool Pickable(int32_t piece);
    // The open piece the remote has that the fewest peers unchoking us can
    // send, then the rarest, chosen at random among equals, and marked in
    // progress; pieces a server stream is about to reach come last. -1 when
    // none.
    int32_t PickRarest();
    // The first pickable piece from start on, wrapping.
    int32_t FirstPickable(int32_t start);
    void QueuePiece(int32_t piece);
    int32_t InFlightTarget();
    // Sends queued requests until in flight reaches target.
    bool TopUp(int32_t target);

    // --- upload (bt_peer_upload.cpp) ---
    // Reads the block straight into the send buffer behind its header.
    bool ServeOne(const TBlockRequest &request);
    void SendKeepAliveWhenQuiet();

    std::array<uint8_t, 68> handshakeCopy{};
    std::array<uint8_t, 20> remoteId{};
    bool remoteIdKnown = false;
    bool reachedOurselves = false;
    std::vector<uint8_t> remoteHave;
    TRecentHaves recentHaves;
    TStallWatch stallWatch;
    bool weChoke = true;
    bool remoteChokes = true;
    bool remoteInterested = false;
    bool countedAsSupplier = false;
    bool weInterested = false;
    bool interestDue = false;
    bool nothingToPick = false;
    int32_t remotePiecesAtBitfield = 0;
    int32_t remotePieces = 0;
    int64_t nothingToPickTime = 0;
    int64_t chokeTime = 0;
    int64_t seedTime = 0;
    int64_t planTime = 0;
    int64_t lastSendTime = 0;
    // Engine time the connect was first seen complete; 0 before.
    int64_t connectedTime = 0;
    bool remoteHasPieces = false;
    bool partialPiece = false;
    int32_t partialNoted = 0;
    // The latest blocks requested of the remote, oldest first.
    std::deque<int64_t> askedBlocks;
    int32_t unaskedBlocks = 0;
    TRecentRate recentIn;
    uint32_t pickRandom = 0;
    int64_t lastPayloadTime = 0;
    int32_t flushToggle = 0;
    bool handshakeSent = false;
    bool sentDisguised = false;
    bool retriedPlain = false;
    // Bytes read in this round; the buffer is kept when many arrive.
    int32_t readThisRound = 0;
    // Queued bytes wait for a push.
    bool pushDue = false;
    // A push went out since the last FlushOutput: what it left is the
    // socket's to take, not worth a second write in the same round.
    bool pushedSinceFlush = false;
    // The socket's sent total at the last look, and since when queued bytes
    // have waited without it moving (-1: they have not).
    uint64_t stalledAtSent = 0;
    int64_t stalledSince = -1;
};
