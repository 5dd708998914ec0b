#pragma once
// A rendezvous group for tests: a redis-server of the test's own (a free
// port, no saving, stopped by its pid; never the system's service) and
// qlrendezvous instances using it, each with its figures served over HTTP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/free_port.h"
#include "platform/tick.h"
#include "tests/integration/logged_child.h"
#include "tools/qlrendezvous/group_record.h"
#include "tools/qlrendezvous/redis_link.h"

class TRedisServerProcess {
public:
    ~TRedisServerProcess() { Stop(); }

    // On port (a free one when 0), in namespace space (the caller's when
    // empty); true once it accepts connections.
    bool Start(const std::filesystem::path &folder, int wantedPort = 0, const std::string &space = "")
    {
        port = wantedPort != 0 ? wantedPort : platform::FreeLoopbackPort();
        const std::filesystem::path log =
            folder / ("redis_" + std::to_string(port) + "_" + std::to_string(++runs) + ".log");
        pid = StartLogged(space, log,
                          {"/usr/bin/redis-server", "--port", std::to_string(port), "--bind", "127.0.0.1", "--save", "",
                           "--appendonly", "no", "--dir", folder.string()});
        return pid > 0 && WaitForText(log, "Ready to accept connections");
    }
    void Stop()
    {
        if (pid > 0)
            platform::StopChildProcess(pid);
        pid = -1;
    }
    // Freezes it (SIGSTOP) and lets it go on (SIGCONT): a store that stalls
    // with its connections open.
    bool Freeze() { return pid > 0 && ::kill(pid, SIGSTOP) == 0; }
    bool Thaw() { return pid > 0 && ::kill(pid, SIGCONT) == 0; }

    std::string Url() const { return "redis://127.0.0.1:" + std::to_string(port) + "/1"; }

    // The group's entry for identity (16 hex digits), read from the store.
    std::optional<TGroupEntry> EntryOf(const std::string &identity) const
    {
        TRedisLink link;
        TRedisReply reply;
        if (!link.Connect({"127.0.0.1", static_cast<uint16_t>(port), 1}, 1000) ||
            !link.Command({"GET", "qlrendezvous:engine:" + identity}, reply) || reply.kind != TRedisReply::Kind::Text)
            return std::nullopt;
        return ParseGroupEntry(reply.text);
    }

    int port = 0;

private:
    int pid = -1;
    int runs = 0;
};

// One qlrendezvous of the group; its log in folder.
class TGroupInstance {
public:
    ~TGroupInstance() { Stop(); }

    bool Start(const std::filesystem::path &folder, const std::string &name, const std::string &listen,
               const std::string &redisUrl, const std::string &space = "")
    {
        log = folder / ("instance_" + name + ".log");
        metricsPort = platform::FreeLoopbackPort();
        pid = StartLogged(space, log,
                          {QLRENDEZVOUS_PROGRAM, "--listen", listen, "--redis", redisUrl, "--instance", name,
                           "--metrics", "127.0.0.1:" + std::to_string(metricsPort)});
        return pid > 0 && WaitForText(log, "listening on");
    }
    void Stop()
    {
        if (pid > 0)
            platform::StopChildProcess(pid);
        pid = -1;
    }

    // What a scrape of its figures returns (empty when none came).
    std::string Scrape() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(metricsPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string text;
        const char request[] = "GET /metrics HTTP/1.0\r\n\r\n";
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::send(fd, request, sizeof request - 1, 0) > 0) {
            char buffer[4096];
            ssize_t got = 0;
            while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                text.append(buffer, static_cast<size_t>(got));
        }
        ::close(fd);
        return text;
    }

    std::filesystem::path log;
    int metricsPort = 0;

private:
    int pid = -1;
};

// Polls until check holds or limitMs passed; whether it held.
template <typename Check>
bool WaitUntil(uint32_t limitMs, Check check)
{
    for (uint32_t start = platform::TickCount(); platform::TickCount() - start < limitMs; platform::SleepMs(50))
        if (check())
            return true;
    return check();
}
