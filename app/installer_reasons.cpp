/*
 * Turns installer failures into text. A failed open gets an English reason and a shorter user
 * message by the shell's error number. A started installer gets a user message by its errno or
 * exit status.
 */
#include "app/installer_reasons.h"

#include <cerrno>
#include <cstring>

std::string InstallerOpenFailureText(int code)
{
    // Only the listed numbers have texts; any other, such as 0 or a negative, gets "Unknown open
    // failed".
    switch (code) {
    case 2:
        return "The specified file was not found.";
    case 3:
        return "The specified path was not found.";
    case 5:
        return "The operating system denied access to the specified file.";
    case 8:
        return "There was not enough memory to complete the operation.";
    case 11:
        return "The .exe file is invalid (non-Win32 .exe or error in .exe image).";
    case 26:
        return "A sharing violation occurred.";
    case 27:
        return "The file name association is incomplete or invalid.";
    case 28:
        return "The DDE transaction could not be completed because the request timed out.";
    case 29:
        return "The DDE transaction failed.";
    case 30:
        return "The DDE transaction could not be completed because other DDE transactions were being processed.";
    case 31:
        return "There is no application associated with the given file name extension. This error will also be "
               "returned if you attempt to print a file that is not printable.";
    case 32:
        return "The specified DLL was not found.";
    default:
        return "Unknown open failed";
    }
}

std::string InstallerOpenReason(int code)
{
    // 2 and 3 share one message, and numbers without their own text are shown with the number
    // itself.
    switch (code) {
    case 2:
    case 3:
        return "找不到安装程序";
    case 5:
        return "没有权限打开安装程序";
    case 31:
        return "系统中没有可以打开安装程序的程序";
    default:
        return "打开失败，错误代码 " + std::to_string(code);
    }
}

std::string InstallerRunReason(const platform::TProgramRun &run)
{
    switch (run.error) {
    case 0:
        break;
    case ENOENT:
        return "找不到安装程序";
    case EACCES:
    case EPERM:
        return "安装程序不可执行（没有执行权限）";
    case ENOEXEC:
        return "安装程序不是可执行的程序";
    default:
        return std::string("安装程序无法启动（") + std::strerror(run.error) + "）";
    }
    // With no start error, an installer that is still running or ended with status 0 yields an
    // empty reason.
    if (!run.ended || run.status == 0)
        return std::string();
    // Statuses above 128 are read as a signal, so 137 reports signal 9.
    if (run.status > 128)
        return "安装程序被信号 " + std::to_string(run.status - 128) + " 终止";
    return "安装程序启动后立即退出，退出码 " + std::to_string(run.status);
}
