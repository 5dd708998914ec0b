// The controller's side toward the front-end: settings, texts and views,
// the verification host, the resource list and port mapping notices, the
// shown speed, and the installer and exit.
#include "app/package_controller.h"

#include <algorithm>
#include <set>
#include <utility>

#include "app/app_tuning.h"
#include "app/check_progress.h"
#include "app/file_md5.h"
#include "app/installer_reasons.h"
#include "app/package_state.h"
#include "app/package_texts.h"
#include "app/path_text.h"
#include "engine/base/log_channels.h"
#include "engine/base/quarrowlight_log.h"

namespace {

constexpr char kInstallFailedCaption[] = "安装失败";
constexpr char kSpaceShortText[] = "磁盘空间不足";
constexpr char kFailedText[] = "下载失败";
constexpr char kShutdownFailedText[] = "自动关机失败，请手动关机";
constexpr uint32_t kShutdownDelaySeconds = 60;

} // namespace

// The verifier and the reader are built in the body because both take *this. this->manifest and
// this->services name the members rather than the parameters of the same names, so the workers get
// the controller's own copies.
CPackageController::CPackageController(const PackageManifest &manifest, const TControllerServices &services)
    : manifest(manifest), services(services), ini(services.files, services.clock), stamps(ini, services.files),
      extractor(services.resources, services.files), budgets(services.engine)
{
    verifier = std::make_unique<CVerificationThread>(*this, verification, this->manifest, services.files,
                                                     services.clock);
    reader = std::make_unique<CResourceListReader>(this->services.fetchResourceList, *this);
}

// The port mapping's workers stop first, then the reader, then the verifier. Each of them can
// still call back into this object, so none may outlive the members they use.
CPackageController::~CPackageController()
{
    // The workers call back into this object: they go first.
    if (services.mapPort != nullptr)
        services.mapPort->Stop();
    reader.reset();
    verifier.reset();
}

std::string CPackageController::FinalPath(int index) const
{
    return JoinPath(saveFolder, manifest.name[index]);
}

void CPackageController::ShowBox(const std::string &text, const std::string &caption)
{
    const std::string id = services.report.Identification();
    // When the report has an identification, it is appended to the text on a new line, inside
    // full-width parentheses; an empty id leaves the text unchanged.
    services.frontEnd.ShowMessage(id.empty() ? text : text + "\n（" + id + "）", caption);
}

bool CPackageController::SetSaveFolder(const std::string &path)
{
    // The checks, the assignment and the reset of spaceShort happen under one lock. A poll
    // therefore never sees the new folder together with the old folder's shortage.
    QAutoLock hold(lock);
    // Refused now, the user hears the folder is wrong; taken, the tasks
    // would fail later as if the disk were damaged or full.
    if (!IsUsableSaveFolder(path, manifest) || !services.files.TakesNewFiles(path))
        return false;
    saveFolder = path;
    // The shortage was one of the old folder's drive.
    spaceShort = false;
    return true;
}

std::string CPackageController::GetSaveFolder()
{
    QAutoLock hold(lock);
    return saveFolder;
}

int32_t CPackageController::GetSpeedLimit()
{
    QAutoLock hold(lock);
    return budgets.Limit();
}

void CPackageController::SetShutdownWhenDone(bool on)
{
    // This is an atomic flag, so it is written without the lock.
    shutdownWhenDone = on;
}

void CPackageController::SetP2pEnabled(bool on)
{
    p2pEnabled = on;
    // The engine's listening follows the flag at once. GetSpeedText re-asserts it on every
    // refresh.
    services.engine.EnableListen(on);
}

std::string CPackageController::GetFileText(int index)
{
    // An index outside the package's files gets an empty name instead of reading past the
    // manifest's arrays.
    if (index < 0 || index >= kPackageFileCount)
        return std::string();
    return manifest.name[index];
}

