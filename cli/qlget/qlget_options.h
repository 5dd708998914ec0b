#pragma once
// Command line of qlget, checked before any work starts.
#include <cstdint>
#include <string>
#include <vector>

struct TQlgetOptions {
    std::vector<std::string> urls; // mirrors of one file
    std::string output;            // -o, else the first URL's last path element; under dir when relative
    std::string dir;               // -d: the folder a relative output goes in
    bool remoteName = false;       // -O: the URL's name, said out loud
    bool quiet = false;            // -q: only a failure is told
    bool json = false;             // --json: progress, failures and result as JSON lines on stdout
    std::string torrent;           // --torrent: a P2SP task, or without URLs a BitTorrent task
    std::vector<std::string> peers; // --peer btnode://a.b.c.d:port
    bool webSeeds = true;          // --no-web-seeds clears it: the torrent's url-list is not fetched from
    int32_t listenPort = 0;        // --port: listen for peers there (0: the engine's default)
    std::string bindAddress;       // --interface: every connection, the listener and announces use it
    bool seed = false;             // --seed: serve after completion until stopped
    bool httpWrap = false;         // --http-wrap: disguise outgoing peer connections
    std::string caCertificate;     // --ca-certificate: trust only these certificates for https
    bool insecure = false;         // -k, --insecure: accept any https certificate
    std::vector<std::string> trackers; // --tracker: announce URLs (http:// or udp://)
    std::string statePath;         // --state, else output + ".qlinfo"
    int32_t limitKBps = 0;         // 0: none
    // How long dead servers are tried, as curl and aria2c count it; with the
    // defaults a download whose every server is dead ends within 60 s.
    int32_t maxTries = 5;          // --max-tries: failed attempts per server in a row (0: no limit)
    int32_t retryWaitSeconds = 5;  // --retry-wait: least time between attempts at one server
    int32_t connectTimeoutSeconds = 15; // --connect-timeout: time to a server's first answer
    // --timeout: no byte for this long ends the download (0: never);
    // by default 55 s with servers, never for a torrent alone, whose peers
    // may come late.
    int32_t timeoutSeconds = -1;
    int32_t uploadLimitKBps = 0;
    bool force = false;
    bool help = false;
    bool version = false;

    // The task talks to BitTorrent peers: the engine's peer switch goes on.
    // Announcing is part of the peer side, which runs only while listening.
    bool UsesPeers() const
    {
        return !trackers.empty() ||
               (!torrent.empty() && (urls.empty() || listenPort > 0 || seed || !peers.empty()));
    }
};

// Fills options from the arguments after the program name. On bad input
// returns false and sets error to a message for the user.
bool ParseQlgetOptions(const std::vector<std::string> &args, TQlgetOptions &options, std::string &error);

// The file name a URL names: its last path element without query or
// fragment; empty when there is none.
std::string OutputNameOfUrl(const std::string &url);

std::string QlgetUsage();
