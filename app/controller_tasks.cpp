// The controller's side toward the engine: start-up, the package's six
// tasks, and polling them for progress, completion and disk space.
#include "app/package_controller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_tuning.h"
#include "app/package_paths.h"
#include "app/package_state.h"
#include "app/package_texts.h"
#include "app/path_text.h"
#include "app/task_param.h"
#include "app/verification_start.h"
#include "engine/base/log_channels.h"
#include "engine/base/quarrowlight_log.h"

namespace {

constexpr char kGameId[] = "991002359";
constexpr char kChannel[] = "1";
// The program carries no version record of its own on this platform.
constexpr char kDownloaderVersion[] = "1.0.3";
constexpr char kReportConfigFailed[] = "QLconf资源释放失败";

constexpr char kStartFailedText[] = "下载启动失败请重试";

// Full scale for progress and file percentages, in hundredths of a percent: 10000 means 100.00%.
constexpr uint32_t kComplete = 10000;

// States in which the downloaded total is not worth remembering.
bool KeepsStoredSize(uint32_t state)
{
    switch (state) {
    case PACKAGE_BACK:
    case PACKAGE_READY:
    case PACKAGE_PAUSE:
    case PACKAGE_FAILED:
    case PACKAGE_FINISHED:
    case PACKAGE_MD5_CHECKING:
    case PACKAGE_INSTALLING:
    case 14:
    case PACKAGE_EXITED:
        return true;
    default:
        return false;
    }
}

} // namespace

// Returns -2 when the report configuration cannot be extracted, 1 when DecideStartMode left a
// state whose tasks are reopened at once, and 0 otherwise. Holds lock for the whole run, including
// the settle pause.
int CPackageController::StartUp()
{
    QAutoLock hold(lock);
    CreateEngineLog();
    spaceShort = false;
    recheckList.Clear();
    shownSpeed = 0;
    anyTaskStarted = false;
    state = PACKAGE_BACK;
    downloaded = 0;
    versionText = "游戏版本: " + manifest.gameVersion;

    dataFolder = PackageDataFolder(services.files, manifest.packageKey);
    if (!services.files.IsFolder(dataFolder))
        services.files.MakeFolders(dataFolder);
    logBase = PackageLogBase(dataFolder, manifest.packageKey);
    iniPath = PackageIniPath(dataFolder, manifest.packageKey);
    ini.SetPath(iniPath);
    WithEngineLog([&](CQuarrowlightLog &log) { log.SetBasePath(logBase.c_str()); });
    EngineLogWrite("=====================正在初始化=====================", LOG_CHANNEL_CONTROLLER);

    std::string configPath;
    if (ExtractReportConfig(configPath) < 0)
        return -2;
    // The report names the version the window shows, as "v1.0.1.92".
    services.report.Collect(configPath, kGameId, kDownloaderVersion, "v" + manifest.gameVersion, kChannel);
    gatewayFound = true;
    // Port mapping notices go to the injected sink when there is one, and to the controller
    // otherwise; with no mapper, the listen port is 0.
    IPortMappingSink &notices = services.portMappingNotices != nullptr ? *services.portMappingNotices : *this;
    services.engine.SetListenPort(services.mapPort != nullptr ? services.mapPort->MapListenPort(notices) : 0);
    // The stamped switch; QUARROWLIGHT_LAN in the environment overrides it.
    services.engine.EnableLanDiscovery(manifest.lanDiscovery);

    for (int i = 0; i < kPackageFileCount; ++i) {
        std::memset(&param[i], 0, sizeof param[i]);
        task[i] = nullptr;
    }
    userExit = false;
    installerLaunched = false;
    EngineLogWrite("自我恢复功能关闭", LOG_CHANNEL_CONTROLLER);
    budgets.Reset(ReadConnectionBudget(services.connectionOverridePath));

    DecideStartMode();
    const uint32_t now = state;
    if (now == PACKAGE_FINISHED || now == PACKAGE_RECOVER || now == PACKAGE_RELOAD) {
        ReopenTasks();
        return 1;
    }
    return 0;
}

