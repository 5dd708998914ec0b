// Load on one qlrendezvous over loopback: 100,000 engines, each its own
// source address (127.10.x.1, one /24 each, on one of many ports), register,
// keep alive and ask for introductions. Each phase runs at a set rate, then
// as fast as the server answers (a bounded number in flight). Prints per
// phase the rate achieved, the answers lost (and where the kernel dropped
// datagrams), the server's CPU time (so the rate one core sustains), the
// load of keep-alives every 25 s, and at the end its peak memory.
//
// With --redis the same load runs first on one instance with its own table,
// then on groups of 1, 2, ... --instances instances (on 127.0.0.2, .3, ...)
// sharing one redis-server of the benchmark's own; the engines are spread
// over the instances, so most introductions cross instances. Per group it
// prints the same phases, the memory of each instance and of Redis, and at
// the end the rates against one instance and against the table in process.
// --rounds N repeats the in-process run and the groups N times in turn, so
// a machine whose load drifts weighs on both sides alike; the ratios of
// each round and their medians close the report.
//
// Then the server's logic in this process under attack: the worst ratio of
// bytes (with IP and UDP headers) sent towards an address that never proved
// it receives there to the bytes an attacker sent, over every kind of
// request; and how many forged registrations push out one live engine, from
// one /24 and from as many /24s as the attacker likes.
//
//   bench_rendezvous_load [--hosts N] [--rate PER_SECOND] [--ports N] [--server PATH]
//                         [--instances N --redis] [--rounds N]
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/net/ipv4_address.h"
#include "engine/net/qudp_socket.h"
#include "engine/net/rendezvous_packet.h"
#include "platform/child_process.h"
#include "tools/qlrendezvous/rendezvous_server.h"
#include "platform/datagram_batch.h"
#include "platform/free_port.h"
#include "platform/socket_os.h"
#include "platform/tick.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFirstSource = 0x7F0A0001; // 127.10.0.1
constexpr int kBatch = 64;
constexpr int kWindow = 4096;
constexpr int kQuietMs = 500;

constexpr char kRedisServer[] = "/usr/bin/redis-server";

struct TArgs {
    int hosts = 100000;
    int rate = 50000;
    int ports = 64;
    int instances = 1;
    int rounds = 1;
    bool redis = false;
    std::string server;
};

bool ParseArgs(int argc, char **argv, TArgs &args)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--hosts" && i + 1 < argc)
            args.hosts = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--rate" && i + 1 < argc)
            args.rate = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--ports" && i + 1 < argc)
            args.ports = std::clamp(std::atoi(argv[++i]), 1, 1024);
        else if (arg == "--server" && i + 1 < argc)
            args.server = argv[++i];
        else if (arg == "--instances" && i + 1 < argc)
            args.instances = std::clamp(std::atoi(argv[++i]), 1, 8);
        else if (arg == "--redis")
            args.redis = true;
        else if (arg == "--rounds" && i + 1 < argc)
            args.rounds = std::clamp(std::atoi(argv[++i]), 1, 20);
        else {
            std::fprintf(stderr,
                         "usage: %s [--hosts N] [--rate PER_SECOND] [--ports N] [--server PATH] "
                         "[--instances N --redis] [--rounds N]\n",
                         argv[0]);
            return false;
        }
    }
    if (args.instances > 1 && !args.redis) {
        std::fprintf(stderr, "several instances share their table only through --redis\n");
        return false;
    }
    if (args.redis && !fs::exists(kRedisServer)) {
        std::fprintf(stderr, "%s not found (scripts/setup.sh installs it)\n", kRedisServer);
        return false;
    }
    if (args.server.empty())
        args.server = (fs::weakly_canonical(fs::path(argv[0])).parent_path().parent_path() / "tools" / "qlrendezvous")
                          .string();
    if (!fs::exists(args.server)) {
        std::fprintf(stderr, "qlrendezvous not found at %s (build it, or pass --server PATH)\n", args.server.c_str());
        return false;
    }
    return true;
}

// Fields of /proc/PID/status and /proc/PID/stat.
int64_t StatusKb(int pid, const std::string &field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::atoll(line.c_str() + field.size() + 1);
    return -1;
}

double CpuSeconds(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name (which may hold spaces): state is 3rd,
    // utime the 14th, stime the 15th.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i >= 14)
            ticks += std::atof(field.c_str());
    return ticks / 100.0;
}

