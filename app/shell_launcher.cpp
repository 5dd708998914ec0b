/*
 * Passes each call to the platform's shell functions, and gives RunInstaller the early-end wait
 * set at construction.
 */
#include "app/shell_launcher.h"

int CSystemShellLauncher::Open(const std::string &path, const std::string &workFolder)
{
    return platform::ShellOpen(path, workFolder);
}

platform::TProgramRun CSystemShellLauncher::RunInstaller(const std::string &path, const std::string &workFolder)
{
    return platform::RunTrustedProgram(path, workFolder, earlyEndWaitMs);
}
