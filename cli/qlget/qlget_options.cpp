/*
 * Turns qlget's arguments into a TQlgetOptions and refuses bad input before any work starts.
 * ParseQlgetOptions hands the arguments and the kQlgetOptions table to ParseCommandLine. It then
 * applies each option through TakeOption in the order given and checks each URL operand with the
 * splitter the engine uses. Last, it cross-checks options against each other and derives defaults:
 * the output name, its folder, the state path and the timeout. Every check returns false with a
 * message for the user in error, and the first failure ends parsing.
 */
#include "cli/qlget/qlget_options.h"

#include <charconv>
#include <cstdio>
#include <cstdint>
#include <fstream>

#include "cli/common/command_line.h"
#include "cli/common/terminal_units.h"
#include "engine/base/source_url.h"
#include "engine/net/ipv4_address.h"

namespace {
bool StartsWithNoCase(const std::string &text, const std::string &prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool CheckPrintable(const std::string &url, std::string &error)
{
    for (unsigned char c : url) {
        // Space, every byte below it and DEL are refused; bytes from 0x80 up pass, since c is
        // unsigned.
        if (c <= 0x20 || c == 0x7F) {
            error = "a URL cannot contain a blank or a control character (write a space as %20): " + url;
            return false;
        }
    }
    return true;
}

// The engine splits URLs with the same parser, so what passes here is what
// it will fetch; anything else would only fail later, after retries.
bool CheckUrl(const std::string &url, std::string &error)
{
    // Line breaks are tested first to give their own message; CheckPrintable would refuse them
    // too, but only with the general one.
    if (url.find_first_of("\r\n") != std::string::npos) {
        error = "a URL cannot contain a line break";
        return false;
    }
    if (!CheckPrintable(url, error))
        return false;
    TSourceUrl split;
    std::string problem;
    if (!SplitSourceUrl(url, split, problem)) {
        error = problem + ": " + url;
        return false;
    }
    // A user or password in the URL is allowed for ftp only; http and https URLs carrying user@
    // are refused here.
    if (split.hasUser && split.scheme != "ftp") {
        error = "http:// and https:// URLs cannot carry a user or password (user:password@): " + url;
        return false;
    }
    return true;
}

// A tracker is asked in clear over HTTP or UDP; the URL becomes one line of
// the task's source list.
bool CheckTrackerUrl(const std::string &url, std::string &error)
{
    // Only the scheme is checked, without regard to case; the rest of a tracker URL need only be
    // printable and is not split as download URLs are.
    if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "udp://")) {
        error = "a tracker URL must start with http:// or udp://: " + url;
        return false;
    }
    return CheckPrintable(url, error);
}

// A peer as "btnode://a.b.c.d:port", the only form the engine dials.
bool CheckPeer(const std::string &peer, std::string &error)
{
    const std::string prefix = "btnode://";
    unsigned a = 0, b = 0, c = 0, d = 0, port = 0;
    char tail = 0;
    if (!StartsWithNoCase(peer, prefix) ||
        std::sscanf(peer.c_str() + prefix.size(), "%3u.%3u.%3u.%3u:%5u%c", &a, &b, &c, &d, &port, &tail) != 5 ||
        a > 255 || b > 255 || c > 255 || d > 255 || port == 0 || port > 65535) {
        error = "a peer must read btnode://a.b.c.d:port: " + peer;
        return false;
    }
    return true;
}

// Only the full dotted form: the engine checks that an interface holds it.
bool CheckInterfaceAddress(const std::string &text, std::string &error)
{
    // DottedParseFull returns kNoAddress for text it cannot read as a whole a.b.c.d.
    if (DottedParseFull(text) == kNoAddress) {
        error = "--interface needs an IPv4 address of this machine, as a.b.c.d: " + text;
        return false;
    }
    return true;
}

bool ParsePort(const std::string &text, int32_t &port, std::string &error)
{
    uint32_t value = 0;
    auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no sign or leading blank, and end must reach the text's end, so "8080x" and
    // " 80" are refused. A number too large for uint32_t sets problem, and 0 or anything above
    // 65535 is refused as well.
    if (problem != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
        error = "--port needs a number from 1 to 65535";
        return false;
    }
    port = static_cast<int32_t>(value);
    return true;
}

