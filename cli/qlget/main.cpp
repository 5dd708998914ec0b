// qlget: downloads one file from HTTP mirrors (and, given its torrent, from
// peers) through the download engine, in the habits of curl and aria2c.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/common/command_line.h"
#include "cli/qlget/qlget_download.h"
#include "cli/qlget/qlget_json.h"
#include "engine/net/udp_server.h"

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    TQlgetOptions options;
    std::string error;
    if (!ParseQlgetOptions(args, options, error)) {
        ReportUsageError(std::cerr, "qlget", error);
        return QLGET_BAD_ARGUMENTS;
    }
    if (options.help || options.version) {
        std::cout << (options.help ? QlgetUsage() : VersionText("qlget"));
        return 0;
    }
    // Before the first task starts the engine, which then runs the UDP server.
    InstallUdpServerFactory();
    TQlgetOutcome outcome = RunQlgetDownload(options);
    if (options.json) {
        std::error_code ignored;
        const std::string path = std::filesystem::absolute(options.output, ignored).lexically_normal().string();
        std::printf("%s\n", JsonResultLine(outcome, path).c_str());
        std::fflush(stdout);
    }
    if ((!options.quiet && !options.json) || outcome.exitCode != QLGET_COMPLETE)
        std::fprintf(stderr, "qlget: %s\n", outcome.message.c_str());
    return outcome.exitCode;
}
