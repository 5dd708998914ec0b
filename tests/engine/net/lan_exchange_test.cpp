// LAN discovery without a network: datagrams through the parse unit, the
// engine-wide list, and one task's exchange over a scripted group socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <deque>
#include <string>
#include <vector>

#include "engine/net/lan_exchange.h"

namespace {

// Fills every byte of the hash with one value, so a test names a torrent or peer by a single byte,
// as Hash(1) does.
TLanHash Hash(uint8_t fill)
{
    TLanHash hash;
    hash.fill(fill);
    return hash;
}

// inet_addr gives network byte order, the same form the datagrams, source addresses and the subnet
// mask use here.
uint32_t Ip(const char *dotted)
{
    return inet_addr(dotted);
}

// The address field names a host inside the datagram, 192.168.77.9. The tests show peers are taken
// from the datagram's source instead, so this field never becomes a peer's address.
TLanDatagram Datagram(uint8_t torrent, uint8_t peer, bool answer = false, uint16_t port = 6881)
{
    TLanDatagram datagram;
    datagram.address = Ip("192.168.77.9");
    datagram.port = port;
    datagram.answer = answer;
    datagram.infoHash = Hash(torrent);
    datagram.peerId = Hash(peer);
    return datagram;
}

class ScriptedLanSocket : public ILanSocket {
public:
    struct Waiting {
        std::vector<uint8_t> bytes;
        uint32_t source;
    };
    void Arrive(const TLanDatagram &datagram, const char *from)
    {
        const auto bytes = EncodeLanDatagram(datagram);
        waiting.push_back({std::vector<uint8_t>(bytes.begin(), bytes.end()), Ip(from)});
    }
    // Every sent datagram is parsed back, so bytes that do not parse fail the test right here.
    // failSends makes each send return false instead.
    bool SendToGroup(const uint8_t *bytes, size_t length) override
    {
        if (failSends)
            return false;
        TLanDatagram datagram;
        EXPECT_TRUE(ParseLanDatagram(bytes, length, datagram));
        sent.push_back(datagram);
        return true;
    }
    // Returns -1 when failReceive is set, 0 when nothing waits, and 1 with one datagram. length is
    // the datagram's full size even when only capacity bytes are copied.
    int Receive(uint8_t *buffer, size_t capacity, size_t &length, uint32_t &source) override
    {
        if (failReceive)
            return -1;
        if (waiting.empty())
            return 0;
        Waiting next = waiting.front();
        waiting.pop_front();
        length = next.bytes.size();
        std::copy(next.bytes.begin(), next.bytes.begin() + static_cast<long>(std::min(length, capacity)), buffer);
        source = next.source;
        return 1;
    }
    bool OnOwnSubnet(uint32_t source) override { return (source & Ip("255.255.255.0")) == Ip("192.168.77.0"); }
    std::deque<Waiting> waiting;
    std::vector<TLanDatagram> sent;
    bool failSends = false;
    bool failReceive = false;
};

// Records each added peer as "dotted address:port/first id byte". announced is the flag Run reads
// and updates for this task.
class RecordingLanTask : public ILanTask {
public:
    explicit RecordingLanTask(uint8_t torrent, uint8_t peer) : infoHash(Hash(torrent)), peerId(Hash(peer)) {}
    const TLanHash &LanInfoHash() override { return infoHash; }
    const TLanHash &LanPeerId() override { return peerId; }
    void AddLanPeer(uint32_t address, uint16_t port, const TLanHash &id) override
    {
        char text[INET_ADDRSTRLEN];
        // address is already in network order, which is what in_addr holds and inet_ntop expects.
        in_addr raw{address};
        inet_ntop(AF_INET, &raw, text, sizeof text);
        peers.push_back(std::string(text) + ":" + std::to_string(port) + "/" + std::to_string(id[0]));
    }
    TLanHash infoHash;
    TLanHash peerId;
    std::vector<std::string> peers;
    bool announced = false;
};

class LanExchangeTest : public ::testing::Test {
protected:
    bool Run(RecordingLanTask &task, uint32_t now = 100, size_t taskCount = 2)
    {
        return TLanExchange::Run(socket, list, task, self, task.announced, now, taskCount);
    }
    ScriptedLanSocket socket;
    TLanList list;
    TLanSelf self{Ip("192.168.77.1"), 7000};
};

} // namespace