// The torrent's file name without ".torrent".
std::string OutputNameOfTorrent(const std::string &torrent)
{
    // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is the
    // name: "dir/movie.torrent" and "movie.torrent" both give "movie".
    std::string name = torrent.substr(torrent.find_last_of('/') + 1);
    const std::string suffix = ".torrent";
    // The name must be longer than the suffix, so a file called just ".torrent" keeps its whole
    // name.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.erase(name.size() - suffix.size());
    return name;
}
} // namespace

std::string OutputNameOfUrl(const std::string &url)
{
    // Query and fragment are cut first; with neither present, substr takes the whole URL.
    std::string path = url.substr(0, url.find_first_of("?#"));
    size_t hostStart = path.find("://");
    hostStart = hostStart == std::string::npos ? 0 : hostStart + 3;
    size_t pathStart = path.find('/', hostStart);
    if (pathStart == std::string::npos)
        return "";
    std::string name = path.substr(path.find_last_of('/') + 1);
    // A last element of "." or ".." names a folder, not a file, so no name is derived from it.
    if (name == "." || name == "..")
        return "";
    return name;
}

namespace {
// Each entry gives a long name, a short letter (0: none) and whether the option takes a value; the
// long name is what TakeOption matches on.
const std::vector<TOptionSpec> kQlgetOptions = {
    {"output", 'o', true},   {"dir", 'd', true},          {"remote-name", 'O', false}, {"quiet", 'q', false},
    {"torrent", 0, true},    {"tracker", 0, true},        {"state", 0, true},          {"limit", 0, true},
    {"upload-limit", 0, true}, {"force", 0, false},       {"peer", 0, true},           {"port", 0, true},
    {"seed", 0, false},      {"http-wrap", 0, false},     {"ca-certificate", 0, true}, {"insecure", 'k', false},
    {"max-tries", 0, true},  {"retry-wait", 0, true},     {"connect-timeout", 0, true}, {"timeout", 0, true},
    {"json", 0, false},      {"interface", 0, true},      {"no-web-seeds", 0, false},
};

// With the few seconds a stop takes, a dead download ends within 60 s.
constexpr int32_t kDefaultTimeoutSeconds = 55;
// The engine's bound on its retry rules.
constexpr uint32_t kMostSeconds = 3600;

// Reads one option of the table into options; false with error when its
// value is refused.
bool TakeOption(const TOptionValue &option, TQlgetOptions &options, std::string &error)
{
    const std::string &name = option.name;
    const std::string &text = option.value;
    // For an option given more than once, the later value overwrites the earlier, except --tracker
    // and --peer, which append each occurrence.
    if (name == "output") {
        // Pieces arrive in whatever order sources deliver them, so the file
        // is written at offsets: a pipe cannot take that.
        if (text == "-") {
            error = "-o - cannot write to standard output: pieces arrive out of order, so qlget needs a file "
                    "it can write at any offset";
            return false;
        }
        options.output = text;
    } else if (name == "dir") {
        if (text.empty()) {
            error = "--dir needs a folder";
            return false;
        }
        options.dir = text;
    } else if (name == "remote-name") {
        options.remoteName = true;
    } else if (name == "quiet") {
        options.quiet = true;
    } else if (name == "json") {
        options.json = true;
    } else if (name == "torrent") {
        options.torrent = text;
    } else if (name == "no-web-seeds") {
        options.webSeeds = false;
    } else if (name == "tracker") {
        if (!CheckTrackerUrl(text, error))
            return false;
        options.trackers.push_back(text);
    } else if (name == "state") {
        options.statePath = text;
    } else if (name == "limit" || name == "upload-limit") {
        // The option's own name goes along for the message, and the value lands in the download or
        // the upload limit depending on which option this is.
        return ParseSpeedLimit("--" + name, text, name == "limit" ? options.limitKBps : options.uploadLimitKBps,
                               error);
    } else if (name == "force") {
        options.force = true;
    } else if (name == "peer") {
        if (!CheckPeer(text, error))
            return false;
        options.peers.push_back(text);
    } else if (name == "port") {
        return ParsePort(text, options.listenPort, error);
    } else if (name == "interface") {
        if (!CheckInterfaceAddress(text, error))
            return false;
        options.bindAddress = text;
    } else if (name == "seed") {
        options.seed = true;
    } else if (name == "http-wrap") {
        options.httpWrap = true;
    } else if (name == "ca-certificate") {
        // Read now: a wrong path would otherwise surface as every https
        // source failing its certificate.
        std::ifstream file(text);
        if (text.empty() || !file) {
            error = "--ca-certificate: cannot read " + (text.empty() ? std::string("an empty path") : text);
            return false;
        }
        options.caCertificate = text;
    } else if (name == "insecure") {
        options.insecure = true;
    } else if (name == "max-tries") {
        // --max-tries and --timeout are bounded at 1000000, while --retry-wait and
        // --connect-timeout stop at kMostSeconds.
        return ParseWholeNumber("--" + name, text, 1000000, options.maxTries, error);
    } else if (name == "retry-wait") {
        return ParseWholeNumber("--" + name, text, kMostSeconds, options.retryWaitSeconds, error);
    } else if (name == "connect-timeout") {
        return ParseWholeNumber("--" + name, text, kMostSeconds, options.connectTimeoutSeconds, error);
    } else if (name == "timeout") {
        return ParseWholeNumber("--" + name, text, 1000000, options.timeoutSeconds, error);
    }
    return true;
}
} // namespace

