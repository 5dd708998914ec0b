#include "engine/net/tls_client_context.h"

#include <map>
#include <mutex>

#include "engine/net/net_tuning.h"

namespace {
struct TTlsShared {
    std::mutex lock;
    TTlsTrust trust;
    SSL_CTX *context = nullptr;
    std::map<std::string, SSL_SESSION *> sessions;
};

TTlsShared &Shared()
{
    // Never destroyed: sources of stopping tasks may still close late.
    static TTlsShared *shared = new TTlsShared;
    return *shared;
}

void DropSessions(TTlsShared &shared)
{
    for (auto &entry : shared.sessions)
        SSL_SESSION_free(entry.second);
    shared.sessions.clear();
}

void KeepTlsSession(const std::string &key, SSL_SESSION *session)
{
    TTlsShared &shared = Shared();
    std::lock_guard<std::mutex> hold(shared.lock);
    auto found = shared.sessions.find(key);
    if (found == shared.sessions.end() && shared.sessions.size() >= kTlsMaxSessions)
        DropSessions(shared);
    SSL_SESSION_up_ref(session);
    if (found != shared.sessions.end()) {
        SSL_SESSION_free(found->second);
        found->second = session;
    } else {
        shared.sessions.emplace(key, session);
    }
}

int KeepNewSession(SSL *ssl, SSL_SESSION *session)
{
    const auto *key = static_cast<const std::string *>(SSL_get_app_data(ssl));
    if (key != nullptr)
        KeepTlsSession(*key, session);
    return 0; // the library keeps its own reference
}

SSL_CTX *BuildContext(const TTlsTrust &trust, std::string &problem)
{
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        problem = "TLS is not available";
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // Bytes are written from the front of a send buffer that may move
    // between a blocked write and its retry.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Several records per receive call instead of two calls per record
    // (header, then body): half the system calls of a bulk download.
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_default_read_buffer_len(context, kTlsReadAhead);
    // The streams keep their sessions themselves, keyed by host and port.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, KeepNewSession);
    SSL_CTX_set_verify(context, trust.insecure ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
    const bool loaded = trust.caFile.empty() ? SSL_CTX_set_default_verify_paths(context) == 1
                                             : SSL_CTX_load_verify_locations(context, trust.caFile.c_str(), nullptr) == 1;
    if (!loaded && !trust.insecure) {
        problem = trust.caFile.empty() ? "the system's trust store cannot be read"
                                       : "no certificate can be read from " + trust.caFile;
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}
} // namespace

void SetTlsTrust(const TTlsTrust &trust)
{
    TTlsShared &shared = Shared();
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.trust = trust;
    SSL_CTX_free(shared.context);
    shared.context = nullptr;
    // A session vouched for under the old trust must not skip the new one.
    DropSessions(shared);
}

SSL_CTX *AcquireTlsClientContext(std::string &problem)
{
    TTlsShared &shared = Shared();
    std::lock_guard<std::mutex> hold(shared.lock);
    if (shared.context == nullptr)
        shared.context = BuildContext(shared.trust, problem);
    if (shared.context != nullptr)
        SSL_CTX_up_ref(shared.context);
    return shared.context;
}

SSL_SESSION *TakeTlsSession(const std::string &key)
{
    TTlsShared &shared = Shared();
    std::lock_guard<std::mutex> hold(shared.lock);
    auto found = shared.sessions.find(key);
    if (found == shared.sessions.end())
        return nullptr;
    SSL_SESSION_up_ref(found->second);
    return found->second;
}