// Results 0 and 1 both mean the file was written; for any other result, only a NotFound failure is
// forgiven.
int CPackageController::ExtractReportConfig(std::string &configPath)
{
    switch (extractor.ExtractResource(kReportConfigResourceId, dataFolder, kReportConfigFileName,
                                      kReportConfigResourceType, true)) {
    case 0:
    case 1:
        configPath = extractor.WrittenPath();
        return 0;
    default:
        break;
    }
    // A program built without a report configuration simply reports nothing.
    if (extractor.LastFailure() == ResourceFailure::NotFound) {
        configPath.clear();
        return 0;
    }
    EngineLogWrite(kReportConfigFailed, LOG_CHANNEL_CONTROLLER);
    services.report.Event("11400190", kReportConfigFailed, 0);
    return -2;
}

// Resume paths live under the info folder named by hash, so hash must be final before this call;
// onlyEmpty keeps the paths the ini supplied.
void CPackageController::UseDefaultResumePaths(bool onlyEmpty)
{
    infoFolder = PackageInfoFolder(dataFolder, hash);
    services.files.MakeFolders(infoFolder);
    for (int i = 0; i < kPackageFileCount; ++i) {
        if (!onlyEmpty || resumePath[i].empty())
            resumePath[i] = TaskResumePath(infoFolder, manifest.name[i]);
    }
}

void CPackageController::DecideStartMode()
{
    bool fresh = false, allLost = false, verified = false, needCheck = false, resumable = false;
    const TPackageIniRecord record = ini.ReadRecord(manifest);
    if (!record.exists) {
        services.files.MakeFolders(dataFolder);
        lastSizeHigh = lastSizeLow = 0;
        hash = manifest.packageKey;
        saveFolder = ChooseDefaultSaveFolder(services.files);
        installerName = manifest.installerName;
        UseDefaultResumePaths(false);
        fresh = true;
    } else {
        // Counts blank keys among create time, hash, save folder and installer name; four blank
        // keys make the start fresh, even when an ini exists.
        int emptyKeys = record.createTimeEmpty ? 1 : 0;
        lastSizeHigh = record.lastSizeHigh;
        lastSizeLow = record.lastSizeLow;
        hash = record.hash;
        if (hash.empty()) {
            hash = manifest.packageKey;
            ++emptyKeys;
        }
        saveFolder = record.saveFolder;
        if (saveFolder.empty()) {
            saveFolder = ChooseDefaultSaveFolder(services.files);
            ++emptyKeys;
        }
        bool allPresent = true, someFinal = false;
        int missing = 0;
        // An absent final name counts as missing unless the package is unfinished and a .qltmp
        // partner exists. Example with three files, none final and two partners: missing is 1, so
        // the start is resumable rather than lost.
        for (int i = 0; i < kPackageFileCount; ++i) {
            const std::string path = FinalPath(i);
            if (services.files.Exists(path)) {
                someFinal = true;
                continue;
            }
            allPresent = false;
            if (record.complete || !services.files.Exists(path + ".qltmp"))
                ++missing;
        }
        // A finished package only counts its final names.
        if (record.complete)
            someFinal = false;
        if (allPresent || someFinal) {
            bool allMatch = true;
            // CheckStamp is called first in each step, so a mismatch does not skip the checks of
            // later files and each can enter recheckList.
            for (int i = 0; i < kPackageFileCount; ++i)
                allMatch = stamps.CheckStamp(i, FinalPath(i), &recheckList) && allMatch;
            (allMatch ? verified : needCheck) = true;
        } else {
            (missing == kPackageFileCount ? allLost : resumable) = true;
        }
        installerName = record.installerName;
        if (installerName.empty()) {
            installerName = manifest.installerName;
            ++emptyKeys;
        }
        // An ini that holds only the close choice, for example.
        fresh = emptyKeys == 4;
        for (int i = 0; i < kPackageFileCount; ++i)
            resumePath[i] = record.resumePath[i];
        UseDefaultResumePaths(true);
        if (hash.empty())
            EngineLogWrite("恢复下载失败，无法进行续传", LOG_CHANNEL_CONTROLLER);
    }

    // fresh takes precedence; otherwise exactly one of the other four flags is set.
    if (fresh) {
        state = PACKAGE_READY;
    } else if (allLost) {
        EngineLogWrite("目标文件全部丢失，退回初始状态", LOG_CHANNEL_CONTROLLER);
        ini.Remove();
        state = PACKAGE_READY;
        ShowBox("目标文件被删除或移动，请重新下载");
        saveFolder = ChooseDefaultSaveFolder(services.files);
    } else if (verified) {
        EngineLogWrite("下载已经完成，文件正确", LOG_CHANNEL_CONTROLLER);
        ChooseStorageMode();
        state = PACKAGE_FINISHED;
    } else if (needCheck) {
        EngineLogWrite("需要文件校验", LOG_CHANNEL_CONTROLLER);
        ChooseStorageMode();
        state = PACKAGE_RELOAD;
        services.clock.SleepMs(app_tuning::kReopenSettleMs);
    } else if (resumable) {
        EngineLogWrite("成功地恢复了下载，可以进行续传", LOG_CHANNEL_CONTROLLER);
        ChooseStorageMode();
        state = PACKAGE_RECOVER;
        services.clock.SleepMs(app_tuning::kReopenSettleMs);
    }
}

