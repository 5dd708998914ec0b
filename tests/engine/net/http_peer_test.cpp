/*
 * Tests for THttpPeer, which fetches ranges of one file over HTTP into an in-memory task and
 * reports sizes, redirects, failures and penalties back to that task. Each test parses the
 * scripted server's address, attaches a fresh peer to it, flushes the peer's request and accepts
 * it on the server, checks the request text, then sends a scripted answer. Drive then alternates
 * server flushes with peer ticks until a condition holds or the peer stops. The task records what
 * the peer did: the stored bytes, write counts, penalties, failures, removed or added sources and
 * discarded ranges. The test then compares those records with the served pattern.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/engine_clock.h"
#include "engine/net/http_peer.h"
#include "platform/tick.h"
#include "tests/engine/net/loopback.h"
#include "tests/engine/net/memory_peer_task.h"
#include "tests/engine/net/scripted_server.h"

namespace {

// The byte depends only on its offset, so the same offset always gives the same byte. Any byte
// stored at the wrong offset then makes task.data differ from content.
uint8_t PatternByte(int64_t offset)
{
    return static_cast<uint8_t>(offset * 131 + offset / 4099);
}

// Builds the reference file that the server serves and that task.data must equal once the download
// ends.
std::vector<uint8_t> Pattern(int64_t size)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (int64_t i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = PatternByte(i);
    return bytes;
}

// Returns the bytes in [from, to) as a string that can be appended to a scripted answer. The
// caller keeps 0 <= from <= to <= bytes.size().
std::string Slice(const std::vector<uint8_t> &bytes, int64_t from, int64_t to)
{
    return std::string(bytes.begin() + from, bytes.begin() + to);
}

// Fixture holding one scripted server, one task of kSize bytes in kPiece pieces, and at most one
// peer and one address at a time. Calling Address or Attach again replaces the earlier object.
class HttpPeerTest : public ::testing::Test {
protected:
    // With 65536-byte pieces, 200000 bytes make four pieces, and the last one holds only 200000 -
    // 196608 = 3392 bytes.
    static constexpr int64_t kSize = 200000;
    static constexpr int32_t kPiece = 65536;

    void SetUp() override
    {
        // The server must be listening before Address asks it for a URL with its port.
        ASSERT_TRUE(server.Listen());
        content = Pattern(kSize);
    }

    // A parsed address of the scripted server.
    TPeerId *Address(const std::string &path = "/files/f.bin")
    {
        // The old address is released first, so a pointer taken from an earlier call must not be
        // used after this one.
        address.reset(new TPeerId);
        EXPECT_TRUE(address->Parse(server.Url(path)));
        // Tests check this value against what the peer writes back into the address or into added
        // sources.
        address->origin = 29;
        return address.get();
    }

    THttpPeer *Attach(TPeerId *target)
    {
        // The peer is built against the fixture's task, so everything it stores or reports lands
        // in task.
        peer.reset(new THttpPeer(&task));
        // The result is kept in attached rather than asserted here, because ASSERT cannot be used
        // in a function that returns a value.
        attached = peer->AttachAddress(target);
        return peer.get();
    }

    // Ticks the peer, pushing the server's unsent bytes in between, until
    // done() holds. False when the peer failed first or time ran out.
    bool Drive(const std::function<bool()> &done)
    {
        // The cap of 20000 rounds bounds a test whose condition never comes true; with the 1 ms
        // sleeps it stays bounded in time as well.
        for (int round = 0; round < 20000; ++round) {
            // Bytes queued by Send reach the socket only through Flush, so it runs before every
            // check and tick.
            server.Flush();
            if (done())
                return true;
            // A false tick means the peer has stopped, through failure, finish or timeout; the
            // condition is tested once more because the last tick may have fulfilled it.
            lastTick = peer->DownloadTick();
            if (!lastTick)
                return done();
            // The loop sleeps only on ticks that read nothing, so a peer that is receiving data is
            // driven at full speed.
            if (peer->tick.received == 0)
                platform::SleepMs(1);
        }
        return false;
    }

    // The condition never holds, so this is true only when the peer stopped by itself before the
    // round cap, which shows as a false last tick.
    bool DriveToEnd()
    {
        return Drive([] { return false; }) || !lastTick;
    }

    // True once the task holds every piece; it is the usual end condition for a full download.
    bool Complete() { return task.HasAllPieces(); }

    // Braced initialisation builds the task with the file size and piece size, before any test
    // calls SetFile to change them.
    TMemoryPeerTask task{kSize, kPiece};
    ScriptedServer server;
    std::vector<uint8_t> content;
    std::unique_ptr<TPeerId, Released> address;
    std::unique_ptr<THttpPeer, Released> peer;
    // This is false until Attach succeeds; each test asserts it before going on.
    bool attached = false;
    // Starts true so that DriveToEnd fails if Drive never ticked the peer.
    bool lastTick = true;
};

// Builds a status line, the given header lines and the blank line that ends an HTTP head. Lines
// must each end in CRLF.
std::string Head(const std::string &status, const std::string &lines = "")
{
    return "HTTP/1.1 " + status + "\r\n" + lines + "\r\n";
}

} // namespace

// A size of 0 leaves the file size unknown. The peer must then ask for the file without a Range
// header and learn the size from Content-Length.
TEST_F(HttpPeerTest, WithTheSizeUnknownTheFirstRequestAsksForTheWholeFile)
{
    task.SetFile(0, kPiece);
    THttpPeer *p = Attach(Address());
    ASSERT_TRUE(attached);
    ASSERT_TRUE(p->FlushOutput());
    ASSERT_TRUE(server.Accept());
    // The peer is expected to send exactly this User-Agent line.
    std::string agent = "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98) Quarrowlight/1.0.3\r\n";
    // Host names the scripted server's port, which is never 80.
    const std::string host = server.Url("").substr(sizeof "http://" - 1);
    // The whole request is compared byte for byte. The Referer is the path's folder, and no Range
    // line appears while the size is unknown.
    EXPECT_EQ(server.Request(), "GET /files/f.bin HTTP/1.1\r\nHost:" + host + "\r\nAccept:*/*\r\nReferer: " +
                                    server.Url("/files") + "\r\n" + agent +
                                    "Connection:Keep-Alive\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n\r\n");
    server.Send(
        Head("200 OK", "Content-Length: 200000\r\nContent-Disposition: attachment; filename=\"../../x.bin\"\r\n"));
    // The size comes from the head alone; no body bytes are sent.
    EXPECT_TRUE(Drive([&] { return address->Parts().serverSize == kSize; }));
    // The peer changes the origin value from 29, set by Address, to 28 once the server has
    // answered.
    EXPECT_EQ(address->origin, 28);
    // A name from the server never carries a folder.
    EXPECT_EQ(address->Parts().fileName, "x.bin");
}

