/*
 * Drives a tracker peer against scripted HTTP and UDP trackers on loopback, checking the requests
 * it writes, the answers it accepts and the states it ends in. Each test builds a TTrackerPeer for
 * one in-memory task through Attach. It then calls DownloadTick repeatedly, mostly through Drive,
 * while the scripted server answers between ticks. The engine clock is moved by hand to reach
 * retry and timeout points, and the task's trackerPeers list collects the addresses taken from
 * answers. Later tests follow the started, completed and stopped events across several peer
 * objects sharing one TPeerId, and AnnounceStopped, which blocks and so runs on a separate thread.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/engine_clock.h"
#include "engine/base/quarrowlight_log.h"
#include "engine/net/ipv4_address.h"
#include "engine/net/qudp_socket.h"
#include "engine/net/tracker_farewell.h"
#include "engine/net/tracker_peer.h"
#include "engine/net/tracker_udp.h"
#include "platform/diagnostic_sink.h"
#include "platform/tick.h"
#include "tests/engine/net/loopback.h"
#include "tests/engine/net/memory_peer_task.h"
#include "tests/engine/net/scripted_server.h"

namespace {

// Builds one six-byte compact peer entry: the four bytes of 127.0.0.last, then the port high byte
// first; Compact(2, 6882) gives 127, 0, 0, 2, 0x1A, 0xE2, since 6882 is 0x1AE2.
std::string Compact(uint8_t last, int port)
{
    return std::string{127, 0, 0, static_cast<char>(last), static_cast<char>(port >> 8),
                       static_cast<char>(port & 0xFF)};
}

// Turns the peers the task collected into "a.b.c.d:port" text, in the order they were added, so a
// test can compare them with one vector.
std::vector<std::string> Named(const TMemoryPeerTask &task)
{
    std::vector<std::string> out;
    for (const TTrackerPeerAddress &peer : task.trackerPeers)
        out.push_back(DottedText(peer.address) + ":" + std::to_string(peer.port));
    return out;
}

// The peer id an HTTP request carried.
std::string PeerIdOf(const std::string &request)
{
    size_t at = request.find("peer_id=");
    // Keeps "peer_id=" and its value up to the next '&'; with no later '&' the length wraps to a
    // huge value and substr stops at the end of the request. A request without a peer id yields an
    // empty string.
    return at == std::string::npos ? std::string() : request.substr(at, request.find('&', at) - at);
}

class TrackerPeerTest : public ::testing::Test {
protected:
    // Info hash bytes run 0xA0 to 0xB3, which is why requests begin info_hash=%a0%a1 and UDP
    // announces carry 0xA0 at offset 16; the task's own peer id is twenty 'p' characters.
    void SetUp() override
    {
        for (int i = 0; i < 20; ++i)
            task.infoHash[i] = static_cast<uint8_t>(0xA0 + i);
        task.ownPeerId.fill('p');
    }

    // Parses url into a fresh TPeerId and binds a fresh TTrackerPeer for the task to it, replacing
    // any pair from an earlier call in the same test; attached records whether AttachAddress
    // accepted the address.
    TTrackerPeer *Attach(const std::string &url)
    {
        address.reset(new TPeerId);
        EXPECT_TRUE(address->Parse(url));
        peer.reset(new TTrackerPeer(&task));
        attached = peer->AttachAddress(address.get());
        return peer.get();
    }

    // Ticks until done() holds; false when a tick failed first or time ran out.
    bool Drive(const std::function<bool()> &done)
    {
        // At most 5000 rounds with a 1 ms sleep each, so a test gives up after at least five
        // seconds of real time. Flush comes before the check so queued server bytes are out before
        // done() is judged.
        for (int round = 0; round < 5000; ++round) {
            server.Flush();
            if (done())
                return true;
            // lastTick keeps the failing result so a test can tell a failed tick (false) from
            // running out of rounds (true).
            if (!(lastTick = peer->DownloadTick()))
                return done();
            platform::SleepMs(1);
        }
        return false;
    }

    // The first argument reappears as left=1048576 in the first HTTP announce, before any piece is
    // present.
    TMemoryPeerTask task{1 << 20, 1 << 18};
    ScriptedServer server;
    std::unique_ptr<TPeerId, Released> address;
    std::unique_ptr<TTrackerPeer, Released> peer;
    bool attached = false;
    bool lastTick = true;
};

} // namespace

TEST_F(TrackerPeerTest, HttpAnnounceKeepsThePasskeyAndTakesThePeersOfTheAnswer)
{
    ASSERT_TRUE(server.Listen());
    const std::string host = "127.0.0.1:" + std::to_string(server.port);
    TTrackerPeer *p = Attach("tracker://http://" + host + "/announce?passkey=s3cret");
    ASSERT_TRUE(attached);
    // The first tick opens the connection and writes the request; the test then accepts it and
    // reads what was sent.
    ASSERT_TRUE(p->DownloadTick());
    ASSERT_TRUE(server.Accept());
    std::string request = server.Request();
    // The passkey from the URL stays first in the query and the tracker's parameters are appended
    // after it with '&'.
    EXPECT_EQ(request.rfind("GET /announce?passkey=s3cret&info_hash=%a0%a1", 0), 0u) << request;
    EXPECT_NE(request.find("&port=6881&uploaded=0&downloaded=0&left=1048576&event=started&key=3800&compact=1"
                           "&numwant=200 HTTP/1.0\r\n"),
              std::string::npos)
        << request;
    EXPECT_NE(request.find("\r\nHost: " + host + "\r\nAccept-Encoding: gzip\r\nConnection: close\r\n"),
              std::string::npos);
    EXPECT_EQ(PeerIdOf(request), "peer_id=pppppppppppppppppppp");

    // No length: the answer ends with the connection, NUL bytes and all.
    std::string body = "d8:intervali1800e5:peers12:" + Compact(1, 6881) + Compact(2, 6882) + "e";
    // The body goes out cut at 20 bytes, in the middle of the peers key, with no Content-Length
    // header.
    server.Send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body.substr(0, 20));
    // Twenty ticks over the partial body must all succeed without finishing the peer.
    for (int i = 0; i < 20; ++i) {
        server.Flush();
        ASSERT_TRUE(p->DownloadTick());
        platform::SleepMs(1);
    }
    EXPECT_EQ(p->state, PEER_STATE_ACTIVE) << "an answer without a length waits for the close";
    server.Send(body.substr(20));
    server.Close();
    // Once the rest arrives and the server closes, the whole body is read; 12:peers holds two
    // compact entries.
    ASSERT_TRUE(Drive([&] { return p->state == PEER_STATE_FINISHED; }));
    EXPECT_EQ(Named(task), (std::vector<std::string>{"127.0.0.1:6881", "127.0.0.2:6882"}));
    // The interval from the answer is stored on the TPeerId, not on the peer object, so it
    // outlives this peer.
    EXPECT_EQ(address->announceInterval, 1800);
    // A finished tracker leaves the pool without counting as a failure.
    EXPECT_FALSE(p->DownloadTick());
}

TEST_F(TrackerPeerTest, AnAnswerWithMorePeersThanAskedForYieldsARandomTwoHundred)
{
    ASSERT_TRUE(server.Listen());
    TTrackerPeer *p = Attach("tracker://http://127.0.0.1:" + std::to_string(server.port) + "/announce");
    ASSERT_TRUE(attached);
    ASSERT_TRUE(p->DownloadTick());
    ASSERT_TRUE(server.Accept());
    server.Request();
    std::string list;
    // 1000 entries 127.1.hi.lo, all on port 0x1AE1 (6881); the list is 6000 bytes.
    for (int i = 0; i < 1000; ++i)
        list += std::string{127, 1, static_cast<char>(i >> 8), static_cast<char>(i & 0xFF), 0x1A, static_cast<char>(0xE1)};
    std::string body = "d8:intervali1800e5:peers" + std::to_string(list.size()) + ":" + list + "e";
    server.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    server.Close();
    ASSERT_TRUE(Drive([&] { return p->state == PEER_STATE_FINISHED; }));

    std::vector<std::string> named = Named(task);
    ASSERT_EQ(named.size(), 200u);
    EXPECT_EQ(std::set<std::string>(named.begin(), named.end()).size(), 200u) << "each peer at most once";
    // The low sixteen bits of each address are the entry's index in the sent list; one index of
    // 200 or more shows the selection did not just take the first 200.
    int beyondTheFirst200 = 0;
    for (const TTrackerPeerAddress &peer : task.trackerPeers) {
        uint32_t host = NetworkToHost32(peer.address);
        // Every address must come from the sent list, whose first two bytes are 127.1.
        EXPECT_EQ(host >> 16, 0x7F01u);
        beyondTheFirst200 += (host & 0xFFFF) >= 200 ? 1 : 0;
    }
    EXPECT_GT(beyondTheFirst200, 0) << "drawn from the whole list, not its head";
}

TEST_F(TrackerPeerTest, HttpAnnounceIsRepeatedOnANewConnectionEveryElevenSecondsAndTimesOut)
{
    ASSERT_TRUE(server.Listen());
    TTrackerPeer *p = Attach("tracker://http://127.0.0.1:" + std::to_string(server.port) + "/a");
    ASSERT_TRUE(attached);
    ASSERT_TRUE(p->DownloadTick());
    ASSERT_TRUE(server.Accept());
    std::string first = PeerIdOf(server.Request());

    // Ten seconds after the first announce no second connection may reach the listener; one more
    // second and it must.
    AdvanceEngineClock(10);
    ASSERT_TRUE(p->DownloadTick());
    EXPECT_FALSE(server.listener.WaitReadable(0)) << "repeated before eleven seconds";
    AdvanceEngineClock(1);
    ASSERT_TRUE(p->DownloadTick());
    ASSERT_TRUE(server.Accept());
    std::string second = PeerIdOf(server.Request());
    EXPECT_FALSE(second.empty());
    // A repeat carries the same peer id as the first announce.
    EXPECT_EQ(first, second) << "the task's one peer id";
    EXPECT_EQ(first, "peer_id=pppppppppppppppppppp");
    EXPECT_EQ(p->AnnouncesSent(), 2);

    // Fifty-nine seconds after the first announce the peer still ticks; at sixty the tick fails,
    // the state is TIMED_OUT and no peers were taken.
    AdvanceEngineClock(48);
    EXPECT_TRUE(p->DownloadTick());
    AdvanceEngineClock(1);
    EXPECT_FALSE(p->DownloadTick());
    EXPECT_EQ(p->state, PEER_STATE_TIMED_OUT);
    EXPECT_TRUE(task.trackerPeers.empty());
}

TEST_F(TrackerPeerTest, HttpErrorStatusAndRefusedConnectionAreFailures)
{
    ASSERT_TRUE(server.Listen());
    TTrackerPeer *p = Attach("tracker://http://127.0.0.1:" + std::to_string(server.port) + "/a");
    ASSERT_TRUE(p->DownloadTick());
    ASSERT_TRUE(server.Accept());
    server.Request();
    // Status 404 with a peers body: the status alone makes the announce a failure and the peer in
    // the body is not taken.
    server.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 27\r\n\r\nd5:peers6:" + Compact(2, 6881) + "e");
    // A predicate that never holds makes Drive run until a tick fails; lastTick false shows it
    // stopped on that failure rather than on the round limit.
    EXPECT_FALSE(Drive([] { return false; }));
    EXPECT_FALSE(lastTick);
    EXPECT_NE(p->state, PEER_STATE_FINISHED);
    EXPECT_NE(p->state, PEER_STATE_TIMED_OUT);
    EXPECT_TRUE(task.trackerPeers.empty());

    // A port with nothing listening refuses the connect, which also ends in a failed tick.
    Attach("tracker://http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/a");
    EXPECT_FALSE(Drive([] { return false; }));
    EXPECT_FALSE(lastTick);
}

TEST_F(TrackerPeerTest, HttpsAndATaskWithoutInfoHashAnnounceNothing)
{
    // Attach fails for an https tracker and the task records one removal.
    Attach("tracker://https://127.0.0.1:9/announce");
    EXPECT_FALSE(attached);
    EXPECT_EQ(task.removed.size(), 1u) << "an https tracker is dropped for good";

    ASSERT_TRUE(server.Listen());
    // With no info hash known, the first tick fails and no announce is counted.
    task.knowsInfoHash = false;
    TTrackerPeer *p = Attach("tracker://http://127.0.0.1:" + std::to_string(server.port) + "/a");
    EXPECT_FALSE(p->DownloadTick());
    EXPECT_EQ(p->AnnouncesSent(), 0);
}

namespace {

// A UDP tracker scripted by the test.
class ScriptedUdpTracker {
public:
    // Binds to any free loopback port; Url builds the tracker address from it.
    bool Open() { return socket.Open(0, Loopback()); }
    std::string Url() const { return "tracker://udp://127.0.0.1:" + std::to_string(socket.BoundPort()) + "/announce"; }
    // The next datagram, within five seconds.
    std::vector<uint8_t> Receive()
    {
        uint8_t buffer[2048];
        // Polls up to 5000 times with 1 ms sleeps; returns an empty vector if nothing came, which
        // the size checks then reject.
        for (int i = 0; i < 5000; ++i) {
            int32_t length = socket.RecvFrom(buffer, sizeof buffer);
            if (length > 0)
                return std::vector<uint8_t>(buffer, buffer + length);
            platform::SleepMs(1);
        }
        return {};
    }
    bool Nothing()
    {
        uint8_t buffer[2048];
        // True only when a receive returns 0, meaning no datagram is waiting at this moment.
        return socket.RecvFrom(buffer, sizeof buffer) == 0;
    }
    void Send(const std::vector<uint8_t> &datagram, QUdpSocket *from = nullptr)
    {
        // Replies go to the source of the last datagram the tracker socket received, the client
        // under test; passing another socket sends the same bytes from a different port.
        QUdpSocket &out = from != nullptr ? *from : socket;
        out.SendTo(datagram.data(), static_cast<int32_t>(datagram.size()), socket.SourceAddress(),
                   socket.SourcePort());
    }
    QUdpSocket socket;
};

uint32_t Get32(const std::vector<uint8_t> &d, size_t at)
{
    // Reads four bytes at offset at as a big-endian unsigned value.
    return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
}

// Lays out action and transaction as two big-endian 32-bit words, then appends tail unchanged;
// Answer(0, 5, "CONN-ID!") is 00 00 00 00 00 00 00 05 followed by the eight id bytes.
std::vector<uint8_t> Answer(uint32_t action, uint32_t transaction, const std::string &tail)
{
    std::vector<uint8_t> out;
    for (uint32_t v : {action, transaction})
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(static_cast<uint8_t>(v >> s));
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Eight bytes, the length of the connection id a connect answer carries after its header.
const std::string kConnectionId = "CONN-ID!";

} // namespace

TEST_F(TrackerPeerTest, UdpAnswersOnlyFromTheTrackerWithItsTransactionAndFullLengthCount)
{
    ScriptedUdpTracker tracker;
    ASSERT_TRUE(tracker.Open());
    TTrackerPeer *p = Attach(tracker.Url());
    ASSERT_TRUE(attached);
    EXPECT_TRUE(p->OverUdp());
    std::vector<uint8_t> connect = tracker.Receive();
    // A connect is 16 bytes: a fixed 64-bit value checked as two words, action 0, and the
    // transaction id at offset 12.
    ASSERT_EQ(connect.size(), 16u);
    EXPECT_EQ(Get32(connect, 0), 0x417u);
    EXPECT_EQ(Get32(connect, 4), 0x27101980u);
    EXPECT_EQ(Get32(connect, 8), 0u);
    uint32_t tx = Get32(connect, 12);

    // A foreign transaction, a short answer and a stranger's datagram.
    tracker.Send(Answer(0, tx + 1, kConnectionId));
    tracker.Send(Answer(0, tx, kConnectionId.substr(0, 7)));
    QUdpSocket stranger;
    ASSERT_TRUE(stranger.Open(0, Loopback()));
    tracker.Send(Answer(0, tx, kConnectionId), &stranger);
    // The sleep lets all three datagrams arrive before one tick reads them; each must be dropped,
    // leaving the peer connecting.
    platform::SleepMs(20);
    ASSERT_TRUE(p->DownloadTick());
    EXPECT_EQ(p->stage, PEER_STAGE_CONNECTING);
    EXPECT_TRUE(tracker.Nothing()) << "no announce without a connection id";

    // Eleven seconds later the unanswered connect is sent again.
    AdvanceEngineClock(11);
    ASSERT_TRUE(p->DownloadTick());
    connect = tracker.Receive();
    ASSERT_EQ(connect.size(), 16u);
    EXPECT_NE(Get32(connect, 12), tx) << "every connect draws a new transaction id";
    tx = Get32(connect, 12);
    tracker.Send(Answer(0, tx, kConnectionId));
    ASSERT_TRUE(Drive([&] { return p->stage == PEER_STAGE_USABLE; }));

    std::vector<uint8_t> announce = tracker.Receive();
    // The announce is 104 bytes: connection id at 0, action 1 at 8, transaction at 12, info hash
    // from 16, peer id from 36, event at 80, a zero word at 84 and the port at 96.
    ASSERT_EQ(announce.size(), 104u);
    EXPECT_EQ(std::string(announce.begin(), announce.begin() + 8), kConnectionId);
    EXPECT_EQ(Get32(announce, 8), 1u);
    EXPECT_EQ(announce[16], 0xA0);
    EXPECT_EQ(announce[36], 'p') << "UDP announces carry the task's own peer id";
    EXPECT_EQ(Get32(announce, 84), 0u);
    EXPECT_EQ((announce[96] << 8) | announce[97], 6881);
    uint32_t announceTx = Get32(announce, 12);

    // A header one byte short, then the answer.
    tracker.Send(Answer(1, announceTx, std::string(11, '\0')));
    // A 12-byte header after action and transaction: first word 0x0E10, which is 3600 and becomes
    // the interval, then two more words. The three trailing bytes are too few for a peer entry and
    // are ignored, so only the two compact peers are taken.
    tracker.Send(Answer(1, announceTx, std::string{0, 0, 0x0E, 0x10, 0, 0, 0, 1, 0, 0, 0, 2} + Compact(3, 6883) +
                                           Compact(4, 6884) + "xyz"));
    ASSERT_TRUE(Drive([&] { return p->state == PEER_STATE_FINISHED; }));
    EXPECT_EQ(Named(task), (std::vector<std::string>{"127.0.0.3:6883", "127.0.0.4:6884"}));
    EXPECT_EQ(address->announceInterval, 3600);
}

TEST_F(TrackerPeerTest, UdpErrorAndAnOldConnectionIdLeadToANewConnect)
{
    ScriptedUdpTracker tracker;
    ASSERT_TRUE(tracker.Open());
    TTrackerPeer *p = Attach(tracker.Url());
    tracker.Send(Answer(0, Get32(tracker.Receive(), 12), kConnectionId));
    ASSERT_TRUE(Drive([&] { return p->stage == PEER_STAGE_USABLE; }));
    uint32_t announceTx = Get32(tracker.Receive(), 12);

    std::string text = "Connection ID missmatch.";
    // Action 3 carries text; the peer goes back to connecting instead of failing.
    tracker.Send(Answer(3, announceTx, text));
    ASSERT_TRUE(Drive([&] { return p->stage == PEER_STAGE_CONNECTING; }));
    AdvanceEngineClock(11);
    ASSERT_TRUE(p->DownloadTick());
    std::vector<uint8_t> connect = tracker.Receive();
    ASSERT_EQ(connect.size(), 16u) << "an error answer makes the client connect again";
    tracker.Send(Answer(0, Get32(connect, 12), kConnectionId));
    ASSERT_TRUE(Drive([&] { return p->stage == PEER_STAGE_USABLE; }));
    announceTx = Get32(tracker.Receive(), 12);

    // Unanswered announces are repeated with the same id while it is young;
    // a tracker that stays in touch keeps the peer past a minute, and then
    // its id has to be renewed.
    for (int second = 0; second < 55; second += 11) {
        // Each round answers with a transaction one past the outstanding one; the peer ticks on
        // and repeats its 104-byte announce with a new transaction each time.
        AdvanceEngineClock(11);
        tracker.Send(Answer(1, announceTx + 1, std::string(12, '\0')));
        platform::SleepMs(5);
        ASSERT_TRUE(p->DownloadTick());
        std::vector<uint8_t> again = tracker.Receive();
        ASSERT_EQ(again.size(), 104u) << second;
        announceTx = Get32(again, 12);
    }
    // This sixth round lands 66 seconds after the connection id was taken, so the peer sends a
    // 16-byte connect instead of an announce.
    AdvanceEngineClock(11);
    tracker.Send(Answer(1, announceTx + 1, std::string(12, '\0')));
    platform::SleepMs(5);
    ASSERT_TRUE(p->DownloadTick());
    EXPECT_EQ(tracker.Receive().size(), 16u) << "a connection id over a minute old is renewed";

    // Silence for a minute ends it.
    AdvanceEngineClock(60);
    // After sixty more seconds with no answer at all the tick fails and the peer is timed out.
    EXPECT_FALSE(p->DownloadTick());
    EXPECT_EQ(p->state, PEER_STATE_TIMED_OUT);
}

// What a tracker says is logged, and the log reaches a terminal: an escape
// sequence in it must arrive defused.
TEST_F(TrackerPeerTest, TrackerTextIsLoggedWithoutControlCharacters)
{
    // The log is created before capture is installed and released after capture is removed; the
    // capture callback and logged both take linesLock around lines.
    CreateEngineLog();
    std::vector<std::string> lines;
    std::mutex linesLock;
    platform::SetDiagnosticCapture([&](const std::string &line) {
        std::lock_guard<std::mutex> hold(linesLock);
        lines.push_back(line);
    });
    const std::string hostile = "\x1b]0;owned\x07\x1b[2Jgone\r";
    // Returns the first captured line containing prefix, from the prefix onward, or an empty
    // string.
    const auto logged = [&](const std::string &prefix) {
        std::lock_guard<std::mutex> hold(linesLock);
        for (const std::string &line : lines)
            if (line.find(prefix) != std::string::npos)
                return line.substr(line.find(prefix));
        return std::string();
    };

    ASSERT_TRUE(server.Listen());
    TTrackerPeer *p = Attach("tracker://http://127.0.0.1:" + std::to_string(server.port) + "/a");
    ASSERT_TRUE(p->DownloadTick());
    ASSERT_TRUE(server.Accept());
    server.Request();
    // The failure reason is the hostile text, with its byte count as the bencode length.
    server.Send("HTTP/1.0 200 OK\r\n\r\nd14:failure reason" + std::to_string(hostile.size()) + ":" + hostile + "e");
    server.Close();
    // A refusal still ends the HTTP peer as FINISHED.
    ASSERT_TRUE(Drive([&] { return p->state == PEER_STATE_FINISHED; }));
    // Each control byte of the text appears as '?' in the log line, while printable characters
    // pass unchanged.
    EXPECT_NE(logged("refused the announce: ?]0;owned??[2Jgone?"), "") << testing::PrintToString(lines);

    ScriptedUdpTracker tracker;
    ASSERT_TRUE(tracker.Open());
    p = Attach(tracker.Url());
    tracker.Send(Answer(0, Get32(tracker.Receive(), 12), kConnectionId));
    ASSERT_TRUE(Drive([&] { return p->stage == PEER_STAGE_USABLE; }));
    // The same text as a UDP error answer is logged with the same replacement and sends the peer
    // back to connecting.
    tracker.Send(Answer(3, Get32(tracker.Receive(), 12), hostile));
    ASSERT_TRUE(Drive([&] { return p->stage == PEER_STAGE_CONNECTING; }));
    EXPECT_NE(logged("answered with an error: ?]0;owned??[2Jgone?"), "") << testing::PrintToString(lines);

    platform::SetDiagnosticCapture({});
    ReleaseEngineLog();
}

namespace {
// Returns the value of event= up to the next '&'; 7 is the length of "&event=". An empty string
// means the request named no event.
std::string EventOf(const std::string &request)
{
    size_t at = request.find("&event=");
    return at == std::string::npos ? std::string() : request.substr(at + 7, request.find('&', at + 7) - at - 7);
}

// Same for left=, where 6 is the length of "&left=".
std::string LeftOf(const std::string &request)
{
    size_t at = request.find("&left=");
    return at == std::string::npos ? std::string() : request.substr(at + 6, request.find('&', at + 6) - at - 6);
}

const std::string kRefusal = "HTTP/1.0 200 OK\r\n\r\nd14:failure reason9:not todaye";
const std::string kPeersAnswer = "HTTP/1.0 200 OK\r\n\r\nd8:intervali900e5:peers6:" + Compact(9, 6889) + "e";
} // namespace

// One announce on a new peer object for the same tracker, as the pool makes
// them: the request it sent, after the answer given has been taken.
TEST_F(TrackerPeerTest, HttpTrackerHearsStartedOnceCompletedOnceAndStoppedAtTheEnd)
{
    ASSERT_TRUE(server.Listen());
    const std::string url = "tracker://http://127.0.0.1:" + std::to_string(server.port) + "/a";
    address.reset(new TPeerId);
    ASSERT_TRUE(address->Parse(url));
    // Makes a new peer on the shared TPeerId for each announce, so event state can only carry over
    // through the TPeerId; returns the request sent.
    const auto announce = [&](const std::string &answer) {
        peer.reset(new TTrackerPeer(&task));
        EXPECT_TRUE(peer->AttachAddress(address.get()));
        EXPECT_TRUE(peer->DownloadTick());
        EXPECT_TRUE(server.Accept());
        std::string request = server.Request();
        server.Send(answer);
        server.Close();
        EXPECT_TRUE(Drive([&] { return peer->state == PEER_STATE_FINISHED; })) << request;
        return request;
    };

    std::string request = announce(kRefusal);
    EXPECT_EQ(EventOf(request), "started");
    EXPECT_EQ(LeftOf(request), "1048576");
    // A refused start does not count, so the next announce says started again.
    EXPECT_EQ(EventOf(announce(kPeersAnswer)), "started") << "a refused start is not a start";
    request = announce(kPeersAnswer);
    EXPECT_EQ(EventOf(request), "") << "a regular re-announce names no event";
    EXPECT_EQ(PeerIdOf(request), "peer_id=pppppppppppppppppppp");

    // With every piece present, left drops to 0 and the next announce says completed, once.
    task.present.assign(task.present.size(), true);
    request = announce(kPeersAnswer);
    EXPECT_EQ(EventOf(request), "completed");
    EXPECT_EQ(LeftOf(request), "0");
    EXPECT_EQ(EventOf(announce(kPeersAnswer)), "");
    // The refusal added nothing and each of the four peers answers added its one entry.
    EXPECT_EQ(task.trackerPeers.size(), 4u);

    // The farewell blocks the caller; the tracker answers from here.
    std::vector<TRef<TPeerId>> candidates{TRef<TPeerId>::Share(address.get())};
    int32_t told = -1;
    // AnnounceStopped waits up to 5000 ms for the answers, so it runs on another thread while this
    // one plays the tracker; it returns how many trackers were told.
    std::thread exit([&] { told = AnnounceStopped(task, candidates, 5000); });
    ASSERT_TRUE(server.Accept());
    request = server.Request();
    server.Send(kPeersAnswer);
    server.Close();
    exit.join();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(EventOf(request), "stopped");
    EXPECT_EQ(PeerIdOf(request), "peer_id=pppppppppppppppppppp");
    EXPECT_EQ(task.trackerPeers.size(), 4u) << "a task on its way out takes no peers";
}

TEST_F(TrackerPeerTest, UdpTrackerGetsTheEventCodesAndAStartOnCompleteDataIsNeverCompleted)
{
    ScriptedUdpTracker tracker;
    ASSERT_TRUE(tracker.Open());
    // Every piece is present before the first announce, so the task starts complete.
    task.present.assign(task.present.size(), true);
    address.reset(new TPeerId);
    ASSERT_TRUE(address->Parse(tracker.Url()));
    // Answers the connect and the announce; the announce's event code.
    const auto announce = [&] {
        peer.reset(new TTrackerPeer(&task));
        EXPECT_TRUE(peer->AttachAddress(address.get()));
        tracker.Send(Answer(0, Get32(tracker.Receive(), 12), kConnectionId));
        EXPECT_TRUE(Drive([&] { return peer->stage == PEER_STAGE_USABLE; }));
        std::vector<uint8_t> request = tracker.Receive();
        if (request.size() != 104u)
            return -1;
        EXPECT_EQ(request[36], 'p');
        tracker.Send(Answer(1, Get32(request, 12), std::string(12, '\0')));
        EXPECT_TRUE(Drive([&] { return peer->state == PEER_STATE_FINISHED; }));
        // The event code is the 32-bit word at offset 80 of the announce.
        return static_cast<int>(Get32(request, 80));
    };
    EXPECT_EQ(announce(), ANNOUNCE_EVENT_STARTED);
    EXPECT_EQ(announce(), ANNOUNCE_EVENT_NONE) << "complete at the start: never completed";

    std::vector<TRef<TPeerId>> candidates{TRef<TPeerId>::Share(address.get())};
    int32_t told = -1;
    std::thread exit([&] { told = AnnounceStopped(task, candidates, 5000); });
    tracker.Send(Answer(0, Get32(tracker.Receive(), 12), kConnectionId));
    std::vector<uint8_t> request = tracker.Receive();
    ASSERT_EQ(request.size(), 104u);
    tracker.Send(Answer(1, Get32(request, 12), std::string(12, '\0')));
    exit.join();
    EXPECT_EQ(Get32(request, 80), static_cast<uint32_t>(ANNOUNCE_EVENT_STOPPED));
    EXPECT_EQ(told, 1);
}

TEST_F(TrackerPeerTest, StoppedWaitsNoLongerThanItsLimitAndSkipsTrackersThatNeverHeardStarted)
{
    // A tracker whose connection is accepted by the kernel and never served.
    ASSERT_TRUE(server.Listen());
    // silent is accepted by the kernel's backlog but never served, so its stopped can only end by
    // the time limit.
    auto silent = TRef<TPeerId>::Adopt(new TPeerId);
    ASSERT_TRUE(silent->Parse("tracker://http://127.0.0.1:" + std::to_string(server.port) + "/a"));
    silent->trackerEvents.Answered(ANNOUNCE_EVENT_STARTED, 1);
    ScriptedUdpTracker stranger;
    ASSERT_TRUE(stranger.Open());
    // neverStarted has no recorded started answer and must get no datagram.
    auto neverStarted = TRef<TPeerId>::Adopt(new TPeerId);
    ASSERT_TRUE(neverStarted->Parse(stranger.Url()));
    auto lost = TRef<TPeerId>::Adopt(new TPeerId);
    // lost points to a closed port and has heard started.
    ASSERT_TRUE(lost->Parse("tracker://udp://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/a"));
    lost->trackerEvents.Answered(ANNOUNCE_EVENT_STARTED, 1);

    const uint32_t start = platform::TickCount();
    // None of the three answers, so zero trackers were told; the 300 ms limit bounds the wait,
    // checked as at least 300 and under 1500 ms.
    EXPECT_EQ(AnnounceStopped(task, {silent, neverStarted, lost}, 300), 0);
    const uint32_t waited = platform::TickCount() - start;
    EXPECT_GE(waited, 300u);
    EXPECT_LT(waited, 1500u);
    EXPECT_TRUE(stranger.Nothing()) << "a tracker that never heard started hears no stopped";
}

TEST_F(TrackerPeerTest, ATaskEndingRightAfterItCompletedSaysCompletedBeforeStopped)
{
    ASSERT_TRUE(server.Listen());
    address.reset(new TPeerId);
    ASSERT_TRUE(address->Parse("tracker://http://127.0.0.1:" + std::to_string(server.port) + "/a"));
    // The tracker already answered started and the data is complete before the end, so completed
    // has not been sent yet.
    address->trackerEvents.Answered(ANNOUNCE_EVENT_STARTED, 1 << 20);
    task.present.assign(task.present.size(), true);

    std::vector<TRef<TPeerId>> candidates{TRef<TPeerId>::Share(address.get())};
    int32_t told = -1;
    std::thread exit([&] { told = AnnounceStopped(task, candidates, 5000); });
    std::vector<std::string> events;
    // The two requests come on separate connections, in order; each is answered with a peer.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(server.Accept());
        events.push_back(EventOf(server.Request()));
        server.Send(kPeersAnswer);
        server.Close();
    }
    exit.join();
    EXPECT_EQ(events, (std::vector<std::string>{"completed", "stopped"}));
    EXPECT_EQ(told, 1);
    // Neither answer's peer is taken by a task that is ending.
    EXPECT_TRUE(task.trackerPeers.empty());
}