void CPackageController::ChooseStorageMode()
{
    // Only a sparse file system enables the running space test; Unknown keeps the previous
    // setting.
    switch (services.files.StorageMode(saveFolder)) {
    case TStorageMode::Preallocated:
        EngineLogWrite("使用磁盘预占", LOG_CHANNEL_CONTROLLER);
        runningSpaceTest = false;
        break;
    case TStorageMode::Sparse:
        EngineLogWrite("文件系统支持稀疏文件", LOG_CHANNEL_CONTROLLER);
        runningSpaceTest = true;
        break;
    case TStorageMode::Dense:
        EngineLogWrite("文件系统^不^支持稀疏文件", LOG_CHANNEL_CONTROLLER);
        runningSpaceTest = false;
        break;
    case TStorageMode::Unknown:
        break;
    }
}

void CPackageController::WriteStartKeys()
{
    TStartKeys keys;
    keys.hash = hash;
    const uint32_t now = state;
    // Files are included only in the back and ready states; the ini may adjust the save folder and
    // entrance, so both are copied back.
    keys.withFiles = now == PACKAGE_BACK || now == PACKAGE_READY;
    keys.saveFolder = saveFolder;
    keys.entrance = installerName;
    ini.WriteStartKeys(keys, manifest);
    saveFolder = keys.saveFolder;
    installerName = keys.entrance;
}

// A torrent that fails to extract is logged and reported but does not stop here: torrentPath stays
// empty and FillTaskParam alone decides. newTask clears userState, while a reopened task keeps the
// value it had.
bool CPackageController::PrepareTask(int index, bool newTask)
{
    TTaskTexts texts;
    const int written = extractor.ExtractResource(manifest.torrentId[index], dataFolder, manifest.md5[index],
                                                  kTorrentResourceType, false);
    if (written >= 0) {
        texts.torrentPath = extractor.WrittenPath();
    } else {
        EngineLogWrite("Torent 资源释放失败", LOG_CHANNEL_CONTROLLER);
        services.report.Event(newTask ? "11400190" : "11400101", "QLconf资源释放失败", 0);
    }
    if (newTask)
        param[index].userState = 0;
    texts.sourceList = manifest.url[index].c_str();
    texts.resumePath = resumePath[index];
    texts.defaultResumePath = TaskResumePath(infoFolder, manifest.name[index]);
    texts.targetPath = FinalPath(index);
    if (!FillTaskParam(param[index], texts))
        return false;
    // The limit holds from the first byte, not from the first budget pass.
    param[index].downloadLimitKBps = NewTaskLimitShare();
    return true;
}

