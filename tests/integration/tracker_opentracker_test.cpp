// The engine announces to a real opentracker, over HTTP and over UDP, and
// takes the aria2c seeders it lists as BitTorrent candidates; the tracker
// also lists the asker itself, whose loopback address is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "engine/net/ipv4_address.h"
#include "engine/net/qsocket.h"
#include "engine/net/tracker_answer.h"
#include "engine/net/tracker_http_answer.h"
#include "engine/storage/torrent.h"
#include "platform/free_port.h"
#include "tests/integration/announce_log.h"
#include "tests/integration/download_fixture.h"
#include "tests/integration/qlget_program.h"

namespace {

constexpr int kSeeders = 2;

// One GET on 127.0.0.1, read to the close within five seconds.
std::string LoopbackGet(int port, const std::string &target)
{
    QSocket socket;
    // A failed connect gives an empty answer, which framing and the scrape search both read as no
    // answer.
    if (!socket.Connect(HostToNetwork32(0x7F000001u), port, false))
        return std::string();
    // HTTP/1.0 with no keep-alive lets the tracker close once it has answered, and the close is
    // what ends the loop below.
    std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    socket.Send(request.data(), static_cast<int32_t>(request.size()));
    std::string answer;
    // Polls every 5 ms for at most 1000 rounds (5000 ms). A negative Receive ends the read early;
    // otherwise the answer is whatever came in time.
    for (int waited = 0; waited < 5000; waited += 5) {
        socket.Flush();
        int32_t held = socket.Receive();
        if (held < 0)
            break;
        if (held > 0) {
            answer.append(socket.ReceiveBuffer().Text(), static_cast<size_t>(held));
            // Consuming what was appended keeps the next Receive from handing back the same bytes.
            socket.ConsumeReceived(held);
        }
        platform::SleepMs(5);
    }
    return answer;
}

// opentracker with the file's hash on its list, and two aria2c seeders at
// 127.0.0.2 and 127.0.0.3 announced to it; started once for the binary.
struct TSwarm {
    TScratch scratch;
    fs::path file;
    fs::path torrent;
    std::string infoHashPercent;
    int trackerPort = 0;
    // -1 until opentracker has started, so the destructor stops only a tracker that exists.
    int trackerPid = -1;
    std::vector<int> seederPids;
    std::vector<std::string> seeders; // "127.0.0.n:port"

    ~TSwarm()
    {
        // Seeders are stopped before the tracker.
        for (int pid : seederPids)
            platform::StopChildProcess(pid);
        if (trackerPid > 0)
            platform::StopChildProcess(trackerPid);
    }

    // The tracker's answer to an announce of its own, decoded.
    TTrackerAnswer Probe()
    {
        std::string target = "/announce?info_hash=" + infoHashPercent +
                             "&peer_id=-PR0001-probeprobepr&port=1&uploaded=0&downloaded=0&left=1&compact=1";
        TTrackerHttpAnswer framed;
        // Any framing result other than Complete yields a default answer.
        if (FrameTrackerAnswer(LoopbackGet(trackerPort, target), true, framed) != TTrackerFrame::Complete)
            return TTrackerAnswer();
        return DecodeTrackerAnswer(framed.body);
    }

    // The scrape's count of one field ("complete", "incomplete",
    // "downloaded") for the torrent; -1 when the tracker did not answer.
    int64_t Scraped(const std::string &field)
    {
        std::string answer = LoopbackGet(trackerPort, "/scrape?info_hash=" + infoHashPercent);
        // A bencoded dictionary key followed by the integer's "i", e.g. "complete" gives
        // "8:completei". In "8:completei2e", strtoll reads 2 and stops at the 'e'.
        std::string key = std::to_string(field.size()) + ":" + field + "i";
        size_t at = answer.find(key);
        if (at == std::string::npos)
            return -1;
        return std::strtoll(answer.c_str() + at + key.size(), nullptr, 10);
    }

    // Polls the scrape until field reaches value; true when it did.
    bool ScrapeReaches(const std::string &field, int64_t value, uint32_t ms)
    {
        // Checks every 50 ms. The check after the loop still looks once when ms is 0.
        for (uint32_t waited = 0; waited < ms; waited += 50) {
            if (Scraped(field) == value)
                return true;
            platform::SleepMs(50);
        }
        return Scraped(field) == value;
    }

    bool ListsEverySeeder()
    {
        TTrackerAnswer answer = Probe();
        int found = 0;
        for (const TTrackerPeerAddress &peer : answer.peers) {
            // Formatted as "a.b.c.d:port" to compare with the strings recorded in Start.
            std::string text = DottedText(peer.address) + ":" + std::to_string(peer.port);
            found += std::find(seeders.begin(), seeders.end(), text) != seeders.end() ? 1 : 0;
        }
        // The count must equal kSeeders exactly.
        return answer.bencoded && answer.failureReason.empty() && found == kSeeders;
    }

