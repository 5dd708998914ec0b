/*
 * Serves the paths described below from threads of its own, on a loopback port the system picks.
 * The constructor binds and listens before it starts the acceptor thread, so Url works as soon as
 * the object exists. The acceptor gives each connection its own thread, which reads one request,
 * answers it and closes. All threads watch the shared stopping flag and add what they send to the
 * shared sent count. The destructor raises the flag and joins every thread before it closes the
 * listener.
 */
#pragma once
// A gateway on 127.0.0.1 for the miniupnpc tests: /desc.xml is a root
// description answered at once (its control URL is /slow), /big.xml a
// description of the size asked for, and /slow answers one byte every
// 100 ms for up to 8 s, which restarts any per-byte time-out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SlowGatewayServer {
public:
    explicit SlowGatewayServer(size_t bigBytes = 0) : bigBytes(bigBytes)
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves sin_port at 0, so bind takes any free port and getsockname
        // reads back which one.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(listener, 16);
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        // Started last, so listener and port are set before the thread reads them.
        acceptor = std::thread([this] { Accept(); });
    }
    ~SlowGatewayServer()
    {
        // Raising the flag first lets the acceptor leave its loop within one 50 ms poll and a
        // trickle stop before its next byte; the acceptor is joined before the connections, so no
        // thread is added while they are being joined.
        stopping = true;
        acceptor.join();
        for (std::thread &served : connections)
            served.join();
        close(listener);
    }

    std::string Url(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    // Bytes sent on all connections since construction, status lines and headers included.
    size_t BytesSent() const { return sent; }

private:
    void Accept()
    {
        while (!stopping) {
            pollfd ready{listener, POLLIN, 0};
            if (poll(&ready, 1, 50) != 1)
                continue;
            const int connection = accept(listener, nullptr, nullptr);
            if (connection >= 0)
                connections.emplace_back([this, connection] { Serve(connection); });
        }
    }

    void Serve(int connection)
    {
        std::string request;
        char buffer[4096];
        // Reads only up to the blank line that ends the headers; if the peer closes or fails
        // first, the answer is chosen from whatever arrived.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<size_t>(got));
        }
        if (request.find(" /slow") != std::string::npos)
            Trickle(connection);
        else if (request.find(" /big.xml") != std::string::npos)
            Send(connection, Big());
        else
            Send(connection, Answer(Description()));
        close(connection);
    }

    void Trickle(int connection)
    {
        // The header promises 100000 bytes, but only 43 header bytes and 1000 spaces follow, so a
        // client waiting for the whole body never gets it.
        const std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, ' ');
        // At one byte per 100 ms, the 8 s limit ends the answer after about 80 bytes.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        for (char c : text) {
            if (stopping || std::chrono::steady_clock::now() > end)
                return;
            // One byte per send, so each arrives on its own; MSG_NOSIGNAL keeps a closed peer from
            // raising SIGPIPE, and the failed send ends the trickle.
            if (send(connection, &c, 1, MSG_NOSIGNAL) != 1)
                return;
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    void Send(int connection, const std::string &text)
    {
        for (size_t at = 0; at < text.size() && !stopping;) {
            // send may take only part of the text, so the loop resumes at the first unsent byte
            // until all is sent, the peer fails or stopping is raised.
            const ssize_t put = send(connection, text.data() + at, text.size() - at, MSG_NOSIGNAL);
            if (put <= 0)
                return;
            at += static_cast<size_t>(put);
            sent += static_cast<size_t>(put);
        }
    }

    static std::string Answer(const std::string &body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

    static std::string Description()
    {
        return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
               "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
               "<friendlyName>Slow Router</friendlyName><deviceList><device>"
               "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><deviceList><device>"
               "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList><service>"
               "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
               "<controlURL>/slow</controlURL><eventSubURL>/evt</eventSubURL><SCPDURL>/scpd.xml</SCPDURL>"
               "</service></serviceList></device></deviceList></device></deviceList></device></root>";
    }

    // The description padded with a comment to bigBytes.
    std::string Big() const
    {
        std::string body = Description();
        // The padding goes in front of the root element, after the XML declaration, and grows the
        // body by bigBytes plus 7 for the comment marks; Answer then takes Content-Length from the
        // padded size.
        body.insert(body.find("<root"), "<!--" + std::string(bigBytes, 'x') + "-->");
        return Answer(body);
    }

    const size_t bigBytes;
    int listener = -1;
    uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<size_t> sent{0};
    std::thread acceptor;
    std::vector<std::thread> connections;
};