void CPackageController::CreateTasks()
{
    // Space is checked before anything is written or reported, so a short disk changes only
    // spaceShort and the reason shown.
    if (services.engine.GetDiskFreeBytes(saveFolder) < manifest.SpaceRequirement()) {
        spaceReason = "当前磁盘空间不足，请选择其他位置存放";
        ShowBox(spaceReason);
        spaceShort = true;
        return;
    }
    spaceShort = false;
    failReason.clear();
    latestSourceFailure.clear();
    services.report.Event("11010000", "", 7);
    WriteStartKeys();
    ini.WriteSavePath(saveFolder);
    runSeconds = totalSeconds = 0;
    services.engine.EnableHttpWrap(1);
    services.files.MakeFolders(saveFolder);
    ChooseStorageMode();

    // When the engine will not start, no task is created and a modal message is shown.
    if (services.engine.InitEngine() != ENGINE_OK) {
        EngineLogWrite("Begin Download Task] [环境初始化失败", LOG_CHANNEL_CONTROLLER);
        services.report.Event("11400101", "Begin Download Task 环境初始化失败", 0);
        services.frontEnd.ShowModalMessage(kStartFailedText, kMessageCaption);
    } else {
        // A slot is filled only when both preparing and creating succeed. The limit is reapplied
        // after each file, so the shares follow the tasks as they appear.
        for (int i = 0; i < kPackageFileCount; ++i) {
            if (PrepareTask(i, true) && services.engine.CreateDownloadTask(param[i]) == ENGINE_OK)
                task[i] = param[i].hTask;
            anyTaskStarted = true;
            ReapplySpeedLimit();
        }
    }
    ReapplySpeedLimit();
    state = PACKAGE_PREPARING;
}

// Files whose stamp matches get userState 1 and no task; only indices in recheckList are reopened.
// anyTaskStarted then records whether any unfinished task answers.
void CPackageController::ReopenTasks()
{
    WriteStartKeys();
    runSeconds = totalSeconds = 0;
    services.engine.EnableHttpWrap(1);
    if (services.engine.InitEngine() != ENGINE_OK) {
        EngineLogWrite("Reload Download Task] [环境初始化失败", LOG_CHANNEL_CONTROLLER);
        services.report.Event("11400101", "继续下载：环境初始化失败", 0);
        services.frontEnd.ShowModalMessage(kStartFailedText, kMessageCaption);
        return;
    }
    for (int i = 0; i < kPackageFileCount; ++i) {
        stamps.CheckStamp(i, FinalPath(i), &recheckList);
        if (recheckList.Contains(i))
            ReopenTask(i, false);
        else
            param[i].userState = 1;
    }
    if (UnfinishedCount() > 0) {
        services.report.Event("11030000", "", 0);
        anyTaskStarted = true;
        ReapplySpeedLimit();
    } else {
        anyTaskStarted = false;
    }
}

// An empty source list only warns. If PrepareTask fails, result stays ENGINE_INVALID_ARGUMENT and
// the box shows that code. On success, the handle is kept and the ini records the reopened file.
bool CPackageController::ReopenTask(int index, bool force)
{
    if (manifest.url[index].empty())
        ShowBox("下载源出错，请验证这个下载工具的md5是否正确");
    int32_t result = ENGINE_INVALID_ARGUMENT;
    if (PrepareTask(index, false))
        result = services.engine.RecoverDownloadTask(param[index], force);
    if (result == ENGINE_OK) {
        EngineLogWrite("Reload 成功", LOG_CHANNEL_CONTROLLER);
        task[index] = param[index].hTask;
        ini.WriteReopenedTask(index, manifest.name[index]);
        return true;
    }
    EngineLogWrite("Reload 失败", LOG_CHANNEL_CONTROLLER);
    char text[64];
    std::snprintf(text, sizeof text, "ErrorCode : %d", result);
    ShowBox(text);
    return false;
}

