// The package controller while it downloads: polling, ticks, limits,
// budgets, engine errors, pause and continue.
#include "app/package_texts.h"
#include "tests/app/controller_doubles.h"

namespace {

TEST_F(ControllerTest, PackageMovesToDownloadingOnlyOnceDataReallyFlows)
{
    StartDownload();
    // Total speed 1000 + 24 = 1024 B/s keeps state 3, while 1025 moves it to 4 and turns listening
    // on; both are shown as 1.0 KB/s.
    EXPECT_EQ(controller->PollState(), 3u);
    EXPECT_EQ(controller->GetSpeedText(), "0 B/s");
    SetFlowing(0, 1000, 0);
    SetFlowing(1, 24, 0);
    EXPECT_EQ(controller->GetSpeedText(), "1.0 KB/s");
    EXPECT_EQ(controller->State(), 3u);
    SetFlowing(1, 25, 0);
    EXPECT_EQ(controller->GetSpeedText(), "1.0 KB/s");
    EXPECT_EQ(controller->State(), 4u);
    EXPECT_TRUE(engine.listening);
}

TEST_F(ControllerTest, FirstProgressTurnsPreparingIntoReload)
{
    StartDownload();
    // Progress 100, that is 1.00%, with no speed is enough for PollState to report state 16 and
    // log the change.
    SetFlowing(2, 0, 100);
    EXPECT_EQ(controller->PollState(), 16u);
    EXPECT_TRUE(Logged("Quarrowlight Utility: 下载状态改变为reload"));
}

TEST_F(ControllerTest, DownloadHasStoppedOnlyWhenEveryUnfinishedTaskHasEnded)
{
    Started();
    EXPECT_FALSE(controller->DownloadHasStopped()) << "no task exists before Start";
    controller->OnMainButton();
    EXPECT_FALSE(controller->DownloadHasStopped());
    for (int i = 0; i < 5; ++i)
        Task(i).running = 0;
    EXPECT_FALSE(controller->DownloadHasStopped()) << "one task still runs";

    // A task whose worker ended because its file is complete is no failure,
    // even before the poll marks the file done.
    Task(5).running = 0;
    Task(5).complete = 1;
    EXPECT_FALSE(controller->DownloadHasStopped());
    Finish(5);
    // The poll that sees the final name marks file 5 done, leaving only the five ended tasks to
    // check.
    controller->PollState();
    EXPECT_TRUE(controller->DownloadHasStopped()) << "the five unfinished tasks have all ended";
}

TEST_F(ControllerTest, BudgetsAreSpreadOverUnfinishedTasksOnlyWhenTheyChange)
{
    StartDownload();
    for (int i = 0; i < 6; ++i)
        SetFlowing(i, 5000);
    // A server budget of 42 and a peer budget of 126 are split over the unfinished tasks.
    // SetTaskPeerLimits is called again only when the split changes.
    controller->GetSpeedText();
    // 42 over six: 7 each; 126 over six: 21 each.
    EXPECT_EQ(Task(0).maxServers, 7);
    EXPECT_EQ(Task(5).maxPeers, 21);
    const int calls = engine.peerLimitCalls;
    controller->GetSpeedText();
    EXPECT_EQ(engine.peerLimitCalls, calls);

    // Two left: the remainder goes to the first of them.
    for (int i = 0; i < 4; ++i)
        Finish(i);
    controller->PollState();
    // Zeroing the finished tasks shows whether the new split touches them; it must not.
    for (int i = 0; i < 4; ++i)
        Task(i).maxServers = 0;
    Task(4).info.speed = 9000;
    controller->GetSpeedText();
    // With two tasks left, each gets 42 / 2 = 21 servers and 126 / 2 = 63 peers.
    EXPECT_EQ(Task(4).maxServers, 21);
    EXPECT_EQ(Task(5).maxServers, 21);
    EXPECT_EQ(Task(4).maxPeers, 63);
    EXPECT_EQ(Task(0).maxServers, 0);
}

TEST_F(ControllerTest, ALimitSetBeforeStartGoesIntoEveryNewTask)
{
    Started();
    // A limit of 60 KB/s over six unfinished tasks goes into each new task as 10 KB/s.
    controller->ApplySpeedLimit(60);
    controller->OnMainButton();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Task(i).param.downloadLimitKBps, 10) << i;
}