// The file is 2098152 bytes in 262144-byte pieces, and pieces 0 to 3, the first 1048576 bytes, are
// held. The request must therefore run from 1048576 to the last byte, 2098151.
TEST_F(HttpPeerTest, AKnownSizeAsksForTheFirstWantedBlockOnToTheEndOfItsRange)
{
    task.SetFile(2 * 1048576 + 1000, 262144);
    content = Pattern(2 * 1048576 + 1000);
    task.MarkPresent(0, 3, content);
    THttpPeer *p = Attach(Address());
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    std::string request = server.Request();
    EXPECT_NE(request.find("\r\nRange: bytes=1048576-2098151\r\n"), std::string::npos) << request;
    // The server honours the range, so exactly one connection and no reconnect are expected.
    server.Send(Head("206 Partial Content", "Content-Range: bytes 1048576-2098151/2098152\r\nContent-Length: 1049576\r\n") +
                Slice(content, 1048576, 2098152));
    EXPECT_TRUE(Drive([&] { return Complete(); }));
    EXPECT_TRUE(task.data == content) << "the stored bytes differ from the served file";
    EXPECT_EQ(address->reconnects, 0);
    EXPECT_EQ(server.accepted, 1);
    // Only the 2098152 - 1048576 = 1049576 bytes that came over HTTP are counted.
    EXPECT_EQ(task.httpBytes, 2098152 - 1048576);
    // Nothing is left to fetch: the peer finishes.
    EXPECT_TRUE(DriveToEnd());
    EXPECT_EQ(p->state, PEER_STATE_FINISHED);
}

// The 6291456-byte file has 24 pieces of 262144 bytes, and nothing is held when the request is
// sent.
TEST_F(HttpPeerTest, PiecesHeldAheadOfTheStreamAreReadPastUpTo1MiBAndCounted)
{
    constexpr int64_t kLarge = 6 * 1048576;
    constexpr int32_t kBig = 262144;
    task.SetFile(kLarge, kBig);
    content = Pattern(kLarge);
    THttpPeer *p = Attach(Address());
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    EXPECT_NE(server.Request().find("\r\nRange: bytes=0-6291455\r\n"), std::string::npos);
    // Peers deliver pieces 1-4 (1 MiB) and 6-10 (1.25 MiB) ahead of the stream.
    task.MarkPresent(1, 4, content);
    task.MarkPresent(6, 10, content);
    server.Send(Head("206 Partial Content", "Content-Range: bytes 0-6291455/6291456\r\n") + Slice(content, 0, kLarge));
    // The stream is dropped when it reaches piece 6, and a new connection waiting at the server
    // shows the peer reconnecting.
    ASSERT_TRUE(Drive([&] { return server.HasWaitingConnection(); }));
    EXPECT_EQ(address->reconnects, 1) << "1 MiB held ahead is read past; only the longer stretch moves the stream";
    EXPECT_EQ(task.skippedBytes, 4 * kBig) << "the bytes read past are counted";
    ASSERT_TRUE(server.Accept());
    // The new range starts after piece 10, at 11 x 262144 = 2883584.
    EXPECT_NE(server.Request().find("\r\nRange: bytes=2883584-6291455\r\n"), std::string::npos);
    server.Send(Head("206 Partial Content", "Content-Range: bytes 2883584-6291455/6291456\r\n") +
                Slice(content, 2883584, kLarge));
    EXPECT_TRUE(Drive([&] { return Complete(); }));
    EXPECT_TRUE(task.data == content) << "the stored bytes differ from the served file";
}

// Pieces 0 and 1, the first 524288 bytes, are held, and the size is preset so that the request
// carries a Range.
TEST_F(HttpPeerTest, AServerThatIgnoresRangeIsReadFromByteZeroWithoutCorruption)
{
    task.SetFile(1048576, 262144);
    content = Pattern(1048576);
    task.MarkPresent(0, 1, content);
    TPeerId *a = Address();
    a->Parts().serverSize = 1048576;
    THttpPeer *p = Attach(a);
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    EXPECT_NE(server.Request().find("Range: bytes=524288-"), std::string::npos);
    // A 200 answer carries the file from byte 0 despite the Range. The peer must skip to byte
    // 524288 rather than store byte 0 there.
    server.Send(Head("200 OK", "Content-Length: 1048576\r\n") + Slice(content, 0, 1048576));
    EXPECT_TRUE(Drive([&] { return Complete(); }));
    EXPECT_TRUE(task.data == content) << "the stored bytes differ from the served file";
    // 524288 bytes in 32 writes means 16384 bytes a write, and none of them falls on the 524288
    // bytes already held.
    EXPECT_EQ(task.writes, 32);
    EXPECT_EQ(server.accepted, 1);
}

