// qlstream: one stream over the engine's UDP transport (or TCP with --tcp)
// between two processes. Each side sends N seeded bytes and checks the N it
// receives, then a one-byte end mark that proves the other side has all of
// its bytes; it prints the rate and the CPU time the exchange took, this
// engine's identity and public address.
//
//   qlstream listen --port P [--bytes N] [--local A.B.C.D] [--tcp]
//   qlstream connect TAG@IP:PORT --port P [--bytes N] [--local A.B.C.D] [--tcp]
//
// --plain makes this side announce no transport extension (as an engine
// without it would).
//
// TAG is 16 hex digits (an identity, or an address form 0000 + IPv4 + port),
// or "address" for the address form of IP:PORT. The rendezvous server comes
// from QUARROWLIGHT_RENDEZVOUS. Exit status: 0 verified, 1 failed, 2 usage.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/stream_pattern.h"
#include "engine/base/engine_locks.h"
#include "engine/core/engine_startup.h"
#include "engine/core/engine_state.h"
#include "engine/net/ipv4_address.h"
#include "engine/net/local_address.h"
#include "engine/net/qsocket.h"
#include "engine/net/udp_identity.h"
#include "engine/net/udp_server.h"
#include "platform/socket_wait.h"
#include "platform/tick.h"

namespace {
constexpr char kEndMark = 'K';
constexpr auto kChunk = static_cast<int32_t>(TStreamPattern::kChunkBytes);
constexpr int32_t kReceiveBytes = 256 * 1024;
// A lost registration (or answer) is only repeated after the keep-alive
// period (25 s): over a lossy path that can happen more than once.
constexpr uint32_t kRegisterWaitMs = 90000;
constexpr uint32_t kConnectWaitMs = 40000;
// Our end mark may still wait for its acknowledgement after Close.
constexpr uint32_t kCloseWaitMs = 20000;

struct TOptions {
    bool listen = false;
    bool tcp = false;
    bool plain = false;
    int32_t port = 0;
    int64_t bytes = 16 << 20;
    uint32_t local = 0;
    std::string target;
};

bool ParseHex(const std::string &text, uint8_t *out, size_t bytes)
{
    if (text.size() != bytes * 2)
        return false;
    for (size_t i = 0; i < bytes; ++i) {
        char *end = nullptr;
        std::string pair = text.substr(i * 2, 2);
        out[i] = static_cast<uint8_t>(std::strtoul(pair.c_str(), &end, 16));
        if (end != pair.c_str() + 2)
            return false;
    }
    return true;
}

std::string Hex(const uint8_t *bytes, size_t count)
{
    std::string text;
    char pair[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

bool ParseOptions(int argc, char **argv, TOptions &options)
{
    if (argc < 2)
        return false;
    std::string mode = argv[1];
    int next = 2;
    if (mode == "listen") {
        options.listen = true;
    } else if (mode == "connect" && argc > 2) {
        options.target = argv[2];
        next = 3;
    } else {
        return false;
    }
    for (int i = next; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--tcp") {
            options.tcp = true;
        } else if (arg == "--plain") {
            options.plain = true;
        } else if (arg == "--port" && i + 1 < argc) {
            options.port = std::atoi(argv[++i]);
        } else if (arg == "--bytes" && i + 1 < argc) {
            options.bytes = std::atoll(argv[++i]);
        } else if (arg == "--local" && i + 1 < argc) {
            uint32_t host = DottedParse(argv[++i]);
            if (host == kNoAddress)
                return false;
            options.local = HostToNetwork32(host);
        } else {
            return false;
        }
    }
    return options.port > 0 && options.port < 65536 && options.bytes > 0;
}

// Runs both directions over an established socket; true when every byte
// arrived right and the other side marked that it has all of ours. Bytes
// go straight between the pattern and the socket, past QSocket's own
// buffers, so each side costs no more than the socket itself.
bool Exchange(QSocket &socket, int64_t bytes, uint64_t sendSeed, uint64_t receiveSeed)
{
    TStreamPattern sending(sendSeed);
    const TStreamPattern receiving(receiveSeed);
    std::vector<uint8_t> arrived(kReceiveBytes);
    int64_t sent = 0;
    int64_t received = 0;
    bool markSent = false;
    bool markReceived = false;
    while (!(markSent && markReceived)) {
        bool progressed = false;
        if (sent < bytes) {
            const int64_t within = sent % kChunk;
            const auto count = static_cast<int32_t>(std::min<int64_t>(kChunk, bytes - sent + within) - within);
            const int32_t taken =
                socket.SendDirect(sending.Chunk(static_cast<uint64_t>(sent / kChunk)) + within, count);
            if (taken < 0)
                return false;
            sent += taken;
            progressed = taken > 0;
        } else if (received == bytes && !markSent) {
            const uint8_t mark = kEndMark;
            const int32_t taken = socket.SendDirect(&mark, 1);
            if (taken < 0)
                return false;
            markSent = taken == 1;
        }
        // Past the other side's end mark comes only its close.
        const int32_t got = markReceived ? 0 : socket.ReceiveDirect(arrived.data(), kReceiveBytes);
        if (got < 0) {
            std::fprintf(stderr, "connection ended after %" PRId64 " of %" PRId64 " bytes (error %u)\n", received,
                         bytes, socket.LastError());
            return false;
        }
        if (got > 0) {
            const auto dataBytes = static_cast<int32_t>(std::min<int64_t>(got, bytes - received));
            if (!receiving.Matches(static_cast<uint64_t>(received), arrived.data(), static_cast<size_t>(dataBytes))) {
                std::fprintf(stderr, "data differs near byte %" PRId64 "\n", received);
                return false;
            }
            received += dataBytes;
            // Nothing follows the end mark.
            if (got > dataBytes) {
                if (got > dataBytes + 1 || arrived[static_cast<size_t>(dataBytes)] != kEndMark)
                    return false;
                markReceived = true;
            }
            progressed = true;
        }
        if (!progressed && socket.WaitHandle() >= 0)
            platform::WaitAnyReadable({socket.WaitHandle()}, 1);
    }
    return true;
}

bool WaitConnected(QSocket &socket)
{
    const uint32_t start = platform::TickCount();
    while (platform::TickCount() - start < kConnectWaitMs) {
        if (socket.IsConnected())
            return true;
        if (!socket.HasHandle())
            return false;
        platform::SleepMs(5);
    }
    return false;
}

std::unique_ptr<QSocket> AcceptOne(QSocket &listener)
{
    for (;;) {
        if (auto accepted = listener.Accept())
            return accepted;
        listener.WaitReadable(1);
    }
}

bool ParseTarget(const std::string &text, uint8_t *tag, uint32_t &ip, int32_t &port)
{
    size_t at = text.find('@');
    size_t colon = text.rfind(':');
    if (at == std::string::npos || colon == std::string::npos || colon < at)
        return false;
    uint32_t host = DottedParse(text.substr(at + 1, colon - at - 1));
    port = std::atoi(text.c_str() + colon + 1);
    if (host == kNoAddress || port <= 0 || port > 65535)
        return false;
    ip = HostToNetwork32(host);
    const std::string name = text.substr(0, at);
    if (name == "address") {
        const TUdpTag address = UdpAddressTag(ip, static_cast<uint16_t>(port));
        std::memcpy(tag, address.data(), address.size());
        return true;
    }
    return ParseHex(name, tag, kUdpTagBytes);
}
} // namespace

int main(int argc, char **argv)
{
    TOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(
            stderr, "usage: qlstream listen|connect TAG@IP:PORT --port P [--bytes N] [--local IP] [--tcp] [--plain]\n");
        return 2;
    }
    InstallUdpServerFactory();
    {
        QAutoLock hold(RegistryLock());
        EngineStartUp();
    }
    QUInternalServer &server = QUInternalServer::Instance();
    server.OfferStreamExtension(!options.plain);
    const uint32_t local = options.local != 0 ? options.local : PickLocalAddress();
    server.SetLocalAddress(local, options.port);
    // Unregistered, a listener cannot be introduced and a connector cannot
    // ask for it: the run would fail as a time-out of the transport.
    if (!options.tcp) {
        const uint32_t start = platform::TickCount();
        while (!server.Registered() && platform::TickCount() - start < kRegisterWaitMs)
            platform::SleepMs(20);
        if (!server.Registered()) {
            std::fprintf(stderr, "not registered with the rendezvous server after %u ms\n", kRegisterWaitMs);
            return 1;
        }
    }
    std::printf("identity %s public %s:%d\n", Hex(EngineId(), kUdpTagBytes).c_str(),
                DottedText(server.PublicAddress()).c_str(), server.PublicPort());
    std::fflush(stdout);