TEST_F(ControllerTest, WithoutALimitNoNewTaskIsCreatedLimited)
{
    Started();
    controller->OnMainButton();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Task(i).param.downloadLimitKBps, 0) << i;
        // The value is 0, not the double's -1, so the controller still calls SetTaskSpeedLimit
        // with 0.
        EXPECT_EQ(Task(i).speedLimit, 0) << i;
    }
}

TEST_F(ControllerTest, SpeedLimitIsSharedAndGrowsAsFilesFinish)
{
    StartDownload();
    for (int i = 0; i < 6; ++i)
        SetFlowing(i, 100);
    Finish(0);
    Finish(1);
    controller->PollState();
    controller->ApplySpeedLimit(30);
    // Four unfinished: 7 KB/s each, raised to 10, for all six tasks.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Task(i).speedLimit, 10) << i;
    controller->ApplySpeedLimit(100);
    // 100 KB/s over four unfinished tasks gives 25 each.
    EXPECT_EQ(Task(5).speedLimit, 25);
    Finish(2);
    Finish(3);
    controller->PollState();
    // Two unfinished after the poll: 100 / 2 = 50, set without a new ApplySpeedLimit.
    EXPECT_EQ(Task(5).speedLimit, 50);
    EXPECT_EQ(controller->GetSpeedLimit(), 100);
    controller->ApplySpeedLimit(0);
    EXPECT_EQ(Task(5).speedLimit, 0);
    EXPECT_EQ(controller->GetSpeedLimit(), 0);
}

TEST_F(ControllerTest, ShownSpeedApproachesTheLimitInsteadOfJumpingPastIt)
{
    StartDownload();
    controller->ApplySpeedLimit(10); // 10240 B/s
    SetFlowing(0, 30000);
    controller->GetSpeedText();
    EXPECT_EQ(controller->GetPackageView().speed, 15000u); // (30000 + 0) / 2
    controller->GetSpeedText();
    EXPECT_EQ(controller->GetPackageView().speed, 12620u); // (10240 + 15000) / 2
    SetFlowing(0, 5000);
    controller->GetSpeedText();
    // A figure below the limit is shown directly, without averaging.
    EXPECT_EQ(controller->GetPackageView().speed, 5000u);

    // Without a limit the figure is shown as it is.
    controller->ApplySpeedLimit(0);
    SetFlowing(0, 50000000);
    // 50000000 / 1048576 = 47.68, shown as 47.7 MB/s.
    EXPECT_EQ(controller->GetSpeedText(), "47.7 MB/s");

    // Stopped, the views no longer show the last speed.
    controller->OnMainButton();
    ASSERT_EQ(controller->State(), 5u);
    EXPECT_EQ(controller->GetSpeedText(), "0 B/s");
    EXPECT_EQ(controller->GetPackageView().speed, 0u);
}

TEST_F(ControllerTest, FileCountsFinishedOnlyOnceItsFinalNameExists)
{
    StartDownload();
    Task(1).complete = 1;
    Task(1).info.progress = 10000;
    controller->PollState();
    controller->Tick();
    // Complete with progress 10000 is not enough without the final name: there is no finish report
    // and no size in the ini.
    EXPECT_EQ(report.Count("11080000"), 0);
    EXPECT_EQ(IniValue(kFinishInfoSection, "QuarrowlightTask1FileSizeLow"), "");

    WriteFile(FinalPath(1), "12345");
    controller->Tick();
    ASSERT_EQ(report.Count("11080000"), 1);
    EXPECT_EQ(report.Last("11080000")->file, "f1.v");
    // The file holds five bytes, so the stored low size is 5.
    EXPECT_EQ(IniValue(kFinishInfoSection, "QuarrowlightTask1FileSizeLow"), "5");
    controller->PollState();
    // A later poll does not report the same file again.
    EXPECT_EQ(report.Count("11080000"), 1);
}

