// The engine's UDP stream transport against TCP and against libtorrent's uTP.
//  - loopback: one qlstream pair each for the transport (qlrendezvous
//    introducing it) and for TCP, the same seeded bytes each way, verified;
//    and a libtorrent seeder and leecher moving the same amount one way over
//    uTP alone, data on tmpfs (bench/utp_transfer.py);
//  - wire, when run as root: between two namespaces joined by tun_wire, for
//    each profile (10 ms and 1 % loss each way; 50 ms and 0.1 %), the
//    transport and TCP each way, libtorrent's uTP one way (a seeder and a
//    leecher in the two namespaces); on the first profile also two transport
//    connections and a TCP flow at once, where TCP should keep at least half
//    of what it moved alone.
// Prints TCP's congestion control, MB/s and the ratios, each figure with the
// machine's load (/proc/loadavg) when it was taken.
//
//   bench_udp_stream [MiB] [wire MiB]      (defaults 512 and 4)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/free_port.h"
#include "platform/read_file.h"
#include "platform/run_program.h"
#include "platform/tick.h"
#include "tests/integration/child_exit.h"
#include "tests/integration/logged_child.h"
#include "tests/integration/qlstream_pair.h"
#include "tests/integration/tun_wire_namespaces.h"

namespace {
namespace fs = std::filesystem;

constexpr const char *kPython = "/usr/bin/python3";
constexpr uint32_t kLoopbackLimitMs = 600000;
// A loss stalls the transport for 1.6 s or more: about 0.1 MB/s.
constexpr uint32_t kWireLimitMs = 1200000;
constexpr int kWireRendezvousPort = 4082;
constexpr int kWireServicePort = 5000;
constexpr int kWireClientPort = 5001;
constexpr int kUtpSeedPort = 6881;
constexpr int kUtpLeechPort = 6882;
constexpr uint32_t kUtpWireLimitMs = 300000;
// The transport flows sharing the wire with TCP move this many times TCP's
// bytes, so they run for the whole of the TCP flow.
constexpr long long kSharingTransportFactor = 3;

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The machine's load when a figure was taken.
std::string Load()
{
    std::string text;
    platform::ReadWholeFile("/proc/loadavg", 256, text);
    const size_t third = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
    return "load " + text.substr(0, third);
}

// MB/s each way of one pair run; 0 for a failed run, which is shown on
// standard error. cpuPerGigabyte, when given, gets both processes' CPU
// seconds per GB moved (both ways counted): a figure the machine's load
// hardly moves.
double PairRate(const TStreamPair &pair, const TStreamSide &listen, const TStreamSide &connect, bool tcp,
                long long bytes, uint32_t limitMs, double *cpuPerGigabyte = nullptr)
{
    const TStreamPairResult result = pair.Run(listen, connect, tcp, bytes, limitMs);
    if (!result.verified)
        std::fprintf(stderr, "%s transfer failed:\n%s\n", tcp ? "TCP" : "transport", result.report.c_str());
    if (cpuPerGigabyte != nullptr)
        *cpuPerGigabyte = result.verified ? result.cpuSeconds / (2.0 * static_cast<double>(bytes) / 1e9) : 0;
    return result.megabytesPerSecond;
}

// The transport's and TCP's rates and CPU per GB (in that order), each with
// the load when it was taken.
struct TRates {
    std::vector<double> rates;
    std::vector<double> cpuPerGigabyte;
    std::vector<std::string> loads;
};

TRates TransportAndTcp(const TStreamPair &pair, const TStreamSide &listen, const TStreamSide &connect, long long bytes,
                       uint32_t limitMs)
{
    TRates out;
    for (const bool tcp : {false, true}) {
        double cpu = 0;
        out.rates.push_back(PairRate(pair, listen, connect, tcp, bytes, limitMs, &cpu));
        out.cpuPerGigabyte.push_back(cpu);
        out.loads.push_back(Load());
    }
    return out;
}

bool LibtorrentPresent()
{
    std::string output;
    if (platform::RunProgram({kPython, "-c", "import libtorrent"}, &output) == 0)
        return true;
    std::fprintf(stderr, "python3-libtorrent is missing (scripts/setup.sh installs it)\n");
    return false;
}

// The rate utp_transfer.py printed, or 0.
double UtpRateIn(int status, const std::string &output)
{
    const size_t rate = output.find(" s: ");
    if (status != 0 || rate == std::string::npos) {
        std::fprintf(stderr, "uTP transfer failed: %s\n", output.c_str());
        return 0;
    }
    return std::atof(output.c_str() + rate + 4);
}

// MB/s of libtorrent's uTP one way on loopback; 0 when it failed or is not
// installed.
double UtpRate(long long mebibytes)
{
    if (!LibtorrentPresent())
        return 0;
    std::string output;
    const int status =
        platform::RunProgram({kPython, std::string(QL_SOURCE_DIR) + "/bench/utp_transfer.py", "--mib",
                              std::to_string(mebibytes), "--seed-port", std::to_string(platform::FreeLoopbackPort()),
                              "--leech-port", std::to_string(platform::FreeLoopbackPort())},
                             &output);
    return UtpRateIn(status, output);
}

double Ratio(double ours, double theirs)
{
    return theirs > 0 ? ours / theirs : 0.0;
}

bool Loopback(long long mebibytes, const fs::path &scratch)
{
    const std::string address = "127.0.0.1:" + std::to_string(platform::FreeLoopbackPort());
    const int rendezvous =
        StartRendezvousServer(QLRENDEZVOUS_PROGRAM, std::string(), address, scratch / "rendezvous.log");
    if (rendezvous < 0) {
        std::fprintf(stderr, "qlrendezvous did not start\n");
        return false;
    }
    const TStreamPair pair(QLSTREAM_PROGRAM, address, scratch);
    const TRates measured =
        TransportAndTcp(pair, {std::string(), "127.0.0.1", platform::FreeLoopbackPort()},
                        {std::string(), "127.0.0.1", platform::FreeLoopbackPort()}, mebibytes << 20, kLoopbackLimitMs);
    const std::vector<double> &rates = measured.rates;
    const std::vector<double> &cpu = measured.cpuPerGigabyte;
    const std::vector<std::string> &loads = measured.loads;
    platform::StopChildProcess(rendezvous);
    const double utp = UtpRate(mebibytes);
    const std::string utpLoad = Load();

    std::printf("loopback, %lld MiB, verified:\n", mebibytes);
    std::printf("  UDP stream transport  %8.1f MB/s each way  %5.2f s CPU per GB  (%s)\n", rates[0], cpu[0],
                loads[0].c_str());
    std::printf("  TCP                   %8.1f MB/s each way  %5.2f s CPU per GB  (%s)\n", rates[1], cpu[1],
                loads[1].c_str());
    std::printf("  libtorrent uTP        %8.1f MB/s one way   (%s)\n", utp, utpLoad.c_str());
    std::printf("  transport / TCP       %8.2f  (CPU per byte %.2f)\n", Ratio(rates[0], rates[1]),
                Ratio(cpu[0], cpu[1]));
    std::printf("  transport / uTP       %8.2f\n", Ratio(rates[0], utp));
    std::fflush(stdout);
    return rates[0] > 0 && rates[1] > 0 && utp > 0;
}

// MB/s of libtorrent's uTP one way from side B to side A; 0 when it failed
// or is not installed.
double UtpWireRate(const TTunWireNamespaces &wire, long long mebibytes, const fs::path &scratch, uint32_t limitMs)
{
    if (!LibtorrentPresent())
        return 0;
    const fs::path folder = scratch / "utp_wire";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string script = std::string(QL_SOURCE_DIR) + "/bench/utp_transfer.py";
    const std::string limit = std::to_string(limitMs / 1000);
    const fs::path seedLog = scratch / "utp_seed.log";
    const int seeder = StartLogged(wire.SideB(), seedLog,
                                   {kPython, script, "--role", "seed", "--address", TTunWireNamespaces::kAddressB,
                                    "--seed-port", std::to_string(kUtpSeedPort), "--mib", std::to_string(mebibytes),
                                    "--folder", folder.string(), "--limit", limit});
    if (seeder <= 0 || !WaitForText(seedLog, "seeding")) {
        platform::StopChildProcess(seeder);
        std::fprintf(stderr, "uTP seeder did not start: %s\n", ReadLog(seedLog).c_str());
        return 0;
    }
    const fs::path leechLog = scratch / "utp_leech.log";
    const std::string peer = std::string(TTunWireNamespaces::kAddressB) + ":" + std::to_string(kUtpSeedPort);
    const int leecher =
        StartLogged(wire.SideA(), leechLog,
                    {kPython, script, "--role", "leech", "--address", TTunWireNamespaces::kAddressA, "--leech-port",
                     std::to_string(kUtpLeechPort), "--peer", peer, "--folder", folder.string(), "--limit", limit});
    const int status = WaitExitWithin(leecher, limitMs);
    platform::StopChildProcess(seeder);
    return UtpRateIn(status, ReadLog(leechLog));
}

// TCP's rate each way while two transport connections move data over the
// same wire (each with its own folder for its logs and its own ports).
double TcpBesideTransport(const TTunWireNamespaces &wire, const std::string &address, const fs::path &scratch,
                          long long bytes, uint32_t limitMs)
{
    std::vector<std::thread> flows;
    double tcp = 0;
    for (int flow = 0; flow < 3; ++flow) {
        const fs::path folder = scratch / ("sharing" + std::to_string(flow));
        fs::create_directories(folder);
        const bool isTcp = flow == 2;
        flows.emplace_back([=, &wire, &tcp] {
            const TStreamPair pair(QLSTREAM_PROGRAM, address, folder);
            // TCP starts once the transport flows have found their pace.
            if (isTcp)
                std::this_thread::sleep_for(std::chrono::seconds(3));
            const double rate =
                PairRate(pair, {wire.SideB(), TTunWireNamespaces::kAddressB, kWireServicePort + 10 * flow},
                         {wire.SideA(), TTunWireNamespaces::kAddressA, kWireClientPort + 10 * flow}, isTcp,
                         isTcp ? bytes : bytes * kSharingTransportFactor, limitMs);
            if (isTcp)
                tcp = rate;
        });
    }
    for (std::thread &flow : flows)
        flow.join();
    return tcp;
}

bool Wire(const TWireSettings &settings, long long mebibytes, const fs::path &scratchFolder, bool sharing)
{
    // A folder of its own: the logs waited on for "ready" or "seeding" must
    // not be those of the profile before.
    const fs::path scratch = scratchFolder / ("wire_" + std::to_string(settings.delayMs) + "ms");
    fs::create_directories(scratch);
    std::printf("wire (%d ms and %g %% loss each way), %lld MiB, verified:\n", settings.delayMs, settings.lossPercent,
                mebibytes);
    if (!NamespacesAvailable()) {
        std::printf("  skipped: the wire's namespaces need root and iproute2\n");
        return true;
    }
    TTunWireNamespaces wire;
    const std::string failure = wire.Build(TUN_WIRE_PROGRAM, scratch / "wire.log", settings);
    if (!failure.empty()) {
        std::fprintf(stderr, "wire not built: %s\n", failure.c_str());
        return false;
    }
    const std::string address = std::string(TTunWireNamespaces::kAddressA) + ":" + std::to_string(kWireRendezvousPort);
    const int rendezvous =
        StartRendezvousServer(QLRENDEZVOUS_PROGRAM, wire.SideA(), address, scratch / "wire_rendezvous.log");
    if (rendezvous < 0) {
        std::fprintf(stderr, "qlrendezvous did not start\n");
        return false;
    }
    const TStreamPair pair(QLSTREAM_PROGRAM, address, scratch);
    const TRates measured =
        TransportAndTcp(pair, {wire.SideB(), TTunWireNamespaces::kAddressB, kWireServicePort},
                        {wire.SideA(), TTunWireNamespaces::kAddressA, kWireClientPort}, mebibytes << 20, kWireLimitMs);
    const double utp = UtpWireRate(wire, mebibytes, scratch, kUtpWireLimitMs);
    const std::string utpLoad = Load();
    std::printf("  UDP stream transport  %8.2f MB/s each way  (%s)\n", measured.rates[0], measured.loads[0].c_str());
    std::printf("  TCP                   %8.2f MB/s each way  (%s)\n", measured.rates[1], measured.loads[1].c_str());
    std::printf("  libtorrent uTP        %8.2f MB/s one way   (%s)\n", utp, utpLoad.c_str());
    std::printf("  transport / TCP       %8.3f\n", Ratio(measured.rates[0], measured.rates[1]));
    std::printf("  transport / uTP       %8.3f\n", Ratio(measured.rates[0], utp));
    bool ok = measured.rates[0] > 0 && measured.rates[1] > 0;
    if (sharing) {
        const double shared = TcpBesideTransport(wire, address, scratch, mebibytes << 20, kWireLimitMs);
        std::printf("  TCP beside two transport connections %6.2f MB/s each way, %.2f of alone  (%s)\n", shared,
                    Ratio(shared, measured.rates[1]), Load().c_str());
        ok = ok && shared > 0;
    }
    platform::StopChildProcess(rendezvous);
    const std::string report = wire.Stop();
    for (size_t line = report.find("a to b"); line != std::string::npos && line < report.size();) {
        const size_t end = report.find('\n', line);
        std::printf("  the wire, %s\n", report.substr(line, end - line).c_str());
        line = end == std::string::npos ? end : end + 1;
    }
    std::fflush(stdout);
    return ok;
}
} // namespace

