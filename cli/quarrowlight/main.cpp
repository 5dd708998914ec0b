// quarrowlight-cli: the package downloader on a terminal. The same download
// controller as the window's, with the command line in the user's place.
#include <iostream>
#include <string>
#include <vector>

#include "app/package_manifest.h"
#include "cli/common/command_line.h"
#include "cli/quarrowlight/cli_steps.h"
#include "cli/quarrowlight/package_session.h"
#include "engine/core/engine_interface.h"
#include "engine/net/udp_server.h"

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    TCliOptions options;
    std::string error;
    if (!ParseCliOptions(args, options, error)) {
        ReportUsageError(std::cerr, "quarrowlight-cli", error);
        return CLI_BAD_ARGUMENTS;
    }
    if (options.help || options.version) {
        std::cout << (options.help ? CliUsage() : VersionText("quarrowlight-cli"));
        return 0;
    }
    // Before the first task starts the engine, which then runs the UDP server.
    InstallUdpServerFactory();
    PackageManifest manifest;
    LoadManifest(manifest);
    SetRendezvousServers(RendezvousListText(manifest.rendezvousServers).c_str());
    return RunPackageSession(options);
}