TEST_F(ControllerTest, AllSixFinishedMakesThePackageCompleteOnce)
{
    StartDownload();
    controller->SetShutdownWhenDone(true);
    for (int i = 0; i < 6; ++i)
        SetFlowing(i, 4000);
    controller->GetSpeedText();
    for (int i = 0; i < 6; ++i)
        Finish(i);
    controller->PollState();
    // A poll alone keeps state 4; the Tick that follows moves the package to 8.
    EXPECT_EQ(controller->State(), 4u);
    controller->Tick();
    EXPECT_EQ(controller->State(), 8u);
    EXPECT_EQ(IniValue(kPackageTaskSection, "QuarrowlightTaskIsComplete"), "COMPLETE");
    EXPECT_EQ(controller->PollState(), 8u);
    controller->PollState();
    EXPECT_EQ(report.Count("11060000"), 1);
    // Four power calls are made, the third being the request with a 60-second delay.
    EXPECT_EQ(power.calls.size(), 4u);
    EXPECT_EQ(power.calls[2], "Shutdown 60 一分钟后将自动关机");
    EXPECT_TRUE(Logged("Quarrowlight Utility: 触发自动关机"));
    // 2 + 3 + 4 + 5 + 6 + 7 = 27 MiB, shown as done over total.
    EXPECT_EQ(controller->GetSizeText(), "27.0 MB/27.0 MB");
    EXPECT_EQ(controller->GetSpeedText(), "0 B/s");
}

TEST_F(ControllerTest, ProgressAndSizesOfLargeFilesNeedSixtyFourBits)
{
    for (int i = 0; i < 6; ++i)
        manifest.size[i] = 3000000000ULL;
    engine.freeBytes = 1ULL << 40;
    StartDownload();
    for (int i = 0; i < 6; ++i) {
        // 3000000000 / 1024 = 2929687 KB, rounded down.
        Task(i).info.totalKB = 2929687;
        Task(i).info.progress = 9000;
        Task(i).info.doneBytes = 2700000000ULL;
    }
    Task(0).info.speed = 5000;
    controller->GetSpeedText();
    controller->PollState();
    EXPECT_EQ(controller->GetOverallProgress(), 9000u);
    // 6 x 2700000000 = 16200000000, past what 32 bits hold.
    EXPECT_EQ(controller->GetPackageView().downloaded, 16200000000ULL);
    // Split at 2^31.
    EXPECT_EQ(IniValue(kPackageTaskSection, "QuarrowlightTaskLastSizeHigh"), "7");
    // 16200000000 = 7 x 2147483648 + 1167614464.
    EXPECT_EQ(IniValue(kPackageTaskSection, "QuarrowlightTaskLastSizeLow"), "1167614464");
    // 16200000000 / 2^30 = 15.09 and 18000000000 / 2^30 = 16.76, shown as 15.1 GB and 16.8 GB.
    EXPECT_EQ(controller->GetSizeText(), "15.1 GB/16.8 GB");
    EXPECT_EQ(controller->GetStatusText(3), "90.00%    ");
}

TEST_F(ControllerTest, FilesWithoutTasksCountAtMostTheirSize)
{
    Started();
    // The engine tells whole blocks on disk, more than the file holds.
    engine.diskSizes[FinalPath(0)] = static_cast<int64_t>(manifest.size[0]) + 4095;
    engine.diskSizes[FinalPath(1)] = 1000;
    controller->PollState();
    // f0's 2 MiB plus 4095 counts as 2 MiB; f1's 1000 bytes count as they are.
    EXPECT_EQ(controller->GetPackageView().downloaded, manifest.size[0] + 1000);
}

TEST_F(ControllerTest, DownloadedSizeIsWrittenAtMostOncePerSecond)
{
    StartDownload();
    SetFlowing(0, 5000);
    controller->GetSpeedText();
    Task(0).info.doneBytes = 100;
    controller->PollState();
    EXPECT_EQ(IniValue(kPackageTaskSection, "QuarrowlightTaskLastSizeLow"), "100");
    Task(0).info.doneBytes = 200;
    controller->PollState();
    // A second poll at the same clock reading keeps the stored 100.
    EXPECT_EQ(IniValue(kPackageTaskSection, "QuarrowlightTaskLastSizeLow"), "100");
    clock.tick += 1000;
    controller->Tick();
    // One second later, the Tick writes the newer 200.
    EXPECT_EQ(IniValue(kPackageTaskSection, "QuarrowlightTaskLastSizeLow"), "200");
}

TEST_F(ControllerTest, EveryThreeHundredthActiveSecondIsReported)
{
    StartDownload();
    for (int second = 0; second < 899; ++second)
        controller->Tick();
    // 899 ticks pass the 300th and the 600th second, so there are two reports.
    EXPECT_EQ(report.Count("11050000"), 2);
    EXPECT_EQ(IniValue(kPackageTaskSection, "QuarrowlightTaskDownloadTime"), "899");
    const ReportRecord *last = report.Last("11050000");
    ASSERT_NE(last, nullptr);
    // Reported before the 600th second is counted.
    EXPECT_EQ(last->stats.totalTime, 599u);
}

