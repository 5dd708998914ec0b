#pragma once
#include <string>

#include <openssl/ssl.h>

// What a server's certificate is checked against, for every https source of
// the process: the system's trust store, or only caFile when one is named;
// insecure accepts any certificate (as curl's --insecure).
struct TTlsTrust {
    std::string caFile;
    bool insecure = false;
};

// Takes effect for connections opened from now on.
void SetTlsTrust(const TTlsTrust &trust);

// The shared client context built from the current trust, with a reference
// for the caller (SSL_CTX_free); nullptr with problem set when it cannot be
// built (an unreadable CA file, say).
SSL_CTX *AcquireTlsClientContext(std::string &problem);

// Sessions are kept per "host:port", so that a source reconnecting for its
// next range resumes instead of repeating the full handshake: a connection's
// SSL carries its key as app data (a const std::string *), and the sessions
// the server hands it are kept under that key. Take returns a reference for
// the caller (SSL_SESSION_free), or nullptr.
SSL_SESSION *TakeTlsSession(const std::string &key);
