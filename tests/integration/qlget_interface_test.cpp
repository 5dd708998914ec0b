// Two qlget engines on one machine, each bound with --interface to its own
// loopback address (127.0.0.2 and 127.0.0.3), swarm through an opentracker
// on 127.0.0.1: the first fetches from nginx and seeds, the second fetches
// from it alone. Every connection, announce and listener must use the
// engine's own address, or the tracker would list both at one address and
// the engines would refuse each other.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/net/tracker_answer.h"
#include "engine/storage/torrent.h"
#include "tests/integration/announce_log.h"
#include "tests/integration/download_fixture.h"
#include "tests/integration/nginx_server.h"
#include "tests/integration/qlget_program.h"

namespace {

// Neither a whole number of pieces nor of blocks.
constexpr size_t kFileSize = 5 * 262144 + 777;
constexpr uint32_t kWaitMs = 90000;

uint32_t Address(const std::string &dotted)
{
    return HostToNetwork32(DottedParse(dotted));
}

bool Accepts(const std::string &address, int port)
{
    QSocket probe;
    return probe.Connect(Address(address), port, true);
}

// One established TCP connection as /proc/net/tcp lists it.
struct TConnection {
    std::string local;
    std::string remote;
    bool operator<(const TConnection &other) const
    {
        return local != other.local ? local < other.local : remote < other.remote;
    }
};

// "0200007F:1A2B" (address in network order as the host prints it) as
// "127.0.0.2:6699".
std::string EndpointText(const std::string &field)
{
    unsigned address = 0, port = 0;
    if (std::sscanf(field.c_str(), "%8X:%4X", &address, &port) != 2)
        return field;
    return DottedText(address) + ":" + std::to_string(port);
}

// The established connections that have port at one end.
std::set<TConnection> ConnectionsAt(int port)
{
    std::set<TConnection> found;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state != "01")
            continue;
        TConnection connection{EndpointText(local), EndpointText(remote)};
        const std::string suffix = ":" + std::to_string(port);
        auto endsWith = [&](const std::string &text) {
            return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
        };
        if (endsWith(connection.local) || endsWith(connection.remote))
            found.insert(connection);
    }
    return found;
}

std::string HostOf(const std::string &endpoint)
{
    return endpoint.substr(0, endpoint.find(':'));
}

class QlgetInterfaceTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (int pid : pids)
            platform::StopChildProcess(pid);
    }

    // opentracker on 127.0.0.1 tracking the torrent's hash alone.
    void StartTracker(const fs::path &torrent, const std::string &infoHashHex)
    {
        fs::path list = scratch.path / "whitelist";
        WriteAll(list, infoHashHex + "\n");
        chmod(list.c_str(), 0644);
        const std::string port = std::to_string(trackerPort);
        pids.push_back(platform::StartChildProcess(
            {"/usr/bin/opentracker", "-i", "127.0.0.1", "-p", port, "-P", port, "-w", list.string()}));
        ASSERT_GT(pids.back(), 0);
        // The list is loaded a moment after the start.
        for (uint32_t waited = 0; waited < 10000 && !Probe().bencoded; waited += 100)
            platform::SleepMs(100);
        ASSERT_TRUE(Probe().bencoded) << "opentracker never took the hash of " << torrent;
    }

    // The tracker's list, asked as a peer of its own at port 1.
    TTrackerAnswer Probe()
    {
        std::string body;
        platform::RunProgram({"/usr/bin/curl", "-s", "-m", "3",
                              "http://127.0.0.1:" + std::to_string(trackerPort) + "/announce?info_hash=" +
                                  infoHashPercent +
                                  "&peer_id=-PR0001-interfaceprb&port=1&uploaded=0&downloaded=0&left=1&compact=1"},
                             &body);
        TTrackerAnswer decoded = DecodeTrackerAnswer(body);
        if (!decoded.failureReason.empty())
            decoded.bencoded = false;
        return decoded;
    }

    bool TrackerLists(const std::string &peer)
    {
        for (const TTrackerPeerAddress &listed : Probe().peers)
            if (DottedText(listed.address) + ":" + std::to_string(listed.port) == peer)
                return true;
        return false;
    }

    TScratch scratch;
    std::vector<int> pids;
    int trackerPort = platform::FreeLoopbackPort();
    std::string infoHashPercent;
};

