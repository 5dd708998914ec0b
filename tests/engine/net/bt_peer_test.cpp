/*
 * Drives a TBTPeer against a remote side that the test scripts byte by byte. The remote is a real
 * loopback socket accepted from the fixture's listener, or FakeStreamTransport when the peer takes
 * the UDP stream path. Dial attaches a new peer to a fresh address, AcceptRemote ticks it until
 * the connection arrives, and Drive alternates reading the remote's side, checking a condition and
 * running one download and one upload tick. TMemoryPeerTask plays the task: it holds the piece
 * data, the pending block list, the availability and supplier counts, and the upload allowance.
 * The remote's traffic is built with Handshake, Message and Fields, and read back with
 * NextBtFrame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/engine_clock.h"
#include "engine/core/engine_state.h"
#include "engine/net/bt_peer.h"
#include "engine/net/http_peer.h"
#include "engine/net/listen_settings.h"
#include "engine/net/udp_identity.h"
#include "platform/tick.h"
#include "tests/engine/net/fake_stream_transport.h"
#include "tests/engine/net/loopback.h"
#include "tests/engine/net/memory_peer_task.h"

namespace {

// Bytes depend on their position, so a block written at the wrong offset makes task.data differ
// from content. For example, i = 2 gives 262, which is stored as 6.
std::vector<uint8_t> Pattern(int64_t size)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (int64_t i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 131 + i / 4099);
    return bytes;
}

// A 68-byte standard handshake with the info hash filled with hashByte and the peer id with
// idByte. ourEngine overwrites the first four id bytes with the prefix that the handshake test
// expects from BuildHandshake.
std::vector<uint8_t> Handshake(uint8_t idByte, uint8_t hashByte = 0xAB, bool ourEngine = false)
{
    std::vector<uint8_t> bytes(68, 0);
    bytes[0] = 19;
    std::memcpy(bytes.data() + 1, "BitTorrent protocol", 19);
    std::memset(bytes.data() + 28, hashByte, 20);
    std::memset(bytes.data() + 48, idByte, 20);
    if (ourEngine) {
        const uint8_t prefix[4] = {0x00, 0x01, 'Q', 'l'};
        std::memcpy(bytes.data() + 48, prefix, 4);
    }
    return bytes;
}

// The length prefix counts the id byte plus the payload. Message(BT_HAVE, Fields({3})) is 9 bytes
// with a length of 5.
std::vector<uint8_t> Message(uint8_t id, const std::vector<uint8_t> &payload = {})
{
    std::vector<uint8_t> bytes(4);
    WriteBigEndian32(bytes.data(), static_cast<uint32_t>(payload.size() + 1));
    bytes.push_back(id);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// Each value becomes 4 big-endian bytes, the width of the index, begin and length fields.
std::vector<uint8_t> Fields(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> bytes;
    for (uint32_t v : values) {
        uint8_t b[4];
        WriteBigEndian32(b, v);
        bytes.insert(bytes.end(), b, b + 4);
    }
    return bytes;
}

// Takes the left side by value, so messages chain with + without changing either operand.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The remote side of one connection, scripted by the test; the peer under
// test is ticked while the remote waits.
class BtPeerTest : public ::testing::Test {
protected:
    static constexpr int32_t kPiece = 65536;
    // 16 full pieces plus one of 1000 bytes make 17 pieces, a 3-byte bitfield and 7 spare bits in
    // its last byte.
    static constexpr int64_t kSize = 16LL * kPiece + 1000; // 17 pieces, a short last one

    void SetUp() override
    {
        SetListenEnabled(true);
        SetHttpWrap(false);
        port = ListenOnLoopback(listener);
        ASSERT_NE(port, 0);
        // The task's own peer id is all 0x11, so a remote that sends 0x11 looks like this engine.
        task.handshake = Handshake(0x11);
        content = Pattern(kSize);
    }
    void TearDown() override
    {
        // The listen and wrap settings are engine-wide, so each test resets them for the next.
        SetListenEnabled(false);
        SetHttpWrap(false);
    }

    // attempts is the address's earlier tries; the tests use it to choose between plain, disguised
    // and UDP dialling. attached keeps AttachAddress's answer for the caller to assert.
    TBTPeer *Dial(int32_t attempts = 0)
    {
        address.reset(new TPeerId);
        EXPECT_TRUE(address->Parse("btnode://127.0.0.1:" + std::to_string(port)));
        address->attempts = attempts;
        peer.reset(new TBTPeer(&task));
        attached = peer->AttachAddress(address.get());
        return peer.get();
    }

    // The connect makes progress only inside the peer's ticks, so the peer is ticked while the
    // listener waits, for up to 2000 rounds of 1 ms.
    bool AcceptRemote()
    {
        for (int i = 0; i < 2000 && !listener.WaitReadable(0); ++i) {
            peer->DownloadTick();
            platform::SleepMs(1);
        }
        remote = listener.Accept();
        return remote != nullptr;
    }

    // Ticks the peer (download and upload) until done() or the peer fails.
    bool Drive(const std::function<bool()> &done, int rounds = 5000)
    {
        for (int round = 0; round < rounds; ++round) {
            if (remote && remote->HasHandle()) {
                remote->Flush();
                remote->Receive(1 << 20);
            }
            if (done())
                return true;
            lastTick = peer->DownloadTick() && peer->UploadTick();
            if (!lastTick)
                return done();
            platform::SleepMs(1);
        }
        return false;
    }

    std::string Received() const
    {
        return std::string(remote->ReceiveBuffer().Text(), static_cast<size_t>(remote->ReceiveLength()));
    }
    bool ReceivedAtLeast(int32_t n) const { return remote->ReceiveLength() >= n; }
    void Send(const std::vector<uint8_t> &bytes) { remote->Send(bytes.data(), static_cast<int32_t>(bytes.size())); }
    // Drops n bytes from the front of what the remote has read, so the next parse starts at the
    // next frame.
    void Consume(int32_t n) { remote->ConsumeReceived(n); }

    // Dials, accepts, exchanges handshakes and unchokes the remote as the
    // choker would: the remote has read the handshake, bitfield and unchoke.
    void OpenSession(uint8_t idByte = 0x22, bool ourEngine = false)
    {
        Dial();
        ASSERT_TRUE(attached);
        ASSERT_TRUE(AcceptRemote());
        ASSERT_TRUE(Drive([&] { return ReceivedAtLeast(68); }));
        Consume(68);
        Send(Handshake(idByte, 0xAB, ourEngine));
        // The bitfield frame is 4 length bytes, 1 id byte and 3 bitfield bytes, which is 8 bytes.
        const int32_t session = 4 + 1 + 3; // bitfield of 3 bytes
        ASSERT_TRUE(Drive([&] { return ReceivedAtLeast(session); }));
        ASSERT_EQ(peer->stage, PEER_STAGE_USABLE);
        Consume(session);
        peer->SetChoke(false);
        // The unchoke is 4 + 1 = 5 bytes.
        ASSERT_TRUE(Drive([&] { return ReceivedAtLeast(5); }));
        Consume(5);
    }

    // Reads the requests the peer sent; (index, begin, length) each.
    std::vector<TBtBlockRef> TakeRequests()
    {
        std::vector<TBtBlockRef> refs;
        for (;;) {
            TBtMessage message;
            if (NextBtFrame(remote->ReceiveBuffer().Data(), remote->ReceiveLength(), message) != TBtFrame::Complete)
                return refs;
            TBtBlockRef ref;
            if (message.hasId && message.id == BT_REQUEST && ParseBlockFields(message, ref))
                refs.push_back(ref);
            Consume(message.frameLength);
        }
    }

    // Opens a session with a remote that has every piece, takes at least
    // `least` of the requests sent, and chokes: they go back to pending.
    std::vector<TBtBlockRef> AskThenChoke(size_t least)
    {
        std::vector<TBtBlockRef> asked;
        OpenSession();
        // Bitfield {0xFF, 0xFF, 0x80} is all 17 pieces: 8, then 8, then the single bit of piece
        // 16.
        Send(Message(BT_BITFIELD, {0xFF, 0xFF, 0x80}) + Message(BT_UNCHOKE));
        bool gotThem = Drive([&] {
            std::vector<TBtBlockRef> more = TakeRequests();
            asked.insert(asked.end(), more.begin(), more.end());
            return asked.size() >= least;
        });
        Send(Message(BT_CHOKE));
        // After the choke, the peer must give its requests back and hold none.
        bool returned = Drive([&] { return peer->RemoteChokes() && peer->requests.empty(); });
        EXPECT_TRUE(gotThem && returned);
        return asked;
    }

    std::vector<uint8_t> PieceMessage(const TBtBlockRef &ref)
    {
        // For example, index 2 and begin 16384 give offset 2·65536 + 16384 = 147456.
        int64_t offset = static_cast<int64_t>(ref.index) * kPiece + ref.begin;
        std::vector<uint8_t> data(content.begin() + offset, content.begin() + offset + ref.length);
        return Message(BT_PIECE, Fields({ref.index, ref.begin}) + data);
    }

    // Answers every request until the task has every piece: the pieces in
    // the order they were first asked for.
    std::vector<uint32_t> FetchAll()
    {
        std::vector<uint32_t> order;
        // The whole file takes many rounds, hence the 20000-round budget.
        bool whole = Drive([&] {
            for (const TBtBlockRef &ref : TakeRequests()) {
                if (std::find(order.begin(), order.end(), ref.index) == order.end())
                    order.push_back(ref.index);
                Send(PieceMessage(ref));
            }
            return task.HasAllPieces();
        }, 20000);
        EXPECT_TRUE(whole);
        return order;
    }

    // Opens a session over the stream transport double, which then stands
    // for the remote: what the peer writes lands in transport.sent, and
    // transport.incoming is what it reads.
    void OpenSessionOverTransport(FakeStreamTransport &transport)
    {
        // A task that wants UDP, with attempt count 0, makes the first dial go over the transport.
        task.wantsUdp = true;
        Dial(0);
        ASSERT_TRUE(attached && peer->OverUdp());
        transport.established = true;
        ASSERT_TRUE(Drive([&] { return transport.sent.size() >= 68; }, 100));
        std::vector<uint8_t> theirs = Handshake(0x22);
        transport.incoming.assign(theirs.begin(), theirs.end());
        ASSERT_TRUE(Drive([&] { return peer->stage == PEER_STAGE_USABLE; }, 100));
        // Cleared so that later checks see only what the peer writes after the handshake.
        transport.sent.clear();
        transport.sendCalls = 0;
    }

    // Declared first, so it is destroyed after address and peer, which both point at it.
    TMemoryPeerTask task{kSize, kPiece};
    QSocket listener;
    int32_t port = 0;
    std::unique_ptr<QSocket> remote;
    std::vector<uint8_t> content;
    std::unique_ptr<TPeerId, Released> address;
    std::unique_ptr<TBTPeer, Released> peer;
    bool attached = false;
    bool lastTick = true;
};

} // namespace

TEST_F(BtPeerTest, SessionOpensWithBitfieldAndTheRemoteChokedAndKeepsTheRemoteId)
{
    // Pieces 0 and 16 are present, so the bitfield sent must be {0x80, 0x00, 0x80}: bit 0 of the
    // first byte and bit 0 of the third.
    task.MarkPresent(0, 0, content);
    task.MarkPresent(16, 16, content);
    Dial();
    ASSERT_TRUE(attached);
    ASSERT_TRUE(AcceptRemote());
    ASSERT_TRUE(Drive([&] { return ReceivedAtLeast(68); }));
    EXPECT_EQ(Received().substr(0, 68), std::string(task.handshake.begin(), task.handshake.end()))
        << "no disguise on a first plain attempt";
    Consume(68);
    // 67 bytes wait.
    std::vector<uint8_t> theirs = Handshake(0x22);
    // Only 67 of the 68 bytes are sent. The peer must keep waiting and the tick must still
    // succeed.
    Send(std::vector<uint8_t>(theirs.begin(), theirs.end() - 1));
    ASSERT_FALSE(Drive([&] { return peer->stage == PEER_STAGE_USABLE; }, 50));
    EXPECT_TRUE(lastTick);
    Send({theirs.back()});
    // The 8 bytes are the bitfield frame.
    ASSERT_TRUE(Drive([&] { return ReceivedAtLeast(8); }));
    // Nothing more until the remote shows a piece we lack or the choker
    // gives it a slot.
    Drive([] { return false; }, 30);
    std::vector<uint8_t> expected = Message(BT_BITFIELD, {0x80, 0x00, 0x80});
    EXPECT_EQ(Received(), std::string(expected.begin(), expected.end()));
    EXPECT_EQ(std::memcmp(address->peerId.data(), theirs.data() + 48, 20), 0) << "the remote id is kept";
    EXPECT_EQ(std::memcmp(peer->RemotePeerId(), theirs.data() + 48, 20), 0);
    EXPECT_TRUE(peer->RemoteChokes());
    EXPECT_TRUE(peer->ChokedByUs());
    EXPECT_FALSE(peer->WeInterested());
}

TEST_F(BtPeerTest, HandshakeThatNeverCompletesFailsAfterTwelveSeconds)
{
    Dial();
    ASSERT_TRUE(AcceptRemote());
    ASSERT_TRUE(Drive([&] { return ReceivedAtLeast(68); }));
    std::vector<uint8_t> theirs = Handshake(0x22);
    Send(std::vector<uint8_t>(theirs.begin(), theirs.begin() + 67));
    EXPECT_FALSE(Drive([] { return false; }, 30));
    EXPECT_TRUE(lastTick);
    // 13 seconds is past the 12-second handshake limit, so the next tick fails.
    AdvanceEngineClock(13);
    EXPECT_FALSE(Drive([] { return false; }, 30));
    EXPECT_FALSE(lastTick);
}

TEST_F(BtPeerTest, WrongInfoHashOrOurOwnIdIsRefused)
{
    for (bool ours : {false, true}) {
        Dial();
        ASSERT_TRUE(AcceptRemote());
        ASSERT_TRUE(Drive([&] { return ReceivedAtLeast(68); }));
        // ours sends this engine's own id with the right hash. Otherwise the hash is wrong: 0xCD
        // in place of 0xAB.
        Send(ours ? Handshake(0x11) : Handshake(0x22, 0xCD));
        EXPECT_FALSE(Drive([] { return false; }, 200));
        EXPECT_FALSE(lastTick);
        EXPECT_EQ(peer->stage, PEER_STAGE_NONE);
        EXPECT_EQ(peer->ReachedOurselves(), ours) << "the pool forgets the address for the run";
    }
}

TEST_F(BtPeerTest, BitfieldOfExactSizeIsMaskedAndAWrongSizeFails)
{
    OpenSession();
    Send(Message(BT_BITFIELD, {0xFF, 0xFF, 0xFF}));
    ASSERT_TRUE(Drive([&] { return peer->RemotePieceCount() > 0; }));
    // The third byte 0xFF is masked to 0x80, so 8 + 8 + 1 = 17 pieces count.
    EXPECT_EQ(peer->RemotePieceCount(), 17) << "the 7 spare bits count nothing";
    EXPECT_EQ(peer->RemoteHave().back(), 0x80);
    // A 4-byte bitfield does not fit 17 pieces and ends the connection.
    Send(Message(BT_BITFIELD, {0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_FALSE(Drive([] { return false; }, 200));
    EXPECT_FALSE(lastTick);
}

TEST_F(BtPeerTest, MalformedMessagesAreSkippedOneByOne)
{
    OpenSession();
    int32_t before = peer->failures;
    // Each bad message sits between good ones in a single write: framing
    // holds, so the good ones still count.
    Send(Message(BT_HAVE, Fields({17})) +             // past the pieces
         Message(BT_HAVE, {0, 0}) +                     // short
         Message(BT_HAVE, Fields({3})) +
         Message(BT_REQUEST, Fields({0, 0})) +          // short
         Message(BT_CANCEL, Fields({0, 100, 16384})) +  // off a boundary
         Message(BT_PIECE, Fields({0})) +               // no data
         Message(BT_PIECE, Fields({99, 0}) + std::vector<uint8_t>(16, 1)) + // no such piece
         Message(42, {1, 2, 3}) +                       // unknown id: skipped, no failure
         Message(BT_HAVE, Fields({5})));
    ASSERT_TRUE(Drive([&] { return peer->RemotePieceCount() == 2; }));
    EXPECT_TRUE(lastTick);
    // Six of the messages are malformed. The unknown id adds no failure, and the two good haves
    // make the count 2.
    EXPECT_EQ(peer->failures - before, 6);
    EXPECT_TRUE(BitSet(peer->RemoteHave(), 3));
    EXPECT_TRUE(BitSet(peer->RemoteHave(), 5));
    EXPECT_EQ(peer->RemoteHave().size(), 3u) << "nothing written past the map";
}

TEST_F(BtPeerTest, OversizedLengthDropsTheConnection)
{
    OpenSession();
    // A length of 0xFFFFFFFF cannot be a message, so the connection is dropped rather than left
    // waiting for it.
    Send({0xFF, 0xFF, 0xFF, 0xFF, BT_PIECE});
    EXPECT_FALSE(Drive([] { return false; }, 200));
    EXPECT_FALSE(lastTick);
}

TEST_F(BtPeerTest, DownloadsEveryPieceAndTakesOnlyBlocksItAskedFor)
{
    OpenSession();
    Send(Message(BT_BITFIELD, {0xFF, 0xFF, 0x80}) + Message(BT_UNCHOKE));
    int32_t shifted = 0;
    ASSERT_TRUE(Drive([&] {
        for (const TBtBlockRef &ref : TakeRequests()) {
            EXPECT_TRUE(BlockInBounds(ref, {kSize, kPiece, 17}));
            // First zeros 100 bytes off the asked offset: they would land
            // in the right block at the wrong place.
            if (shifted < 3 && ref.length == 16384) {
                ++shifted;
                // The misplaced copy is sent before the real block. Each of the three counts one
                // failure and writes nothing, so the data still ends equal to content.
                Send(Message(BT_PIECE, Fields({ref.index, ref.begin + 100}) + std::vector<uint8_t>(16384, 0)));
            }
            Send(PieceMessage(ref));
        }
        return task.HasAllPieces();
    }, 20000));
    EXPECT_TRUE(task.data == content);
    EXPECT_EQ(peer->failures, 3);
    EXPECT_TRUE(lastTick);
    // The peer never had more requests in flight than kMaxInFlight.
    EXPECT_LE(peer->sentRequests, TBTPeer::kMaxInFlight);
}

TEST_F(BtPeerTest, ChokeReturnsRequestsAndALateBlockIsStillTaken)
{
    std::vector<TBtBlockRef> asked = AskThenChoke(1);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(peer->sentRequests, 0);
    EXPECT_GE(task.Scheduling().Pending().size(), asked.size());
    bool cancelled = false;
    // The peer cancels what it had asked for once it is choked.
    ASSERT_TRUE(Drive([&] {
        TBtMessage message;
        while (NextBtFrame(remote->ReceiveBuffer().Data(), remote->ReceiveLength(), message) == TBtFrame::Complete) {
            cancelled = cancelled || message.id == BT_CANCEL;
            Consume(message.frameLength);
        }
        return cancelled;
    }));
    // The block was on its way: it goes to the piece store from the pending list.
    Send(PieceMessage(asked.front()));
    // The late block is still written, since it was taken from the pending list.
    ASSERT_TRUE(Drive([&] { return task.writes == 1; }));
    EXPECT_TRUE(lastTick);
}

TEST_F(BtPeerTest, BlocksNeverAskedOfThePeerAreRefusedAndThreeDropIt)
{
    OpenSession();
    // The remote has nothing, so nothing is asked of it; the blocks it
    // plants wait on the pending list, where the old check found them.
    for (int64_t block = 0; block < 3; ++block)
        task.Scheduling().AddPending(block, kBlockBytes);
    int32_t before = peer->failures;
    for (uint32_t i = 0; i < 2; ++i) {
        // Blocks 0 and 1 of piece 0: each unasked block adds one failure and the connection stays.
        Send(PieceMessage({0, i * kBlockBytes, kBlockBytes}));
        ASSERT_TRUE(Drive([&] { return peer->failures == before + static_cast<int32_t>(i) + 1; }));
    }
    EXPECT_EQ(task.writes, 0) << "unasked blocks never reach the store";
    EXPECT_TRUE(task.Scheduling().PendingHolds(0));
    EXPECT_TRUE(lastTick);
    EXPECT_FALSE(peer->SentUnaskedData());
    Send(PieceMessage({0, 2 * kBlockBytes, kBlockBytes}));
    EXPECT_FALSE(Drive([] { return false; }, 200));
    EXPECT_FALSE(lastTick) << "the third drops the peer";
    EXPECT_TRUE(peer->SentUnaskedData()) << "and the pool shuns its address";
    EXPECT_EQ(task.writes, 0);
}

TEST_F(BtPeerTest, LateBlockAfterAChokeIsIgnoredOnceAnotherPeerTookIt)
{
    // Asks for at least two blocks, then lets another peer take the second one from the pending
    // list.
    std::vector<TBtBlockRef> asked = AskThenChoke(2);
    ASSERT_GE(asked.size(), 2u);
    const TBtBlockRef taken = asked[1];
    const int64_t block = (static_cast<int64_t>(taken.index) * kPiece + taken.begin) / kBlockBytes;
    ASSERT_TRUE(task.Scheduling().TakePending(block, static_cast<int32_t>(taken.length)));
    int32_t before = peer->failures;
    // The taken block arrives first and is ignored without a failure. Only asked[0] is written,
    // and it leaves the pending list.
    Send(PieceMessage(taken) + PieceMessage(asked[0]));
    ASSERT_TRUE(Drive([&] { return task.writes == 1; }));
    EXPECT_EQ(peer->failures, before) << "late is not hostile";
    EXPECT_TRUE(lastTick);
    EXPECT_FALSE(task.Scheduling().PendingHolds(static_cast<int64_t>(asked[0].index) * kPiece / kBlockBytes +
                                                asked[0].begin / kBlockBytes));
}

TEST_F(BtPeerTest, RequestsAreServedWithinBoundsAndTheQueueIsCapped)
{
    task.MarkPresent(0, 16, content);
    OpenSession();
    // Ignored while we choke.
    peer->SetChoke(true);
    Send(Message(BT_REQUEST, Fields({1, 0, 16384})));
    ASSERT_TRUE(Drive([&] { return remote->ReceiveLength() >= 5; }));
    Consume(5);
    ASSERT_FALSE(Drive([&] { return !peer->remoteRequests.empty(); }, 50));
    peer->SetChoke(false);
    ASSERT_TRUE(Drive([&] { return remote->ReceiveLength() >= 5; }));
    Consume(5);

    // A flood of distinct requests: the queue keeps 500.
    task.uploadAllowance = 0;
    std::vector<uint8_t> flood;
    for (uint32_t i = 1; i <= 600; ++i)
        flood = flood + Message(BT_REQUEST, Fields({0, 0, i}));
    Send(flood);
    ASSERT_TRUE(Drive([&] { return peer->remoteRequests.size() == TBTPeer::kMaxRemoteRequests; }));
    ASSERT_FALSE(Drive([&] { return peer->remoteRequests.size() > TBTPeer::kMaxRemoteRequests; }, 50));
    peer->SetChoke(true);
    // Choking clears the queued requests.
    EXPECT_TRUE(peer->remoteRequests.empty());
    peer->SetChoke(false);

    // Duplicates and bad blocks add nothing.
    flood.clear();
    for (int i = 0; i < 700; ++i)
        flood = flood + Message(BT_REQUEST, Fields({static_cast<uint32_t>(i % 16), 16384u * (i / 16 % 4), 16384}));
    flood = flood + Message(BT_REQUEST, Fields({16, 0, 1001})) + Message(BT_REQUEST, Fields({16, 0, 1000}));
    Send(flood);
    ASSERT_TRUE(Drive([&] { return peer->remoteRequests.size() == 65; }));
    EXPECT_EQ(peer->failures, 1) << "only the block past the end is malformed";

    // Served: exact bytes at the asked places.
    task.uploadAllowance = INT32_MAX;
    int64_t total = 64 * 16384 + 1000;
    // Each piece message carries 13 header bytes, 4 for the length, 1 for the id and 8 for index
    // and begin, so 65 replies add 65·13 bytes to the data.
    ASSERT_TRUE(Drive([&] { return remote->ReceiveLength() >= total + 65 * 13; }, 20000));
    std::vector<uint8_t> seen(static_cast<size_t>(kSize), 0);
    for (;;) {
        TBtMessage message;
        if (NextBtFrame(remote->ReceiveBuffer().Data(), remote->ReceiveLength(), message) != TBtFrame::Complete)
            break;
        TBtBlockRef ref;
        if (message.id != BT_PIECE || !ParsePieceFields(message, ref)) {
            Consume(message.frameLength);
            continue;
        }
        int64_t offset = static_cast<int64_t>(ref.index) * kPiece + ref.begin;
        std::memcpy(seen.data() + offset, message.payload + 8, ref.length);
        Consume(message.frameLength);
    }
    EXPECT_TRUE(seen == content);
    EXPECT_EQ(task.uploaded, total);
}

TEST_F(BtPeerTest, CannotServeGoesOnlyToOurEngineAndIsTakenBack)
{
    task.MarkPresent(0, 0, content);
    // The remote carries this engine's id prefix, so it may receive the notice.
    OpenSession(0x22, true);
    // Piece 1 is missing here: a request for it cannot be served.
    Send(Message(BT_BITFIELD, {0x40, 0, 0}) + Message(BT_UNCHOKE));
    ASSERT_TRUE(Drive([&] { return !TakeRequests().empty(); }));
    ASSERT_FALSE(peer->requests.empty());
    // Their notice: piece 1 cannot be had; our requests go back to the task.
    Send(Message(BT_PIECE, Fields({0, 2}) + std::vector<uint8_t>{0x35, 0, 0, 0, 1}));
    ASSERT_TRUE(Drive([&] { return !BitSet(peer->RemoteHave(), 1); }));
    EXPECT_TRUE(peer->requests.empty());
    EXPECT_EQ(task.writes, 0);
    EXPECT_EQ(peer->failures, 0);

    // Our piece 0 cannot be read back: the notice names it.
    task.failReads = true;
    Consume(remote->ReceiveLength());
    Send(Message(BT_REQUEST, Fields({0, 0, 16384})) + Message(BT_REQUEST, Fields({0, 16384, 16384})));
    ASSERT_TRUE(Drive([&] { return ReceivedAtLeast(kCannotServeBytes); }));
    TBtMessage notice;
    ASSERT_EQ(NextBtFrame(remote->ReceiveBuffer().Data(), remote->ReceiveLength(), notice), TBtFrame::Complete);
    EXPECT_EQ(CannotServePiece(notice), 0);
    EXPECT_TRUE(peer->remoteRequests.empty()) << "every request in the piece goes";
}

TEST_F(BtPeerTest, StandardPeerGetsNoCannotServeNotice)
{
    task.MarkPresent(0, 0, content);
    OpenSession(0x22, false);
    task.failReads = true;
    Send(Message(BT_REQUEST, Fields({0, 0, 16384})));
    ASSERT_TRUE(Drive([&] { return peer->remoteRequests.empty() && task.uploadsThisRound >= 0; }, 100));
    // Nothing at all reaches a standard client when a read fails.
    EXPECT_FALSE(Drive([&] { return ReceivedAtLeast(1); }, 100));
}

TEST_F(BtPeerTest, DisguisedAttemptThatIsDroppedIsRetriedPlainAtOnce)
{
    SetHttpWrap(true);
    // With wrapping on, attempt 1 is dialled behind the HTTP disguise.
    Dial(1);
    ASSERT_TRUE(AcceptRemote());
    ASSERT_TRUE(Drive([&] { return Received().find("\r\n\r\n") != std::string::npos && Received().size() >= 100; }));
    EXPECT_EQ(Received().rfind("GET / HTTP/1.0\r\nHost: 16777343:", 0), 0u) << Received();
    EXPECT_TRUE(peer->SentDisguised());
    // The remote closing on a disguised attempt makes the peer redial plain at once and mark the
    // address plain-only.
    remote->Close();
    ASSERT_TRUE(AcceptRemote()) << "a plain attempt follows at once";
    ASSERT_TRUE(Drive([&] { return ReceivedAtLeast(68); }));
    EXPECT_EQ(Received().substr(0, 68), std::string(task.handshake.begin(), task.handshake.end()));
    EXPECT_TRUE(address->plainOnly);

    // A standard client's id is never dialled disguised again.
    Send(Handshake(0x22));
    ASSERT_TRUE(Drive([&] { return peer->stage == PEER_STAGE_USABLE; }));
    // The flag is cleared by hand: the standard id seen in the handshake alone must keep the next
    // dial plain.
    address->plainOnly = false;
    remote->Close();
    remote.reset();
    peer->AttachAddress(address.get());
    EXPECT_FALSE(peer->SentDisguised());
}

TEST_F(BtPeerTest, DisguisedIncomingIsAnsweredInKind)
{
    QSocket dialer;
    ASSERT_TRUE(dialer.Connect(Loopback(), port, false));
    std::unique_ptr<QSocket> accepted = AcceptWithin(listener);
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(dialer.WaitWritable(5) && dialer.IsConnected());
    // The accepted side is marked disguised, so Greet answers with an HTTP response before the
    // handshake.
    accepted->SetDisguised();
    peer.reset(new TBTPeer(&task));
    ASSERT_TRUE(peer->AttachSocket(std::move(accepted)));
    ASSERT_TRUE(peer->Greet());
    std::string seen;
    for (int i = 0; i < 2000 && seen.size() < 100; ++i) {
        peer->FlushOutput();
        dialer.Receive(4096);
        seen.assign(dialer.ReceiveBuffer().Text(), static_cast<size_t>(dialer.ReceiveLength()));
        platform::SleepMs(1);
    }
    EXPECT_EQ(seen.rfind("HTTP/1.0 200 OK\r\nConnection: ", 0), 0u) << seen;
    size_t end = seen.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    // The handshake follows directly after the blank line that ends the header.
    EXPECT_EQ(seen.substr(end + 4, 68), std::string(task.handshake.begin(), task.handshake.end()));
}

TEST_F(BtPeerTest, EndlessDisguiseHeaderFails)
{
    Dial();
    ASSERT_TRUE(AcceptRemote());
    ASSERT_TRUE(Drive([&] { return ReceivedAtLeast(68); }));
    std::string header = "HTTP/1.0 200 OK\r\n";
    // The header grows past 5000 bytes with no blank line, and the peer must give up rather than
    // keep buffering.
    while (header.size() < 5000)
        header += "X-Filler: 0123456789abcdef\r\n";
    Send(std::vector<uint8_t>(header.begin(), header.end()));
    EXPECT_FALSE(Drive([] { return false; }, 500));
    EXPECT_FALSE(lastTick);
}

TEST_F(BtPeerTest, KeepAliveAfterNinetyQuietSeconds)
{
    OpenSession();
    // 91 quiet seconds make the peer send a keep-alive: a zero length with no id.
    AdvanceEngineClock(91);
    ASSERT_TRUE(Drive([&] { return ReceivedAtLeast(4); }));
    EXPECT_EQ(Received(), std::string(4, '\0'));
}

TEST_F(BtPeerTest, RarestPiecesComeFirstAndTheServerStreamKeepsItsNextPieces)
{
    // Two other peers have every piece but 5 and 9; a server stream works
    // from piece 12 on.
    std::vector<uint8_t> others{0xFB, 0xBF, 0x80};
    task.availability.AddMap(others);
    task.availability.AddMap(others);
    std::unique_ptr<THttpPeer, Released> server(new THttpPeer(&task));
    // Pieces 12..16 belong to a server stream that starts at 12. The peer must leave them for
    // last: the last five pieces asked are those five.
    TPieceRange *stream = task.Scheduling().AddRange(12, 16, server.get(), nullptr);
    ASSERT_NE(stream, nullptr);
    stream->cursor = 12;
    OpenSession();
    Send(Message(BT_BITFIELD, {0xFF, 0xFF, 0x80}) + Message(BT_UNCHOKE));
    std::vector<uint32_t> order = FetchAll();
    EXPECT_TRUE(task.data == content);
    ASSERT_EQ(order.size(), 17u);
    std::vector<uint32_t> firstTwo(order.begin(), order.begin() + 2);
    std::sort(firstTwo.begin(), firstTwo.end());
    EXPECT_EQ(firstTwo, (std::vector<uint32_t>{5, 9})) << "the pieces only this remote has";
    for (size_t i = 12; i < order.size(); ++i)
        EXPECT_GE(order[i], 12u) << "the stream's pieces only when nothing else is left";
    server->Reset();
}

TEST_F(BtPeerTest, AvailabilityCountsFollowBitfieldHavesAndTheDisconnect)
{
    OpenSession();
    Send(Message(BT_BITFIELD, {0x80, 0x00, 0x00}) + Message(BT_HAVE, Fields({3})) + Message(BT_HAVE, Fields({3})) +
         Message(BT_HAVE, Fields({16})));
    ASSERT_TRUE(Drive([&] { return peer->RemotePieceCount() == 3; }));
    EXPECT_EQ(task.availability.Count(0), 1);
    // Counts are per connection, so a second have for the same piece adds nothing.
    EXPECT_EQ(task.availability.Count(3), 1) << "a repeated have counts once";
    EXPECT_EQ(task.availability.Count(16), 1);
    EXPECT_EQ(task.availability.Count(1), 0);
    // A second bitfield replaces the first.
    Send(Message(BT_BITFIELD, {0x40, 0x00, 0x00}));
    ASSERT_TRUE(Drive([&] { return peer->RemotePieceCount() == 1; }));
    EXPECT_EQ(task.availability.Count(0), 0);
    EXPECT_EQ(task.availability.Count(1), 1);
    EXPECT_EQ(task.availability.Count(3), 0);
    peer->Reset();
    EXPECT_EQ(task.availability.Count(1), 0) << "a connection that goes takes its pieces along";
}

TEST_F(BtPeerTest, SuppliersCountTheRemoteOnlyWhileItUnchokesUs)
{
    OpenSession();
    Send(Message(BT_BITFIELD, {0x80, 0x00, 0x00}) + Message(BT_HAVE, Fields({3})));
    ASSERT_TRUE(Drive([&] { return peer->RemotePieceCount() == 2; }));
    EXPECT_EQ(task.availability.Count(3), 1);
    // The total count includes the remote, but the suppliers count only takes remotes that unchoke
    // us.
    EXPECT_EQ(task.availability.Suppliers().Count(3), 0) << "a choking remote supplies nothing";
    Send(Message(BT_UNCHOKE) + Message(BT_HAVE, Fields({5})));
    ASSERT_TRUE(Drive([&] { return peer->RemotePieceCount() == 3; }));
    for (int32_t piece : {0, 3, 5})
        EXPECT_EQ(task.availability.Suppliers().Count(piece), 1) << piece;
    EXPECT_EQ(task.availability.Suppliers().Count(1), 0);
    // A bitfield while unchoked replaces what it supplies.
    Send(Message(BT_BITFIELD, {0x40, 0x00, 0x00}));
    ASSERT_TRUE(Drive([&] { return peer->RemotePieceCount() == 1; }));
    EXPECT_EQ(task.availability.Suppliers().Count(0), 0);
    EXPECT_EQ(task.availability.Suppliers().Count(1), 1);
    Send(Message(BT_CHOKE));
    ASSERT_TRUE(Drive([&] { return peer->RemoteChokes(); }));
    // The choke removes the remote from the suppliers but not from the availability.
    EXPECT_EQ(task.availability.Suppliers().Count(1), 0);
    EXPECT_EQ(task.availability.Count(1), 1);
    Send(Message(BT_UNCHOKE));
    ASSERT_TRUE(Drive([&] { return !peer->RemoteChokes(); }));
    EXPECT_EQ(task.availability.Suppliers().Count(1), 1);
    peer->Reset();
    EXPECT_EQ(task.availability.Suppliers().Count(1), 0) << "a connection that goes supplies nothing";
    EXPECT_EQ(task.availability.Count(1), 0);
}

TEST_F(BtPeerTest, PiecesOnlyThisRemoteCanSendComeBeforeRarerOnesAnotherSupplierHas)
{
    // Two peers that choke us hold pieces 0-7; one that unchokes us holds
    // 8-16, which are rarer but can come from it.
    std::vector<uint8_t> low{0xFF, 0x00, 0x00};
    std::vector<uint8_t> high{0x00, 0xFF, 0x80};
    task.availability.AddMap(low);
    task.availability.AddMap(low);
    task.availability.AddMap(high);
    task.availability.Suppliers().AddMap(high);
    OpenSession();
    Send(Message(BT_BITFIELD, {0xFF, 0xFF, 0x80}) + Message(BT_UNCHOKE));
    std::vector<uint32_t> order = FetchAll();
    ASSERT_EQ(order.size(), 17u);
    std::vector<uint32_t> first(order.begin(), order.begin() + 8);
    std::sort(first.begin(), first.end());
    // The first eight pieces asked are 0-7, because no other supplier can send them.
    EXPECT_EQ(first, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(BtPeerTest, InterestedOnlyWhileTheRemoteHasAPieceWeLack)
{
    task.MarkPresent(0, 0, content);
    OpenSession();
    auto ids = [&] {
        std::vector<uint8_t> seen;
        for (;;) {
            TBtMessage message;
            if (NextBtFrame(remote->ReceiveBuffer().Data(), remote->ReceiveLength(), message) != TBtFrame::Complete)
                return seen;
            if (message.hasId)
                seen.push_back(message.id);
            Consume(message.frameLength);
        }
    };
    Send(Message(BT_BITFIELD, {0x80, 0x00, 0x00}));
    Drive([] { return false; }, 30);
    // Nothing is sent while the remote holds only pieces we have.
    EXPECT_TRUE(ids().empty()) << "the remote has only what we have";
    EXPECT_FALSE(peer->WeInterested());
    Send(Message(BT_HAVE, Fields({2})));
    std::vector<uint8_t> seen;
    ASSERT_TRUE(Drive([&] {
        std::vector<uint8_t> more = ids();
        seen.insert(seen.end(), more.begin(), more.end());
        return !seen.empty();
    }));
    EXPECT_EQ(seen, std::vector<uint8_t>{BT_INTERESTED});
    EXPECT_TRUE(peer->WeInterested());
    // Piece 2 arrives from elsewhere: nothing is left to want from it.
    task.MarkPresent(2, 2, content);
    // After announcing piece 2 the peer sends its have, then not-interested, because nothing it
    // lacks is left on the remote.
    peer->AnnouncePieces({2});
    seen.clear();
    ASSERT_TRUE(Drive([&] {
        std::vector<uint8_t> more = ids();
        seen.insert(seen.end(), more.begin(), more.end());
        return seen.size() >= 2;
    }));
    EXPECT_EQ(seen, (std::vector<uint8_t>{BT_HAVE, BT_NOT_INTERESTED}));
    EXPECT_FALSE(peer->WeInterested());
    // It gets another piece we lack: interested again.
    Send(Message(BT_HAVE, Fields({7})));
    seen.clear();
    ASSERT_TRUE(Drive([&] {
        std::vector<uint8_t> more = ids();
        seen.insert(seen.end(), more.begin(), more.end());
        return !seen.empty();
    }));
    EXPECT_EQ(seen, std::vector<uint8_t>{BT_INTERESTED});
}

TEST_F(BtPeerTest, DisguisedAttemptAnsweredInKindOpensTheSession)
{
    SetHttpWrap(true);
    Dial(4);
    ASSERT_TRUE(AcceptRemote());
    std::string request;
    ASSERT_TRUE(Drive([&] {
        request = Received();
        size_t end = request.find("\r\n\r\n");
        return end != std::string::npos && request.size() >= end + 4 + 68;
    }));
    EXPECT_NE(request.find("User-Agent: Mozilla/4.0"), std::string::npos) << "even attempt counts name an agent";
    std::string answer = "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\n";
    // An HTTP answer followed by a handshake with this engine's prefix completes the disguised
    // session, and the address is not made plain-only.
    Send(std::vector<uint8_t>(answer.begin(), answer.end()) + Handshake(0x22, 0xAB, true));
    ASSERT_TRUE(Drive([&] { return peer->stage == PEER_STAGE_USABLE; }));
    EXPECT_FALSE(address->plainOnly);
}

// The first attempt to an address goes over the UDP stream transport while
// the task wants it, named by the address form (the id is unknown), with
// its own connect limit and never behind the HTTP disguise.
TEST_F(BtPeerTest, FirstAttemptGoesOverTheUdpTransportWithoutDisguise)
{
    FakeStreamTransport transport;
    TransportRegistered registered(&transport);
    task.wantsUdp = true;
    SetHttpWrap(true);
    Dial(0);
    ASSERT_TRUE(attached);
    EXPECT_TRUE(peer->OverUdp());
    // With the id unknown, the transport is named by a tag built from the address and the port.
    const TUdpTag tag = UdpAddressTag(Loopback(), static_cast<uint16_t>(port));
    EXPECT_EQ(std::memcmp(transport.connectedTo.padding, tag.data(), tag.size()), 0);
    EXPECT_EQ(transport.connectedTo.port, port);

    // 25 seconds is past the TCP connect limit but within the UDP one, so the tick still succeeds.
    AdvanceEngineClock(25);
    EXPECT_TRUE(peer->DownloadTick()) << "past the TCP limit, within the UDP one";
    transport.established = true;
    ASSERT_TRUE(Drive([&] { return transport.sent.size() >= 68; }, 100));
    EXPECT_EQ(transport.sent, std::string(task.handshake.begin(), task.handshake.end())) << "no disguise over UDP";
    EXPECT_FALSE(peer->SentDisguised());
    AdvanceEngineClock(5);
    // Five seconds after the connect completed is well within the 12-second handshake limit.
    EXPECT_TRUE(peer->DownloadTick()) << "the handshake's 12 s run from the connect's completion";

    transport.established = false;
    Dial(0);
    // The UDP connect limit holds for 28 seconds; one more second ends the attempt.
    AdvanceEngineClock(28);
    EXPECT_TRUE(peer->DownloadTick());
    AdvanceEngineClock(1);
    EXPECT_FALSE(peer->DownloadTick()) << "a connect still pending after 28 s fails";
    peer.reset(); // its socket goes back to the transport before that goes
}

TEST_F(BtPeerTest, OtherAttemptsAndLanAddressesGoOverTcp)
{
    FakeStreamTransport transport;
    TransportRegistered registered(&transport);
    task.wantsUdp = true;
    for (int32_t attempts : {1, 2}) {
        // Attempts 1 and 2 go over TCP even when the task wants UDP.
        Dial(attempts);
        EXPECT_FALSE(peer->OverUdp()) << "attempt " << attempts;
        ASSERT_TRUE(AcceptRemote());
        remote.reset();
    }
    address.reset(new TPeerId);
    ASSERT_TRUE(address->Parse("btnode://127.0.0.1:" + std::to_string(port)));
    // An address with this origin value goes over TCP at any attempt count.
    address->origin = 35;
    peer.reset(new TBTPeer(&task));
    ASSERT_TRUE(peer->AttachAddress(address.get()));
    EXPECT_FALSE(peer->OverUdp());
    ASSERT_TRUE(AcceptRemote());

    task.wantsUdp = false;
    Dial(3);
    EXPECT_FALSE(peer->OverUdp());
    // No transport socket was ever opened for these dials.
    EXPECT_TRUE(transport.open.empty()) << "no transport socket was opened";
}

// What one round says to the remote (interest, then the requests planned)
// leaves in one write; a write the remote takes only part of keeps the rest
// queued, and the stream it reads stays whole and in order.
TEST_F(BtPeerTest, ARoundsMessagesLeaveInOneWriteAndAPartialWriteKeepsTheRest)
{
    FakeStreamTransport transport;
    TransportRegistered registered(&transport);
    OpenSessionOverTransport(transport);
    std::vector<uint8_t> says = Message(BT_BITFIELD, {0xFF, 0xFF, 0x80}) + Message(BT_UNCHOKE);
    transport.incoming.assign(says.begin(), says.end());
    // The transport takes 30 bytes per send, so one call leaves the rest in the socket's send
    // buffer.
    transport.sendRoom = 30;
    ASSERT_TRUE(peer->DownloadTick());
    EXPECT_EQ(transport.sendCalls, 1);
    EXPECT_EQ(transport.sent.size(), 30u);
    ASSERT_GT(peer->Socket()->SendLength(), 0) << "the rest waits in the send buffer";

    transport.sendRoom = 1 << 30;
    ASSERT_TRUE(Drive([&] { return peer->Socket()->SendLength() == 0; }, 10));
    std::vector<uint8_t> stream(transport.sent.begin(), transport.sent.end());
    TBtMessage message;
    ASSERT_EQ(NextBtFrame(stream.data(), static_cast<int32_t>(stream.size()), message), TBtFrame::Complete);
    EXPECT_EQ(message.id, BT_INTERESTED) << "interest goes before the requests";
    int32_t at = message.frameLength;
    std::vector<int64_t> blocks;
    while (NextBtFrame(stream.data() + at, static_cast<int32_t>(stream.size()) - at, message) == TBtFrame::Complete) {
        TBtBlockRef ref;
        ASSERT_EQ(message.id, BT_REQUEST);
        ASSERT_TRUE(ParseBlockFields(message, ref));
        blocks.push_back((static_cast<int64_t>(ref.index) * kPiece + ref.begin) / kBlockBytes);
        at += message.frameLength;
    }
    // The frames cover the stream exactly, so no message was split across sends.
    EXPECT_EQ(at, static_cast<int32_t>(stream.size())) << "no message was cut";
    std::vector<int64_t> queued;
    for (const TBlockRequest &r : peer->requests)
        if (r.sent)
            queued.push_back(r.block);
    ASSERT_GE(blocks.size(), 4u);
    EXPECT_EQ(blocks, queued) << "every request went out once, in the queue's order";
    peer.reset(); // its socket goes back to the transport before that goes
}

// A remote that asks for blocks and never reads what we send costs one
// serve batch of buffer, and the connection once nothing moved for a minute.
TEST_F(BtPeerTest, ARemoteThatNeverReadsHoldsABoundedBufferAndIsDropped)
{
    FakeStreamTransport transport;
    TransportRegistered registered(&transport);
    task.MarkPresent(0, 16, content);
    OpenSessionOverTransport(transport);
    peer->SetChoke(false);
    // The remote never reads: every send takes nothing.
    transport.sendRoom = 0;
    std::vector<uint8_t> asks;
    for (uint32_t piece = 0; piece < 16; ++piece)
        for (uint32_t begin = 0; begin < kPiece; begin += kBlockBytes)
            asks = asks + Message(BT_REQUEST, Fields({piece, begin, kBlockBytes}));
    transport.incoming.assign(asks.begin(), asks.end());
    int32_t most = 0;
    Drive([&] {
        most = std::max(most, peer->Socket()->SendLength());
        return false;
    }, 200);
    EXPECT_TRUE(lastTick);
    EXPECT_GT(most, 0);
    // Two block replies plus a little slack is the most the send buffer may hold.
    EXPECT_LE(most, 2 * (kBlockBytes + kBtPieceHeader) + 64) << "one serve batch waits, no more";

    // One second short of the stall limit the connection stays; two more seconds pass it and end
    // the connection.
    AdvanceEngineClock(TBTPeer::kSendStallSeconds - 1);
    EXPECT_TRUE(peer->DownloadTick() && peer->UploadTick());
    AdvanceEngineClock(2);
    EXPECT_FALSE(peer->DownloadTick() && peer->UploadTick()) << "nothing read for a minute ends it";
    peer.reset();
}

// A remote that floods the connection is read a bounded share a round, each
// read parsed before the next: the receive buffer holds one read, and the
// kernel holds the rest.
TEST_F(BtPeerTest, ARoundReadsABoundedShareOfAFlood)
{
    FakeStreamTransport transport;
    TransportRegistered registered(&transport);
    OpenSessionOverTransport(transport);
    // 4 MiB of zero bytes is a run of 4-byte keep-alives, each a zero length.
    transport.incoming.assign(4 << 20, '\0'); // keep-alives
    uint64_t before = peer->Socket()->ReceivedBytes();
    ASSERT_TRUE(peer->DownloadTick());
    uint64_t read = peer->Socket()->ReceivedBytes() - before;
    EXPECT_GT(read, 0u);
    // A single tick reads at most 256 KiB of the flood, and the receive buffer stays at 128 KiB or
    // less.
    EXPECT_LE(read, 256u * 1024);
    EXPECT_LE(peer->Socket()->ReceiveBuffer().Capacity(), 128 * 1024);
    ASSERT_TRUE(Drive([&] { return transport.incoming.empty(); }, 100)) << "the rest comes in later rounds";
    peer.reset();
}