bool ParseQlgetOptions(const std::vector<std::string> &args, TQlgetOptions &options, std::string &error)
{
    TCommandLine line;
    // ParseCommandLine matches the arguments against the table; an unknown option or a missing
    // value ends parsing here.
    if (!ParseCommandLine(kQlgetOptions, args, line, error))
        return false;
    options.help = line.help;
    options.version = line.version;
    // Help and version return before any option or URL is checked, so -h with otherwise bad
    // arguments still succeeds.
    if (line.help || line.version)
        return true;
    for (const TOptionValue &option : line.options)
        if (!TakeOption(option, options, error))
            return false;
    for (const std::string &url : line.operands) {
        if (!CheckUrl(url, error))
            return false;
        options.urls.push_back(url);
    }
    // Either a URL or --torrent is needed; a torrent alone fetches from peers and web seeds.
    if (options.urls.empty() && options.torrent.empty()) {
        error = "no URL given";
        return false;
    }
    if (!options.peers.empty() && options.torrent.empty()) {
        error = "--peer needs --torrent";
        return false;
    }
    if (options.remoteName && !options.output.empty()) {
        error = "-O names the file after the URL; -o names it yourself: give one of them";
        return false;
    }
    if (options.remoteName && options.urls.empty()) {
        error = "-O names the file after the URL, and no URL is given";
        return false;
    }
    if (options.output.empty()) {
        options.output = options.urls.empty() ? OutputNameOfTorrent(options.torrent) : OutputNameOfUrl(options.urls.front());
        // An empty name, such as from a URL naming only a host, is refused rather than used as the
        // output path.
        if (options.output.empty()) {
            error = "cannot name the output after " + (options.urls.empty() ? options.torrent : options.urls.front()) +
                    "; give one with -o";
            return false;
        }
    }
    // As with aria2c, -d is the folder a relative -o (or the URL's name) sits in.
    if (!options.dir.empty() && options.output.front() != '/')
        options.output = options.dir + (options.dir.back() == '/' ? "" : "/") + options.output;
    // The state path is derived after -d was joined: -d dl with output x.iso became dl/x.iso (dl/
    // adds no second slash, and an absolute output is left alone), so the default state file is
    // dl/x.iso.qlinfo beside it.
    if (options.statePath.empty())
        options.statePath = options.output + ".qlinfo";
    // Only the default -1 is replaced: 55 s with URLs, 0 (never) for a torrent alone; an explicit
    // --timeout 0 stays 0.
    if (options.timeoutSeconds < 0)
        options.timeoutSeconds = options.urls.empty() ? 0 : kDefaultTimeoutSeconds;
    return true;
}

