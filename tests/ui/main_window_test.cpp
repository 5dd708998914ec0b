// The window over the controller: start modes, the buttons as the state
// moves, folding, dragging, closing, the tray, worker calls and port-mapping
// notices, exits that arrive while a box is open.
#include <QHelpEvent>
#include <QMessageBox>
#include <QMenu>
#include <QToolTip>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "app/package_state.h"
#include "tests/ui/window_fixture.h"
#include "ui/gui_thread.h"
#include "ui/picture_button.h"
#include "ui/skin_list_ctrl.h"
#include "ui/window_layout.h"

TEST_F(WindowTest, FreshStartShowsStartAndTheTimersRun)
{
    // Open runs the fixture's start-up. "started" records whether it got as far as the running
    // state.
    Open();
    ASSERT_TRUE(started);
    EXPECT_TRUE(window->StartButton()->isVisible());
    EXPECT_FALSE(window->PauseButton()->isVisible());
    EXPECT_TRUE(window->TimersRunning());
    EXPECT_EQ(window->windowTitle(), "Varnholm下载器");
    EXPECT_EQ(window->SavePathText(), SaveFolder());
    // 411×307 is the folded size; unfolding later grows the height to 385.
    EXPECT_EQ(window->size(), QSize(411, 307));
    // The bottom corners are cut from the window and the button's corners
    // from the button.
    EXPECT_FALSE(window->mask().contains(QPoint(0, 306)));
    EXPECT_FALSE(window->mask().contains(QPoint(410, 306)));
    // (200, 306) lies on the same bottom row and stays inside the mask, so only the corners are
    // cut, not the row.
    EXPECT_TRUE(window->mask().contains(QPoint(200, 306)));
    EXPECT_TRUE(window->mask().contains(QPoint(0, 0)));
    EXPECT_FALSE(window->StartButton()->mask().contains(QPoint(0, 0)));
    // The button's own mask excludes its corner pixel but keeps (42, 16) inside it.
    EXPECT_TRUE(window->StartButton()->mask().contains(QPoint(42, 16)));
}

TEST_F(WindowTest, ReopenedDownloadShowsPause)
{
    // A started ini plus a partial file beside FinalPath(2) stand for a download left running. The
    // window reopens with Pause as the main button instead of Start.
    WriteStartedIni();
    WriteFile(FinalPath(2) + ".qltmp");
    Open();
    ASSERT_TRUE(started);
    EXPECT_TRUE(window->PauseButton()->isVisible());
    EXPECT_FALSE(window->StartButton()->isVisible());
}

TEST_F(WindowTest, FailedStartUpOrExpiredBuildEndsBeforeTheTimers)
{
    // A non-empty expiry message makes start-up fail.
    expiryMessage = "此版本已过期";
    expiryPage = "https://127.0.0.1/new";
    Open();
    // Start-up ends before timers start: the message is shown once as a modal box, the page is
    // opened, the engine is uninitialised exactly once and the window destroys itself.
    EXPECT_FALSE(started);
    EXPECT_TRUE(window->IsDestroyed());
    EXPECT_FALSE(window->TimersRunning());
    EXPECT_EQ(modalTexts, QStringList{"此版本已过期"});
    EXPECT_EQ(openedUrls, QStringList{"https://127.0.0.1/new"});
    EXPECT_EQ(engine.Count("UninitEngine"), 1);
}

TEST_F(WindowTest, StartPauseContinueAndFinishFollowTheState)
{
    Open();
    // Clicking Start changes the state at once, without waiting for a poll.
    ClickButton(window->StartButton());
    EXPECT_EQ(window->Controller().State(), PACKAGE_PREPARING);
    EXPECT_TRUE(window->PauseButton()->isVisible());
    EXPECT_FALSE(window->StartButton()->isVisible());
    for (int i = 0; i < kPackageFileCount; ++i)
        SetFlowing(i, 1000, 2500);
    // Two ticks are needed: the earlier test shows the first poll only reaches PACKAGE_RELOAD, and
    // the speed read promotes it to downloading.
    Second();
    Second();
    EXPECT_EQ(window->Snapshot().state, PACKAGE_DOWNLOADING);
    // While downloading, Open Folder takes the place of Change Folder, so the save folder can no
    // longer be changed.
    EXPECT_TRUE(window->OpenFolderButton()->isVisible());
    EXPECT_FALSE(window->ChangeFolderButton()->isVisible());

    ClickButton(window->PauseButton());
    // Pause and Resume are only seen after the next poll, so a poll follows each click.
    window->OnPollTimer();
    EXPECT_EQ(window->Snapshot().state, PACKAGE_PAUSE);
    EXPECT_TRUE(window->ResumeButton()->isVisible());
    EXPECT_FALSE(window->PauseButton()->isVisible());

    ClickButton(window->ResumeButton());
    window->OnPollTimer();
    EXPECT_TRUE(window->PauseButton()->isVisible());
    for (int i = 0; i < kPackageFileCount; ++i)
        Finish(i);
    Second();
    Second();
    EXPECT_EQ(window->Snapshot().state, PACKAGE_FINISHED);
    EXPECT_TRUE(window->InstallButton()->isVisible());
    EXPECT_TRUE(window->InstallButton()->isEnabled());
    EXPECT_EQ(window->Snapshot().texts.finished, "下载完成");
    EXPECT_EQ(window->Snapshot().barValue, 10000u);
}