TEST_F(HttpPeerTest, ARangeThatStartsElsewhereStoresNothing)
{
    // The peer asks from 65536. One answered range starts before that point and one after it, and
    // neither may store anything.
    for (const char *range : {"bytes 0-199999/200000", "bytes 81920-199999/200000"}) {
        SCOPED_TRACE(range);
        task.SetFile(kSize, kPiece);
        // Marks piece 0 held, which moves the request's start to 65536 and keeps the range the
        // same for both loop rounds.
        task.MarkPresent(0, 0, content);
        // Penalties are cleared each round, so the count checked below covers only that round.
        task.penalties.clear();
        TPeerId *a = Address();
        a->Parts().serverSize = kSize;
        THttpPeer *p = Attach(a);
        ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
        EXPECT_NE(server.Request().find("Range: bytes=65536-"), std::string::npos);
        server.Send(Head("206 Partial Content", std::string("Content-Range: ") + range + "\r\n") +
                    Slice(content, 0, kSize - kPiece));
        EXPECT_TRUE(DriveToEnd());
        EXPECT_EQ(task.writes, 0);
        ASSERT_EQ(task.penalties.size(), 1u);
        EXPECT_EQ(task.penalties[0].amount, 60);
    }
}

// The task keeps its default 200000 bytes in 65536-byte pieces, and piece 0 is held.
TEST_F(HttpPeerTest, AnAnswerForAnotherFileSizeIsRefused)
{
    task.MarkPresent(0, 0, content);
    TPeerId *a = Address();
    a->Parts().serverSize = kSize;
    THttpPeer *p = Attach(a);
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    // The range's start matches the request, but its total of 300000 is not the task's 200000, so
    // the answer is refused.
    server.Send(Head("206 Partial Content", "Content-Range: bytes 65536-299999/300000\r\n") + Slice(content, 0, 100000));
    EXPECT_TRUE(DriveToEnd());
    EXPECT_EQ(task.writes, 0);
    ASSERT_EQ(task.penalties.size(), 1u);
    EXPECT_EQ(task.penalties[0].amount, 60);
}

// Here the task holds nothing and no size is preset.
TEST_F(HttpPeerTest, BytesPastTheAnnouncedLengthAreNotTaken)
{
    THttpPeer *p = Attach(Address());
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    // The answer announces three blocks, then keeps sending zeros.
    server.Send(Head("206 Partial Content", "Content-Range: bytes 0-49151/200000\r\nContent-Length: 49152\r\n") +
                Slice(content, 0, 49152) + std::string(100000, '\0'));
    // A waiting connection shows the peer closed after the 49152 announced bytes instead of
    // reading the zeros.
    ASSERT_TRUE(Drive([&] { return server.HasWaitingConnection(); }));
    // 49152 bytes are three writes of 16384 bytes, and none of the trailing zeros is stored.
    EXPECT_EQ(task.writes, 3);
    ASSERT_TRUE(server.Accept());
    EXPECT_NE(server.Request().find("Range: bytes=49152-"), std::string::npos);
    server.Send(Head("206 Partial Content", "Content-Range: bytes 49152-199999/200000\r\n") + Slice(content, 49152, kSize));
    EXPECT_TRUE(Drive([&] { return Complete(); }));
    EXPECT_TRUE(task.data == content) << "the stored bytes differ from the served file";
}

// The first answer has no Content-Length. The end of its Content-Range, 49151, fixes the body at
// 49152 bytes.
TEST_F(HttpPeerTest, AnAnswerReadToItsEndLetsAKeptAliveConnectionCarryTheNextRequest)
{
    THttpPeer *p = Attach(Address());
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    server.Send(Head("206 Partial Content", "Content-Range: bytes 0-49151/200000\r\n") + Slice(content, 0, 49152));
    // The wait ends after three writes with the head state reset, which shows the body was read to
    // its end and the peer is ready for another answer.
    ASSERT_TRUE(Drive([&] { return task.writes == 3 && !p->HeaderParsed(); }));
    // The next request arrives on the same accepted connection, so no new connection may be
    // waiting.
    std::string next = server.Request();
    EXPECT_NE(next.find("Range: bytes=49152-"), std::string::npos) << next;
    EXPECT_FALSE(server.HasWaitingConnection());
    // Told to close, the server gets the next request on a new connection.
    server.Send(Head("206 Partial Content", "Content-Range: bytes 49152-98303/200000\r\nConnection: close\r\n") +
                Slice(content, 49152, 98304));
    ASSERT_TRUE(Drive([&] { return server.HasWaitingConnection(); }));
    ASSERT_TRUE(server.Accept());
    EXPECT_NE(server.Request().find("Range: bytes=98304-"), std::string::npos);
    server.Send(Head("206 Partial Content", "Content-Range: bytes 98304-199999/200000\r\n") + Slice(content, 98304, kSize));
    EXPECT_TRUE(Drive([&] { return Complete(); }));
    EXPECT_TRUE(task.data == content) << "the stored bytes differ from the served file";
    // Two connections were accepted: the first carried two answers, and the second was opened only
    // after Connection: close.
    EXPECT_EQ(server.accepted, 2);
    EXPECT_EQ(address->reconnects, 2);
}

// The server announces 200000 bytes, sends 20000 and closes.
TEST_F(HttpPeerTest, AStreamCutShortKeepsOnlyWholeBlocks)
{
    THttpPeer *p = Attach(Address());
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    server.Send(Head("200 OK", "Content-Length: 200000\r\n") + Slice(content, 0, 20000));
    server.Close();
    EXPECT_TRUE(DriveToEnd());
    // Only the first 16384-byte block is whole and stored; the remaining 3616 bytes are dropped.
    EXPECT_EQ(task.writes, 1);
    EXPECT_TRUE(task.present[0]);
    EXPECT_FALSE(task.present[1]);
}