TEST_F(ControllerTest, StatisticsKeepTheLastFiguresOfTasksThatStopAnswering)
{
    StartDownload();
    for (int i = 0; i < 6; ++i) {
        Task(i).info.httpBytes = 1000;
        Task(i).info.peerBytes = 500;
    }
    for (int second = 0; second < 300; ++second)
        controller->Tick();
    // Task 0 vanishes from the engine after 300 seconds of figures.
    engine.tasks.erase(reinterpret_cast<uintptr_t>(Task(0).param.hTask));
    controller->OnMainButton(); // state 3 has no command
    controller->SetState(4);
    controller->OnMainButton();
    const ReportRecord *pause = report.Last("11020000");
    ASSERT_NE(pause, nullptr);
    // Task 0's last 1000 and 500 still count: 6000 + 3000 = 9000 bytes, and 9000 / 300 s = 30 B/s.
    EXPECT_EQ(pause->stats.httpTotalBytes, 6000u);
    EXPECT_EQ(pause->stats.p2pTotalBytes, 3000u);
    EXPECT_EQ(pause->stats.totalBytes, 9000u);
    EXPECT_EQ(pause->stats.averageSpeed, 30u);
    EXPECT_EQ(pause->stats.totalTime, 300u);
}

TEST_F(ControllerTest, EngineErrorsAreShownOncePerChangeOfCode)
{
    StartDownload();
    SetFlowing(0, 5000);
    controller->GetSpeedText();
    Task(1).info.state = TASK_STATE_SIZE_TIMEOUT;
    Task(2).info.state = TASK_STATE_SIZE_TIMEOUT;
    controller->PollState();
    controller->PollState();
    // Two tasks and two polls with the same timeout still give one message and one report.
    EXPECT_EQ(frontEnd.Count("网络连接超时，下载失败"), 1);
    EXPECT_EQ(report.Count("11990202"), 1);

    Task(3).info.state = TASK_STATE_NO_SOURCE;
    Task(4).info.state = TASK_STATE_HOST_NOT_FOUND;
    controller->PollState();
    EXPECT_EQ(frontEnd.Count("下载出错，请重试"), 1);
    // These errors leave the download running.
    EXPECT_EQ(controller->State(), 4u);

    Task(5).info.state = TASK_STATE_DISK_FULL;
    controller->PollState();
    // Disk full stops all six tasks in one batch and pauses without a pause report.
    EXPECT_EQ(controller->State(), 5u);
    EXPECT_TRUE(controller->IsSpaceShort());
    EXPECT_EQ(report.Count("11990301"), 1);
    EXPECT_EQ(engine.Count("StopDownloadTasks 6"), 1);
    EXPECT_EQ(report.Count("11020000"), 0);

    Task(0).info.state = TASK_STATE_FILE_OPEN_FAILED;
    controller->PollState();
    // A file that cannot be opened ends the download in state 7.
    EXPECT_EQ(controller->State(), 7u);
    EXPECT_EQ(frontEnd.Count("由于磁盘损坏无法写入，下载失败"), 1);
}

TEST_F(ControllerTest, MessageBoxesCarryTheReportIdOnceReportingRuns)
{
    Started();
    engine.freeBytes = 0;
    controller->OnMainButton();
    EXPECT_EQ(frontEnd.Count("当前磁盘空间不足，请选择其他位置存放"), 1) << "no id before reporting runs";
    report.identification = "A1B2";
    controller->OnMainButton();
    // Once Identification returns text, it is added to the message on its own line.
    EXPECT_EQ(frontEnd.Count("当前磁盘空间不足，请选择其他位置存放\n（A1B2）"), 1);
}

TEST_F(ControllerTest, AFileSystemWithoutSparseFilesSaysSoAndSkipsTheRunningSpaceTest)
{
    files.mode = TStorageMode::Dense;
    StartDownload();
    // Dense storage is logged at start, and free space falling to 0 mid-download does not pause.
    EXPECT_TRUE(Logged("文件系统^不^支持稀疏文件"));
    SetFlowing(0, 5000);
    controller->GetSpeedText();
    engine.freeBytes = 0;
    controller->PollState();
    controller->PollState();
    EXPECT_NE(controller->State(), 5u) << "only a sparse file system needs the running test";
}