std::string CPackageController::GetInstallerPath()
{
    QAutoLock hold(lock);
    if (saveFolder.empty())
        return std::string();
    return JoinPath(saveFolder, manifest.installerName);
}

std::string CPackageController::GetVersionText() const
{
    return versionText;
}

int CPackageController::ReadCloseSelection()
{
    return ini.ReadCloseSelection();
}

int CPackageController::WriteCloseSelection(uint32_t choice)
{
    return ini.WriteCloseSelection(choice);
}

uint32_t CPackageController::GetCheckProgress()
{
    // This reads the verifier's shared status fields directly, without the controller's lock.
    return ::GetCheckProgress(manifest, verification.checkIndex, verification.checkProgress);
}

TFileView CPackageController::GetFileView(int index)
{
    TFileView view;
    if (index < 0 || index >= kPackageFileCount)
        return view;
    QAutoLock hold(lock);
    view.name = manifest.name[index];
    view.size = manifest.size[index];
    view.statusText = GetStatusText(index);
    view.done = IsDone(index);
    TTaskInfo info{};
    view.known = AskTask(index, info);
    if (view.known) {
        // A negative engine speed is shown as 0.
        view.speed = info.speed > 0 ? static_cast<uint32_t>(info.speed) : 0;
        view.secondsLeft = info.secondsLeft;
        // The byte split comes from the detail remembered at the last poll, not from this query.
        view.httpBytes = lastDetail[index].keptHttpBytes;
        view.peerBytes = lastDetail[index].keptPeerBytes;
        view.discardedBytes = lastDetail[index].discardedBytes;
    }
    // The bytes of the last poll, as the status text counts them.
    view.progress = FilePercent(index);
    view.doneBytes = heldBytes[index];
    return view;
}

TPackageView CPackageController::GetPackageView()
{
    QAutoLock hold(lock);
    TPackageView view;
    view.state = state;
    view.progress = progress;
    view.downloaded = downloaded;
    view.packageSize = manifest.PackageSize();
    view.speed = shownSpeed;
    // A worked case: a package of 1,000,000 bytes with 400,000 held, at 100,000 B/s, leaves
    // (1,000,000 − 400,000) / 100,000 = 6 seconds. With no speed, or with everything held, the
    // view keeps its default of -1.
    if (view.speed > 0 && view.downloaded < view.packageSize)
        view.secondsLeft = static_cast<int64_t>((view.packageSize - view.downloaded) / view.speed);
    // Every file's remembered detail is added in, finished files included.
    for (const TTaskDetail &detail : lastDetail) {
        view.httpBytes += detail.keptHttpBytes;
        view.peerBytes += detail.keptPeerBytes;
        view.discardedBytes += detail.discardedBytes;
    }
    view.spaceShort = spaceShort;
    view.stopReason = GetStopReason();
    return view;
}

std::string CPackageController::GetStopReason()
{
    QAutoLock hold(lock);
    // The reasons are chosen in a fixed order. A disk shortage comes first, then the failed state,
    // then a stored failure while nothing flows, then the last source failure while a fetching
    // state is stalled.
    if (spaceShort)
        return spaceReason.empty() ? std::string(kSpaceShortText) : spaceReason;
    // The state is read once, so all the tests below judge the same value.
    const uint32_t now = state;
    const bool stalled = totalSpeed == 0;
    if (now == PACKAGE_FAILED)
        return failReason.empty() ? std::string(kFailedText) : failReason;
    if (!failReason.empty() && stalled)
        return failReason;
    if (IsFetchingState(now) && stalled && !latestSourceFailure.empty())
        return "下载源出错：" + latestSourceFailure;
    return std::string();
}

// Verification and repair.

std::string CPackageController::FilePath(int index)
{
    QAutoLock hold(lock);
    return FinalPath(index);
}

void CPackageController::PrepareCheck()
{
    QAutoLock hold(lock);
    WriteStartKeys();
    services.engine.EnableHttpWrap(1);
}