double CpuSeconds(const std::vector<int> &pids)
{
    double seconds = 0;
    for (const int pid : pids)
        seconds += CpuSeconds(pid);
    return seconds;
}

// Datagrams the kernel dropped at full receive queues: at the server's
// socket (port), and at every other loopback socket (the load's own).
struct TDrops {
    uint64_t server = 0;
    uint64_t load = 0;
};

TDrops SocketDrops(int serverPort)
{
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);
    TDrops drops;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, field;
        fields >> slot >> local;
        for (int i = 3; i < 13 && fields >> field; ++i) {
        }
        uint64_t dropped = 0;
        fields >> dropped;
        const int port = static_cast<int>(std::strtol(local.substr(local.find(':') + 1).c_str(), nullptr, 16));
        (port == serverPort ? drops.server : drops.load) += dropped;
    }
    return drops;
}

enum class TKind { Registration, KeepAlive, Introduction };

// What one phase achieved, and the CPU seconds it took the servers, their
// store and the load itself: on a shared machine the rates move with the
// load of others, the CPU per engine much less.
struct TPhaseResult {
    double rate = 0;
    double cpu = 0;
    uint64_t lost = 0;
    double storeCpu = 0;
    double loadCpu = 0;
};

class TLoad {
public:
    // servers: the instances' addresses (network order), all on serverPort;
    // host h talks to servers[h % servers.size()].
    TLoad(const TArgs &args, std::vector<uint32_t> servers, int serverPort)
        : args(args), servers(std::move(servers)), serverPort(serverPort)
    {
        perPort = (args.hosts + args.ports - 1) / args.ports;
        for (int i = 0; i < args.ports; ++i) {
            // Every address: answers come back to 127.10.x.y, not to the address bound.
            sockets.push_back(std::make_unique<QUdpSocket>());
            sockets.back()->Open(0, 0);
            platform::OsSetReceiveBuffer(sockets.back()->Handle(), 4 << 20);
            // As the server: no IP ID to draw for each datagram sent.
            platform::OsSkipIpId(sockets.back()->Handle());
        }
        for (const auto &socket : sockets)
            waits.push_back({socket->Handle(), POLLIN, 0});
        received.resize(kBatch);
        receiveBuffers.resize(kBatch);
        for (int i = 0; i < kBatch; ++i) {
            received[i].data = receiveBuffers[i].data();
            received[i].capacity = receiveBuffers[i].size();
        }
    }

    bool Ready() const
    {
        return std::all_of(sockets.begin(), sockets.end(), [](const auto &s) { return s->IsOpen(); });
    }

    // Sends one datagram of the kind for each host, rate per second (0: as
    // fast as answers come, kWindow in flight), and waits for the answers.
    // The servers' CPU seconds it took.
    TPhaseResult Phase(const char *name, TKind kind, int rate, const std::vector<int> &serverPids, int storePid)
    {
        answered.assign(static_cast<size_t>(args.hosts), 0);
        answers = notices = 0;
        const double cpuBefore = CpuSeconds(serverPids);
        const double storeBefore = storePid > 0 ? CpuSeconds(storePid) : 0;
        const double loadBefore = CpuSeconds(::getpid());
        const TDrops dropsBefore = SocketDrops(serverPort);
        const Clock::time_point start = Clock::now();
        Clock::time_point lastProgress = start;
        int sent = 0;
        while (true) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            // Paced: rate a second, never more than kWindow unanswered (a
            // load descheduled on a busy machine must not come back as one
            // burst larger than any socket queue). Flat out: the window alone.
            int due = rate > 0 ? std::min<int>(args.hosts, static_cast<int>(elapsed * rate) + 1) : args.hosts;
            due = std::min<int>(due, static_cast<int>(answers) + kWindow);
            // A load that fell behind catches up in steps, reading between
            // them, or it would flood both ends at once.
            const int sentBefore = sent;
            for (int step = 0; sent < due && step < 8; ++step)
                sent += SendRun(kind, sent, due);
            const uint64_t before = answers + notices;
            Drain();
            if (answers + notices != before || sent != sentBefore)
                lastProgress = Clock::now();
            // Every kind is answered, keep-alives with "alive". Quiet for a
            // while ends the phase even before all went: answers the window
            // waits for may never come.
            const bool allAnswered = answers == static_cast<uint64_t>(args.hosts);
            const bool quiet = Clock::now() - lastProgress > std::chrono::milliseconds(kQuietMs);
            if ((sent == args.hosts && allAnswered) || quiet)
                break;
            if (sent == due)
                WaitForAnswers();
        }
        const double seconds = std::chrono::duration<double>(lastProgress - start).count();
        const double cpu = CpuSeconds(serverPids) - cpuBefore;
        const uint64_t lost = static_cast<uint64_t>(args.hosts) - answers;
        const TDrops drops = SocketDrops(serverPort);
        std::printf("  %-26s %9.0f /s  lost %6llu (dropped in: server %llu, load %llu)  notices %6llu  "
                    "server cpu %5.2f s = %7.0f /s on one core\n",
                    name, args.hosts / std::max(seconds, 1e-6), static_cast<unsigned long long>(lost),
                    static_cast<unsigned long long>(drops.server - dropsBefore.server),
                    static_cast<unsigned long long>(drops.load - dropsBefore.load),
                    static_cast<unsigned long long>(notices), cpu, cpu > 0 ? args.hosts / cpu : 0.0);
        std::fflush(stdout);
        return {args.hosts / std::max(seconds, 1e-6), cpu, lost,
                storePid > 0 ? CpuSeconds(storePid) - storeBefore : 0, CpuSeconds(::getpid()) - loadBefore};
    }