// Null slots are skipped and the rest stop in one engine call; no call is made when no task
// exists.
void CPackageController::StopAllTasks()
{
    std::vector<TTaskHandle> handles;
    for (TTaskHandle handle : task) {
        if (handle != nullptr)
            handles.push_back(handle);
    }
    if (!handles.empty())
        services.engine.StopDownloadTasks(handles, false);
}

void CPackageController::PauseTasks()
{
    ReportWithStats("11020000", "");
    StopAllTasks();
    state = PACKAGE_PAUSE;
}

// Files whose stamp already checks out are left alone; every other file is marked unfinished again
// with userState 0.
void CPackageController::ContinueTasks()
{
    services.report.Event("11030000", "", 0);
    failReason.clear();
    latestSourceFailure.clear();
    for (int i = 0; i < kPackageFileCount; ++i) {
        if (stamps.CheckStamp(i, FinalPath(i)))
            continue;
        param[i].userState = 0;
        // A file trusted at start-up has no task yet: it is reopened instead.
        if (task[i] != nullptr)
            services.engine.ResumeDownloadTask(task[i]);
        else
            ReopenTask(i, false);
    }
    state = PACKAGE_RESUME;
}

void CPackageController::Install()
{
    services.report.Event("11070000", "", 0);
    // Declining the check launches the installer unverified; agreeing starts verification with the
    // flag true, where VerifyPackage passes false.
    if (!services.frontEnd.AskYesNo("是否验证安装文件的正确性？", kMessageCaption)) {
        services.report.Event("11100002", "", 0);
        LaunchInstaller(false);
        return;
    }
    services.report.Event("11100001", "", 0);
    StartVerification(*this, *verifier, verification, true);
}

// Ignored after exit and in every state except finished.
void CPackageController::VerifyPackage()
{
    QAutoLock hold(lock);
    if (exited || state != PACKAGE_FINISHED)
        return;
    services.report.Event("11100001", "", 0);
    StartVerification(*this, *verifier, verification, false);
}

// Maps the single button to the current state: start, pause, continue, install, a busy notice, or
// launch after a finished check; other states do nothing.
void CPackageController::OnMainButton()
{
    QAutoLock hold(lock);
    if (exited)
        return;
    switch (state) {
    case PACKAGE_BACK:
    case PACKAGE_READY:
        CreateTasks();
        break;
    case PACKAGE_DOWNLOADING:
    case PACKAGE_RESUME:
        PauseTasks();
        break;
    case PACKAGE_PAUSE:
        ContinueTasks();
        break;
    case PACKAGE_FINISHED:
        Install();
        break;
    case PACKAGE_MD5_CHECKING:
        ShowBox("MD5计算工作中……请等待完成");
        break;
    case PACKAGE_CHECK_RECOVER:
        ShowBox("部分文件错误，正在修复中...");
        break;
    case PACKAGE_CHECK_FINISHED:
        services.report.Event("11070000", "点击时已经验证过安装包分卷了", 0);
        LaunchInstaller(true);
        break;
    default:
        break;
    }
}

// Fails when the slot is empty or the engine refuses, leaving lastDetail as it was. A source
// failure is taken only when its serial changed and its text is not empty, so latestSourceFailure
// holds the newest distinct failure.
bool CPackageController::AskTask(int index, TTaskInfo &info)
{
    TTaskDetail detail{};
    if (task[index] == nullptr || services.engine.GetTaskDetail(task[index], detail) != ENGINE_OK)
        return false;
    if (detail.sourceFailureSerial != lastDetail[index].sourceFailureSerial && detail.sourceFailure[0] != '\0')
        latestSourceFailure = detail.sourceFailure;
    lastDetail[index] = detail;
    info = detail.info;
    return true;
}

