#pragma once
#include <string>

#include "platform/shell_open.h"

// Opens a file as the desktop shell would, or runs the installer once it is
// trusted.
class IShellLauncher {
public:
    virtual ~IShellLauncher() = default;
    // Above 32 on success, else a small error number of the Windows shell.
    virtual int Open(const std::string &path, const std::string &workFolder) = 0;
    // Makes the file executable and starts it; an installer that ends at
    // once is told with its exit status.
    virtual platform::TProgramRun RunInstaller(const std::string &path, const std::string &workFolder) = 0;
};

// The platform's own.
class CSystemShellLauncher : public IShellLauncher {
public:
    // How long an installer that fails at once is given to end.
    static constexpr uint32_t kEarlyEndWaitMs = 1500;

    explicit CSystemShellLauncher(uint32_t earlyEndWaitMs = kEarlyEndWaitMs) : earlyEndWaitMs(earlyEndWaitMs) {}
    int Open(const std::string &path, const std::string &workFolder) override;
    platform::TProgramRun RunInstaller(const std::string &path, const std::string &workFolder) override;

private:
    uint32_t earlyEndWaitMs;
};