private:
    // One /24 per source address (its 64 ports' engines), as engines spread
    // over many networks: the server holds a bounded share per /24.
    uint32_t SourceOf(int host) const
    {
        return HostToNetwork32(kFirstSource + (static_cast<uint32_t>(host % perPort) << 8));
    }
    int PortIndexOf(int host) const { return host / perPort; }

    TUdpIdentity IdentityOf(int host) const
    {
        const uint8_t random[8] = {0x51, 0x4C, static_cast<uint8_t>(host >> 24), static_cast<uint8_t>(host >> 16),
                                   static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host), 0x99, 0x77};
        return MakeUdpIdentity(random);
    }

    size_t Encode(TKind kind, int host, uint8_t *out) const
    {
        if (kind == TKind::Registration) {
            const auto bytes = EncodeRegistration({IdentityOf(host), 1, SourceOf(host), 8080});
            std::copy(bytes.begin(), bytes.end(), out);
            return bytes.size();
        }
        if (kind == TKind::KeepAlive) {
            std::fill(out, out + kKeepAliveBytes, 0);
            return kKeepAliveBytes;
        }
        // One to four targets: known identities, an unknown one, and an
        // address form that names a registered host.
        TIntroduction request;
        request.identity = IdentityOf(host);
        request.requestId = static_cast<uint32_t>(host);
        const int targets = 1 + host % 4;
        for (int t = 0; t < targets; ++t) {
            const int target = static_cast<int>((static_cast<int64_t>(host) * 7919 + t * 104729) % args.hosts);
            TUdpTag tag = UdpIdentityTag(IdentityOf(target));
            if (t == 2)
                tag[7] ^= 0xFF;
            if (t == 3)
                tag = UdpAddressTag(SourceOf(target), 8080);
            request.Add({SourceOf(target), 0, tag});
        }
        const TIntroductionBytes bytes = EncodeIntroductionRequest(request);
        std::copy(bytes.data.begin(), bytes.data.begin() + static_cast<long>(bytes.size), out);
        return bytes.size;
    }

    // Sends hosts from first on, up to due and within one port: how many went.
    int SendRun(TKind kind, int first, int due)
    {
        const int port = PortIndexOf(first);
        const int last = std::min({due, first + kBatch, (port + 1) * perPort});
        platform::DatagramSlot slots[kBatch];
        int count = 0;
        for (int host = first; host < last; ++host, ++count) {
            slots[count].data = outgoing[count];
            slots[count].length = Encode(kind, host, outgoing[count]);
            slots[count].peer.ip = servers[static_cast<size_t>(host) % servers.size()];
            slots[count].peer.port = static_cast<uint16_t>(serverPort);
            slots[count].from = SourceOf(host);
        }
        int went = 0;
        while (went < count) {
            const int now = platform::OsSendDatagrams(sockets[port]->Handle(), slots + went, count - went);
            if (now <= 0) {
                Drain();
                continue;
            }
            went += now;
        }
        return count;
    }

    // Sleeps until an answer comes (at most 1 ms, the pacing's step): a load
    // that spun while the servers work would take the cores they share.
    void WaitForAnswers() { ::poll(waits.data(), waits.size(), 1); }

    // Reads the sockets one poll finds answers at: a read of each of them
    // per turn would cost the load more than the answers when they are few.
    void Drain()
    {
        if (::poll(waits.data(), waits.size(), 0) <= 0)
            return;
        for (size_t port = 0; port < sockets.size(); ++port) {
            if (waits[port].revents == 0)
                continue;
            int got;
            while ((got = platform::OsRecvDatagrams(sockets[port]->Handle(), received.data(), kBatch)) > 0)
                for (int i = 0; i < got; ++i)
                    Count(static_cast<int>(port), received[i]);
        }
    }

    void Count(int port, const platform::DatagramSlot &slot)
    {
        int host = -1;
        if (auto report = ParsePublicAddressReport(slot.data, slot.length))
            host = port * perPort + static_cast<int>((NetworkToHost32(report->ipv4) - kFirstSource) >> 8);
        else if (auto answer = ParseIntroductionAnswer(slot.data, slot.length))
            host = static_cast<int>(answer->requestId);
        else if (ParseIntroductionNotice(slot.data, slot.length))
            ++notices;
        if (host >= 0 && host < args.hosts && !answered[static_cast<size_t>(host)]) {
            answered[static_cast<size_t>(host)] = 1;
            ++answers;
        }
    }

    TArgs args;
    std::vector<uint32_t> servers;
    int serverPort;
    int perPort = 1;
    std::vector<std::unique_ptr<QUdpSocket>> sockets;
    std::vector<pollfd> waits;
    std::vector<platform::DatagramSlot> received;
    std::vector<std::array<uint8_t, 512>> receiveBuffers;
    uint8_t outgoing[kBatch][kIntroductionRequestMaxBytes];
    std::vector<uint8_t> answered;
    uint64_t answers = 0;
    uint64_t notices = 0;
};