TEST_F(WindowTest, ShortSpaceDisablesTheMainButton)
{
    // A reopened sparse download whose disk fills before it goes on: Pause
    // is the main button here.
    OpenWithDiskFull();
    window->OnPollTimer();
    EXPECT_EQ(window->Snapshot().state, PACKAGE_BACK);
    EXPECT_TRUE(window->Snapshot().spaceShort);
    EXPECT_FALSE(window->PauseButton()->isEnabled());
    // Free space exactly equal to the manifest's requirement is enough: on the next poll the state
    // becomes PACKAGE_READY and Pause is enabled again.
    engine.freeBytes = manifest.SpaceRequirement();
    window->OnPollTimer();
    EXPECT_EQ(window->Snapshot().state, PACKAGE_READY);
    EXPECT_FALSE(window->Snapshot().spaceShort);
    EXPECT_TRUE(window->PauseButton()->isEnabled());
}

TEST_F(WindowTest, SpeedIsReadOnceASecondAndNeverByPainting)
{
    Open();
    ClickButton(window->StartButton());
    for (int i = 0; i < kPackageFileCount; ++i)
        SetFlowing(i, 1000, 2500);
    window->OnPollTimer();
    ASSERT_EQ(window->Controller().State(), PACKAGE_RELOAD);
    // Data flows, but only the once-a-second speed read promotes the state.
    window->grab();
    window->repaint();
    window->OnPollTimer();
    EXPECT_EQ(window->Controller().State(), PACKAGE_RELOAD);
    window->OnTickTimer();
    EXPECT_EQ(window->Controller().State(), PACKAGE_DOWNLOADING);
    EXPECT_EQ(window->Snapshot().texts.percent, "25.00%");
}

TEST_F(WindowTest, FoldTabTogglesTheListInsideTheWindow)
{
    Open();
    // The clicks at x=185 and x=218 on the tab's row miss the tab and leave the window folded;
    // x=200 hits it.
    Click(window.get(), QPoint(185, 290));
    Click(window.get(), QPoint(218, 290));
    EXPECT_TRUE(window->IsFolded());
    Click(window.get(), QPoint(200, 290));
    ASSERT_FALSE(window->IsFolded());
    // Unfolded, the window is 385 high, 307 plus the list's 78, and the list lies inside it. The
    // mask becomes empty, so no corners are cut.
    EXPECT_EQ(window->height(), 385);
    EXPECT_TRUE(window->List()->isVisible());
    EXPECT_LE(window->List()->geometry().bottom(), window->height() - 1);
    EXPECT_TRUE(window->mask().isEmpty()); // the whole rectangle
    EXPECT_EQ(window->List()->topLevelItemCount(), kPackageFileCount);
    // A click at y=306, the folded window's last row, folds the window again and hides the list.
    Click(window.get(), QPoint(217, 307 - 1));
    EXPECT_TRUE(window->IsFolded());
    EXPECT_EQ(window->height(), 307);
    EXPECT_FALSE(window->List()->isVisible());
}

TEST_F(WindowTest, CaptionDragMovesTheWindowWithoutAWindowManager)
{
    Open();
    window->move(100, 100);
    // A press in the caption at y=10 followed by a move of (30, 20) carries the window from (100,
    // 100) to (130, 120). The move is done by the window itself, since tests run without a window
    // manager.
    SendMouse(window.get(), QEvent::MouseButtonPress, QPoint(50, 10));
    SendMouse(window.get(), QEvent::MouseMove, QPoint(80, 30));
    SendMouse(window.get(), QEvent::MouseButtonRelease, QPoint(80, 30));
    EXPECT_EQ(window->pos(), QPoint(130, 120));
    // Below the caption nothing moves.
    SendMouse(window.get(), QEvent::MouseButtonPress, QPoint(50, 100));
    SendMouse(window.get(), QEvent::MouseMove, QPoint(90, 140));
    EXPECT_EQ(window->pos(), QPoint(130, 120));
}

