#pragma once
#include <string>

#include "platform/shell_open.h"

// The English reason for a failed open of the installer, by the shell's
// error number; "Unknown open failed" for a number it does not name.
std::string InstallerOpenFailureText(int code);

// What went wrong, in words for the user: by the shell's error number of a
// failed open, or by how a started installer fared; empty when it runs.
std::string InstallerOpenReason(int code);
std::string InstallerRunReason(const platform::TProgramRun &run);