// Counts what the server sends, per destination IPv4, with headers.
class TCountingSender : public IRendezvousSender {
public:
    static constexpr size_t kHeaders = 28;

    void Send(TRendezvousEndpoint to, const uint8_t *bytes, size_t length) override
    {
        sentTo[to.ipv4] += length + kHeaders;
        if (auto answer = ParseRegistrationAnswer(bytes, length))
            lastToken = answer->token;
        if (auto answer = ParseIntroductionAnswer(bytes, length))
            lastIntroduction = *answer;
    }
    uint64_t TakeTo(uint32_t ipv4)
    {
        const uint64_t bytes = sentTo[ipv4];
        sentTo.clear();
        return bytes;
    }

    std::unordered_map<uint32_t, uint64_t> sentTo;
    TRendezvousToken lastToken = 0;
    TIntroduction lastIntroduction;
};

TUdpIdentity AttackIdentity(uint32_t n)
{
    const uint8_t random[8] = {0xA7, 0x7A, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 1, 2};
    return MakeUdpIdentity(random);
}

uint32_t Address(uint32_t hostOrder)
{
    return HostToNetwork32(hostOrder);
}

// The worst bytes-out-to-victim / bytes-in ratio over the attacks an
// attacker can run with forged sources (the victim never proved anything)
// and from its own proved address (the victim is where it forged engines'
// registrations to).
double WorstAmplification()
{
    TRendezvousServer server;
    TCountingSender sender;
    uint32_t now = 100;
    const uint32_t victim = Address(0xC6120505);  // 198.18.5.5
    const uint32_t attacker = Address(0xC6130101); // 198.18.1.1 (its own)
    double worst = 0;
    auto measure = [&](const std::vector<uint8_t> &payload, TRendezvousEndpoint from) {
        server.Handle(payload.data(), payload.size(), from, now, sender);
        const double in = static_cast<double>(payload.size() + TCountingSender::kHeaders);
        worst = std::max(worst, static_cast<double>(sender.TakeTo(victim)) / in);
    };
    auto bytesOf = [](const auto &array) { return std::vector<uint8_t>(array.begin(), array.end()); };
    auto request = [](const TUdpIdentity &identity, const std::vector<TUdpTag> &tags, TRendezvousToken token) {
        TIntroduction packet;
        packet.identity = identity;
        packet.requestId = 5;
        packet.token = token;
        for (const TUdpTag &tag : tags)
            packet.Add({0, 0, tag});
        const TIntroductionBytes bytes = EncodeIntroductionRequest(packet);
        return std::vector<uint8_t>(bytes.data.begin(), bytes.data.begin() + static_cast<long>(bytes.size));
    };
    // Engines "at the victim": registrations forged from its address.
    std::vector<TUdpTag> atVictim, byAddress;
    for (uint32_t n = 0; n < kIntroductionMaxEntries; ++n) {
        const TRendezvousEndpoint at{victim, static_cast<uint16_t>(2000 + n)};
        measure(bytesOf(EncodeRegistration({AttackIdentity(n), 1, Address(0xC0A80001), 2000 + n})), at);
        TRegistration current{AttackIdentity(100 + n), 1, 0, 0};
        current.knowsTokens = true;
        measure(bytesOf(EncodeRegistration(current)), {victim, static_cast<uint16_t>(3000 + n)});
        atVictim.push_back(UdpIdentityTag(AttackIdentity(n)));
        byAddress.push_back(UdpAddressTag(victim, static_cast<uint16_t>(2000 + n)));
    }
    // Forged from the victim: keep-alives, requests of every size and form.
    measure(bytesOf(EncodeKeepAlive()), {victim, 2000});
    measure(bytesOf(EncodeKeepAlive()), {victim, 9});
    for (size_t count = 1; count <= kIntroductionMaxEntries; ++count) {
        const std::vector<TUdpTag> some(atVictim.begin(), atVictim.begin() + static_cast<long>(count));
        const std::vector<TUdpTag> addresses(byAddress.begin(), byAddress.begin() + static_cast<long>(count));
        measure(request(AttackIdentity(0), some, 0), {victim, 2000});
        measure(request(AttackIdentity(0), addresses, 0), {victim, 2000});
        measure(request(AttackIdentity(0), some, 0x1234), {victim, 2000}); // a guessed token
    }
    // From its own proved address, asking for the victim's "engines" every
    // way, many times a second.
    TRegistration own{AttackIdentity(999), 1, 0, 0};
    own.knowsTokens = true;
    server.Handle(EncodeRegistration(own).data(), kRegistrationBytes, {attacker, 7000}, now, sender);
    own.token = sender.lastToken;
    server.Handle(EncodeRegistration(own).data(), kRegistrationBytes, {attacker, 7000}, now, sender);
    for (int second = 0; second < 3; ++second, ++now)
        for (int i = 0; i < 50; ++i) {
            measure(request(own.identity, atVictim, own.token), {attacker, 7000});
            measure(request(own.identity, byAddress, own.token), {attacker, 7000});
        }
    return worst;
}