TEST_F(ControllerTest, RunningSpaceTestPausesOnceAndMovesReadyBack)
{
    files.mode = TStorageMode::Sparse;
    StartDownload();
    SetFlowing(0, 5000);
    controller->GetSpeedText();
    Task(0).info.doneBytes = 1000;
    // Free space is one byte short of the package minus the 1000 bytes held.
    engine.freeBytes = manifest.PackageSize() - 1001;
    controller->PollState();
    controller->PollState();
    EXPECT_EQ(controller->State(), 5u);
    EXPECT_EQ(frontEnd.Count("预留磁盘空间不足，下载暂停。"), 1);
    EXPECT_EQ(report.Count("11990301"), 1);
    EXPECT_TRUE(controller->IsSpaceShort());
    // The fake clock was asked to sleep for at least 50 ms.
    EXPECT_EQ(clock.sleptMs.load() >= 50, true);

    // Between the package size and the requirement nothing changes.
    engine.freeBytes = manifest.PackageSize();
    controller->PollState();
    EXPECT_TRUE(controller->IsSpaceShort());
    engine.freeBytes = manifest.SpaceRequirement();
    controller->PollState();
    // Only free space reaching SpaceRequirement clears the shortage.
    EXPECT_FALSE(controller->IsSpaceShort());

    // Continue resumes what is not finished.
    controller->OnMainButton();
    EXPECT_EQ(controller->State(), 6u);
    EXPECT_EQ(Task(0).resumes, 1);
    // Continue moves to 6, resumes the stopped tasks and reports once.
    EXPECT_EQ(report.Count("11030000"), 1);
}

TEST_F(ControllerTest, SparseReadyPackageGoesBackWhenTheDiskFills)
{
    WriteStartedIni();
    // Partial .qltmp files for every file, next to the ini of an earlier run.
    for (int i = 0; i < kPackageFileCount; ++i)
        WriteFile(FinalPath(i) + ".qltmp");
    files.mode = TStorageMode::Sparse;
    Started();
    controller->SetState(1);
    engine.freeBytes = 0;
    controller->PollState();
    // With sparse storage and no free space, ready falls back to state 0 with a message.
    EXPECT_EQ(controller->State(), 0u);
    EXPECT_EQ(frontEnd.Count("当前磁盘空间不足，请选择其他位置存放。"), 1);
    engine.freeBytes = manifest.SpaceRequirement();
    controller->PollState();
    // Enough space brings it back to ready.
    EXPECT_EQ(controller->State(), 1u);
}

TEST_F(ControllerTest, ContinueReopensAFileThatWasTrustedButChangedSince)
{
    WriteStartedIni();
    {
        CPackageIni ini(files, clock);
        ini.SetPath(IniPath());
        CFinishStamps stamps(ini, files);
        WriteFile(FinalPath(0));
        // The stamp records f0.exe as finished, so start-up makes no task for it.
        ASSERT_TRUE(stamps.WriteStamp(0, FinalPath(0)));
    }
    for (int i = 1; i < kPackageFileCount; ++i)
        WriteFile(FinalPath(i) + ".qltmp");
    Started();
    ASSERT_EQ(engine.ForFile("f0.exe"), nullptr);
    controller->SetState(4);
    controller->OnMainButton();
    EXPECT_EQ(controller->State(), 5u);

    // Rewriting the file changes it after the stamp was taken.
    WriteFile(FinalPath(0), "damaged while paused");
    controller->OnMainButton();
    EXPECT_EQ(controller->State(), 6u);
    ASSERT_NE(engine.ForFile("f0.exe"), nullptr);
    // Continue reopens f0.exe through recover and resumes the others, and its status goes back to
    // not started.
    EXPECT_TRUE(Task(0).recovered);
    EXPECT_EQ(Task(1).resumes, 1);
    EXPECT_EQ(controller->GetStatusText(0), "未开始    ");
}

TEST_F(ControllerTest, StatusTextsFollowTheVerification)
{
    StartDownload();
    Finish(0);
    Finish(1);
    controller->PollState();
    SetFlowing(2, 10, 1234);
    controller->PollState();
    controller->SetState(10);
    // In state 10, the first finished file shows verification at 0.00%, the next waits its turn,
    // and an unfinished file shows its download share: 1234 as 12.34%.
    EXPECT_EQ(controller->GetStatusText(0), "验证中：0.00%  ");
    EXPECT_EQ(controller->GetStatusText(1), "待验证    ");
    EXPECT_EQ(controller->GetStatusText(2), "12.34%    ");
    EXPECT_EQ(controller->GetStatusText(3), "未开始    ");
    controller->SetState(11);
    EXPECT_EQ(controller->GetStatusText(0), "准备修复.. ");
    controller->SetState(12);
    EXPECT_EQ(controller->GetStatusText(1), "√ 验证通过  ");
    controller->SetState(4);
    EXPECT_EQ(controller->GetStatusText(3), "准备下载    ");
    EXPECT_EQ(controller->GetFileView(2).progress, 1234u);
    EXPECT_EQ(controller->GetFileView(0).done, true);
}