int main(int argc, char **argv)
{
    const long long mebibytes = argc > 1 ? std::atoll(argv[1]) : 512;
    const long long wireMebibytes = argc > 2 ? std::atoll(argv[2]) : 4;
    if (argc > 3 || mebibytes <= 0 || wireMebibytes <= 0) {
        std::fprintf(stderr, "usage: bench_udp_stream [MiB] [wire MiB]\n");
        return 2;
    }
    const fs::path scratch = fs::temp_directory_path() / ("ql_udp_stream_" + std::to_string(platform::TickCount()));
    fs::create_directories(scratch);
    std::string congestion;
    std::string allowed;
    platform::ReadWholeFile("/proc/sys/net/ipv4/tcp_congestion_control", 256, congestion);
    platform::ReadWholeFile("/proc/sys/net/ipv4/tcp_allowed_congestion_control", 256, allowed);
    std::printf("TCP congestion control: %s (allowed: %s)\n", Trimmed(congestion).c_str(), Trimmed(allowed).c_str());
    const bool loopback = Loopback(mebibytes, scratch);
    const bool lossy = Wire(TWireSettings{10, 1.0, 1}, wireMebibytes, scratch, true);
    const bool distant = Wire(TWireSettings{50, 0.1, 1}, wireMebibytes, scratch, false);
    const bool wire = lossy && distant;
    fs::remove_all(scratch);
    return loopback && wire ? 0 : 1;
}