    void Start()
    {
        // The tracker drops to nobody: its list and folder must be readable.
        chmod(scratch.path.c_str(), 0755);
        file = scratch.path / "seed" / "payload.bin";
        fs::create_directories(file.parent_path());
        chmod(file.parent_path().c_str(), 0755);
        // A 1 MiB payload; mktorrent's -l 18 below cuts it into 256 KiB pieces, four in all.
        WriteAll(file, PatternBytes(1 << 20, 5));
        trackerPort = platform::FreeLoopbackPort();
        ASSERT_GT(trackerPort, 0);
        torrent = scratch.path / "payload.torrent";
        platform::ChildResult made;
        int pid = platform::StartChildProcess({"/usr/bin/mktorrent", "-l", "18", "-a",
                                               "http://127.0.0.1:" + std::to_string(trackerPort) + "/announce", "-o",
                                               torrent.string(), file.string()});
        ASSERT_TRUE(pid > 0 && platform::WaitChild(pid, made) && made.exitCode == 0);
        auto metainfo = TRef<TTorrent>::Adopt(new TTorrent("file://" + torrent.string(), nullptr));
        ASSERT_TRUE(metainfo->LoadMetainfo());
        infoHashPercent = metainfo->InfoHashPercent();
        fs::path list = scratch.path / "whitelist";
        // The whitelist holds the hash in hex, while announces and scrapes send the
        // percent-encoded form.
        WriteAll(list, metainfo->InfoHashHex() + "\n");
        chmod(list.c_str(), 0644);

        std::string port = std::to_string(trackerPort);
        // The same port number serves both HTTP (-p) and UDP (-P), so one host:port names both
        // trackers in the tests.
        trackerPid = platform::StartChildProcess(
            {"/usr/bin/opentracker", "-i", "127.0.0.1", "-p", port, "-P", port, "-w", list.string()});
        ASSERT_GT(trackerPid, 0);
        // The list is loaded a moment after the start.
        bool ready = false;
        // Up to 100 probes 100 ms apart, about ten seconds.
        for (int i = 0; i < 100 && !ready; ++i) {
            TTrackerAnswer answer = Probe();
            ready = answer.bencoded && answer.failureReason.empty();
            if (!ready)
                platform::SleepMs(100);
        }
        ASSERT_TRUE(ready) << "opentracker never took the hash";

        for (int n = 2; n < 2 + kSeeders; ++n) {
            // Each seeder binds its own loopback address and a free port, recorded before it
            // starts so the tracker's listing can be matched against it.
            int seedPort = platform::FreeLoopbackPort();
            std::string address = "127.0.0." + std::to_string(n);
            seeders.push_back(address + ":" + std::to_string(seedPort));
            // Seed ratio 0.0 keeps aria2c seeding; a one-second tracker interval makes it announce
            // soon; DHT, local discovery and peer exchange are off, so peers are learned only
            // through the tracker.
            seederPids.push_back(platform::StartChildProcess(
                {"/usr/bin/aria2c", "--dir=" + file.parent_path().string(), "--interface=" + address,
                 "--listen-port=" + std::to_string(seedPort), "--seed-ratio=0.0", "--bt-seed-unverified=true",
                 "--bt-tracker-interval=1", "--enable-dht=false", "--bt-enable-lpd=false",
                 "--enable-peer-exchange=false", "--quiet=true", torrent.string()}));
            ASSERT_GT(seederPids.back(), 0);
        }
        bool listed = false;
        // Up to 300 checks 100 ms apart, about thirty seconds for both seeders to be listed.
        for (int i = 0; i < 300 && !listed; ++i) {
            listed = ListsEverySeeder();
            if (!listed)
                platform::SleepMs(100);
        }
        ASSERT_TRUE(listed) << "the seeders never reached the tracker";
    }
};

class TrackerOpentrackerTest : public ::testing::Test {
protected:
    // One swarm serves every test in the suite, so a test must leave the tracker's lists as it
    // found them.
    static void SetUpTestSuite()
    {
        swarm = new TSwarm;
        swarm->Start();
    }
    static void TearDownTestSuite()
    {
        delete swarm;
        swarm = nullptr;
    }
    void SetUp() override
    {
        ASSERT_FALSE(HasFatalFailure());
        // seeders fills only after the tracker took the hash, so a swarm that stopped before that
        // point fails each test here.
        ASSERT_EQ(swarm->seeders.size(), static_cast<size_t>(kSeeders)) << "the swarm did not start";
    }