TEST_F(WindowTest, EscapeAndEnterDoNothing)
{
    Open();
    // None of these keys closes the window or triggers the main button: the state stays
    // PACKAGE_READY.
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
        SendKey(window.get(), key);
    EXPECT_FALSE(window->IsDestroyed());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->Controller().State(), PACKAGE_READY);
}

TEST_F(WindowTest, RememberedCloseSelections)
{
    Open();
    // A remembered selection of 1 hides the window to the tray without running the dialog.
    window->Controller().WriteCloseSelection(1);
    ClickButton(window->CloseButton());
    EXPECT_TRUE(window->InTray());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(dialogRuns, 0);
    EXPECT_TRUE(window->TimersRunning()); // the download goes on in the tray
    // A double click on the tray icon restores the window and leaves the tray state.
    window->OnTrayActivated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->InTray());

    // Without a notification area the window minimises instead of vanishing.
    trayPresent = false;
    // Assigning null destroys the first window. That accounts for one of the two UninitEngine
    // calls counted at the end.
    window = nullptr;
    Open();
    ClickButton(window->CloseButton());
    EXPECT_FALSE(window->InTray());
    EXPECT_TRUE(window->isMinimized());

    // A remembered selection of 2 exits at once: the window is destroyed without a dialog.
    window->Controller().WriteCloseSelection(2);
    ClickButton(window->CloseButton());
    EXPECT_TRUE(window->IsDestroyed());
    EXPECT_EQ(engine.Count("UninitEngine"), 2);
}

TEST_F(WindowTest, WindowManagerCloseRunsTheCloseAction)
{
    Open();
    // A close from the window manager goes through the same close action. With no remembered
    // selection, it runs the dialog once, and without an answer the window stays.
    window->close();
    EXPECT_EQ(dialogRuns, 1);
    EXPECT_FALSE(window->IsDestroyed()); // no answer yet: nothing happens
    EXPECT_TRUE(window->isVisible());
}

TEST_F(WindowTest, TrayMenuExitsAndADismissedMenuIsForgotten)
{
    Open();
    window->Controller().WriteCloseSelection(1);
    ClickButton(window->CloseButton());
    ASSERT_TRUE(window->InTray());
    ASSERT_NE(window->TrayMenu(), nullptr);
    // The tray menu's first action is the exit.
    EXPECT_EQ(window->TrayMenu()->actions().front()->text(), "退出(&X)");

    // Menu shown and dismissed, then restored by a double click: the close
    // button asks again instead of exiting.
    window->OnTrayMenuShown();
    window->OnTrayActivated(QSystemTrayIcon::DoubleClick);
    window->Controller().WriteCloseSelection(0);
    ClickButton(window->CloseButton());
    EXPECT_EQ(dialogRuns, 1);
    EXPECT_FALSE(window->IsDestroyed());

    window->OnTrayMenuShown();
    // Shown again and triggered, the exit destroys the window and uninitialises the engine once.
    window->TrayMenu()->actions().front()->trigger();
    EXPECT_TRUE(window->IsDestroyed());
    EXPECT_EQ(engine.Count("UninitEngine"), 1);
}

TEST_F(WindowTest, WorkerMessagesReachTheWindowOnItsOwnThread)
{
    Open();
    // Both calls come from a thread other than the window's. Nothing reaches the widgets until the
    // window's thread processes events: no box appears after join, and the state is still ready.
    std::thread worker([this] {
        windowFrontEnd.ShowMessage("来自校验线程", "Varnholm下载器");
        windowFrontEnd.PostFrontEndMessage(kInstallAfterCheckMessage);
    });
    worker.join();
    EXPECT_TRUE(Boxes().isEmpty());
    EXPECT_EQ(window->Controller().State(), PACKAGE_READY);
    // Processing events shows the queued box and runs the posted message.
    QApplication::processEvents();
    EXPECT_EQ(Boxes(), QStringList{"来自校验线程"});
    // The posted message runs the main button, here the start.
    EXPECT_EQ(window->Controller().State(), PACKAGE_PREPARING);
}

