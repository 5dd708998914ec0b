/*
 * Runs a TLS client session whose ciphertext goes through a custom BIO that calls the QSocket's
 * direct send and receive, while plaintext stays in the socket's own buffers. Start builds the SSL
 * from the shared client context, sets the name or address to verify and attaches any kept
 * session. Receive and Flush each drive Handshake first, then loop SSL_read or SSL_write until the
 * library needs the socket again. Every failure goes through Ended, which records the fault,
 * clears the OpenSSL error queue and closes the socket; Stop frees the SSL and resets every
 * per-session field, so the same object can Start again.
 */
#include "engine/net/tls_stream.h"

#include <algorithm>
#include <mutex>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "engine/net/ipv4_address.h"
#include "engine/net/qsocket.h"
#include "engine/net/tls_client_context.h"
#include "platform/ipv6_socket.h"

namespace {
// The ciphertext's way through the socket's direct calls: would-block is a
// retry, an end is the end of the file.
int SocketBioRead(BIO *bio, char *buffer, int length)
{
    // ReceiveDirect's 0 means would-block and becomes a retry (-1 with the retry flag, so SSL
    // reports WANT_READ); a negative result, an end, becomes 0, which the library reads as end of
    // file.
    auto *socket = static_cast<QSocket *>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    int32_t got = socket->ReceiveDirect(reinterpret_cast<uint8_t *>(buffer), length);
    if (got == 0) {
        BIO_set_retry_read(bio);
        return -1;
    }
    return got < 0 ? 0 : got;
}

int SocketBioWrite(BIO *bio, const char *data, int length)
{
    auto *socket = static_cast<QSocket *>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    // As with reading, 0 sent is a retry, so SSL reports WANT_WRITE; any other result is handed
    // back as it is.
    int32_t sent = socket->SendDirect(reinterpret_cast<const uint8_t *>(data), length);
    if (sent == 0) {
        BIO_set_retry_write(bio);
        return -1;
    }
    return sent;
}

long SocketBioControl(BIO *, int command, long, void *)
{
    // Only flush reports success, since every write goes straight to the socket and nothing is
    // held here; every other command answers 0.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD *SocketBioMethod()
{
    // Built once, on first use, by the static initialiser and never freed; every stream's BIO uses
    // this one method table.
    static BIO_METHOD *method = [] {
        BIO_METHOD *made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quarrowlight socket");
        BIO_meth_set_read(made, SocketBioRead);
        BIO_meth_set_write(made, SocketBioWrite);
        BIO_meth_set_ctrl(made, SocketBioControl);
        return made;
    }();
    return method;
}

// The last queued OpenSSL reason, as its library words it.
std::string LastTlsReason()
{
    // Peeks without removing, so Ended can still clear the queue afterwards; the generic text
    // covers an empty queue or a code with no reason string.
    unsigned long code = ERR_peek_last_error();
    const char *reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return reason != nullptr ? reason : "handshake failed";
}

bool IsAddressLiteral(const std::string &host)
{
    platform::Ipv6Address ignored;
    // Dotted digits or a parseable IPv6 literal count as an address; anything else is verified as
    // a name.
    return IsDigitsAndDots(host) || platform::ParseIpv6(host, ignored);
}
} // namespace

TTlsStream::~TTlsStream()
{
    Stop();
}

void TTlsStream::Stop()
{
    // A stream we end ourselves (to move to another offset) ended well: the
    // library would otherwise take a close without shutdown for a broken
    // session and refuse to resume it.
    if (ssl != nullptr && established && fault == TFault::None)
        SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    // The BIO goes with the SSL, which owns it since SSL_set_bio; the socket itself is not closed
    // here.
    SSL_free(ssl);
    ssl = nullptr;
    socket = nullptr;
    established = false;
    closed = false;
    fault = TFault::None;
    problem.clear();
}

bool TTlsStream::Start(QSocket &connection, const std::string &serverHost, int32_t port)
{
    Stop();
    host = serverHost;
    // For example "tracker.test:443"; sessionKey must live as long as ssl, because its address is
    // stored as the SSL's app data for the new-session callback.
    sessionKey = serverHost + ":" + std::to_string(port);
    std::string why;
    SSL_CTX *context = AcquireTlsClientContext(why);
    if (context == nullptr) {
        fault = TFault::Certificate;
        problem = why;
        return false;
    }
    ssl = SSL_new(context);
    // SSL_new holds its own reference to the context, so the one Acquire handed over is dropped at
    // once.
    SSL_CTX_free(context);
    // A failed SSL_new also skips the BIO, so both failures share this path.
    BIO *bio = ssl != nullptr ? BIO_new(SocketBioMethod()) : nullptr;
    if (bio == nullptr) {
        Stop();
        fault = TFault::Protocol;
        problem = "no TLS session can be made";
        return false;
    }
    socket = &connection;
    BIO_set_data(bio, socket);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl, bio, bio);
    // Lets the context's new-session callback find the key when the server hands out a session.
    SSL_set_app_data(ssl, &sessionKey);
    // A name is checked as a name and sent for the server to pick its
    // certificate; an address is checked against the certificate's
    // addresses and never sent (SNI carries names only).
    X509_VERIFY_PARAM *check = SSL_get0_param(ssl);
    bool named = false;
    if (IsAddressLiteral(host)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str()) == 1;
    } else {
        // Refuses partial wildcards such as "w*.host"; only a whole left-most label may match a
        // wildcard.
        X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
                X509_VERIFY_PARAM_set1_host(check, host.c_str(), host.size()) == 1;
    }
    // Without the name to check, any trusted certificate would pass.
    if (!named) {
        Stop();
        fault = TFault::Certificate;
        problem = "certificate of " + host + " cannot be checked: the host is no name or address TLS knows";
        return false;
    }
    // Take returns a reference and SSL_set_session takes one of its own, so ours is released right
    // after.
    if (SSL_SESSION *session = TakeTlsSession(sessionKey)) {
        SSL_set_session(ssl, session);
        SSL_SESSION_free(session);
    }
    // Only marks the client side; the handshake starts on the first Receive or Flush.
    SSL_set_connect_state(ssl);
    return true;
}