void CPackageController::ReportWithStats(const std::string &code, const std::string &text)
{
    TStatsReport report;
    report.code = code;
    // lastDetail is read even when AskTask fails, so a task that stops answering still adds its
    // last known bytes.
    for (int i = 0; i < kPackageFileCount; ++i) {
        TTaskInfo info{};
        AskTask(i, info);
        report.httpTotalBytes += lastDetail[i].info.httpBytes;
        report.p2pTotalBytes += lastDetail[i].info.peerBytes;
    }
    report.totalBytes = report.httpTotalBytes + report.p2pTotalBytes;
    report.totalTime = runSeconds;
    // With runSeconds at 0, the averages keep their defaults instead of dividing by zero. Example:
    // 600,000,000 bytes over 300 seconds gives 2,000,000 bytes per second.
    if (runSeconds != 0) {
        report.averageSpeed = report.totalBytes / runSeconds;
        report.httpAverageSpeed = report.httpTotalBytes / runSeconds;
        report.p2pAverageSpeed = report.p2pTotalBytes / runSeconds;
    }
    report.progress = PercentText(progress);
    report.errorMsg = text;
    services.report.EventWithStats(report);
}

void CPackageController::CheckFinished(int index)
{
    // The engine says complete a moment before the data file gets its final
    // name; until then the file is not there to be stamped or installed.
    if (!IsDone(index) && services.files.Exists(FinalPath(index)))
        FileFinished(index);
}

// Reached through CheckFinished only for files not yet done and present under their final name.
// Resharing lets the remaining tasks take the freed part of the limit.
void CPackageController::FileFinished(int index)
{
    param[index].userState = 1;
    stamps.WriteStamp(index, FinalPath(index));
    ReapplySpeedLimit();
    services.report.FileEvent("11080000", manifest.name[index], "");
}

void CPackageController::HandleEngineCode(int32_t code)
{
    // lastHandledCode is shared by all tasks, so a repeated code is ignored until a different one
    // comes in between, even when it comes from another task. Disk full pauses only from
    // downloading; a file open failure sets failed whatever the state was.
    if (code == TASK_STATE_NONE || code == lastHandledCode)
        return;
    lastHandledCode = code;
    switch (code) {
    case TASK_STATE_SIZE_TIMEOUT:
        ReportWithStats("11990202", "");
        failReason = "网络连接超时，下载失败";
        ShowBox(failReason);
        break;
    case TASK_STATE_DISK_FULL:
        if (state == PACKAGE_DOWNLOADING) {
            StopAllTasks();
            state = PACKAGE_PAUSE;
        }
        spaceShort = true;
        ReportWithStats("11990301", "");
        spaceReason = "磁盘空间不足，请检查并重新启动下载器！";
        ShowBox(spaceReason);
        break;
    case TASK_STATE_NO_SOURCE:
        failReason = "下载出错，请重试";
        ShowBox(failReason);
        break;
    case TASK_STATE_FILE_OPEN_FAILED:
        state = PACKAGE_FAILED;
        failReason = "由于磁盘损坏无法写入，下载失败";
        ShowBox(failReason);
        break;
    default:
        break;
    }
}

// The bar, the percentage, the size text and the files' texts are all made
// from the held bytes counted here, so they agree at every redraw.
void CPackageController::UpdateProgress()
{
    // Each unfinished, answering task is checked for completion and for a new engine state;
    // lastTaskCode keeps one code per file, so HandleEngineCode sees only changes.
    for (int i = 0; i < kPackageFileCount; ++i) {
        TTaskInfo info{};
        if (IsDone(i) || !AskTask(i, info))
            continue;
        int32_t complete = 0;
        if (services.engine.IsTaskComplete(task[i], complete) == ENGINE_OK && complete != 0)
            CheckFinished(i);
        if (info.state != lastTaskCode[i]) {
            lastTaskCode[i] = info.state;
            HandleEngineCode(info.state);
        }
    }
    downloaded = CountHeld();
    const uint64_t total = manifest.PackageSize();
    // progress is clamped to 10000 and is 0 for an empty package. Example: 3,000,000,000 of
    // 12,000,000,000 bytes gives 2500, that is 25.00%.
    progress = total != 0 ? static_cast<uint32_t>(std::min<uint64_t>(downloaded * kComplete / total, kComplete)) : 0;
}