void CPackageController::StopTask(int index)
{
    QAutoLock hold(lock);
    // A file whose task was never opened has nothing to stop.
    if (task[index] != nullptr)
        services.engine.StopDownloadTask(task[index], false);
}

bool CPackageController::ReopenTaskForRepair(int index)
{
    QAutoLock hold(lock);
    return ReopenTask(index, true);
}

bool CPackageController::QueryTask(int index, TTaskInfo &info)
{
    QAutoLock hold(lock);
    return AskTask(index, info);
}

void CPackageController::WriteStamp(int index)
{
    QAutoLock hold(lock);
    stamps.WriteStamp(index, FinalPath(index));
}

void CPackageController::ShowMessage(const std::string &text)
{
    ShowBox(text);
}

void CPackageController::ReportFileEvent(const std::string &code, const std::string &fileName,
                                         const std::string &text)
{
    services.report.FileEvent(code, fileName, text);
}

void CPackageController::ReportEvent(const std::string &code, const std::string &text)
{
    services.report.Event(code, text, 0);
}

void CPackageController::PostInstallAfterCheck()
{
    services.frontEnd.PostFrontEndMessage(kInstallAfterCheckMessage);
}

std::string CPackageController::GetSizeText()
{
    const uint64_t total = manifest.PackageSize();
    // A finished package shows its total on both sides. Until then, a count of zero shows as "0 B"
    // rather than whatever SizeText gives for zero.
    if (state == PACKAGE_FINISHED)
        return SizeText(total) + "/" + SizeText(total);
    const uint64_t bytes = downloaded;
    return (bytes != 0 ? SizeText(bytes) : std::string("0 B")) + "/" + SizeText(total);
}

std::string CPackageController::GetStatusText(int index)
{
    if (index < 0 || index >= kPackageFileCount)
        return std::string();
    QAutoLock hold(lock);
    const uint32_t now = state;
    const int32_t checking = verification.checkIndex;
    if (IsDone(index)) {
        // While checking or recovering, the text follows the check's position. With checkIndex 2,
        // files 0 and 1 read as passed, file 2 shows its progress, and files 3 and up are waiting.
        if (now == PACKAGE_MD5_CHECKING || now == PACKAGE_CHECK_RECOVER) {
            if (index > checking)
                return "待验证    ";
            if (index < checking)
                return "√ 验证通过  ";
            if (now == PACKAGE_MD5_CHECKING)
                return "验证中：" + FractionText(verification.checkProgress) + "  ";
            const uint32_t repair = verification.repairProgress;
            // A repair progress of 0 shows the preparing text instead of a 0 fraction.
            return repair == 0 ? std::string("准备修复.. ") : "修复中：" + FractionText(repair) + "  ";
        }
        return now == PACKAGE_CHECK_FINISHED ? "√ 验证通过  " : "√ 下载完成  ";
    }
    // Complete only once the file has its name; until then its bytes count.
    if (heldBytes[index] == 0)
        return now == PACKAGE_DOWNLOADING ? "准备下载    " : "未开始    ";
    return FractionText(FilePercent(index)) + "    ";
}

int CPackageController::UnfinishedCount()
{
    // This counts only files that are not done and whose task the engine still answers for.
    return static_cast<int>(OpenTasks(true).size());
}

std::vector<TTaskHandle> CPackageController::OpenTasks(bool unfinishedOnly)
{
    std::vector<TTaskHandle> open;
    for (int i = 0; i < kPackageFileCount; ++i) {
        TTaskInfo info{};
        // Without unfinishedOnly, any non-null handle counts. With it, the file must be undone and
        // AskTask must succeed; AskTask is not called for done files.
        if (!unfinishedOnly ? task[i] != nullptr : !IsDone(i) && AskTask(i, info))
            open.push_back(task[i]);
    }
    return open;
}

