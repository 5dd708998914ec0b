/*
 * Splits the command line into Qt's options and the program's own, and answers help, version and
 * usage errors without starting Qt. It then loads the manifest, sets the rendezvous servers and
 * runs the application with Qt's options plus at most one --save-dir.
 */
#include <iostream>
#include <string>
#include <vector>

#include "app/package_manifest.h"
#include "cli/common/command_line.h"
#include "engine/core/engine_interface.h"
#include "engine/net/udp_server.h"
#include "ui/quarrowlight_app.h"

namespace {

constexpr char kUsage[] =
    "Usage: quarrowlight [--save-dir DIR] [Qt's options, such as -platform offscreen]\n"
    "The window that downloads the game's installation package this program carries, verifies it\n"
    "and launches its installer.\n"
    "\n"
    "  --save-dir DIR   where the package goes (default: the last run's folder)\n"
    "  -h, --help       this text\n"
    "  -V, --version    the version and the build's features\n";

// Qt reads these itself (with one dash or two) once the application starts;
// the first group takes a value.
bool IsQtOption(const std::string &arg, bool &takesValue)
{
    static const char *const withValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                            "qmljsdebugger", "qwindowgeometry", "qwindowicon", "qwindowtitle",
                                            "style", "stylesheet", "session", "display", "geometry", "title",
                                            "name", "visual"};
    static const char *const flags[] = {"reverse", "nograb", "dograb", "sync", "widgetcount", "testability"};
    // Strips two leading dashes or one, then anything from '=': "--style=fusion" becomes "style",
    // and "-platform" becomes "platform".
    std::string name = arg.substr(arg.rfind("--", 0) == 0 ? 2 : 1);
    name = name.substr(0, name.find('='));
    for (const char *candidate : withValue)
        if (name == candidate) {
            // A value joined by '=' is already inside arg; otherwise the next argument is the
            // value, as in "-platform offscreen".
            takesValue = arg.find('=') == std::string::npos;
            return true;
        }
    for (const char *candidate : flags)
        if (name == candidate) {
            takesValue = false;
            return true;
        }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    // --help, --version and a wrong option are answered here, before Qt
    // starts: without a display Qt would abort first.
    std::vector<std::string> qtArgs{argv[0]};
    std::vector<std::string> ours;
    for (int i = 1; i < argc; ++i) {
        bool takesValue = false;
        if (argv[i][0] == '-' && IsQtOption(argv[i], takesValue)) {
            qtArgs.push_back(argv[i]);
            // A value-taking option at the end of the line is passed on alone, with no value
            // consumed.
            if (takesValue && i + 1 < argc)
                qtArgs.push_back(argv[++i]);
            continue;
        }
        ours.push_back(argv[i]);
    }
    TCommandLine line;
    std::string error;
    // save-dir is the only option of ours and takes a value; a parse failure exits with status 2.
    if (!ParseCommandLine({{"save-dir", 0, true}}, ours, line, error)) {
        ReportUsageError(std::cerr, "quarrowlight", error);
        return 2;
    }
    if (line.help || line.version) {
        std::cout << (line.help ? kUsage : VersionText("quarrowlight"));
        return 0;
    }
    // Positional words have no meaning here and end the program with status 2.
    if (!line.operands.empty()) {
        ReportUsageError(std::cerr, "quarrowlight", "unexpected argument " + line.operands.front());
        return 2;
    }
    // Before the first task starts the engine, which then runs the UDP server.
    InstallUdpServerFactory();
    PackageManifest manifest;
    LoadManifest(manifest);
    SetRendezvousServers(RendezvousListText(manifest.rendezvousServers).c_str());
    // The window reads the save folder in one spelling, after Qt's options.
    std::vector<std::string> appArgs = qtArgs;
    if (!line.options.empty()) {
        appArgs.push_back("--save-dir");
        // When --save-dir is given several times, the last one wins.
        appArgs.push_back(line.options.back().value);
    }
    std::vector<char *> appArgv;
    for (std::string &arg : appArgs)
        appArgv.push_back(arg.data());
    // A null entry ends the array as argv's does. appArgs must stay alive while program uses these
    // pointers, which holds because both live until main returns.
    appArgv.push_back(nullptr);
    int appArgc = static_cast<int>(appArgs.size());
    CpvhQuarrowlightUIApp program(appArgc, appArgv.data());
    return program.Run();
}
