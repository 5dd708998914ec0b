#pragma once
#include <cstdint>
#include <string>

#include <openssl/ssl.h>

class QSocket;

// A TLS client session over a connected, non-blocking QSocket. The socket's
// buffers keep holding plaintext: Receive decrypts into its receive buffer,
// Flush encrypts what its send buffer holds, and the ciphertext passes
// through the socket's direct calls, so its byte counters see the wire.
// Both drive the handshake first, as far as the socket lets them now.
//
// The server's certificate is checked against the process's trust and the
// host name (or address) of the URL; the session is kept for the next
// connection to the same host and port.
class TTlsStream {
public:
    // Why a stream ended, as far as it is not the network's doing: a
    // certificate or a handshake the server cannot complete will fail the
    // same way on every attempt.
    enum class TFault { None, Certificate, Protocol };

    TTlsStream() = default;
    ~TTlsStream();
    TTlsStream(const TTlsStream &) = delete;
    TTlsStream &operator=(const TTlsStream &) = delete;

    // Prepares a session for host:port on connection (connected or under
    // way); false with Fault() set when no session can be made.
    bool Start(QSocket &connection, const std::string &host, int32_t port);
    // Forgets the session; the next Start begins afresh.
    void Stop();
    bool Started() const { return ssl != nullptr; }
    // Whether the session runs over connection.
    bool Over(const QSocket &connection) const { return ssl != nullptr && socket == &connection; }

    // As QSocket::Receive: the plaintext bytes now held, 0 when none could
    // be read yet, -1 when the stream ended, which closes the socket.
    int32_t Receive(int32_t most);
    // Sends the send buffer's plaintext: the bytes taken, 0 when none could
    // go now, -1 when the stream ended, which closes the socket.
    int32_t Flush();

    bool Established() const { return established; }
    bool Resumed() const;
    TFault Fault() const { return fault; }
    // What ended the stream, for the log and the user: the certificate's or
    // the protocol's reason, with the host.
    const std::string &Problem() const { return problem; }
    // "TLSv1.3" and the like, once established.
    std::string Version() const;

private:
    // Moves the handshake on: 1 done, 0 waiting for the socket, -1 failed.
    int32_t Handshake();
    // Records why the last call failed and closes the socket; -1.
    int32_t Ended(int32_t result);

    QSocket *socket = nullptr;
    SSL *ssl = nullptr;
    std::string host;
    std::string sessionKey;
    bool established = false;
    // The remote side closed while plaintext was still being taken.
    bool closed = false;
    TFault fault = TFault::None;
    std::string problem;
};