void CPackageController::ApplySpeedLimit(int32_t kbps)
{
    QAutoLock hold(lock);
    budgets.SetLimit(kbps);
    // The new limit is pushed to the tasks already open, not only to tasks created later.
    ReapplySpeedLimit();
}

int32_t CPackageController::NewTaskLimitShare() const
{
    int unfinished = 0;
    for (int i = 0; i < kPackageFileCount; ++i)
        unfinished += IsDone(i) ? 0 : 1;
    return budgets.Share(unfinished);
}

void CPackageController::ReapplySpeedLimit()
{
    budgets.Apply(OpenTasks(false), UnfinishedCount());
}

std::string CPackageController::GetSpeedText()
{
    QAutoLock hold(lock);
    services.engine.EnableListen(p2pEnabled);
    // After OnExit has begun, the speed text stays at zero and no resource list read is scheduled.
    if (exited)
        return "0 B/s";
    const uint32_t now = state;
    if (now == PACKAGE_CHECK_RECOVER) {
        // In the repair state the list read is still scheduled, but no speed text is shown.
        ScheduleResourceList();
        return std::string();
    }
    if (!IsFetchingState(now)) {
        // Nothing flows: a later view must not show the last download's speed.
        speedRefreshes = 0;
        shownSpeed = 0;
        return "0 B/s";
    }
    uint64_t sum = 0;
    for (int i = 0; i < kPackageFileCount; ++i) {
        TTaskInfo info{};
        if (AskTask(i, info) && !IsDone(i) && info.speed > 0)
            sum += static_cast<uint64_t>(info.speed);
    }
    // The sum is a 64-bit value clamped to UINT32_MAX, so many fast tasks cannot wrap totalSpeed.
    totalSpeed = static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
    if (totalSpeed > app_tuning::kFlowingSpeed) {
        // Once the flow passes the tuning threshold, the package is promoted to downloading and
        // the limit is spread over the unfinished open tasks.
        state = PACKAGE_DOWNLOADING;
        budgets.Spread(OpenTasks(true));
    }
    if (state == PACKAGE_DOWNLOADING)
        ScheduleResourceList();
    else
        speedRefreshes = 0;
    // The shown speed is smoothed from the new total and the previous shown value, and it is the
    // speed GetPackageView divides by.
    shownSpeed = budgets.ShownSpeed(totalSpeed, shownSpeed);
    return SpeedText(shownSpeed);
}

void CPackageController::ScheduleResourceList()
{
    // The first refresh in a downloading state reads at once; a read still
    // running when the next one is due is left to finish instead.
    if (speedRefreshes++ % app_tuning::kResourceListEvery == 0 && !exited)
        reader->Begin();
}

int CPackageController::ApplyResourceList(const TResourceList &list)
{
    QAutoLock hold(lock);
    // A list arriving after the exit is refused with -2 and never touches the engine.
    if (exited)
        return -2;
    // SetP2pEnabled takes no lock itself, so it runs here under this one.
    SetP2pEnabled(list.p2pEnabled);
    EngineLogWrite(list.p2pEnabled ? "启用P2P功能" : "禁用P2P功能", LOG_CHANNEL_PEERS);
    bool cleared[kPackageFileCount] = {};
    std::set<std::pair<int, std::string>> added;
    for (const TListedResource &resource : list.resources) {
        int i = 0;
        // The resource is matched to a file by comparing its task field with the file's URL; no
        // match leaves i at kPackageFileCount.
        while (i < kPackageFileCount && manifest.url[i] != resource.task)
            ++i;
        // A finished file needs no mirrors, unless it is the one under repair.
        if (i == kPackageFileCount || task[i] == nullptr || (i != verification.checkIndex && IsDone(i)))
            continue;
        for (const TListedMirror &mirror : resource.mirrors) {
            // A mirror URL that repeats for the same file is skipped. It is neither added twice
            // nor allowed to clear the file again.
            if (!added.insert({i, mirror.url}).second)
                continue;
            // Each read replaces a file's mirrors rather than growing them.
            if (!cleared[i]) {
                services.engine.ClearTaskMirrors(task[i]);
                cleared[i] = true;
            }
            services.engine.AddTaskMirror(task[i], mirror.url, mirror.hostName);
        }
    }
    // -2 also results when every resource was skipped or all its mirrors were repeats.
    return added.empty() ? -2 : 0;
}

