#pragma once
// The built qlrendezvous as a child process on a free loopback port, and one
// engine's side of the exchange as raw datagrams (older or current style).
#include <optional>
#include <string>
#include <vector>

#include "engine/net/ipv4_address.h"
#include "engine/net/qudp_socket.h"
#include "engine/net/rendezvous_packet.h"
#include "platform/child_process.h"
#include "platform/free_port.h"
#include "platform/socket_os.h"
#include "platform/tick.h"

inline const uint32_t kLoopback = HostToNetwork32(0x7F000001);
inline const uint32_t kSecondLoopback = HostToNetwork32(0x7F000002);

class TRendezvousProcess {
public:
    bool Start()
    {
        port = platform::FreeLoopbackPort();
        pid = platform::StartChildProcess({QLRENDEZVOUS_PROGRAM, "--listen", "127.0.0.1:" + std::to_string(port)});
        return port > 0 && pid > 0;
    }
    // True when it ended on SIGTERM within the grace time (not killed).
    bool Stop()
    {
        const uint32_t start = platform::TickCount();
        const bool ended = platform::StopChildProcess(pid, 5000);
        pid = -1;
        return ended && platform::TickCount() - start < 5000;
    }
    ~TRendezvousProcess()
    {
        if (pid > 0)
            platform::StopChildProcess(pid);
    }
    int port = 0;

private:
    int pid = -1;
};

// One engine's side of the exchange, on its own loopback address.
class TEngineEnd {
public:
    TEngineEnd(uint32_t address, uint8_t n)
    {
        const uint8_t random[8] = {n, 0x42, 3, 4, 5, 6, 7, n};
        identity = MakeUdpIdentity(random);
        socket.Open(0, address);
    }

    template <typename Bytes>
    void SendTo(int port, const Bytes &bytes, size_t length)
    {
        socket.SendTo(bytes.data(), static_cast<int32_t>(length), kLoopback, port);
    }

    // The next datagram within limitMs.
    std::optional<std::vector<uint8_t>> Receive(uint32_t limitMs)
    {
        if (platform::OsWait(socket.Handle(), platform::WaitFor::Read, static_cast<int>(limitMs)) <= 0)
            return std::nullopt;
        std::vector<uint8_t> buffer(QUdpSocket::kMaxDatagram);
        const int32_t length = socket.RecvFrom(buffer.data(), static_cast<int32_t>(buffer.size()));
        if (length <= 0)
            return std::nullopt;
        buffer.resize(static_cast<size_t>(length));
        return buffer;
    }

    // Registers as an older engine until the report comes (the server may
    // still be starting).
    std::optional<TPublicAddressReport> Register(int port)
    {
        const auto registration = EncodeRegistration({identity, 1, socket.BoundAddress(), 8080});
        for (int attempt = 0; attempt < 100; ++attempt) {
            SendTo(port, registration, registration.size());
            if (auto reply = Receive(100))
                return ParsePublicAddressReport(reply->data(), reply->size());
        }
        return std::nullopt;
    }

    // Registers as a current engine (retrying while the server starts):
    // learns its token, then echoes it.
    bool RegisterWithToken(int port)
    {
        TRegistration registration{identity, 1, socket.BoundAddress(), 8080};
        registration.knowsTokens = true;
        for (int attempt = 0; attempt < 100; ++attempt) {
            SendTo(port, EncodeRegistration(registration), kRegistrationBytes);
            const auto reply = Receive(100);
            const auto answer = reply ? ParseRegistrationAnswer(reply->data(), reply->size()) : std::nullopt;
            if (!answer)
                continue;
            if (answer->token == registration.token) {
                token = answer->token;
                return true;
            }
            registration.token = answer->token;
        }
        return false;
    }

    // Asks for target; the answer's single entry.
    std::optional<TIntroductionEntry> Ask(int port, const TUdpIdentity &target, uint32_t ipv4)
    {
        TIntroduction request;
        request.identity = identity;
        request.requestId = 31337;
        request.token = token;
        request.Add({ipv4, 0, UdpIdentityTag(target)});
        const TIntroductionBytes bytes = EncodeIntroductionRequest(request);
        SendTo(port, bytes.data, bytes.size);
        const auto reply = Receive(5000);
        if (!reply)
            return std::nullopt;
        const auto answer = ParseIntroductionAnswer(reply->data(), reply->size());
        if (!answer || answer->requestId != 31337 || answer->entryCount != 1)
            return std::nullopt;
        return answer->entries[0];
    }

    TRendezvousToken token = 0;

    TUdpIdentity identity;
    QUdpSocket socket;
};
