#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Opens a file the way the desktop shell would: an executable file is
// started (working folder as given), anything else goes to xdg-open. The
// result follows the Windows shell's convention: above 32 on success, else
// one of its small error numbers (2 file not found, 3 path not found,
// 5 access denied, 8 out of memory, 11 invalid executable, 26 sharing
// violation, 31 no associated application; 0 for anything else).
int ShellOpen(const std::string &path, const std::string &workFolder);

// The error number a failed start with this errno value stands for.
int ShellCodeOfErrno(int error);

// How a started program fared: the errno of a failed start (0: it started),
// and whether it ended within the wait, with its exit status (128+N for
// signal N).
struct TProgramRun {
    int error = 0;
    bool ended = false;
    int status = 0;
};

// Marks a trusted file executable and starts it in workFolder (a "#!"
// script through sh), then waits up to waitMs for an early end.
TProgramRun RunTrustedProgram(const std::string &path, const std::string &workFolder, uint32_t waitMs);

} // namespace platform
