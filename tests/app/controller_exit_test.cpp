// Installer launch, exit handling and automatic shutdown of the controller.
#include "tests/app/controller_doubles.h"

#include <cerrno>

#include "app/shell_launcher.h"

namespace {

// Fixture for the exit and launch cases, adding one helper that brings a package to its finished
// state first.
class ControllerExitTest : public ControllerTest {
protected:
    // A finished package whose installer is (or is not) in the save folder.
    void Finished(bool withInstaller)
    {
        StartDownload();
        // Finishes all six files; with withInstaller false, file 0's final path is removed
        // afterwards, so a later press finds no installer.
        for (int i = 0; i < 6; ++i)
            Finish(i);
        if (!withInstaller)
            std::filesystem::remove(FinalPath(0));
        // PollState lets the controller take in the finished tasks before SetState forces state 8,
        // the state most cases below begin from.
        controller->PollState();
        controller->SetState(8);
    }
};

// Each of the two presses in state 12 shows the missing-installer box and sends one report, so
// both counts are 2, while the state, the shell and the window stay untouched.
TEST_F(ControllerExitTest, MissingInstallerKeepsTheWindowAndTheState)
{
    Finished(false);
    controller->SetState(12);
    for (int press = 0; press < 2; ++press)
        controller->OnMainButton();
    EXPECT_EQ(frontEnd.Count("安装程序丢失"), 2);
    EXPECT_EQ(frontEnd.captions.back(), "安装失败");
    EXPECT_EQ(report.Count("11600102"), 2);
    EXPECT_EQ(report.Last("11600102")->text, "用户点击安装按钮，但是找不到安装程序，安装失败");
    // Entered at state 12, the press asks nothing; this report records that the volumes count as
    // already verified.
    EXPECT_EQ(report.Last("11070000")->text, "点击时已经验证过安装包分卷了");
    EXPECT_EQ(controller->State(), 12u);
    EXPECT_TRUE(shell.opened.empty());
    EXPECT_EQ(frontEnd.destroyed, 0);
}

// With the fake answer false, the one question is declined and the installer is opened straight
// away.
TEST_F(ControllerExitTest, DeclinedCheckLaunchesTheInstallerAndTheExitSaysSo)
{
    Finished(true);
    frontEnd.answer = false;
    controller->OnMainButton();
    EXPECT_EQ(frontEnd.questions, std::vector<std::string>{"是否验证安装文件的正确性？"});
    EXPECT_EQ(report.Count("11100002"), 1);
    ASSERT_EQ(shell.opened.size(), 1u);
    // The fake shell records each open as "path in folder", so this checks both the installer path
    // and the save folder as working folder.
    EXPECT_EQ(shell.opened[0], FinalPath(0) + " in " + SaveFolder());
    // A successful open destroys the window once, yet the state stays 8.
    EXPECT_EQ(frontEnd.destroyed, 1);
    EXPECT_EQ(controller->State(), 8u);

    // Exit after a launch logs the launch as its reason and sends neither the unexplained-exit
    // report nor the stop report.
    controller->OnExit();
    EXPECT_TRUE(Logged("由于启动了安装程序，退出"));
    EXPECT_EQ(report.Count("11990501"), 0);
    EXPECT_EQ(report.Count("11040000"), 0);
}

// A verified installer is run itself, not handed to the desktop; when it
// cannot start or ends at once, the box says what went wrong.
TEST_F(ControllerExitTest, RefusedInstallerSaysWhatFailed)
{
    Finished(true);
    // EACCES from the run is mapped to the not-executable text, which appears both in the box and,
    // after the checked-before-install note, in the report.
    shell.run.error = EACCES;
    controller->SetState(12);
    controller->OnMainButton();
    EXPECT_TRUE(shell.opened.empty());
    ASSERT_EQ(shell.ran.size(), 1u);
    EXPECT_EQ(frontEnd.Count("安装程序无法正常打开：安装程序不可执行（没有执行权限）"), 1);
    ASSERT_NE(report.Last("11600101"), nullptr);
    // The report names the installer by file name only, not by its full path.
    EXPECT_EQ(report.Last("11600101")->file, "f0.exe");
    EXPECT_EQ(report.Last("11600101")->text,
              "安装程序无法正常打开，原因：本次安装前通过了校验安装程序不可执行（没有执行权限）");
    // A refused start leaves state 12 and the window as they were, so the user can press again.
    EXPECT_EQ(controller->State(), 12u);
    EXPECT_EQ(frontEnd.destroyed, 0);

    // A start that ends at once with code 3 shows that code in the box.
    shell.run = {0, true, 3};
    controller->OnMainButton();
    EXPECT_EQ(frontEnd.Count("安装程序无法正常打开：安装程序启动后立即退出，退出码 3"), 1);
    // The same immediate end with code 0 counts as success, so this time the window is destroyed.
    shell.run = {0, true, 0};
    controller->OnMainButton();
    EXPECT_EQ(frontEnd.destroyed, 1) << "an installer that ends well at once has done its work";

    // Unchecked, and its MD5 not the package's: the desktop opens it.
    shell.result = 2;
    controller->SetState(8);
    controller->LaunchInstaller(false);
    // ran stays at 3, one per earlier press, so the unchecked launch went through the desktop
    // open; its result 2 yields the not-found text.
    EXPECT_EQ(shell.ran.size(), 3u);
    EXPECT_EQ(frontEnd.Count("安装程序无法正常打开：找不到安装程序"), 1);
    EXPECT_EQ(report.Last("11600101")->text,
              "安装程序无法正常打开，原因：本次安装前没有校验The specified file was not found.");
}

// Two exits in a row still give exactly these three journal entries in this order, so the second
// OnExit does nothing.
TEST_F(ControllerExitTest, ExitStopsEngineThenReportThenRunsOnlyOnce)
{
    StartDownload();
    controller->SetState(4);
    controller->SetUserExit(true);
    // Clearing the journal first leaves only the entries made by the exits.
    journal.clear();
    controller->OnExit();
    controller->OnExit();
    EXPECT_EQ(journal, (TJournal{"Report 11040000", "UninitEngine", "ReportStop"}));
    EXPECT_TRUE(Logged("用户点击退出按钮"));
    // Late timer calls find no tasks.
    EXPECT_EQ(controller->PollState(), 4u);
    // After exit, Tick and OnMainButton add nothing: the journal still holds three entries.
    controller->Tick();
    controller->OnMainButton();
    EXPECT_EQ(journal.size(), 3u);
}

TEST_F(ControllerExitTest, UserExitBeforeDownloadingReportsNothing)
{
    // A user exit before downloading has begun sends no stop report but still logs the exit
    // banner.
    Started();
    controller->SetUserExit(true);
    controller->OnExit();
    EXPECT_EQ(report.Count("11040000"), 0);
    EXPECT_TRUE(Logged("=====================退出====================="));
}

// Without SetUserExit, exit counts as unexplained: the report carries the stats and the state
// becomes 17.
TEST_F(ControllerExitTest, UnexplainedExitIsReportedAsACrash)
{
    StartDownload();
    controller->OnExit();
    ASSERT_NE(report.Last("11990501"), nullptr);
    EXPECT_EQ(report.Last("11990501")->text, "Unknow Exit, maybe crashed");
    EXPECT_TRUE(report.Last("11990501")->withStats);
    EXPECT_EQ(controller->State(), 17u);
    EXPECT_TRUE(Logged("=====================已退出====================="));
}

TEST_F(ControllerExitTest, RealLauncherStartsAnExecutableAndMapsARefusal)
{
    Finished(true);
    // The real launcher, not the fake shell, is run against actual files.
    CSystemShellLauncher launcher;
    // An interpreter that cannot be executed: the start is refused (EACCES).
    WriteFile(scratch.Path("not-runnable"), "");
    std::filesystem::permissions(scratch.Path("not-runnable"), std::filesystem::perms(0644));
    // The script's interpreter line points at a file with no execute bit, so the exec is refused
    // with EACCES and the launcher returns 5; a path that does not exist returns 2.
    WriteFile(FinalPath(0), "#!" + scratch.Path("not-runnable") + "\n");
    std::filesystem::permissions(FinalPath(0), std::filesystem::perms(0755));
    EXPECT_EQ(launcher.Open(FinalPath(0), SaveFolder()), 5);
    EXPECT_EQ(launcher.Open(FinalPath(0) + ".missing", SaveFolder()), 2);

    // One that runs: it leaves a mark in its working folder.
    WriteFile(FinalPath(0), "#!/bin/sh\necho started > started.txt\n");
    std::filesystem::permissions(FinalPath(0), std::filesystem::perms(0755));
    // The script writes started.txt in its working folder; only a return above 32, the success
    // range, is checked.
    EXPECT_GT(launcher.Open(FinalPath(0), SaveFolder()), 32);
}

// Fixture for the automatic shutdown, driven through the fake power service.
class ShutdownTest : public ControllerTest {};

TEST_F(ShutdownTest, EachFailingStepShowsTheFailure)
{
    Started();
    // On success Enable and Disable bracket a request for a 60-second shutdown with its notice,
    // and no message is shown.
    controller->ShutdownSoon();
    EXPECT_EQ(power.calls, (std::vector<std::string>{"OpenToken", "Enable", "Shutdown 60 一分钟后将自动关机",
                                                    "Disable"}));
    EXPECT_TRUE(frontEnd.messages.empty());

    power.calls.clear();
    // A refused request still ends with Disable, and the failure box is shown.
    power.requestOk = false;
    controller->ShutdownSoon();
    EXPECT_EQ(frontEnd.Count("自动关机失败，请手动关机"), 1);
    EXPECT_EQ(power.calls.back(), "Disable");

    power.calls.clear();
    // When the token cannot be opened nothing else is called, yet the same failure box appears,
    // bringing the count to 2.
    power.tokenOk = false;
    controller->ShutdownSoon();
    EXPECT_EQ(power.calls, std::vector<std::string>{"OpenToken"});
    EXPECT_EQ(frontEnd.Count("自动关机失败，请手动关机"), 2);
    EXPECT_EQ(frontEnd.captions.back(), "Varnholm下载器");
}

} // namespace