TEST_F(HttpPeerTest, ACutOrARefusalIsNotedOnceWithWhatHappened)
{
    THttpPeer *p = Attach(Address());
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    // 40000 bytes hold two whole 16384-byte blocks, which gives the 32768 in the failure text.
    server.Send(Head("200 OK", "Content-Length: 200000\r\n") + Slice(content, 0, 40000));
    server.Close();
    EXPECT_TRUE(DriveToEnd());
    // The failure is reported once, with the count of stored bytes and a kind that tells a lost
    // connection apart from a refused one.
    ASSERT_EQ(task.failures, (std::vector<std::string>{"connection closed by the server after 32768 bytes"}));
    EXPECT_EQ(task.failureKinds, (std::vector<int32_t>{SOURCE_FAILURE_LOST}));

    // Nobody listens any more: the next attempt is refused, and says so.
    task.failures.clear();
    task.failureKinds.clear();
    // With the listener closed the connect attempt fails at once, so the peer reports a refusal
    // instead of a timeout.
    server.listener.Close();
    p = Attach(Address());
    EXPECT_TRUE(DriveToEnd());
    EXPECT_EQ(task.failures, (std::vector<std::string>{"connection refused"}));
    EXPECT_EQ(task.failureKinds, (std::vector<int32_t>{SOURCE_FAILURE_REFUSED}));
}

// The task's connect timeout of 3 s replaces the 15 s wait for a first answer used in the silence
// test below.
TEST_F(HttpPeerTest, AFrontEndsConnectTimeoutShortensOnlyTheWaitForAnAnswer)
{
    task.connectTimeout = 3;
    THttpPeer *p = Attach(Address());
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    // At exactly 3 s the peer is still alive; the limit is passed only when more time than that
    // has gone by.
    AdvanceEngineClock(3);
    EXPECT_TRUE(p->DownloadTick());
    AdvanceEngineClock(1);
    // The fourth second ends the peer, and the failure names the 4 s that passed.
    EXPECT_FALSE(p->DownloadTick());
    EXPECT_EQ(task.failures, (std::vector<std::string>{"no answer within 4 s"}));
    EXPECT_EQ(task.failureKinds, (std::vector<int32_t>{SOURCE_FAILURE_TIMED_OUT}));
}

// The size is preset, so the body is stored by offset as the chunks are decoded.
TEST_F(HttpPeerTest, ChunkedBodiesAreDecoded)
{
    TPeerId *a = Address();
    a->Parts().serverSize = kSize;
    THttpPeer *p = Attach(a);
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    std::string body;
    int64_t at = 0;
    // Chunk sizes of 1, 16383, 16385, 100000 and 67231 add up to 200000. They straddle the
    // 16384-byte write size, and each line carries an extension that the decoder must skip.
    for (int64_t size : {int64_t{1}, int64_t{16383}, int64_t{16385}, int64_t{100000}, kSize - 132769}) {
        char line[32];
        std::snprintf(line, sizeof line, "%llx;x=y\r\n", static_cast<unsigned long long>(size));
        body += line + Slice(content, at, at + size) + "\r\n";
        at += size;
    }
    // The zero-size chunk and the blank line end the body.
    body += "0\r\n\r\n";
    server.Send(Head("200 OK", "Transfer-Encoding: chunked\r\n") + body);
    EXPECT_TRUE(Drive([&] { return Complete(); }));
    EXPECT_TRUE(task.data == content) << "the stored bytes differ from the served file";
}

TEST_F(HttpPeerTest, AMalformedChunkedBodyDropsTheConnection)
{
    TPeerId *a = Address();
    a->Parts().serverSize = kSize;
    THttpPeer *p = Attach(a);
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    // "4000" is hex for 16384, so the CRLF that must follow that chunk's data is replaced by "XX".
    server.Send(Head("200 OK", "Transfer-Encoding: chunked\r\n") + "4000\r\n" + Slice(content, 0, 16384) + "XX" +
                Slice(content, 16384, 60000));
    EXPECT_TRUE(DriveToEnd());
    // At most the block decoded before the bad framing may be stored; nothing after it is.
    EXPECT_LE(task.writes, 1);
    EXPECT_FALSE(task.present[1]);
    EXPECT_FALSE(p->IsConnected());
}

// The padding lines push the head past 80000 bytes without the blank line that ends it.
TEST_F(HttpPeerTest, AnEndlessHeadIsRefusedAt64KiB)
{
    THttpPeer *p = Attach(Address());
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    std::string head = "HTTP/1.1 200 OK\r\n";
    while (head.size() < 80000)
        head += "X-Padding: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
    server.Send(head);
    EXPECT_TRUE(DriveToEnd());
    // The head is never accepted, and the peer stops with one penalty of 60.
    EXPECT_FALSE(p->HeaderParsed());
    ASSERT_EQ(task.penalties.size(), 1u);
    EXPECT_EQ(task.penalties[0].amount, 60);
}

// Each of the three rounds attaches a new peer to a new address and sends one error status with an
// empty body.
TEST_F(HttpPeerTest, ServerErrorsBackOffOrRemoveTheAddress)
{
    THttpPeer *p = Attach(Address());
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    server.Send(Head("404 Not Found", "Content-Length: 0\r\n"));
    EXPECT_TRUE(DriveToEnd());
    // A 404 removes the source by its URL.
    EXPECT_EQ(task.removed, std::vector<std::string>{address->url});

    p = Attach(Address());
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    // A 503 keeps the source, penalizes it by 60 and stores nothing.
    server.Send(Head("503 Busy", "Content-Length: 0\r\nRetry-After: 120\r\n"));
    EXPECT_TRUE(DriveToEnd());
    ASSERT_EQ(task.penalties.size(), 1u);
    EXPECT_EQ(task.penalties[0].amount, 60);
    EXPECT_EQ(task.writes, 0);

    // 429 asks us to come back later too: the source is kept.
    p = Attach(Address());
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    server.Send(Head("429 Too Many Requests", "Content-Length: 0\r\n"));
    EXPECT_TRUE(DriveToEnd());
    // The 503 reported its Retry-After of 120. The 429 had no such header and reports 0.
    EXPECT_EQ(task.refusals, (std::vector<int32_t>{120, 0})) << "each refusal for load with its Retry-After";
    EXPECT_EQ(task.removed.size(), 1u);
    // Each is named for the user; only the 404 gives the source up.
    EXPECT_EQ(task.failures, (std::vector<std::string>{"HTTP 404 Not Found (given up)", "HTTP 503 Busy",
                                                       "HTTP 429 Too Many Requests"}));
}