TEST(LanDatagramTest, OnlyExactly56SoundBytesParse)
{
    // The port is written high byte first at byte 8, and answer survives the round trip. A 57-byte
    // or 55-byte buffer is refused, so the length must be exactly 56.
    const auto bytes = EncodeLanDatagram(Datagram(1, 2, true, 51413));
    TLanDatagram read;
    ASSERT_TRUE(ParseLanDatagram(bytes.data(), bytes.size(), read));
    EXPECT_EQ(read.port, 51413);
    EXPECT_TRUE(read.answer);
    EXPECT_EQ(read.address, Ip("192.168.77.9"));
    EXPECT_EQ(bytes[8], 51413 >> 8) << "the port is in network order";

    std::vector<uint8_t> longer(bytes.begin(), bytes.end());
    longer.push_back(0);
    EXPECT_FALSE(ParseLanDatagram(longer.data(), longer.size(), read));
    EXPECT_FALSE(ParseLanDatagram(bytes.data(), 55, read));
    auto marked = bytes;
    // A 1 in byte 3 makes the datagram unreadable, and so does a zero port.
    marked[3] = 1;
    EXPECT_FALSE(ParseLanDatagram(marked.data(), marked.size(), read));
    const auto noPort = EncodeLanDatagram(Datagram(1, 2, false, 0));
    EXPECT_FALSE(ParseLanDatagram(noPort.data(), noPort.size(), read));
    const auto noHash = EncodeLanDatagram(Datagram(0, 2));
    EXPECT_FALSE(ParseLanDatagram(noHash.data(), noHash.size(), read));
    // Any non-zero type word is an answer.
    auto typed = EncodeLanDatagram(Datagram(1, 2));
    typed[15] = 0x80;
    ASSERT_TRUE(ParseLanDatagram(typed.data(), typed.size(), read));
    EXPECT_TRUE(read.answer);
}

// While the group sends fail, Run returns false and announced stays false. Once both sends
// succeed, sent holds two non-answer datagrams with the task's hash and self's port 7000. A
// datagram that arrived earlier is only read on the next call.
TEST_F(LanExchangeTest, AnnouncesTwiceUntilBothSendsSucceedThenListens)
{
    RecordingLanTask task(1, 10);
    socket.failSends = true;
    EXPECT_FALSE(Run(task)) << "a send error leaves the group";
    EXPECT_FALSE(task.announced);
    socket.failSends = false;
    socket.Arrive(Datagram(1, 20), "192.168.77.2");
    EXPECT_TRUE(Run(task));
    ASSERT_EQ(socket.sent.size(), 2u);
    EXPECT_FALSE(socket.sent[0].answer);
    EXPECT_EQ(socket.sent[0].port, 7000);
    EXPECT_EQ(socket.sent[0].infoHash, Hash(1));
    EXPECT_TRUE(task.peers.empty()) << "the announcing call only sends";
    EXPECT_TRUE(Run(task));
    EXPECT_EQ(task.peers, std::vector<std::string>{"192.168.77.2:6881/20"});

    // A receive error returns false and clears announced, so the following call starts by
    // announcing again.
    socket.failReceive = true;
    EXPECT_FALSE(Run(task));
    EXPECT_FALSE(task.announced) << "a receive error makes the task announce again";
}

TEST_F(LanExchangeTest, APeerIsWhereItsDatagramCameFromAndIsAnsweredOncePerCall)
{
    RecordingLanTask task(1, 10);
    task.announced = true;
    TLanDatagram aimed = Datagram(1, 20);
    aimed.address = Ip("10.9.9.9"); // a third host named inside the datagram
    socket.Arrive(aimed, "192.168.77.2");
    socket.Arrive(Datagram(1, 21), "192.168.77.3");
    socket.Arrive(Datagram(1, 22, true), "192.168.77.4");
    EXPECT_TRUE(Run(task));
    EXPECT_EQ(task.peers, (std::vector<std::string>{"192.168.77.2:6881/20", "192.168.77.3:6881/21",
                                                    "192.168.77.4:6881/22"}));
    ASSERT_EQ(socket.sent.size(), 1u);
    EXPECT_TRUE(socket.sent[0].answer);

    // An answer adds its peer but is not answered.
    socket.sent.clear();
    socket.Arrive(Datagram(1, 23, true), "192.168.77.5");
    EXPECT_TRUE(Run(task));
    EXPECT_TRUE(socket.sent.empty());
}

// Sources outside the subnet are dropped before the task or the list sees them, even when they
// carry the task's own torrent.
TEST_F(LanExchangeTest, OnlyDatagramsFromTheInterfacesOwnSubnetAreHeard)
{
    RecordingLanTask task(1, 10);
    task.announced = true;
    socket.Arrive(Datagram(1, 20), "10.9.9.9");     // forged or routed from afar
    socket.Arrive(Datagram(2, 21), "192.168.78.2"); // another subnet, another torrent
    socket.Arrive(Datagram(1, 22), "192.168.77.2");
    EXPECT_TRUE(Run(task));
    EXPECT_EQ(task.peers, (std::vector<std::string>{"192.168.77.2:6881/22"}));
    EXPECT_EQ(socket.sent.size(), 1u) << "only the datagram from the subnet is answered";
    EXPECT_EQ(list.Size(), 0u) << "nothing from elsewhere waits in the list";
}