// Forged registrations, each from a new source, until the live engine (which
// keeps alive every 25 s) is gone, or `most` when it never was; sourceOf(i)
// names the i-th source. The table starts full of engines spread like the
// load's, and the attacker sends perSecond. An onlooker asks for the live
// engine every kLookEvery datagrams (which does not refresh it).
template <typename SourceOf>
uint64_t RegistrationsToEvict(uint64_t most, uint32_t perSecond, SourceOf sourceOf)
{
    constexpr uint64_t kLookEvery = 500;
    TRendezvousLimits limits;
    TRendezvousServer server(limits);
    TCountingSender sender;
    uint32_t now = 100;
    for (uint32_t n = 0; n + 2 < limits.capacity; ++n) {
        const auto registration = EncodeRegistration({AttackIdentity(n), 1, 0, 0});
        server.Handle(registration.data(), registration.size(),
                      {Address(0x0A000001 + ((n / 64) << 8)), static_cast<uint16_t>(1000 + n % 64)}, now, sender);
    }
    const TRendezvousEndpoint live{Address(0xCB007101), 4242};
    const TRendezvousEndpoint onlooker{Address(0xCB007201), 4242};
    const TUdpIdentity liveIdentity = AttackIdentity(0xFFFFFF);
    for (const auto &[identity, at] : {std::pair{liveIdentity, live}, std::pair{AttackIdentity(0xFFFFFE), onlooker}}) {
        const auto registration = EncodeRegistration({identity, 1, 0, 0});
        server.Handle(registration.data(), registration.size(), at, now, sender);
    }
    TIntroduction look;
    look.identity = AttackIdentity(0xFFFFFE);
    look.Add({0, 0, UdpIdentityTag(liveIdentity)});
    const TIntroductionBytes lookBytes = EncodeIntroductionRequest(look);
    const auto keepAlive = EncodeKeepAlive();
    uint32_t lastKeepAlive = now;
    for (uint64_t i = 0; i < most; ++i) {
        now = 100 + static_cast<uint32_t>(i / perSecond);
        if (now - lastKeepAlive >= 25) {
            lastKeepAlive = now;
            server.Handle(keepAlive.data(), keepAlive.size(), live, now, sender);
        }
        if (i % kLookEvery == 0) {
            sender.lastIntroduction = {};
            server.Handle(lookBytes.data.data(), lookBytes.size, onlooker, now, sender);
            if (sender.lastIntroduction.entries[0].port == kIntroductionPortUnknown)
                return i;
        }
        const auto forged = EncodeRegistration({AttackIdentity(0x1000000 + static_cast<uint32_t>(i)), 1, 0, 0});
        server.Handle(forged.data(), forged.size(), sourceOf(i), now, sender);
        sender.sentTo.clear();
    }
    return most;
}

