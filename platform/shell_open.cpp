/*
 * Starts programs and opens files with posix_spawn and reports what happened as kOpened,
 * kNoAssociation or the numbers from ShellCodeOfErrno. ShellOpen runs an executable path directly
 * and hands any other file to xdg-open through OpenWithDesktop. RunTrustedProgram marks a file
 * executable, runs it (through sh when it starts with "#!") and polls for its exit for up to
 * waitMs. Both waits poll waitpid with WNOHANG every kOpenerPollMs, so a child still running when
 * the wait ends is left running.
 */
#include "platform/shell_open.h"

#include <cerrno>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/tick.h"

extern char **environ;

namespace platform {

namespace {

constexpr int kOpened = 33;
constexpr int kNoAssociation = 31;
// xdg-open hands the file to a desktop program and usually ends at once; one
// that is still busy after this long has found its program.
constexpr uint32_t kOpenerWaitMs = 5000;
constexpr uint32_t kOpenerPollMs = 20;

// The args pointers point into argv's strings, so argv must outlive the call. The result is
// posix_spawn's error number (0 on success), not errno. searchPath selects posix_spawnp, which
// looks args[0] up in PATH.
int Spawn(const std::vector<std::string> &argv, const std::string &workFolder, bool searchPath, pid_t &pid)
{
    std::vector<char *> args;
    for (const auto &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workFolder.c_str());
    const int result = searchPath ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
                                  : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// xdg-open's exit status: 2 the file does not exist, 3 no program to open it
// with, 4 the program failed.
int OpenerCode(int status)
{
    // A child that ended by a signal counts as having no association.
    if (!WIFEXITED(status))
        return kNoAssociation;
    switch (WEXITSTATUS(status)) {
    case 0:
        return kOpened;
    // Only exit status 2 is passed on as itself; every nonzero status other than 2 becomes
    // kNoAssociation.
    case 2:
        return 2;
    default:
        return kNoAssociation;
    }
}

int OpenWithDesktop(const std::string &path, const std::string &workFolder)
{
    pid_t pid = -1;
    if (Spawn({"xdg-open", path}, workFolder, true, pid) != 0)
        return kNoAssociation;
    // At most kOpenerWaitMs / kOpenerPollMs = 250 polls before the open is taken as done.
    for (uint32_t waited = 0; waited < kOpenerWaitMs; waited += kOpenerPollMs) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return OpenerCode(status);
        // A waitpid failure other than EINTR is reported as opened.
        if (done < 0 && errno != EINTR)
            return kOpened;
        SleepMs(kOpenerPollMs);
    }
    return kOpened;
}

} // namespace

// Any errno not listed maps to 0.
int ShellCodeOfErrno(int error)
{
    switch (error) {
    case ENOENT:
        return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return 3;
    case EACCES:
    case EPERM:
        return 5;
    case ENOMEM:
    case E2BIG:
        return 8;
    case ENOEXEC:
    case ELIBBAD:
        return 11;
    case ETXTBSY:
        return 26;
    default:
        return 0;
    }
}

namespace {

bool StartsWithHashBang(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char head[2] = {};
    // A file shorter than two bytes is not a script.
    const bool script = std::fread(head, 1, 2, file) == 2 && head[0] == '#' && head[1] == '!';
    std::fclose(file);
    return script;
}

} // namespace

TProgramRun RunTrustedProgram(const std::string &path, const std::string &workFolder, uint32_t waitMs)
{
    TProgramRun run;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        run.error = errno;
        return run;
    }
    // stat comes first so the existing mode bits are kept and only the execute bits for owner,
    // group and others are added.
    if (chmod(path.c_str(), info.st_mode | S_IXUSR | S_IXGRP | S_IXOTH) != 0) {
        run.error = errno;
        return run;
    }
    pid_t pid = -1;
    // A "#!" file runs as "sh path" with sh looked up in PATH. Any other file runs from path
    // itself, with no PATH search.
    run.error = StartsWithHashBang(path) ? Spawn({"sh", path}, workFolder, true, pid)
                                         : Spawn({path}, workFolder, false, pid);
    if (run.error != 0)
        return run;
    for (uint32_t waited = 0; waited < waitMs; waited += kOpenerPollMs) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            run.ended = true;
            // A signal death is recorded as 128 plus the signal number, so SIGKILL (9) gives 137.
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return run;
        }
        // A waitpid failure returns with ended still false and no status.
        if (done < 0 && errno != EINTR)
            return run;
        SleepMs(kOpenerPollMs);
    }
    return run;
}

int ShellOpen(const std::string &path, const std::string &workFolder)
{
    // A missing path is reported through ShellCodeOfErrno, so ENOENT gives 2.
    if (access(path.c_str(), F_OK) != 0)
        return ShellCodeOfErrno(errno);
    if (access(path.c_str(), X_OK) != 0)
        return OpenWithDesktop(path, workFolder);
    pid_t pid = -1;
    const int error = Spawn({path}, workFolder, false, pid);
    // Only a spawn failure is reported; the program is not waited for.
    return error == 0 ? kOpened : ShellCodeOfErrno(error);
}

} // namespace platform