void CPackageController::OnPortMappingNotice(uint32_t step, int32_t status)
{
    QAutoLock hold(lock);
    if (services.mapPort == nullptr)
        return;
    if (step == PORT_NOTICE_SEARCH_ENDED) {
        // A failed search leaves gatewayFound as it was and logs nothing; the release below still
        // runs.
        if (status >= 0) {
            const std::string name = services.mapPort->GatewayName();
            gatewayFound = !name.empty();
            if (gatewayFound)
                EngineLogFormat(LOG_CHANNEL_PORT_MAPPING, "NAT Device found : Name : <%s>", name.c_str());
            else
                EngineLogWrite("NAT device ^Not^ found..", LOG_CHANNEL_PORT_MAPPING);
        }
        services.mapPort->ReleaseMapping();
    } else if (step == PORT_NOTICE_MAPPING_ENDED) {
        if (status < 0) {
            // The logged and reported reason depends on whether the earlier search found a
            // gateway.
            const char *reason = gatewayFound ? "IGD设备已找到，但是uPnP依然失败" : "uPnP失败，因为没有IGD设备信息";
            EngineLogWrite(reason, LOG_CHANNEL_PORT_MAPPING);
            services.report.Event("11500105", reason, 0);
        } else {
            EngineLogWrite("uPnP成功", LOG_CHANNEL_PORT_MAPPING);
            services.report.Event("11390000", "", 0);
        }
    }
}

void CPackageController::LaunchInstaller(bool verified)
{
    QAutoLock hold(lock);
    const uint32_t previous = state;
    // The installing state is visible to pollers only while the launch is attempted. Every path
    // restores the previous state before returning.
    state = PACKAGE_INSTALLING;
    const std::string path = JoinPath(saveFolder, installerName);
    if (!services.files.Exists(path)) {
        ShowBox("安装程序丢失", kInstallFailedCaption);
        services.report.FileEvent("11600102", installerName, "用户点击安装按钮，但是找不到安装程序，安装失败");
        EngineLogWrite("安装失败] [用户点击安装按钮，但是找不到安装程序", LOG_CHANNEL_CONTROLLER);
        state = previous;
        return;
    }
    // Only an installer whose MD5 matches is made executable and run; any
    // other goes to the desktop's opener, which asks before running it.
    std::string cause, detail;
    if (InstallerTrusted(path, verified)) {
        cause = InstallerRunReason(services.shell.RunInstaller(path, saveFolder));
        detail = cause;
    } else {
        const int code = services.shell.Open(path, saveFolder);
        // A code of 32 or below counts as a failure. Above it the open succeeded and cause stays
        // empty.
        if (code <= 32) {
            cause = InstallerOpenReason(code);
            detail = InstallerOpenFailureText(code);
        }
    }
    state = previous;
    // An empty cause means the launch succeeded. installerLaunched then lets OnExit log an orderly
    // exit, and the main window is destroyed.
    if (cause.empty()) {
        EngineLogWrite("开始安装] [用户点击安装按钮", LOG_CHANNEL_CONTROLLER);
        installerLaunched = true;
        services.frontEnd.DestroyMainWindow();
        return;
    }
    const std::string reason = std::string("安装程序无法正常打开，原因：") +
                               (verified ? "本次安装前通过了校验" : "本次安装前没有校验") + detail;
    ShowBox("安装程序无法正常打开：" + cause, kInstallFailedCaption);
    EngineLogWrite(reason.c_str(), LOG_CHANNEL_CONTROLLER);
    // A throw from the report is caught and logged, so a failed launch never ends with an
    // exception.
    try {
        services.report.FileEvent("11600101", installerName, reason);
    } catch (...) {
        EngineLogWrite("DC failed", LOG_CHANNEL_CONTROLLER);
    }
}