// A done file counts its full size. An answering task counts the larger of heldBytes and
// doneBytes, capped at the size. Otherwise the size on disk is used, and a negative answer counts
// as 0.
uint64_t CPackageController::FileHeldBytes(int index)
{
    const uint64_t size = manifest.size[index];
    if (IsDone(index))
        return size;
    TTaskInfo info{};
    if (AskTask(index, info))
        return std::min(std::max(lastDetail[index].heldBytes, info.doneBytes), size);
    // The engine tells the space the file occupies, rounded up to whole
    // blocks; no file holds more downloaded bytes than its size.
    const int64_t onDisk = services.engine.GetFileDiskSize(FinalPath(index));
    return onDisk >= 0 ? std::min(static_cast<uint64_t>(onDisk), size) : 0;
}

// Also refreshes heldBytes per file, which FilePercent reads, so file percentages follow the
// latest call.
uint64_t CPackageController::CountHeld()
{
    uint64_t sum = 0;
    for (int i = 0; i < kPackageFileCount; ++i) {
        heldBytes[i] = FileHeldBytes(i);
        sum += heldBytes[i];
    }
    return sum;
}

uint32_t CPackageController::FilePercent(int index) const
{
    const uint64_t size = manifest.size[index];
    // Same scale as progress; a zero size gives 0.
    return size != 0 ? static_cast<uint32_t>(std::min<uint64_t>(heldBytes[index] * kComplete / size, kComplete)) : 0;
}

void CPackageController::TestRunningSpace()
{
    // Downloaded bytes already sit on the disk, so free space plus downloaded is compared with the
    // need. Example: 2 GB free and 6 GB held meet an 8 GB need.
    const uint64_t freeBytes = services.engine.GetDiskFreeBytes(saveFolder);
    if (freeBytes + downloaded >= manifest.SpaceRequirement()) {
        spaceShort = false;
        if (state == PACKAGE_BACK)
            state = PACKAGE_READY;
        return;
    }
    // A file being renamed or extended may count short for a moment.
    services.clock.SleepMs(app_tuning::kRecountWaitMs);
    downloaded = CountHeld();
    if (freeBytes + downloaded >= manifest.PackageSize())
        return;
    // A short disk is handled by state: ready falls back to back and warns, back and pause only
    // set the flag, and downloading stops every task, pauses and warns.
    switch (state) {
    case PACKAGE_READY:
        state = PACKAGE_BACK;
        spaceReason = "当前磁盘空间不足，请选择其他位置存放。";
        ShowBox(spaceReason);
        spaceShort = true;
        break;
    case PACKAGE_BACK:
    case PACKAGE_PAUSE:
        spaceShort = true;
        break;
    case PACKAGE_DOWNLOADING:
        StopAllTasks();
        state = PACKAGE_PAUSE;
        ReportWithStats("11990301", "");
        spaceReason = "预留磁盘空间不足，下载暂停。";
        ShowBox(spaceReason);
        spaceShort = true;
        break;
    default:
        break;
    }
}

// Acts only when the state or spaceShort differs from what was last seen. The finished work runs
// once on entering finished, because seenState is updated before it.
void CPackageController::NoteStateChange()
{
    const uint32_t now = state;
    const bool shortNow = spaceShort;
    if (now == seenState && shortNow == seenShort)
        return;
    const bool entersFinished = now == PACKAGE_FINISHED && seenState != PACKAGE_FINISHED;
    seenState = now;
    seenShort = shortNow;
    if (const char *name = PackageStateLogName(now))
        EngineLogWrite((std::string("Quarrowlight Utility: 下载状态改变为") + name).c_str(), LOG_CHANNEL_CONTROLLER);
    if (!entersFinished)
        return;
    // Entering finished writes every file's stamp, reports stats only when a task was started in
    // this run, and may start a shutdown.
    for (int i = 0; i < kPackageFileCount; ++i)
        stamps.WriteStamp(i, FinalPath(i));
    if (anyTaskStarted)
        ReportWithStats("11060000", "");
    ReapplySpeedLimit();
    if (shutdownWhenDone) {
        EngineLogWrite("Quarrowlight Utility: 触发自动关机", LOG_CHANNEL_CONTROLLER);
        ShutdownSoon();
    }
}

