// The installer run by the system launcher: made executable, a script run
// through sh, and a failure told by its cause.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "app/installer_reasons.h"
#include "app/shell_launcher.h"
#include "tests/app/app_test_support.h"

namespace {

class InstallerLaunchTest : public ::testing::Test {
protected:
    // Writes a file into the scratch folder with mode 0644, which has no execute bit, so any
    // execute bit found after a run was set by RunInstaller.
    std::string Write(const std::string &name, const std::string &text)
    {
        const std::string path = scratch.Path(name);
        std::ofstream(path) << text;
        chmod(path.c_str(), 0644); // as a download leaves it
        return path;
    }

    ScratchFolder scratch;
    CSystemShellLauncher launcher{2000};
};

TEST_F(InstallerLaunchTest, ADownloadedScriptGetsItsExecuteBitAndRunsInTheSaveFolder)
{
    // The script writes its marker through a relative path, so finding the marker in the scratch
    // root shows that the installer ran with the save folder as its working directory.
    const std::string path = Write("setup.sh", "#!/bin/sh\necho ran > installed.marker\n");
    const platform::TProgramRun run = launcher.RunInstaller(path, scratch.Root().string());
    EXPECT_EQ(run.error, 0);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(InstallerRunReason(run), "");
    EXPECT_TRUE(std::ifstream(scratch.Path("installed.marker")).good());
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);
}

TEST_F(InstallerLaunchTest, FailuresAreToldByTheirCause)
{
    // A run that ended with status 3 counts as an immediate exit, and the reason carries that
    // code.
    platform::TProgramRun run = launcher.RunInstaller(Write("fails.sh", "#!/bin/sh\nexit 3\n"), scratch.Root().string());
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(InstallerRunReason(run), "安装程序启动后立即退出，退出码 3");

    run = launcher.RunInstaller(scratch.Path("absent.exe"), scratch.Root().string());
    EXPECT_EQ(run.error, ENOENT);
    EXPECT_EQ(InstallerRunReason(run), "找不到安装程序");

    // Neither a program nor a script.
    run = launcher.RunInstaller(Write("setup.exe", "MZ not for this system"), scratch.Root().string());
    EXPECT_EQ(run.error, ENOEXEC);
    EXPECT_EQ(InstallerRunReason(run), "安装程序不是可执行的程序");

    // A status of 128 + 9 = 137 is reported as termination by signal 9.
    EXPECT_EQ(InstallerRunReason({0, true, 128 + 9}), "安装程序被信号 9 终止");
    // A run that has not ended and has no error is still going, so it has no failure reason.
    EXPECT_EQ(InstallerRunReason({0, false, 0}), "") << "still running: it started";
    EXPECT_EQ(InstallerOpenReason(31), "系统中没有可以打开安装程序的程序");
}

} // namespace