// One count of bytes feeds the bar, the percentage, the size text and the
// list: held bytes, not the verified ones a slow piece hash holds back, and
// never a finished file before it has its name.
TEST_F(ControllerTest, BarLabelAndListCountTheSameHeldBytes)
{
    StartDownload();
    SetFlowing(0, 500000, 0);
    Task(0).detail.heldBytes = kMiB; // half of f0, none of it verified yet
    // f0 holds 1 MiB of its 2 MiB. That gives 1048576 x 10000 / 28311552 = 370 overall and 50.00%
    // for the file.
    controller->PollState();
    const uint64_t package = manifest.PackageSize();
    EXPECT_EQ(controller->GetOverallProgress(), kMiB * 10000 / package);
    EXPECT_EQ(controller->GetSizeText(), "1.0 MB/" + SizeText(package));
    EXPECT_EQ(controller->GetStatusText(0), "50.00%    ");
    EXPECT_EQ(controller->GetFileView(0).doneBytes, kMiB);
    EXPECT_EQ(controller->GetPackageView().downloaded, kMiB);

    // The engine calls the data complete before the file is renamed.
    Task(0).info.progress = 10000;
    Task(0).complete = 1;
    // Complete before the rename shows 100.00% and counts the whole 2 MiB.
    controller->PollState();
    EXPECT_EQ(controller->GetStatusText(0), "100.00%    ");
    EXPECT_EQ(controller->GetOverallProgress(), 2 * kMiB * 10000 / package);
    WriteFile(FinalPath(0));
    controller->PollState();
    // Only the final name turns the status into downloaded.
    EXPECT_EQ(controller->GetStatusText(0), "√ 下载完成  ");
}

// The kept bytes split by servers and peers; what was thrown away is its own
// figure, so the split never adds up to more than the package.
TEST_F(ControllerTest, ViewsSplitKeptBytesAndCountDiscardedApart)
{
    StartDownload();
    for (int i = 0; i < 2; ++i) {
        SetFlowing(i, 1000, 5000);
        Task(i).info.httpBytes = 900;
        Task(i).info.peerBytes = 900;
        Task(i).detail.keptHttpBytes = 300;
        Task(i).detail.keptPeerBytes = 500;
        Task(i).detail.discardedBytes = 1000;
    }
    // Kept bytes of 300 and 500 per task sum to 600 and 1000, and discarded bytes of 1000 each sum
    // to 2000. The 900 and 900 in info are not what the view adds up.
    controller->PollState();
    const TPackageView view = controller->GetPackageView();
    EXPECT_EQ(view.httpBytes, 600u);
    EXPECT_EQ(view.peerBytes, 1000u);
    EXPECT_EQ(view.discardedBytes, 2000u);
    EXPECT_EQ(controller->GetFileView(1).peerBytes, 500u);
}

// A stop says why, in words, where the window and the terminal show it.
TEST_F(ControllerTest, StopReasonNamesTheCause)
{
    StartDownload();
    EXPECT_EQ(controller->GetStopReason(), "");
    // With serial 1 and a failure text set, the next poll takes the text as the stop reason,
    // prefixed by its label.
    Task(3).detail.sourceFailureSerial = 1;
    std::strcpy(Task(3).detail.sourceFailure, "127.0.0.1:8080: connection refused");
    controller->PollState();
    EXPECT_EQ(controller->GetStopReason(), "下载源出错：127.0.0.1:8080: connection refused");
    EXPECT_EQ(controller->GetPackageView().stopReason, controller->GetStopReason());

    // Data flowing again hides it.
    SetFlowing(3, 500000, 100);
    controller->GetSpeedText();
    EXPECT_EQ(controller->GetStopReason(), "");

    Task(3).info.state = TASK_STATE_FILE_OPEN_FAILED;
    controller->PollState();
    EXPECT_EQ(controller->State(), 7u);
    // An engine error replaces the reason with its own message and ends in state 7.
    EXPECT_EQ(controller->GetStopReason(), "由于磁盘损坏无法写入，下载失败");
}

} // namespace