// Keeps the sink the controller hands over and notes, for every call the
// controller makes back, whether it came on the window's thread.
class NoticeRecordingMapper : public IPortMapper {
public:
    // Hands back a fixed port and keeps the sink, which the test then drives from a worker thread.
    int32_t MapListenPort(IPortMappingSink &notices) override
    {
        sink = &notices;
        return 45000;
    }
    std::string GatewayName() override
    {
        // Each recorded call notes whether it arrived on the window's thread. The test expects
        // every call there.
        calls.push_back(OnGuiThread() ? "name" : "name off the window's thread");
        return "";
    }
    void ReleaseMapping() override { calls.push_back(OnGuiThread() ? "release" : "release off the window's thread"); }
    void Stop() override {}

    // A borrowed pointer, valid only while the window lives; the test resets the window before the
    // mapper leaves scope.
    IPortMappingSink *sink = nullptr;
    std::vector<std::string> calls;
};

TEST_F(WindowTest, PortMappingNoticesReachTheControllerInOrderOnTheWindowsThread)
{
    NoticeRecordingMapper mapper;
    portMapper = &mapper;
    Open();
    ASSERT_NE(mapper.sink, nullptr);
    // The workers' notices go to the window, not straight to the controller.
    EXPECT_NE(mapper.sink, static_cast<IPortMappingSink *>(&window->Controller()));

    // A failure before the search ends blames the gateway the start assumed;
    // once the search found none, the next failure says so.
    std::thread worker([&mapper] {
        // Five notices yield three records. The -1 failure comes after the search started but
        // before it ended; the -2 failure comes after it ended. The final 0 produces the 11390000
        // record with empty text.
        mapper.sink->OnPortMappingNotice(PORT_NOTICE_SEARCHING, 0);
        mapper.sink->OnPortMappingNotice(PORT_NOTICE_MAPPING_ENDED, -1);
        mapper.sink->OnPortMappingNotice(PORT_NOTICE_SEARCH_ENDED, 0);
        mapper.sink->OnPortMappingNotice(PORT_NOTICE_MAPPING_ENDED, -2);
        mapper.sink->OnPortMappingNotice(PORT_NOTICE_MAPPING_ENDED, 0);
    });
    worker.join();
    // After join, nothing has been reported and the mapper has not been called, so the notices are
    // still queued.
    EXPECT_EQ(report.Count("11500105"), 0) << "nothing is handled on the worker's thread";
    EXPECT_TRUE(mapper.calls.empty());

    QApplication::processEvents();
    std::vector<std::string> outcomes;
    for (const ReportRecord &record : report.records) {
        if (record.code == "11500105" || record.code == "11390000")
            outcomes.push_back(record.code + " " + record.text);
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{"11500105 IGD设备已找到，但是uPnP依然失败",
                                                  "11500105 uPnP失败，因为没有IGD设备信息", "11390000 "}));
    // The mapper is asked for the gateway name and then to release the mapping, both on the
    // window's thread.
    EXPECT_EQ(mapper.calls, (std::vector<std::string>{"name", "release"}));

    // A notice still queued when the window goes is dropped: the report has stopped.
    mapper.sink->OnPortMappingNotice(PORT_NOTICE_MAPPING_ENDED, -3);
    // The -3 notice is queued before DestroyWindow and only processed after it.
    window->DestroyWindow();
    QApplication::processEvents();
    // Still 2: the queued -3 failure produced no record.
    EXPECT_EQ(report.Count("11500105"), 2);
    window.reset(); // before the mapper it uses
}

TEST_F(WindowTest, ExitFromTheTrayWhileAQuestionIsOpenWaitsForTheAnswer)
{
    Open();
    DownloadEverything();
    bool destroyedDuringQuestion = true;
    // The hook runs while the install question is open. A tray exit at that point must not destroy
    // the window underneath the open box.
    duringQuestion = [this, &destroyedDuringQuestion] {
        window->OnTrayMenuShown();
        window->OnTrayQuit();
        destroyedDuringQuestion = window->IsDestroyed();
    };
    ClickButton(window->InstallButton());
    ASSERT_FALSE(questions.isEmpty());
    EXPECT_FALSE(destroyedDuringQuestion);
    // Once the question is answered, the deferred exit destroys the window and uninitialises the
    // engine exactly once.
    EXPECT_TRUE(window->IsDestroyed());
    EXPECT_EQ(engine.Count("UninitEngine"), 1);
}

TEST_F(WindowTest, InstallerLaunchClosesTheWindow)
{
    Open();
    DownloadEverything();
    // Answering no launches the installer through the shell's open.
    answerYes = false; // install without the check
    ClickButton(window->InstallButton());
    ASSERT_EQ(shell.opened.size(), 1u);
    // The window is only destroyed after events are processed, so the close is queued rather than
    // done inside the click.
    QApplication::processEvents();
    EXPECT_TRUE(window->IsDestroyed());
}

