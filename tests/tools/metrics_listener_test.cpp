// ctest-labels: threading
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "tools/qlrendezvous/metrics_listener.h"

namespace {

// Connects a TCP socket to the given port on 127.0.0.1. On a refused connection it closes the
// socket and returns -1.
int ConnectTo(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the request in one send and reads until the server closes, so a reply is complete only
// once the listener ends the connection. A failed connect gives an empty reply.
std::string Exchange(uint16_t port, const std::string &request)
{
    const int fd = ConnectTo(port);
    if (fd < 0)
        return std::string();
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[1024];
    ssize_t got = 0;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return reply;
}

TEST(MetricsListenerTest, AGetIsAnsweredWithTheFiguresOfTheMomentAndOtherMethodsAreRefused)
{
    std::atomic<int> scrapes{0};
    // The callback counts its calls, so the last check shows that the refused POST never asked for
    // figures.
    TMetricsListener listener([&] { return "figure " + std::to_string(++scrapes) + "\n"; });
    // Port 0 lets the system choose a port, and BoundPort reports the one it chose.
    ASSERT_TRUE(listener.Start({htonl(INADDR_LOOPBACK), 0}));
    ASSERT_NE(listener.BoundPort(), 0);

    const std::string first = Exchange(listener.BoundPort(), "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first;
    EXPECT_NE(first.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
    // "figure 1\n" is 9 bytes, so the header and the last 9 bytes of the reply must agree.
    EXPECT_NE(first.find("Content-Length: 9\r\n"), std::string::npos) << first;
    EXPECT_EQ(first.substr(first.size() - 9), "figure 1\n");
    EXPECT_NE(Exchange(listener.BoundPort(), "GET / HTTP/1.0\r\n\r\n").find("figure 2\n"), std::string::npos);

    EXPECT_EQ(Exchange(listener.BoundPort(), "POST / HTTP/1.0\r\n\r\n").rfind("HTTP/1.1 405", 0), 0u);
    EXPECT_EQ(scrapes.load(), 2);
}

TEST(MetricsListenerTest, AClientThatNeverFinishesItsRequestHoldsOthersUpOnlyUntilItsDeadline)
{
    // The second argument bounds how long a client may take. A client that sent half a request
    // line must not keep the third exchange from being answered.
    TMetricsListener listener([] { return std::string("up 1\n"); }, 100);
    ASSERT_TRUE(listener.Start({htonl(INADDR_LOOPBACK), 0}));
    const int silent = ConnectTo(listener.BoundPort());
    ASSERT_GE(silent, 0);
    ::send(silent, "GET / HT", 8, MSG_NOSIGNAL);
    // An endless header is cut at its bound, not read for ever.
    const int flooding = ConnectTo(listener.BoundPort());
    const std::string endless(64 * 1024, 'x');
    ::send(flooding, endless.data(), endless.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // Answered while one client stalls and another floods, both connected before it.
    EXPECT_NE(Exchange(listener.BoundPort(), "GET / HTTP/1.0\r\n\r\n").find("up 1\n"), std::string::npos);
    ::close(silent);
    ::close(flooding);
}

} // namespace