TEST_F(LanExchangeTest, OwnDatagramsAndMalformedOnesChangeNothing)
{
    RecordingLanTask task(1, 10);
    task.announced = true;
    // Own peer ids are counted, so after two adds and one remove 0x77 is still known and its
    // datagram is ignored. Datagrams from self's address, naming self's address, or carrying no
    // port are ignored too.
    list.AddOwnPeerId(Hash(10));
    list.AddOwnPeerId(Hash(0x77));
    list.AddOwnPeerId(Hash(0x77));
    list.RemoveOwnPeerId(Hash(0x77)); // two tasks with one id: one left
    socket.Arrive(Datagram(1, 20), "192.168.77.1");         // loops back from our address
    TLanDatagram claims = Datagram(1, 21);
    claims.address = self.address;
    socket.Arrive(claims, "192.168.77.6");                   // names our address
    socket.Arrive(Datagram(1, 0x77), "192.168.77.10");       // another task of ours, another address
    socket.Arrive(Datagram(1, 10), "192.168.77.10");         // this task itself
    socket.Arrive(Datagram(1, 22, false, 0), "192.168.77.7"); // no port
    // Buffers of 55 and 57 bytes are skipped without ending the call or failing Run.
    socket.waiting.push_back({std::vector<uint8_t>(55, 0), Ip("192.168.77.8")});
    socket.waiting.push_back({std::vector<uint8_t>(57, 0), Ip("192.168.77.8")});
    EXPECT_TRUE(Run(task));
    EXPECT_TRUE(task.peers.empty());
    EXPECT_TRUE(socket.sent.empty());
    EXPECT_EQ(list.Size(), 0u);
}

// Datagrams for other torrents wait in the shared list, and a repeated one is kept once. An entry
// leaves when its own task takes it, once all taskCount tasks have run past it, or when it grows
// too old.
TEST_F(LanExchangeTest, OtherTorrentsWaitInTheListUntilEveryTaskSawThemOr30Seconds)
{
    RecordingLanTask a(1, 10);
    RecordingLanTask b(2, 11);
    RecordingLanTask c(3, 12);
    a.announced = b.announced = c.announced = true;
    socket.Arrive(Datagram(2, 20), "192.168.77.2"); // for b, heard by a
    socket.Arrive(Datagram(9, 21), "192.168.77.3"); // for nobody
    socket.Arrive(Datagram(9, 21), "192.168.77.3"); // kept once
    EXPECT_TRUE(Run(a, 100, 3));
    EXPECT_EQ(list.Size(), 2u);
    EXPECT_TRUE(Run(b, 101, 3));
    EXPECT_EQ(b.peers, std::vector<std::string>{"192.168.77.2:6881/20"});
    EXPECT_EQ(list.Size(), 1u) << "taken by its task";
    EXPECT_TRUE(Run(c, 102, 3));
    EXPECT_EQ(list.Size(), 0u) << "seen by all three tasks";

    socket.Arrive(Datagram(9, 22), "192.168.77.4");
    // The entry is heard at time 200. At 231, 31 seconds later, b's call drops it as older than 30
    // s, even though c never saw it.
    EXPECT_TRUE(Run(a, 200, 3));
    EXPECT_TRUE(Run(b, 231, 3));
    EXPECT_EQ(list.Size(), 0u) << "older than 30 s";
}

TEST_F(LanExchangeTest, AFloodIsReadInBoundedBitesAndCannotSwampTheTask)
{
    RecordingLanTask task(1, 10);
    task.announced = true;
    // Half of the 10000 datagrams carry the task's torrent and half spread over 200 others. One
    // call reads only kMaxReads of them, adds at most kMaxNewPeers peers and sends one answer.
    // Repeated calls drain the rest while the list stays within kMaxEntries.
    for (int i = 0; i < 10000; ++i) {
        socket.Arrive(Datagram(i % 2 == 0 ? 1 : static_cast<uint8_t>(2 + i % 200), static_cast<uint8_t>(i)),
                      "192.168.77.2");
    }
    EXPECT_TRUE(Run(task));
    EXPECT_EQ(socket.waiting.size(), 10000u - TLanExchange::kMaxReads);
    EXPECT_EQ(task.peers.size(), TLanExchange::kMaxNewPeers);
    EXPECT_EQ(socket.sent.size(), 1u) << "one answer per call";
    while (!socket.waiting.empty())
        EXPECT_TRUE(Run(task));
    EXPECT_LE(list.Size(), TLanList::kMaxEntries);
}