// The file is 1048576 bytes in 262144-byte pieces, and pieces 0 and 1 are held.
TEST_F(HttpPeerTest, AnotherVersionOfTheFileStoresNothingAndOnlyItsSourceHearsTheValidator)
{
    task.SetFile(1048576, 262144);
    content = Pattern(1048576);
    task.MarkPresent(0, 1, content);
    TPeerId *a = Address();
    a->Parts().serverSize = 1048576;
    // Validators are keyed by URL, and the peer must send only the one stored for its own address.
    task.validators[a->url] = "\"v1\"";
    task.validators["http://127.0.0.1:1/other.bin"] = "\"mirror\"";
    THttpPeer *p = Attach(a);
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    std::string request = server.Request();
    // The request carries a bounded range and an If-Range with the stored validator.
    EXPECT_NE(request.find("\r\nRange: bytes=524288-1048575\r\nIf-Range: \"v1\"\r\n"), std::string::npos) << request;
    // The server's file changed: If-Range makes it answer with the whole new file.
    server.Send(Head("200 OK", "ETag: \"v2\"\r\nContent-Length: 1048576\r\n") + Slice(content, 0, 1048576));
    EXPECT_TRUE(DriveToEnd());
    EXPECT_EQ(task.writes, 0);
    EXPECT_EQ(task.versionChanges, 1);
    // The task learns the change once, and the address's validator becomes the new ETag.
    EXPECT_EQ(task.validators[a->url], "\"v2\"");
}

TEST_F(HttpPeerTest, AnAnswerWithoutALengthGivesTheSourceUpAtOnce)
{
    // Neither answer gives a length: one only closes, and one is chunked. Without a size no range
    // can be asked for.
    for (const char *lines : {"Connection: close\r\n", "Transfer-Encoding: chunked\r\n"}) {
        SCOPED_TRACE(lines);
        task.failures.clear();
        task.removed.clear();
        THttpPeer *p = Attach(Address());
        ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
        server.Request();
        server.Send(Head("200 OK", lines));
        EXPECT_TRUE(DriveToEnd());
        // Each round removes the source at once.
        EXPECT_EQ(task.removed, std::vector<std::string>{address->url});
        EXPECT_EQ(task.failures,
                  std::vector<std::string>{"the server sends no length; ranged download impossible (given up)"});
    }
}

// With wholeContent set the peer reads the resource into the address instead of into the task.
TEST_F(HttpPeerTest, ARelativeRedirectAddsTheTargetOnTheSameServer)
{
    TPeerId *a = Address();
    a->Parts().wholeContent = true;
    a->mainTorrent = true;
    THttpPeer *p = Attach(a);
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    // A 302 with a relative Location.
    server.Send(Head("302 Found", "Location: dl/f.bin\r\nContent-Length: 0\r\n"));
    EXPECT_TRUE(DriveToEnd());
    EXPECT_EQ(p->state, PEER_STATE_FINISHED);
    ASSERT_EQ(task.added.size(), 1u);
    const TMemoryPeerTask::Added &target = task.added[0];
    // The target is joined to the server's root rather than to the folder of /files/f.bin.
    EXPECT_EQ(target.url, server.Url("/dl/f.bin"));
    // The added source keeps its own URL as its Referer, 28 as its origin, one hop, and the
    // wholeContent and mainTorrent flags of the address it came from.
    EXPECT_EQ(target.referer, target.url);
    EXPECT_EQ(target.origin, 28);
    EXPECT_EQ(target.hops, 1);
    EXPECT_TRUE(target.wholeContent);
    EXPECT_TRUE(target.mainTorrent);
    // The old address is marked as redirected, and its peer ends in the finished state.
    EXPECT_TRUE(address->Parts().redirected);
}

TEST_F(HttpPeerTest, RedirectsEndAfterFiveHopsOrThreeTimesTheSameTarget)
{
    TPeerId *a = Address();
    // The address has already made five hops, so one more redirect is refused and the source
    // removed.
    a->Parts().redirectHops = 5;
    THttpPeer *p = Attach(a);
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    server.Send(Head("301 Moved", "Location: /next\r\n"));
    EXPECT_TRUE(DriveToEnd());
    EXPECT_TRUE(task.added.empty());
    EXPECT_EQ(task.removed.size(), 1u);

    task.removed.clear();
    // The address is parsed once and attached three times, so the count of redirects to the same
    // target builds up on one TPeerId.
    a = Address();
    for (int round = 1; round <= 3; ++round) {
        p = Attach(a);
        ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
        server.Request();
        server.Send(Head("302 Found", "Location: /same\r\n"));
        EXPECT_TRUE(DriveToEnd());
        // The first two redirects to /same keep the source; the third removes it.
        EXPECT_EQ(task.removed.size(), round == 3 ? 1u : 0u) << round;
    }
}

// Redirects to ftp are accepted as new sources that carry origin 28.
TEST_F(HttpPeerTest, RedirectToFtpAddsAConfirmedFtpSource)
{
    THttpPeer *p = Attach(Address());
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    server.Send(Head("302 Found", "Location: ftp://127.0.0.1:2121/pub/f.bin\r\n"));
    EXPECT_TRUE(DriveToEnd());
    EXPECT_EQ(p->state, PEER_STATE_FINISHED);
    ASSERT_EQ(task.added.size(), 1u);
    EXPECT_EQ(task.added[0].url, "ftp://127.0.0.1:2121/pub/f.bin");
    EXPECT_EQ(task.added[0].origin, 28);

    // A line break smuggled into the path is no FTP source at all.
    task.added.clear();
    p = Attach(Address());
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    // Percent-encoded CR and LF in the path.
    server.Send(Head("302 Found", "Location: ftp://127.0.0.1/a%0d%0aDELE%20x\r\n"));
    EXPECT_TRUE(DriveToEnd());
    EXPECT_TRUE(task.added.empty());
}

