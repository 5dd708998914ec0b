/*
 * Reads the qlrendezvous command line, checks every option before anything is opened, then starts
 * the service: it joins a Redis-backed group only with --redis, opens the UDP socket, serves
 * metrics only with --metrics, and runs until a stop signal. Because ReadOptions has already
 * parsed the listen, metrics and Redis texts, the later code dereferences their optionals without
 * checking again. The return value is the exit status: 2 for bad usage, 1 when an address cannot
 * be had, 0 after a normal stop or after help or version.
 */
#include "tools/qlrendezvous/rendezvous_command.h"

#include <charconv>
#include <ctime>
#include <memory>

#include "cli/common/command_line.h"
#include "engine/net/ipv4_address.h"
#include "platform/stop_signals.h"
#include "tools/qlrendezvous/metrics_listener.h"
#include "tools/qlrendezvous/redis_address.h"
#include "tools/qlrendezvous/rendezvous_service.h"

namespace {
// Printed for -h; the exit statuses it lists are the ones RunQlrendezvous returns.
constexpr char kUsage[] =
    "usage: qlrendezvous [--listen ADDR:PORT] [--redis redis://HOST:PORT[/DB] --instance NAME]\n"
    "                    [--metrics ADDR:PORT]\n"
    "Serves engines registering to learn their public address and introduces them to each other\n"
    "across NAT routers, on UDP, until SIGINT or SIGTERM.\n"
    "\n"
    "  --listen ADDR:PORT   where to listen (default 0.0.0.0:82, the port engines ask by default)\n"
    "  --redis URL          share the table of engines with the other instances using this Redis\n"
    "                       (without it the instance keeps its table to itself)\n"
    "  --instance NAME      this instance's name in the group, unique in it (letters, digits, . _ -)\n"
    "  --metrics ADDR:PORT  serve the figures in the Prometheus text format over HTTP\n"
    "  -h, --help           this text\n"
    "  -V, --version        the version and the build's features\n"
    "\n"
    "Port 82 is below 1024: binding it needs root or the CAP_NET_BIND_SERVICE capability. Without\n"
    "root, either give the program the capability once,\n"
    "    sudo setcap cap_net_bind_service=+ep \"$(command -v qlrendezvous)\"\n"
    "run it as the installed service (systemctl start qlrendezvous: a dynamic user holding only\n"
    "that capability), or listen on a high port (--listen 0.0.0.0:8082) and stamp that port into\n"
    "the package's rendezvous list.\n"
    "A line of figures goes to standard error every minute.\n"
    "Exit status: 0 stopped, 1 the address could not be had, 2 bad usage.\n";
// Goes through ParseListenAddress like any given value, so the default is checked the same way.
constexpr char kDefaultListen[] = "0.0.0.0:82";
} // namespace

std::optional<TRendezvousEndpoint> ParseListenAddress(std::string_view text)
{
    // The last colon splits host from port, so everything before it is the host.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view host = text.substr(0, colon);
    const std::string_view portText = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // A port of 0, above 65535, or with any trailing character is refused: "82x" stops from_chars
    // early and fails the end check.
    if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() || port < 1 ||
        port > 65535)
        return std::nullopt;
    TRendezvousEndpoint endpoint;
    endpoint.port = static_cast<uint16_t>(port);
    if (host != "0.0.0.0") {
        // Names such as "localhost" are not resolved: IsDigitsAndDots fails, kNoAddress results,
        // and the address is refused.
        const uint32_t address = IsDigitsAndDots(host) ? DottedParse(host) : kNoAddress;
        if (address == kNoAddress)
            return std::nullopt;
        endpoint.ipv4 = HostToNetwork32(address);
    }
    return endpoint;
}

