#include "tools/qlrendezvous/rendezvous_command.h"

#include <charconv>

#include "cli/common/command_line.h"
#include "engine/net/ipv4_address.h"
#include "platform/stop_signals.h"
#include "tools/qlrendezvous/rendezvous_service.h"

namespace {
constexpr char kUsage[] =
    "usage: qlrendezvous [--listen ADDR:PORT]\n"
    "Serves engines registering to learn their public address and introduces them to each other\n"
    "across NAT routers, on UDP, until SIGINT or SIGTERM.\n"
    "\n"
    "  --listen ADDR:PORT   where to listen (default 0.0.0.0:82, the port engines ask by default)\n"
    "  -h, --help           this text\n"
    "  -V, --version        the version and the build's features\n"
    "\n"
    "Port 82 is below 1024: binding it needs root or the CAP_NET_BIND_SERVICE capability. Without\n"
    "root, either give the program the capability once,\n"
    "    sudo setcap cap_net_bind_service=+ep \"$(command -v qlrendezvous)\"\n"
    "run it as the installed service (systemctl start qlrendezvous: a dynamic user holding only\n"
    "that capability), or listen on a high port (--listen 0.0.0.0:8082) and stamp that port into\n"
    "the package's rendezvous list.\n"
    "Exit status: 0 stopped, 1 the address could not be had, 2 bad usage.\n";
constexpr char kDefaultListen[] = "0.0.0.0:82";
} // namespace

std::optional<TRendezvousEndpoint> ParseListenAddress(std::string_view text)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view host = text.substr(0, colon);
    const std::string_view portText = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() || port < 1 ||
        port > 65535)
        return std::nullopt;
    TRendezvousEndpoint endpoint;
    endpoint.port = static_cast<uint16_t>(port);
    if (host != "0.0.0.0") {
        const uint32_t address = IsDigitsAndDots(host) ? DottedParse(host) : kNoAddress;
        if (address == kNoAddress)
            return std::nullopt;
        endpoint.ipv4 = HostToNetwork32(address);
    }
    return endpoint;
}

int RunQlrendezvous(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    TCommandLine line;
    std::string error;
    if (!ParseCommandLine({{"listen", 0, true}}, args, line, error)) {
        ReportUsageError(err, "qlrendezvous", error);
        return 2;
    }
    if (line.help || line.version) {
        out << (line.help ? kUsage : VersionText("qlrendezvous"));
        return 0;
    }
    if (!line.operands.empty()) {
        ReportUsageError(err, "qlrendezvous", "unexpected argument " + line.operands.front());
        return 2;
    }
    std::string listenText = kDefaultListen;
    for (const TOptionValue &option : line.options)
        listenText = option.value;
    const auto listen = ParseListenAddress(listenText);
    if (!listen) {
        ReportUsageError(err, "qlrendezvous", "not an address to listen on: " + listenText);
        return 2;
    }
    platform::CatchStopSignals();
    TRendezvousService service;
    if (!service.Open(*listen)) {
        err << "qlrendezvous: cannot listen on " << listenText << " (error " << service.LastError() << ")"
            << (listen->port < 1024 ? "; a port below 1024 needs root or CAP_NET_BIND_SERVICE (see --help)" : "")
            << "\n";
        return 1;
    }
    out << "qlrendezvous: listening on " << DottedText(listen->ipv4) << ":" << service.BoundPort() << std::endl;
    service.Run([] { return platform::StopSignalCaught() != 0; });
    out << "qlrendezvous: stopped; " << service.DroppedAnswers() << " answers dropped" << std::endl;
    return 0;
}