TEST_F(HttpPeerTest, RedirectsToOtherSchemesAreRefused)
{
    // An unknown scheme and an empty Location are both refused without adding a source.
    for (const char *location : {"gopher://127.0.0.1/f.bin", ""}) {
        SCOPED_TRACE(location);
        task.removed.clear();
        task.penalties.clear();
        THttpPeer *p = Attach(Address());
        ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
        server.Request();
        server.Send(Head("302 Found", std::string("Location: ") + location + "\r\n"));
        EXPECT_TRUE(DriveToEnd());
        EXPECT_TRUE(task.added.empty());
        // Each refusal either removes the source or penalizes it, and exactly one of the two
        // happens.
        EXPECT_EQ(task.removed.size() + task.penalties.size(), 1u);
    }
}

// Every case sends 30000 bytes of body under a different framing and then closes the connection.
TEST_F(HttpPeerTest, WholeContentIsReadIntoTheAddress)
{
    const std::string body = Slice(content, 0, 30000);
    struct Case {
        const char *head;
        std::string tail;
        bool complete;
    } cases[] = {
        {"Content-Length: 30000\r\n", body, true},
        // Bytes past the announced length are not the resource's.
        {"Content-Length: 30000\r\n", body + "trailing junk", true},
        // No length: the close ends the body.
        {"", body, true},
        {"Transfer-Encoding: chunked\r\n", "7530\r\n" + body + "\r\n0\r\n\r\n", true},
        // A chunked body cut short is no content.
        {"Transfer-Encoding: chunked\r\n", "7530\r\n" + body.substr(0, 100), false},
        {"Content-Length: 30001\r\n", body, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head);
        TPeerId *a = Address("/f.torrent");
        a->Parts().wholeContent = true;
        a->mainTorrent = true;
        // Bytes of an earlier, failed attempt never stay in front.
        a->Parts().content = "stale";
        THttpPeer *p = Attach(a);
        EXPECT_EQ(task.phase, 2);
        ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
        // A whole-content fetch never asks for a range.
        EXPECT_EQ(server.Request().find("Range:"), std::string::npos);
        server.Send(Head("200 OK", c.head) + c.tail);
        server.Close();
        // Drive returns whether contentComplete became true before the peer stopped, and the
        // expected flag picks which outcome each case needs.
        EXPECT_EQ(Drive([&] { return a->Parts().contentComplete; }), c.complete);
        if (c.complete) {
            EXPECT_TRUE(a->Parts().content == body) << a->Parts().content.size() << " bytes held";
        }
    }
}

// The announced 16777217 is one byte over 16 MiB and is refused from the head alone, with a
// penalty.
TEST_F(HttpPeerTest, WholeContentIsCappedAt16MiB)
{
    TPeerId *a = Address("/f.torrent");
    a->Parts().wholeContent = true;
    THttpPeer *p = Attach(a);
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    server.Send(Head("200 OK", "Content-Length: 16777217\r\n"));
    EXPECT_TRUE(DriveToEnd());
    EXPECT_FALSE(a->Parts().contentComplete);
    EXPECT_EQ(task.penalties.size(), 1u);

    a = Address("/f.torrent");
    a->Parts().wholeContent = true;
    p = Attach(a);
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    // Without a length the close would end the body, but the body is one byte over 16 MiB.
    server.Send(Head("200 OK", "Connection: close\r\n") + std::string(16 * 1024 * 1024 + 1, 'x'));
    EXPECT_TRUE(DriveToEnd());
    EXPECT_FALSE(a->Parts().contentComplete);
    // No more than the cap is held in the address.
    EXPECT_LE(a->Parts().content.size(), 16u * 1024 * 1024);
}

// Before any answer, 15 s of silence is tolerated and a 16th second ends the peer with a penalty
// of 15.
TEST_F(HttpPeerTest, SilenceTimesOutAfter15SecondsAndAfter30OnceAnswered)
{
    THttpPeer *p = Attach(Address());
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    AdvanceEngineClock(15);
    EXPECT_TRUE(p->DownloadTick());
    AdvanceEngineClock(1);
    EXPECT_FALSE(p->DownloadTick());
    EXPECT_EQ(p->state, PEER_STATE_TIMED_OUT);
    ASSERT_EQ(task.penalties.size(), 1u);
    EXPECT_EQ(task.penalties[0].amount, 15);
    EXPECT_EQ(task.failures, (std::vector<std::string>{"no answer within 16 s"}));

    task.penalties.clear();
    p = Attach(Address());
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    server.Send(Head("200 OK", "Content-Length: 200000\r\n"));
    ASSERT_TRUE(Drive([&] { return p->HeaderParsed(); }));
    // Once the head is parsed the limit becomes 30 s, so the 31st second ends the peer.
    AdvanceEngineClock(30);
    EXPECT_TRUE(p->DownloadTick());
    AdvanceEngineClock(1);
    EXPECT_FALSE(p->DownloadTick());
    EXPECT_EQ(p->state, PEER_STATE_TIMED_OUT);
    // A second penalty is not added to the cleared list, so this counts only the one from this
    // round.
    EXPECT_EQ(task.penalties.size(), 1u);
    EXPECT_EQ(task.failures.back(), "no data for 31 s") << "the body keeps its own limit";

    // While the sources' sizes are weighed the body is not read: that is
    // no silence of the server's.
    task.SetFile(0, kPiece);
    p = Attach(Address());
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    server.Send(Head("200 OK", "Content-Length: 200000\r\n"));
    ASSERT_TRUE(Drive([&] { return p->HeaderParsed(); }));
    AdvanceEngineClock(40);
    EXPECT_TRUE(p->DownloadTick());
    // After 40 s the tick still succeeds, and the count stays at the one penalty left from the
    // second round.
    EXPECT_EQ(task.penalties.size(), 1u);
}