namespace {
// An empty string means the option was not given; only listen has a default.
struct TRendezvousOptions {
    std::string listen = kDefaultListen;
    std::string redis;
    std::string instance;
    std::string metrics;
};

// The options' values, the last of each winning; the error for a bad one.
bool ReadOptions(const TCommandLine &line, TRendezvousOptions &options, std::string &error)
{
    // Names not listed here are ignored.
    for (const TOptionValue &option : line.options) {
        if (option.name == "listen")
            options.listen = option.value;
        else if (option.name == "redis")
            options.redis = option.value;
        else if (option.name == "instance")
            options.instance = option.value;
        else if (option.name == "metrics")
            options.metrics = option.value;
    }
    // Only the first failing check sets error. Listen is always checked because it always has a
    // value. Redis and instance must be given together or not at all.
    if (!ParseListenAddress(options.listen))
        error = "not an address to listen on: " + options.listen;
    else if (!options.metrics.empty() && !ParseListenAddress(options.metrics))
        error = "not an address to serve metrics on: " + options.metrics;
    else if (!options.redis.empty() && !ParseRedisAddress(options.redis))
        error = "not a Redis address (redis://HOST:PORT[/DB]): " + options.redis;
    else if (options.redis.empty() != options.instance.empty())
        error = "--redis and --instance go together";
    else if (!options.instance.empty() && !IsInstanceName(options.instance))
        error = "not an instance name (1 to 32 letters, digits, '.', '_' or '-'): " + options.instance;
    return error.empty();
}
} // namespace

int RunQlrendezvous(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    TCommandLine line;
    std::string error;
    // Errors of form, such as an unknown option, end here with status 2, before any value is
    // looked at.
    if (!ParseCommandLine({{"listen", 0, true}, {"redis", 0, true}, {"instance", 0, true}, {"metrics", 0, true}},
                          args, line, error)) {
        ReportUsageError(err, "qlrendezvous", error);
        return 2;
    }
    // When both help and version are asked for, help wins, and nothing else is checked.
    if (line.help || line.version) {
        out << (line.help ? kUsage : VersionText("qlrendezvous"));
        return 0;
    }
    if (!line.operands.empty()) {
        ReportUsageError(err, "qlrendezvous", "unexpected argument " + line.operands.front());
        return 2;
    }
    TRendezvousOptions options;
    if (!ReadOptions(line, options, error)) {
        ReportUsageError(err, "qlrendezvous", error);
        return 2;
    }
    const std::string &listenText = options.listen;
    const auto listen = ParseListenAddress(listenText);
    // Done before the service and group are made, so from here on StopSignalCaught, which Run
    // polls, can see a stop.
    platform::CatchStopSignals();
    TRendezvousService service;
    service.SetLog(err);
    std::unique_ptr<TRedisGroup> group;
    // A group exists only with --redis; its clock gives whole seconds since the epoch.
    if (!options.redis.empty()) {
        group = std::make_unique<TRedisGroup>(*ParseRedisAddress(options.redis), options.instance,
                                              service.Counters(), err,
                                              [] { return static_cast<uint64_t>(std::time(nullptr)); });
        service.JoinGroup(*group);
    }
    // The hint about ports below 1024 is printed only when the wanted port is one.
    if (!service.Open(*listen)) {
        err << "qlrendezvous: cannot listen on " << listenText << " (error " << service.LastError() << ")"
            << (listen->port < 1024 ? "; a port below 1024 needs root or CAP_NET_BIND_SERVICE (see --help)" : "")
            << "\n";
        return 1;
    }
    // Always constructed but started only with --metrics. The lambda holds service and options by
    // reference and renders the counters on each request.
    TMetricsListener metrics([&] { return PrometheusText(service.Counters(), options.instance); });
    if (!options.metrics.empty()) {
        if (!metrics.Start(*ParseListenAddress(options.metrics))) {
            err << "qlrendezvous: cannot serve metrics on " << options.metrics << "\n";
            return 1;
        }
        // The host is cut from the option text at its last colon; the port is the one the listener
        // reports.
        out << "qlrendezvous: metrics on " << options.metrics.substr(0, options.metrics.rfind(':')) << ":"
            << metrics.BoundPort() << std::endl;
    }
    out << "qlrendezvous: listening on " << DottedText(listen->ipv4) << ":" << service.BoundPort()
        << (group ? " as instance " + options.instance : std::string()) << std::endl;
    // Blocks until a stop signal has been caught.
    service.Run([] { return platform::StopSignalCaught() != 0; });
    out << "qlrendezvous: stopped; " << service.DroppedAnswers() << " answers dropped" << std::endl;
    return 0;
}