// One run of the load on a group: its instances (and their store) started
// for it and stopped after.
struct TGroupFigures {
    int hosts = 0;
    TPhaseResult registered, registeredFlatOut, introduced, introducedFlatOut;
};

class TGroupRun {
public:
    // A group holds at most its instances' capacity: the load is cut to that.
    TGroupRun(const TArgs &wanted, int instances, bool redis) : args(wanted), instances(instances), redis(redis)
    {
        args.hosts = static_cast<int>(
            std::min<int64_t>(args.hosts, static_cast<int64_t>(instances) * TRendezvousLimits().capacity));
    }
    int Hosts() const { return args.hosts; }
    ~TGroupRun()
    {
        for (const int pid : pids)
            platform::StopChildProcess(pid);
        if (redisPid > 0)
            platform::StopChildProcess(redisPid);
    }

    // The children's own lines would mix into the figures.
    static int StartQuietly(std::vector<std::string> argv)
    {
        argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null 2>&1"});
        return platform::StartChildProcess(argv);
    }

    bool Start()
    {
        port = platform::FreeLoopbackPort();
        std::string url;
        if (redis) {
            const int redisPort = platform::FreeLoopbackPort();
            redisPid = StartQuietly({kRedisServer, "--port", std::to_string(redisPort), "--bind",
                                                    "127.0.0.1", "--save", "", "--appendonly", "no", "--loglevel",
                                                    "warning"});
            url = "redis://127.0.0.1:" + std::to_string(redisPort);
            platform::SleepMs(300);
        }
        for (int i = 0; i < instances; ++i) {
            // One instance alone keeps the address the load always used.
            const uint32_t address = redis ? 0x7F000002 + static_cast<uint32_t>(i) : 0x7F000001;
            addresses.push_back(HostToNetwork32(address));
            std::vector<std::string> argv{args.server, "--listen",
                                          DottedText(HostToNetwork32(address)) + ":" + std::to_string(port)};
            if (redis)
                argv.insert(argv.end(), {"--redis", url, "--instance", "bench" + std::to_string(i + 1)});
            pids.push_back(StartQuietly(argv));
        }
        platform::SleepMs(500);
        return port > 0 && std::all_of(pids.begin(), pids.end(), [](int pid) { return pid > 0; }) &&
               (!redis || redisPid > 0);
    }