std::string QlgetUsage()
{
    // The exit statuses listed are the TQlgetExit values; 129, 130 and 143 are not among them.
    return "Usage: qlget [-o PATH | -O] [-d DIR] [-q] [--json] [--torrent FILE] [--no-web-seeds] [--state PATH]\n"
           "             [--limit RATE] [--upload-limit RATE] [--tracker URL] [--force]\n"
           "             [--peer btnode://A.B.C.D:PORT]... [--port N] [--interface ADDR] [--seed] [--http-wrap]\n"
           "             [--ca-certificate FILE] [-k] [--max-tries N] [--retry-wait S] [--connect-timeout S]\n"
           "             [--timeout S] [URL...]\n"
           "Downloads one file from every URL given (mirrors of the same file) at once, and with\n"
           "--torrent from BitTorrent peers too; --torrent without a URL fetches from peers and the\n"
           "torrent's web seeds alone.\n"
           "URLs are http[s]://host[:port]/path or ftp://[user[:password]@]host[:port]/path;\n"
           "an IPv6 host goes in brackets: http://[::1]:8080/path.\n"
           "\n"
           "  -o, --output PATH     where the file goes (default: the URL's last path element);\n"
           "                        not - (standard output): pieces arrive out of order\n"
           "  -O, --remote-name     name the file after the URL's last path element (the default)\n"
           "  -d, --dir DIR         the folder a relative output goes in\n"
           "  -q, --quiet           no progress line or notes; only a failure is told\n"
           "  --json                progress (about once a second), each source failure and the\n"
           "                        result as one JSON object a line on standard output, instead\n"
           "                        of the progress line and notes\n"
           "  --torrent FILE        the file's torrent: its pieces are verified by SHA-1\n"
           "  --no-web-seeds        fetch nothing from the torrent's web seeds (its url-list), which\n"
           "                        are otherwise used as if given as URLs\n"
           "  --tracker URL         a tracker (http:// or udp://) to announce to; give it again for more\n"
           "  --state PATH          resume state (default: PATH.qlinfo beside the output)\n"
           "  --limit RATE          download limit in KB/s, 1 to 32766 (0: none), or with a suffix: 500K, 10M\n"
           "  --upload-limit RATE   upload limit, read the same way\n"
           "  --force               replace an existing output file: it stays as it is until the new\n"
           "                        download is complete, then the new file takes its place\n"
           "  --peer btnode://A.B.C.D:PORT  a BitTorrent peer to fetch from (repeatable)\n"
           "  --port N              listen for peers on TCP port N (default 8080 when peers are used)\n"
           "  --interface ADDR      connect, listen for peers and announce from the local IPv4\n"
           "                        address ADDR only (loopback ones too: 127.0.0.2 lets\n"
           "                        engines swarm on one machine)\n"
           "  --seed                after completion keep serving peers until Ctrl-C (exit 0)\n"
           "  --http-wrap           open peer connections behind an HTTP request line\n"
           "  --ca-certificate FILE check https servers against the certificates in FILE (PEM)\n"
           "                        instead of the system's trust store\n"
           "  -k, --insecure        accept any https certificate (the connection is still encrypted)\n"
           "  --max-tries N         give a server up after N failed attempts in a row (default 5,\n"
           "                        0: no limit); when every server is given up the download ends\n"
           "  --retry-wait S        wait at least S seconds between attempts at one server (default 5)\n"
           "  --connect-timeout S   a server must answer a new connection within S seconds (default 15)\n"
           "  --timeout S           end the download when no byte arrives for S seconds\n"
           "                        (default 55 with URLs, 0 for a torrent alone; 0: never)\n"
           "  -h, --help            this text\n"
           "  -V, --version         the version and the build's features\n"
           "Options take their value as --limit 500K or --limit=500K.\n"
           "\n"
           "Only regular files are ever replaced. One run at a time writes to an output.\n"
           "Stop with Ctrl-C; the same command continues where it stopped.\n"
           "Exit status: 0 complete, 2 bad arguments (also an output that is no regular file), 3 output\n"
           "exists, 4 the engine refused the task, 10 a server answered without the file's size, 11 disk\n"
           "full, 12 bad torrent, 13 every source failed (the last cause is named), 14 file cannot be\n"
           "opened, 15 host not found, 16 stalled (no data for the --timeout, or 15 minutes), 17 not\n"
           "renamed after completion, 18 another qlget is writing the output, 19 the servers' data does\n"
           "not match the torrent, 129/130/143 stopped by a hangup, an interrupt or a termination request.\n";
}
