/*
 * Parses quarrowlight-cli's arguments against a fixed table of long options, and holds the usage
 * text. The shared command-line parser splits the arguments. This code then rejects any operand,
 * checks each valued option and fills TCliOptions, leaving unset fields at their defaults.
 */
#include "cli/quarrowlight/cli_options.h"

#include "cli/common/command_line.h"
#include "cli/common/terminal_units.h"

namespace {
// The third field marks the options that take a value: save-dir, limit and timeout. Help and
// version come from the shared parser, not from this table.
const std::vector<TOptionSpec> kCliOptions = {
    {"save-dir", 0, true}, {"limit", 0, true}, {"shutdown-when-done", 0, false},
    {"verify", 0, false},  {"install", 0, false},    {"timeout", 0, true},
};
} // namespace

bool ParseCliOptions(const std::vector<std::string> &args, TCliOptions &options, std::string &error)
{
    TCommandLine line;
    if (!ParseCommandLine(kCliOptions, args, line, error))
        return false;
    options.help = line.help;
    options.version = line.version;
    // Help or version skips every check below and leaves the other fields unset.
    if (line.help || line.version)
        return true;
    // The program takes no operands; the first one found is named in the error.
    if (!line.operands.empty()) {
        error = "unexpected argument " + line.operands.front();
        return false;
    }
    // Options are applied in order, so a repeated option's last value wins; a name no branch
    // matches is ignored.
    for (const TOptionValue &option : line.options) {
        if (option.name == "limit") {
            // limitGiven records that --limit came at all, which tells "--limit 0" apart from no
            // --limit.
            if (!ParseSpeedLimit("--limit", option.value, options.limitKBps, error))
                return false;
            options.limitGiven = true;
        } else if (option.name == "save-dir") {
            // An empty value is refused here rather than falling back to the remembered folder.
            if (option.value.empty()) {
                error = "--save-dir needs a folder";
                return false;
            }
            options.saveDir = option.value;
        } else if (option.name == "shutdown-when-done") {
            options.shutdownWhenDone = true;
        } else if (option.name == "verify") {
            options.verify = true;
        } else if (option.name == "install") {
            options.install = true;
        } else if (option.name == "timeout") {
            // 1000000 is the upper bound handed to ParseWholeNumber; without --timeout the field
            // keeps its default of 55.
            if (!ParseWholeNumber("--timeout", option.value, 1000000, options.timeoutSeconds, error))
                return false;
        }
    }
    return true;
}

std::string CliUsage()
{
    return "Usage: quarrowlight-cli [--save-dir DIR] [--limit RATE] [--shutdown-when-done] [--verify] [--install]\n"
           "                        [--timeout S]\n"
           "Downloads the game's installation package this program carries, resuming where the last run\n"
           "stopped, and shows each file and the total.\n"
           "\n"
           "  --save-dir DIR          where the package goes (default: the last run's folder, else\n"
           "                          a folder in your home or download folder)\n"
           "  --limit RATE            download limit in KB/s, 1 to 32766 (0: none), or with a suffix:\n"
           "                          500K, 10M\n"
           "  --shutdown-when-done    power the machine off a minute after the package is complete\n"
           "  --verify                check every file by MD5 once complete, repair damaged files, then exit\n"
           "  --install               launch the installer once complete (after the check with --verify)\n"
           "  --timeout S             stop when no file gets a byte for S seconds (default 55;\n"
           "                          0: only when every file's task has ended); the next run continues\n"
           "  -h, --help              this text\n"
           "  -V, --version           the version and the build's features\n"
           "\n"
           "Ctrl-C stops and saves the download; running the program again continues it.\n"
           "Exit status: 0 done, 2 bad arguments, 3 another instance runs, 4 start-up failed,\n"
           "5 the download could not start, 6 the download or a repair failed (the last source failure\n"
           "is named), 7 paused for lack of disk space, 8 the installer could not be launched, 9 the\n"
           "save folder was refused, 10 the check could not start, 128+N stopped by signal N.\n";
}