    TGroupFigures Run()
    {
        auto load = std::make_unique<TLoad>(args, addresses, port);
        TGroupFigures figures;
        figures.hosts = args.hosts;
        if (!load->Ready()) {
            std::fprintf(stderr, "could not open the load's sockets\n");
            return figures;
        }
        // Groups are compared on new engines too, whose registrations are
        // claimed in the store; re-registrations that change nothing are
        // not written.
        figures.registered = args.redis
                                 ? load->Phase("register new (flat out)", TKind::Registration, 0, pids, redisPid)
                                 : load->Phase("register (paced)", TKind::Registration, args.rate, pids, redisPid);
        figures.registeredFlatOut = load->Phase("register again (flat out)", TKind::Registration, 0, pids, redisPid);
        const double keepAliveCpu =
            load->Phase("keep-alive (paced)", TKind::KeepAlive, args.rate, pids, redisPid).cpu;
        // Engines keep alive every 25 s: the steady load of that alone.
        const double keepAlivesPerSecond = args.hosts / 25.0;
        std::printf("  keep-alives every 25 s: %.0f /s, %.1f %% of one core\n", keepAlivesPerSecond,
                    100.0 * keepAlivesPerSecond * keepAliveCpu / args.hosts);
        figures.introduced = load->Phase("introduce (paced)", TKind::Introduction, args.rate, pids, redisPid);
        figures.introducedFlatOut = load->Phase("introduce (flat out)", TKind::Introduction, 0, pids, redisPid);
        for (size_t i = 0; i < pids.size(); ++i)
            std::printf("  instance %zu memory: peak %.1f MiB (VmHWM), now %.1f MiB\n", i + 1,
                        static_cast<double>(StatusKb(pids[i], "VmHWM")) / 1024.0,
                        static_cast<double>(StatusKb(pids[i], "VmRSS")) / 1024.0);
        if (redisPid > 0)
            std::printf("  redis-server memory: peak %.1f MiB (VmHWM), now %.1f MiB, cpu %.2f s\n",
                        static_cast<double>(StatusKb(redisPid, "VmHWM")) / 1024.0,
                        static_cast<double>(StatusKb(redisPid, "VmRSS")) / 1024.0, CpuSeconds(redisPid));
        return figures;
    }

private:
    TArgs args;
    int instances;
    bool redis;
    int port = 0;
    int redisPid = -1;
    std::vector<int> pids;
    std::vector<uint32_t> addresses;
};

uint64_t Lost(const TGroupFigures &figures)
{
    return figures.registered.lost + figures.registeredFlatOut.lost + figures.introduced.lost +
           figures.introducedFlatOut.lost;
}

// What one round compares: one instance with Redis against the table in
// process (new registrations, registrations again, introductions), and each
// group's new registrations against one instance's.
struct TRoundRatios {
    double againstInProcess[3] = {0, 0, 0};
    std::vector<double> againstOne;
};