// True only when at least one file is unfinished and each unfinished file has a task that answers
// and is neither running nor complete. An empty slot or an engine error gives false, and so does a
// fully done package.
bool CPackageController::DownloadHasStopped()
{
    QAutoLock hold(lock);
    int stopped = 0;
    for (int i = 0; i < kPackageFileCount; ++i) {
        if (IsDone(i))
            continue;
        int32_t running = 0;
        int32_t complete = 0;
        if (task[i] == nullptr || services.engine.IsTaskRunning(task[i], running) != ENGINE_OK ||
            services.engine.IsTaskComplete(task[i], complete) != ENGINE_OK || running != 0 || complete != 0)
            return false;
        ++stopped;
    }
    return stopped > 0;
}

// Rejects an out-of-range index, a done file or an empty slot; unlike AskTask, it leaves
// lastDetail and latestSourceFailure untouched.
bool CPackageController::QueryTaskDetail(int index, TTaskDetail &detail)
{
    QAutoLock hold(lock);
    if (index < 0 || index >= kPackageFileCount || IsDone(index) || task[index] == nullptr)
        return false;
    return services.engine.GetTaskDetail(task[index], detail) == ENGINE_OK;
}

// The ini hears the byte count only when it changes and the state is not one listed in
// KeepsStoredSize. Once progress leaves 0, a preparing package becomes reload. NoteStateChange
// comes last so it sees the state this poll settled on.
uint32_t CPackageController::PollState()
{
    QAutoLock hold(lock);
    if (exited)
        return state;
    UpdateProgress();
    const uint64_t bytes = downloaded;
    if (bytes != lastCountedBytes) {
        lastCountedBytes = bytes;
        if (!KeepsStoredSize(state))
            ini.NoteDownloadedBytes(bytes);
    }
    if (runningSpaceTest)
        TestRunningSpace();
    if (state == PACKAGE_PREPARING && progress != 0)
        state = PACKAGE_RELOAD;
    NoteStateChange();
    return state;
}

// Each fetching call counts one second into runSeconds and the ini, and sends stats every
// kStatsEveryTicks active ticks, for example on the 300th and the 600th. Idle states reset
// activeTicks, and the finished states skip everything.
void CPackageController::Tick()
{
    QAutoLock hold(lock);
    const uint32_t now = state;
    if (exited || now == PACKAGE_FINISHED || now == PACKAGE_CHECK_FINISHED)
        return;
    ini.FlushDownloadedBytes();
    if (now == PACKAGE_BACK || now == PACKAGE_READY || now == PACKAGE_FAILED || now == PACKAGE_EXITED) {
        activeTicks = 0;
        return;
    }
    if (IsFetchingState(now)) {
        if (++activeTicks % app_tuning::kStatsEveryTicks == 0)
            ReportWithStats("11050000", "");
        ini.CountDownloadSecond(totalSeconds);
        ++runSeconds;
    } else {
        activeTicks = 0;
    }
    for (int i = 0; i < kPackageFileCount; ++i) {
        TTaskInfo info{};
        int32_t complete = 0;
        // Completion is checked here as well as in UpdateProgress, so files can finish between
        // polls.
        if (AskTask(i, info) && services.engine.IsTaskComplete(task[i], complete) == ENGINE_OK && complete != 0)
            CheckFinished(i);
    }
    // While MD5 checking or check recover runs, the package never becomes finished here.
    if (now == PACKAGE_MD5_CHECKING || now == PACKAGE_CHECK_RECOVER)
        return;
    // Any file not yet done ends the tick. When all are done and no unfinished task answers, the
    // package becomes finished and the ini is told so.
    for (int i = 0; i < kPackageFileCount; ++i) {
        if (!IsDone(i))
            return;
    }
    if (UnfinishedCount() == 0) {
        state = PACKAGE_FINISHED;
        ini.WriteComplete();
    }
}