// The whole file is queued up front, so only the allowance limits how much each tick reads.
TEST_F(HttpPeerTest, ReadsStayWithinTheDownloadAllowance)
{
    THttpPeer *p = Attach(Address());
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    server.Send(Head("200 OK", "Content-Length: 200000\r\n") + Slice(content, 0, kSize));
    ASSERT_TRUE(Drive([&] { return p->HeaderParsed(); }));
    // With no allowance, twenty ticks read nothing and still leave the peer alive.
    task.allowance = 0;
    for (int i = 0; i < 20; ++i) {
        server.Flush();
        ASSERT_TRUE(p->DownloadTick());
        EXPECT_EQ(p->tick.received, 0);
    }
    task.allowance = 5000;
    int64_t most = 0;
    EXPECT_TRUE(Drive([&] {
        // The largest single read over the run must stay within the allowance of 5000.
        most = std::max(most, p->tick.received);
        return Complete();
    }));
    EXPECT_LE(most, 5000);
    EXPECT_TRUE(task.data == content) << "the stored bytes differ from the served file";
}

// A server that names a bigger file than it has ends every body at the same
// byte; connecting again and again would loop for ever.
TEST_F(HttpPeerTest, BodiesThatKeepEndingShortAtOneOffsetDropTheSource)
{
    constexpr int64_t kEnd = 100000;
    TPeerId *target = Address();
    // Each attempt connects anew to the same address, so the count of short endings builds up on
    // one TPeerId.
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        THttpPeer *p = Attach(target);
        ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
        const std::string request = server.Request();
        const size_t range = request.find("Range: bytes=");
        // The value after "Range: bytes=" (13 characters) is parsed up to the dash. An absent
        // Range means byte 0.
        const int64_t from = range == std::string::npos ? 0 : std::stoll(request.substr(range + 13));
        const std::string length = "Content-Length: " + std::to_string(kSize - from) + "\r\n";
        // The first attempt gets a plain 200, and later ones get a 206 for their start. Every body
        // is cut at byte 100000 under a length that promises the whole file.
        if (from == 0) {
            server.Send(Head("200 OK", length) + Slice(content, 0, kEnd));
        } else {
            server.Send(Head("206 Partial Content", "Content-Range: bytes " + std::to_string(from) + "-" +
                                                        std::to_string(kSize - 1) + "/" + std::to_string(kSize) +
                                                        "\r\n" + length) +
                        Slice(content, from, kEnd));
        }
        server.Close();
        EXPECT_TRUE(DriveToEnd());
        // The first two attempts keep the source and the third removes it.
        EXPECT_EQ(task.removed.empty(), attempt < 2);
    }
    EXPECT_EQ(task.removed, std::vector<std::string>{target->url});
    ASSERT_FALSE(task.failures.empty());
    EXPECT_NE(task.failures.back().find("short of the file, 3 times (given up)"), std::string::npos)
        << task.failures.back();
    // Besides removal, the task is told that the size this server claimed is false.
    EXPECT_EQ(task.falseSizes, std::vector<std::string>{target->url}) << "its size is proved false";
}

TEST_F(HttpPeerTest, ASourceWhoseSizeIsNotTheTasksIsNamedAndDropped)
{
    THttpPeer *p = Attach(Address());
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    server.Request();
    // The announced 400000 bytes disagree with the task's 200000, so nothing is stored and the
    // source is removed.
    server.Send(Head("200 OK", "Content-Length: 400000\r\n") + Slice(content, 0, 100000));
    EXPECT_TRUE(DriveToEnd());
    EXPECT_EQ(task.writes, 0);
    EXPECT_EQ(task.removed, std::vector<std::string>{address->url});
    ASSERT_FALSE(task.failures.empty());
    EXPECT_NE(task.failures.back().find("400000 differs from the task's 200000 (given up)"), std::string::npos)
        << task.failures.back();
}

// Without piece hashes a stream that reaches another server's held bytes
// reads 4 KiB into them before its last block is stored.
class HttpOverlapTest : public HttpPeerTest {
protected:
    // Turns on the check of server data and gives the second source a URL that the failure
    // messages name.
    void SetUp() override
    {
        HttpPeerTest::SetUp();
        task.checksServerData = true;
        other->url = "ftp://mirror/f.bin";
    }
    // The second source is never connected; it exists only so the task can record writes as coming
    // from it.
    TRef<TPeerId> other = TRef<TPeerId>::Adopt(new TPeerId);
};