TEST_F(WindowTest, AnInstallerThatCannotStartSaysWhyAndTheWindowStays)
{
    Open();
    DownloadEverything();
    answerYes = true; // checked: the installer is run itself
    // With the check finished and the answer yes, the installer is run itself rather than opened.
    window->Controller().SetState(PACKAGE_CHECK_FINISHED);
    // ENOEXEC makes that run fail. The window stays, and the box text begins with the reason for
    // this error.
    shell.run.error = ENOEXEC;
    ClickButton(window->InstallButton());
    QApplication::processEvents();
    ASSERT_EQ(shell.ran.size(), 1u);
    EXPECT_FALSE(window->IsDestroyed());
    const QStringList boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.front().startsWith("安装程序无法正常打开：安装程序不是可执行的程序")) << boxes.front().toStdString();
    // The box image is kept for inspection, not compared.
    for (QMessageBox *box : window->findChildren<QMessageBox *>())
        KeepArtifact(box->grab().toImage(), "installer-failed");
}

TEST_F(WindowTest, TheSavePathCutShortInItsAreaShowsWholeAsATip)
{
    Open(scratch.Path("a-folder-name-long-enough-to-be-cut-short-in-the-window"));
    // The assertion guards the test's premise: the folder name must be wider than kSavePath for
    // the text to be cut.
    ASSERT_GT(window->fontMetrics().horizontalAdvance(QString::fromStdString(window->SavePathText())),
              layout::kSavePath.width());
    const QPoint over = layout::kSavePath.center();
    // A ToolTip help event at the area's centre stands in for the mouse resting there.
    QHelpEvent tip(QEvent::ToolTip, over, window->mapToGlobal(over));
    QApplication::sendEvent(window.get(), &tip);
    EXPECT_EQ(QToolTip::text().toStdString(), window->SavePathText());

    // So is a source's failure too long for the strip above the bar.
    ClickButton(window->StartButton());
    const std::string failure = "127.0.0.1:8080: HTTP 503 Service Temporarily Unavailable, again and again";
    // The failure enters through task 1's detail as a serial and a copied text, and the next
    // Second() brings it to the strip.
    Task(1).detail.sourceFailureSerial = 1;
    std::strcpy(Task(1).detail.sourceFailure, failure.c_str());
    Second();
    const QPoint strip = layout::kStatusStrip.center();
    QHelpEvent stripTip(QEvent::ToolTip, strip, window->mapToGlobal(strip));
    QApplication::sendEvent(window.get(), &stripTip);
    // The tip shows the whole failure after a fixed prefix.
    EXPECT_EQ(QToolTip::text().toStdString(), "下载源出错：" + failure);
}

TEST_F(WindowTest, FolderButtonChoosesOrOpensTheSaveFolder)
{
    Open();
    const std::string home = scratch.Path("home");
    std::filesystem::create_directories(scratch.Path("elsewhere"));
    pickedFolder = QString::fromStdString(scratch.Path("elsewhere"));
    // The picker opens at the home folder. The chosen folder gets a subfolder appended, and the
    // controller is given the same path as the window.
    ClickButton(window->ChangeFolderButton());
    EXPECT_EQ(pickerTitle, "请选择安装包存放目录:");
    EXPECT_EQ(pickerStart.toStdString(), home);
    EXPECT_EQ(window->SavePathText(), scratch.Path("elsewhere") + "/VRNH10192");
    EXPECT_EQ(window->Controller().GetSaveFolder(), window->SavePathText());

    // A folder that cannot hold the files is refused and the old one stays.
    scratch.Write("plain-file", "x");
    pickedFolder = QString::fromStdString(scratch.Path("plain-file"));
    // A plain file cannot be used as a folder, so it is refused with a box and the earlier path
    // stays.
    ClickButton(window->ChangeFolderButton());
    EXPECT_EQ(window->SavePathText(), scratch.Path("elsewhere") + "/VRNH10192");
    EXPECT_EQ(Boxes(), QStringList{"该位置无法存放安装包，请选择其他位置。"});

    DownloadEverything();
    ClickButton(window->OpenFolderButton());
    ASSERT_EQ(fileManager.size(), 1);
    // The file manager is asked once, recorded here as the folder and the installer path joined by
    // "|".
    EXPECT_EQ(fileManager.front().toStdString(),
              window->SavePathText() + "|" + window->Controller().GetInstallerPath());
}