TEST_F(QlgetInterfaceTest, TwoEnginesOnTheirOwnLoopbackAddressesSwarmThroughOpentracker)
{
    // opentracker drops to nobody: it must read its list.
    chmod(scratch.path.c_str(), 0755);
    const std::string content = PatternBytes(kFileSize, 26);
    fs::create_directories(scratch.path / "www");
    WriteAll(scratch.path / "www" / "data.bin", content);
    const fs::path torrent = scratch.path / "data.torrent";
    platform::ChildResult made;
    int maker = platform::StartChildProcess({"/usr/bin/mktorrent", "-l", "18", "-a",
                                             "http://127.0.0.1:" + std::to_string(trackerPort) + "/announce", "-o",
                                             torrent.string(), (scratch.path / "www" / "data.bin").string()});
    ASSERT_TRUE(maker > 0 && platform::WaitChild(maker, made) && made.exitCode == 0);
    auto metainfo = TRef<TTorrent>::Adopt(new TTorrent("file://" + torrent.string(), nullptr));
    ASSERT_TRUE(metainfo->LoadMetainfo());
    infoHashPercent = metainfo->InfoHashPercent();
    ASSERT_NO_FATAL_FAILURE(StartTracker(torrent, metainfo->InfoHashHex()));

    TNginxServer nginx;
    TNginxServer::TOptions web;
    web.httpDirectives = "  log_format origin '$remote_addr $bytes_sent';";
    web.serverDirectives = "    access_log " + (scratch.path / "origin.log").string() + " origin;";
    ASSERT_TRUE(nginx.Start(scratch.path / "www", web));

    // The seeder: from nginx, then serving peers.
    const int seedPort = platform::FreeLoopbackPort();
    const fs::path seedLog = scratch.path / "seeder.log";
    fs::create_directories(scratch.path / "seeder");
    pids.push_back(StartQlgetLogged({"--interface", "127.0.0.2", "--port", std::to_string(seedPort), "--seed",
                                     "--torrent", torrent.string(), "-o", (scratch.path / "seeder" / "data.bin").string(),
                                     nginx.Url("/data.bin")},
                                    seedLog.string()));
    ASSERT_TRUE(LogShowsAll(seedLog, {"serving peers"}, kWaitMs)) << ReadAll(seedLog);
    const std::string seeder = "127.0.0.2:" + std::to_string(seedPort);
    for (uint32_t waited = 0; waited < 10000 && !TrackerLists(seeder); waited += 100)
        platform::SleepMs(100);
    EXPECT_TRUE(TrackerLists(seeder)) << "the announce did not come from 127.0.0.2";
    // The listener holds the engine's address, not every address.
    EXPECT_TRUE(Accepts("127.0.0.2", seedPort));
    EXPECT_FALSE(Accepts("127.0.0.1", seedPort));

    // The leecher: the torrent alone, so every byte comes from the seeder.
    const int leechPort = platform::FreeLoopbackPort();
    const fs::path leechLog = scratch.path / "leecher.log";
    const fs::path leeched = scratch.path / "leecher" / "data.bin";
    fs::create_directories(leeched.parent_path());
    int leecher = StartQlgetLogged({"--interface", "127.0.0.3", "--port", std::to_string(leechPort), "--torrent",
                                    torrent.string(), "-o", leeched.string()},
                                   leechLog.string());
    ASSERT_GT(leecher, 0);
    std::set<TConnection> seen;
    platform::ChildResult ended;
    bool exited = false;
    for (uint32_t waited = 0; waited < kWaitMs && !exited; waited += 20) {
        for (const TConnection &connection : ConnectionsAt(seedPort))
            seen.insert(connection);
        exited = platform::ChildHasEnded(leecher, ended);
        if (!exited)
            platform::SleepMs(20);
    }
    if (!exited)
        platform::StopChildProcess(leecher);
    const std::string leechText = ReadAll(leechLog);
    ASSERT_TRUE(exited && ended.exitCode == 0) << leechText;
    EXPECT_EQ(Md5Hex(ReadAll(leeched)), Md5Hex(content));

    // The leecher took 127.0.0.2 from the tracker (127.0.0.1 alone is never
    // dialled), and the connection ran between the two engines' addresses.
    EXPECT_NE(leechText.find("named peer " + seeder + "]"), std::string::npos) << leechText;
    ASSERT_FALSE(seen.empty()) << "no connection to the seeder's port was seen";
    for (const TConnection &connection : seen) {
        std::set<std::string> hosts{HostOf(connection.local), HostOf(connection.remote)};
        EXPECT_EQ(hosts, (std::set<std::string>{"127.0.0.2", "127.0.0.3"}))
            << connection.local << " - " << connection.remote;
    }
    // The origin saw the seeder alone, from its address.
    std::istringstream origin(ReadAll(scratch.path / "origin.log"));
    std::string line;
    int requests = 0;
    while (std::getline(origin, line)) {
        ++requests;
        EXPECT_EQ(HostOf(line.substr(0, line.find(' '))), "127.0.0.2") << line;
    }
    EXPECT_GT(requests, 0);
}

} // namespace