// Next to held bytes the range starts 4 KiB early and those bytes must
// match: a server that answers with the Content-Range asked for but sends
// from byte 0 is caught before it stores a block; an honest one stores
// everything.
TEST_F(HttpOverlapTest, ARangeNextToHeldBytesComparesTheOverlapAndCatchesAServerIgnoringItsStart)
{
    // Both rounds reset the task to piece 0 and pieces 2 and 3 held, all written by the other
    // source and marked as checked.
    for (const bool ignoresStart : {true, false}) {
        SCOPED_TRACE(ignoresStart ? "ignores the start" : "honest");
        task.SetFile(kSize, kPiece);
        task.MarkPresent(0, 0, content);
        task.MarkPresent(2, 3, content);
        task.serverData.Clear();
        task.serverData.NoteWrite(other, 0, kPiece, true);
        task.serverData.NoteWrite(other, 2 * kPiece, kSize - 2 * kPiece, true);
        task.writes = 0;
        TPeerId *a = Address();
        a->Parts().serverSize = kSize;
        THttpPeer *p = Attach(a);
        ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
        // Piece 1 is missing. Its range starts 4096 bytes before 65536, at 61440, so it overlaps
        // held bytes.
        EXPECT_NE(server.Request().find("Range: bytes=61440-"), std::string::npos);
        server.Send(Head("206 Partial Content", "Content-Range: bytes 61440-199999/200000\r\n") +
                    Slice(content, ignoresStart ? 0 : 61440, ignoresStart ? kSize - 61440 : kSize));
        if (ignoresStart) {
            EXPECT_TRUE(DriveToEnd());
            EXPECT_EQ(task.writes, 0);
            // Only the reader is condemned, before any block is stored, and the checked source
            // stays trusted.
            EXPECT_TRUE(a->dataTrust.Condemned());
            ASSERT_FALSE(task.failures.empty());
            EXPECT_EQ(task.failures.back(),
                      "its bytes at 61440 differ from those ftp://mirror/f.bin sent (given up)");
        } else {
            EXPECT_TRUE(Drive([&] { return Complete(); }));
            EXPECT_TRUE(task.data == content);
            EXPECT_FALSE(a->dataTrust.Condemned());
        }
        EXPECT_FALSE(other->dataTrust.Condemned());
    }
}

// A stream from byte 0 is checked; held bytes from a server whose stream
// started elsewhere and was never compared are the ones that lie. The
// bounded range reaches into them by the overlap.
TEST_F(HttpOverlapTest, AStreamFromByteZeroCondemnsUncheckedHeldBytesThatDisagree)
{
    // The reversed bytes stand in as held data that disagrees with the served file.
    std::vector<uint8_t> wrong(content.rbegin(), content.rend());
    task.MarkPresent(2, 3, wrong);
    // The other source's writes are recorded as unchecked, unlike in the test above.
    task.serverData.NoteWrite(other, 2 * kPiece, kSize - 2 * kPiece, false);
    TPeerId *a = Address();
    a->Parts().serverSize = kSize;
    THttpPeer *p = Attach(a);
    ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
    // Pieces 0 and 1 are missing, so the range ends kServerOverlapBytes past 131072 and reaches
    // into the held bytes.
    EXPECT_NE(server.Request().find("Range: bytes=0-" + std::to_string(2 * kPiece + kServerOverlapBytes - 1) + "\r\n"),
              std::string::npos);
    server.Send(Head("200 OK", "Content-Length: 200000\r\n") + Slice(content, 0, kSize));
    // With 16384-byte blocks, block 7 is the last one before 131072, so the wait lasts until the
    // mismatch is handled and the reader's own bytes are in.
    EXPECT_TRUE(Drive([&] { return task.discarded.size() == 1 && task.HasBlock(7); }));
    EXPECT_TRUE(other->dataTrust.Condemned());
    EXPECT_FALSE(a->dataTrust.Condemned());
    // The other source's whole held range, from 131072 to the end, is thrown away, and the
    // reader's bytes before it stay.
    EXPECT_EQ(task.discarded, (std::vector<std::pair<int64_t, int64_t>>{{2 * kPiece, kSize}}));
    EXPECT_EQ(task.failures.back(), "its bytes at 131072 differ from those " + a->url + " sent (given up)");
    EXPECT_TRUE(std::equal(content.begin(), content.begin() + 2 * kPiece, task.data.begin()));
}

// Neither side checked: nothing tells them apart yet. Both lose their
// unchecked bytes and the reader's stream ends; a reader caught in three
// such ties is blamed.
TEST_F(HttpOverlapTest, ATieBetweenUncheckedSidesFetchesBothAgainUntilTheReaderRepeatsIt)
{
    // Each tie sets up the same dispute anew. Only the count kept on the reader's address changes
    // between rounds.
    std::vector<uint8_t> wrong(content.rbegin(), content.rend());
    for (int tie = 1; tie <= TServerDataCheck::kMostDisputes; ++tie) {
        SCOPED_TRACE(tie);
        task.discarded.clear();
        // Piece 0 came from no known server: the range after it starts
        // there unchecked.
        task.MarkPresent(0, 0, content);
        task.MarkPresent(2, 3, wrong);
        task.serverData.NoteWrite(other, 2 * kPiece, kSize - 2 * kPiece, false);
        // Later rounds reuse the first address so its dispute count carries over.
        TPeerId *a = tie == 1 ? Address() : address.get();
        a->Parts().serverSize = kSize;
        THttpPeer *p = Attach(a);
        ASSERT_TRUE(attached && p->FlushOutput() && server.Accept());
        // Piece 0 was written by no recorded server, so no overlap is added and the range starts
        // at 65536 unchecked.
        EXPECT_NE(server.Request().find("Range: bytes=65536-"), std::string::npos);
        server.Send(Head("206 Partial Content", "Content-Range: bytes 65536-199999/200000\r\n") +
                    Slice(content, kPiece, kSize));
        EXPECT_TRUE(DriveToEnd());
        const bool blamed = tie == TServerDataCheck::kMostDisputes;
        // The reader is condemned only on the last allowed tie; the other source never is.
        EXPECT_EQ(a->dataTrust.Condemned(), blamed);
        EXPECT_FALSE(other->dataTrust.Condemned());
        if (blamed) {
            EXPECT_EQ(task.failures.back(), "its bytes at 131072 differ from those ftp://mirror/f.bin sent (given up)");
            continue;
        }
        // Both sides lose their bytes: the other's from 131072 to the end, and the reader's from
        // 65536 up to one block before 131072. That last block was still being compared and was
        // never stored.
        EXPECT_EQ(task.discarded, (std::vector<std::pair<int64_t, int64_t>>{{2 * kPiece, kSize},
                                                                            {kPiece, 2 * kPiece - kBlockBytes}}));
        EXPECT_EQ(task.failures.back(),
                  "its bytes at 131072 differ from those ftp://mirror/f.bin sent; both are fetched again");
    }
}