int32_t TTlsStream::Ended(int32_t result)
{
    const int error = SSL_get_error(ssl, result);
    const long verdict = SSL_get_verify_result(ssl);
    // An unexpected end of file is left with fault None: a dropped connection is the network's
    // doing and may succeed on a later attempt.
    const bool eof = error == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
    const bool verifying = SSL_get_verify_mode(ssl) != SSL_VERIFY_NONE;
    // A failed verification counts as a certificate fault only before the session is established
    // and while verification is on; any other library error becomes a protocol fault.
    if (!established && error == SSL_ERROR_SSL && verifying && verdict != X509_V_OK) {
        fault = TFault::Certificate;
        problem = "certificate of " + host + " refused: " + X509_verify_cert_error_string(verdict);
    } else if (error == SSL_ERROR_SSL && !eof) {
        fault = TFault::Protocol;
        problem = "TLS with " + host + " failed: " + LastTlsReason();
    }
    ERR_clear_error();
    // Every error, a clean close included, closes the socket and yields -1.
    socket->Close();
    return -1;
}

int32_t TTlsStream::Handshake()
{
    if (established)
        return 1;
    // While the TCP connect is still under way the handshake waits; a socket with no handle has
    // failed or been closed.
    if (!socket->IsConnected())
        return socket->HasHandle() ? 0 : -1;
    // Stale errors from earlier calls are cleared so Ended reads only this call's reasons.
    ERR_clear_error();
    int result = SSL_do_handshake(ssl);
    if (result == 1) {
        established = true;
        return 1;
    }
    int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return 0;
    return Ended(result);
}

int32_t TTlsStream::Receive(int32_t most)
{
    if (ssl == nullptr || !socket->HasHandle())
        return -1;
    int32_t step = Handshake();
    if (step <= 0)
        return step;
    QSocketBuffer &buffer = socket->ReceiveBuffer();
    // For example, with most 16384 and the buffer 4000 bytes short of kReceiveLimit, room is 4000;
    // a full buffer returns what it holds without reading.
    const int32_t room = std::min(most, QSocket::kReceiveLimit - buffer.Length());
    if (room <= 0)
        return buffer.Length();
    if (!buffer.Reserve(room)) {
        socket->Close();
        return -1;
    }
    int32_t taken = 0;
    // SSL_read can return less than asked, so the loop keeps decrypting records already read ahead
    // until room is filled or the library needs the socket.
    while (taken < room && !closed) {
        ERR_clear_error();
        int got = SSL_read(ssl, buffer.Tail(), room - taken);
        if (got > 0) {
            buffer.Commit(got);
            taken += got;
            continue;
        }
        int error = SSL_get_error(ssl, got);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            break;
        // What came before the end is handed out first; the next call ends.
        if (taken > 0) {
            closed = true;
            break;
        }
        return Ended(got);
    }
    // The call after an end that still delivered data: closed skips the loop, and the stream ends
    // now.
    if (taken == 0 && closed) {
        socket->Close();
        return -1;
    }
    // All plaintext held is returned, bytes from earlier calls included, as QSocket::Receive does.
    return buffer.Length();
}

int32_t TTlsStream::Flush()
{
    if (ssl == nullptr || !socket->HasHandle())
        return -1;
    int32_t step = Handshake();
    if (step <= 0)
        return step;
    int32_t total = 0;
    while (socket->SendLength() > 0) {
        ERR_clear_error();
        // Always writes from the front of the send buffer, so a retry after a blocked write passes
        // the same bytes, possibly from a moved buffer; with partial writes on, only the count
        // returned is consumed.
        int sent = SSL_write(ssl, socket->SendBuffer().Data(), socket->SendLength());
        if (sent > 0) {
            socket->ConsumeSent(sent);
            total += sent;
            continue;
        }
        int error = SSL_get_error(ssl, sent);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            break;
        return Ended(sent);
    }
    // 0 when the first write would block, even with bytes waiting.
    return total;
}

bool TTlsStream::Resumed() const
{
    return ssl != nullptr && SSL_session_reused(ssl) == 1;
}

std::string TTlsStream::Version() const
{
    return ssl != nullptr ? SSL_get_version(ssl) : "";
}