// The group runs side by side: against one instance, and one instance
// against the table kept in process.
TRoundRatios PrintComparison(const TGroupFigures &inProcess, const std::vector<TGroupFigures> &groups)
{
    std::printf("rendezvous group: flat-out rates (new registrations, registrations again, introductions)\n");
    const auto line = [](const char *what, const TGroupFigures &figures, double newAgainstOne) {
        std::printf("  %-22s %9.0f /s %9.0f /s %9.0f /s  lost %llu", what, figures.registered.rate,
                    figures.registeredFlatOut.rate, figures.introducedFlatOut.rate,
                    static_cast<unsigned long long>(Lost(figures)));
        if (newAgainstOne > 0)
            std::printf("  (%.2fx one instance's new registrations)", newAgainstOne);
        std::printf("\n");
    };
    TRoundRatios ratios;
    line("in process, 1 instance", inProcess, 0);
    for (size_t i = 0; i < groups.size(); ++i) {
        ratios.againstOne.push_back(groups[i].registered.rate / std::max(groups[0].registered.rate, 1e-6));
        line(("redis, " + std::to_string(i + 1) + (i == 0 ? " instance" : " instances")).c_str(), groups[i],
             ratios.againstOne.back());
    }
    // CPU microseconds per new engine: what bounds the rate once nothing
    // waits, and moves far less with the machine's load than the rate.
    const auto perEngine = [](double seconds, int hosts) { return 1e6 * seconds / std::max(hosts, 1); };
    std::printf("  cpu per new engine: in process: server %.1f us, load %.1f us\n",
                perEngine(inProcess.registered.cpu, inProcess.hosts),
                perEngine(inProcess.registered.loadCpu, inProcess.hosts));
    for (size_t i = 0; i < groups.size(); ++i)
        std::printf("                      redis, %zu: servers %.1f us + redis %.1f us, load %.1f us\n", i + 1,
                    perEngine(groups[i].registered.cpu, groups[i].hosts),
                    perEngine(groups[i].registered.storeCpu, groups[i].hosts),
                    perEngine(groups[i].registered.loadCpu, groups[i].hosts));
    const auto share = [](double part, double whole) { return 100.0 * part / std::max(whole, 1e-6); };
    ratios.againstInProcess[0] = share(groups[0].registered.rate, inProcess.registered.rate);
    ratios.againstInProcess[1] = share(groups[0].registeredFlatOut.rate, inProcess.registeredFlatOut.rate);
    ratios.againstInProcess[2] = share(groups[0].introducedFlatOut.rate, inProcess.introducedFlatOut.rate);
    std::printf("  one instance with redis against the table in process: new registrations %.0f %%, "
                "registrations again %.0f %%, introductions %.0f %%\n",
                ratios.againstInProcess[0], ratios.againstInProcess[1], ratios.againstInProcess[2]);
    return ratios;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Each round's ratios on one line, then the medians.
void PrintRounds(const std::vector<TRoundRatios> &rounds)
{
    std::printf("rounds: one instance with redis against in process (new, again, introductions); "
                "groups' new registrations against one instance\n");
    std::vector<double> columns[3];
    std::vector<std::vector<double>> groups(rounds.front().againstOne.size());
    for (size_t r = 0; r < rounds.size(); ++r) {
        std::printf("  round %zu:", r + 1);
        for (int k = 0; k < 3; ++k) {
            columns[k].push_back(rounds[r].againstInProcess[k]);
            std::printf(" %4.0f %%", rounds[r].againstInProcess[k]);
        }
        for (size_t g = 0; g < groups.size(); ++g) {
            groups[g].push_back(rounds[r].againstOne[g]);
            std::printf("  %zu: %.2fx", g + 1, rounds[r].againstOne[g]);
        }
        std::printf("\n");
    }
    std::printf("  median: ");
    for (const auto &column : columns)
        std::printf(" %4.0f %%", Median(column));
    for (size_t g = 0; g < groups.size(); ++g)
        std::printf("  %zu: %.2fx", g + 1, Median(groups[g]));
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    TArgs args;
    if (!ParseArgs(argc, argv, args))
        return 2;
    std::printf("rendezvous load: %d engines from %d ports, %d /s paced\n", args.hosts, args.ports, args.rate);
    std::vector<TRoundRatios> rounds;
    for (int round = 1; round <= args.rounds; ++round) {
        if (args.rounds > 1)
            std::printf("round %d of %d\n", round, args.rounds);
        TGroupFigures inProcess;
        {
            TGroupRun alone(args, 1, false);
            std::printf("one instance, its table in process (%d engines):\n", alone.Hosts());
            std::fflush(stdout);
            if (!alone.Start()) {
                std::fprintf(stderr, "could not start %s\n", args.server.c_str());
                return 1;
            }
            inProcess = alone.Run();
        }
        if (!args.redis)
            continue;
        std::vector<TGroupFigures> groups;
        for (int instances = 1; instances <= args.instances; ++instances) {
            TGroupRun group(args, instances, true);
            std::printf("%d instance%s sharing one redis-server (%d engines):\n", instances,
                        instances == 1 ? "" : "s", group.Hosts());
            std::fflush(stdout);
            if (!group.Start()) {
                std::fprintf(stderr, "could not start the group of %d\n", instances);
                return 1;
            }
            groups.push_back(group.Run());
        }
        rounds.push_back(PrintComparison(inProcess, groups));
    }
    if (rounds.size() > 1)
        PrintRounds(rounds);

    std::printf("rendezvous attacks (the server's logic in this process):\n");
    std::printf("  worst amplification towards an unproved address: %.2f (with IP and UDP headers)\n",
                WorstAmplification());
    constexpr uint64_t kFlood = 1000000;
    constexpr uint32_t kFloodRate = 50000;
    const uint64_t fromOne = RegistrationsToEvict(kFlood, kFloodRate, [](uint64_t i) {
        return TRendezvousEndpoint{Address(0xC6336400 + static_cast<uint32_t>(i % 256)),
                                   static_cast<uint16_t>(1024 + i / 256)};
    });
    const uint64_t fromMany = RegistrationsToEvict(kFlood, kFloodRate, [](uint64_t i) {
        return TRendezvousEndpoint{Address(0x64000001 + (static_cast<uint32_t>(i) << 8)), 1000};
    });
    auto verdict = [](uint64_t count) {
        return count >= kFlood ? std::string("not possible (engine held after 1,000,000)") : std::to_string(count);
    };
    std::printf("  forged registrations to evict one live engine (%u /s): from one /24 %s; "
                "from one source in each of as many /24s %s\n",
                kFloodRate, verdict(fromOne).c_str(), verdict(fromMany).c_str());
    return 0;
}