    static TSwarm *swarm;
};

TSwarm *TrackerOpentrackerTest::swarm = nullptr;

} // namespace

TEST_F(TrackerOpentrackerTest, HttpTrackerOfTheTorrentAndUdpTrackerOfTheCommandLineNameTheSeeders)
{
    TScratch run;
    // Points the child's state at a folder of this test alone.
    setenv("QUARROWLIGHT_DATA_HOME", run.path.c_str(), 1);
    fs::path log = run.path / "qlget.log";
    std::string tracker = "127.0.0.1:" + std::to_string(swarm->trackerPort) + "/announce";
    // No server answers the HTTP source: every peer must come from the tracker.
    int pid = StartQlgetLogged({"--torrent", swarm->torrent.string(), "-o", (run.path / "out.bin").string(),
                                "--tracker", "udp://" + tracker, "http://127.0.0.1:9/payload.bin"},
                               log.string());
    ASSERT_GT(pid, 0);
    std::vector<std::string> wanted;
    for (const std::string &seeder : swarm->seeders) {
        // Each seeder must be taken from both the HTTP tracker named in the torrent and the UDP
        // one given on the command line.
        wanted.push_back(TakenPeerLine("http://" + tracker, seeder));
        wanted.push_back(TakenPeerLine("udp://" + tracker, seeder));
    }
    bool shown = LogShowsAll(log, wanted);
    platform::StopChildProcess(pid);
    std::string text = ReadAll(log);
    EXPECT_TRUE(shown) << text;
    // The tracker lists the asker too; a candidate at 127.0.0.1 is refused.
    for (size_t at = text.find("named peer 127.0.0.1:"); at != std::string::npos;
         at = text.find("named peer 127.0.0.1:", at + 1))
        EXPECT_NE(text.substr(at, text.find(']', at) - at).find("(refused)"), std::string::npos);
    EXPECT_EQ(text.find("timed out"), std::string::npos) << text;
}

// A leecher joins as one peer, counts one completed download when it
// finishes, seeds, and leaves the tracker's list when it is stopped, within
// the farewell's short limit.
TEST_F(TrackerOpentrackerTest, TrackerCountsTheCompletionAndForgetsTheSeederWhenItStops)
{
    TScratch run;
    setenv("QUARROWLIGHT_DATA_HOME", run.path.c_str(), 1);
    // The previous test's engine may still be listed; wait up to ten seconds for the count to fall
    // back to the seeders.
    ASSERT_TRUE(swarm->ScrapeReaches("complete", kSeeders, 10000)) << "an earlier run is still listed";
    // "downloaded" only grows over the tracker's life, so the test measures from this baseline.
    const int64_t downloadedBefore = swarm->Scraped("downloaded");
    fs::path out = run.path / "out.bin";
    fs::path log = run.path / "qlget.log";
    std::string udp = "udp://127.0.0.1:" + std::to_string(swarm->trackerPort) + "/announce";
    int pid = StartQlgetLogged({"--torrent", swarm->torrent.string(), "-o", out.string(), "--tracker", udp, "--seed"},
                               log.string());
    ASSERT_GT(pid, 0);
    bool seeding = LogShowsAll(log, {"serving peers until stopped"});
    // Each wait runs only when the one before it succeeded, so one failure does not add a further
    // fifteen seconds.
    bool counted = seeding && swarm->ScrapeReaches("downloaded", downloadedBefore + 1, 15000);
    bool listed = counted && swarm->ScrapeReaches("complete", kSeeders + 1, 15000);
    const uint32_t stopAt = platform::TickCount();
    platform::StopChildProcess(pid, 10000);
    // Unsigned subtraction gives the right span even if the tick count wraps between the readings.
    const uint32_t exitMs = platform::TickCount() - stopAt;
    EXPECT_TRUE(seeding) << ReadAll(log);
    EXPECT_TRUE(counted) << "the tracker never heard completed: " << swarm->Scraped("downloaded") << ReadAll(log);
    EXPECT_TRUE(listed) << "the seeding engine is not listed as a seeder";
    // The process must end within 4000 ms of the stop request, well under the 10000 ms
    // StopChildProcess is given.
    EXPECT_LT(exitMs, 4000u) << "the farewell held the exit";
    EXPECT_TRUE(swarm->ScrapeReaches("complete", kSeeders, 1000)) << "the tracker never heard stopped";
    // The stop announce must not count a second completion.
    EXPECT_EQ(swarm->Scraped("downloaded"), downloadedBefore + 1) << "completed is told once per tracker entry";
    // The downloaded file must equal the seeded payload byte for byte.
    EXPECT_EQ(ReadAll(out), ReadAll(swarm->file));
}
