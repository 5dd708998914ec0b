/*
 * Runs a small HTTP server on one background thread. Start binds a nonblocking IPv4 listener,
 * records the port actually bound and then starts Serve. Serve polls the listener in 200 ms slices
 * so it sees the destructor's stopping flag within that time, and it accepts, answers and closes
 * one client before taking the next. Answer gives reading and writing one shared deadline. The
 * destructor joins the thread before it closes the listener, because Serve is still polling that
 * descriptor until the join returns.
 */
#include "tools/qlrendezvous/metrics_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {
// Bounds how long the destructor can wait for Serve to notice stopping.
constexpr int kStopCheckMs = 200;
constexpr size_t kMostRequestBytes = 4096;

using SteadyClock = std::chrono::steady_clock;

// Clamps a passed deadline to 0 so poll returns at once; a negative timeout would make poll wait
// forever.
int MillisecondsLeft(SteadyClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitFor(int fd, short events, SteadyClock::time_point deadline)
{
    pollfd poll{fd, events, 0};
    // A timeout and an error both give false, and the caller then drops the client.
    return ::poll(&poll, 1, MillisecondsLeft(deadline)) > 0;
}
} // namespace

TMetricsListener::TMetricsListener(std::function<std::string()> text, int clientDeadlineMs)
    : text(std::move(text)), clientDeadlineMs(clientDeadlineMs)
{
}

TMetricsListener::~TMetricsListener()
{
    stopping = true;
    if (thread.joinable())
        thread.join();
    if (listener >= 0)
        ::close(listener);
}

bool TMetricsListener::Start(TRendezvousEndpoint listen)
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
        return false;
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = listen.ipv4;
    address.sin_port = htons(listen.port);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(listener);
        listener = -1;
        return false;
    }
    // Read back with getsockname, so a requested port of 0 reports the port the kernel chose.
    boundPort = ntohs(address.sin_port);
    // The thread starts only after listener and boundPort are set, so Serve never sees them unset.
    thread = std::thread([this] { Serve(); });
    return true;
}

void TMetricsListener::Serve()
{
    while (!stopping) {
        pollfd poll{listener, POLLIN, 0};
        if (::poll(&poll, 1, kStopCheckMs) <= 0)
            continue;
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
            continue;
        Answer(client);
        ::close(client);
    }
}

// Reads up to the end of the request head, then answers: a GET with the
// figures, anything else with 405.
void TMetricsListener::Answer(int client)
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(clientDeadlineMs);
    std::string request;
    char buffer[1024];
    // Stops at the blank line that ends the head or after 4096 bytes; a body is never read, and a
    // head that reaches the limit is still answered.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMostRequestBytes) {
        if (!WaitFor(client, POLLIN, deadline))
            return;
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        request.append(buffer, static_cast<size_t>(got));
    }
    // Only the method is checked, so a GET for any path gets the figures.
    const bool get = request.compare(0, 4, "GET ") == 0;
    const std::string body = get ? text() : "only GET\n";
    const std::string response =
        std::string(get ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 405 Method Not Allowed\r\n") +
        "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    size_t sent = 0;
    while (sent < response.size()) {
        if (!WaitFor(client, POLLOUT, deadline))
            return;
        // MSG_NOSIGNAL makes a peer that hung up cause an error here instead of a SIGPIPE.
        const ssize_t went = ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (went <= 0)
            return;
        sent += static_cast<size_t>(went);
    }
}