bool CPackageController::InstallerTrusted(const std::string &path, bool verified)
{
    // The first manifest entry named like the installer decides. With no such entry the installer
    // is never trusted.
    for (int i = 0; i < kPackageFileCount; ++i) {
        if (manifest.name[i] != installerName)
            continue;
        // A check that passed just now vouches for it; otherwise its own MD5.
        return verified ||
               FileMd5(services.files, path, [](uint32_t) {}, [] { return false; }).hex == manifest.md5[i];
    }
    return false;
}

void CPackageController::OnExit()
{
    // exchange makes this run only once. A second call, from any thread, returns at once.
    if (exited.exchange(true))
        return;
    // The check calls back into this object and the engine: it ends first,
    // and without the lock, which it may be waiting for.
    verifier->Stop();
    // So do the port mapping's workers; the mapping goes from the gateway.
    if (services.mapPort != nullptr)
        services.mapPort->Stop();
    // A speed refresh that began before the exit may still start a read:
    // once it has left the lock, none can; the read then ends before the
    // engine goes.
    {
        // Taking and dropping the lock waits for any refresh inside it. Because exited is already
        // set, no later refresh can begin a read.
        QAutoLock hold(lock);
    }
    // The reader is stopped only after that wait, so no read it starts can outlive this point.
    reader->Stop();

    QAutoLock hold(lock);
    // An exit not chosen by the user and not caused by the installer is reported as unexpected and
    // marks the package exited.
    if (userExit) {
        EngineLogWrite("用户点击退出按钮", LOG_CHANNEL_CONTROLLER);
        const uint32_t now = state;
        if (now != PACKAGE_BACK && now != PACKAGE_READY && now != PACKAGE_FINISHED)
            ReportWithStats("11040000", "");
        EngineLogWrite("=====================退出=====================", LOG_CHANNEL_CONTROLLER);
    } else if (installerLaunched) {
        EngineLogWrite("由于启动了安装程序，退出", LOG_CHANNEL_CONTROLLER);
        EngineLogWrite("=====================退出=====================", LOG_CHANNEL_CONTROLLER);
    } else {
        ReportWithStats("11990501", "Unknow Exit, maybe crashed");
        EngineLogWrite("遭遇意外退出", LOG_CHANNEL_CONTROLLER);
        state = PACKAGE_EXITED;
        EngineLogWrite("=====================已退出=====================", LOG_CHANNEL_CONTROLLER);
    }
    // The downloaded byte count is flushed while the engine still runs.
    ini.FlushDownloadedBytes();
    // Tasks write to the log and queue reports until they are gone; the
    // report then delivers what is queued, and the log goes last.
    services.engine.UninitEngine();
    // The handles are cleared once the engine is gone, so no later call reaches a task through a
    // stale handle.
    for (TTaskHandle &handle : task)
        handle = nullptr;
    services.report.Stop();
    ReleaseEngineLog();
}

void CPackageController::ShutdownSoon()
{
    // Without the token nothing else is tried. Each later step shows the failure text but goes on,
    // so the privilege is dropped even when the request failed.
    if (!services.power.OpenToken()) {
        ShowBox(kShutdownFailedText);
        return;
    }
    if (!services.power.SetShutdownPrivilege(true))
        ShowBox(kShutdownFailedText);
    if (!services.power.RequestShutdown(kShutdownDelaySeconds, "一分钟后将自动关机"))
        ShowBox(kShutdownFailedText);
    if (!services.power.SetShutdownPrivilege(false))
        ShowBox(kShutdownFailedText);
}