    QSocket socket;
    std::unique_ptr<QSocket> accepted;
    QSocket *stream = &socket;
    uint64_t sendSeed = 1;
    uint64_t receiveSeed = 2;
    if (options.listen) {
        QSocket listener;
        if (!listener.Listen(options.port, 0, options.tcp ? nullptr : EngineId())) {
            std::fprintf(stderr, "cannot listen on %d (error %u)\n", options.port, listener.LastError());
            return 1;
        }
        std::printf("listening on %d\n", options.port);
        std::fflush(stdout);
        accepted = AcceptOne(listener);
        stream = accepted.get();
        std::swap(sendSeed, receiveSeed);
    } else {
        uint8_t tag[kUdpTagBytes];
        uint32_t ip = 0;
        int32_t port = 0;
        if (!ParseTarget(options.target, tag, ip, port)) {
            std::fprintf(stderr, "target must be TAG@A.B.C.D:PORT\n");
            return 2;
        }
        if (!socket.Connect(ip, port, false, 0, options.tcp ? nullptr : tag) || !WaitConnected(socket)) {
            std::printf("connect failed: error %u\n", socket.LastError());
            return 1;
        }
    }
    const uint32_t begin = platform::TickCount();
    const std::clock_t cpuBegin = std::clock();
    const bool verified = Exchange(*stream, options.bytes, sendSeed, receiveSeed);
    const double seconds = std::max(1u, platform::TickCount() - begin) / 1000.0;
    // Both threads' (this one's and the transport's), user and system.
    const double cpuSeconds = static_cast<double>(std::clock() - cpuBegin) / CLOCKS_PER_SEC;
    stream->Close();
    // Exiting at once would drop what the transport still holds for the
    // peer (our end mark among it), leaving it waiting for the time-out.
    if (!options.tcp && !server.WaitForClosingSockets(kCloseWaitMs))
        std::fprintf(stderr, "the close did not get through in %u ms\n", kCloseWaitMs);
    if (!verified) {
        std::printf("transfer failed\n");
        return 1;
    }
    std::printf("verified %" PRId64 " bytes each way in %.3f s: %.1f MB/s each way, %.3f s CPU\n", options.bytes,
                seconds, static_cast<double>(options.bytes) / seconds / 1e6, cpuSeconds);
    return 0;
}
