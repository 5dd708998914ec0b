/*
 * Implements the flat task interface over the task registry. Each per-task call runs through
 * WithTask, which holds the engine lock for the lookup and the whole operation and turns an
 * unknown handle or an exception into a status code. Creating a task fills a TWorkThread from the
 * caller's TTaskParam and rejects it when another registered task covers the same data. It then
 * returns the handle in param->hTask and starts the worker, all under one hold of the lock.
 * Stopping several tasks raises every stop first, then polls them. A data read is registered under
 * the lock and waited for outside it.
 */
#include "engine/core/engine_interface.h"

#include <atomic>
#include <new>
#include <string_view>
#include <vector>

#include "engine/base/engine_clock.h"
#include "engine/base/engine_locks.h"
#include "engine/base/log_channels.h"
#include "engine/base/quarrowlight_log.h"
#include "engine/core/engine_startup.h"
#include "engine/core/engine_state.h"
#include "engine/core/message_sink.h"
#include "engine/core/task_registry.h"
#include "engine/core/udp_server_slot.h"
#include "engine/core/work_thread.h"
#include "engine/net/ipv4_address.h"
#include "engine/net/listen_settings.h"
#include "engine/net/tls_client_context.h"
#include "platform/file_query.h"
#include "platform/tick.h"

namespace {
// Interval at which StopDownloadTasks checks for ended workers; the engine lock stays held through
// each sleep, so every other engine call waits too.
constexpr uint32_t kStopPollMs = 50;

bool initialised = false;

TWorkThread *FindTask(TTaskHandle handle)
{
    // Null for a handle that no live task holds; every registered work is treated as a
    // TWorkThread.
    return static_cast<TWorkThread *>(RegistryFind(handle));
}

// Runs op on the live task the handle names, under the engine lock; unknown
// handles and escaping exceptions become status codes.
template <typename Op> int32_t WithTask(TTaskHandle handle, Op op, int32_t unknown = ENGINE_UNKNOWN_TASK,
                                        int32_t failed = ENGINE_TASK_FAILED)
{
    // Held across both lookup and op, so UninitEngine, which takes the same lock, cannot delete
    // the task while op runs.
    QAutoLock hold(EngineLock());
    TWorkThread *task = FindTask(handle);
    if (task == nullptr)
        return unknown;
    try {
        return op(*task);
    } catch (...) {
        return failed;
    }
}

bool CountsAsDuplicateBySources(const TWorkThread &task, const TWorkThread &other)
{
    // n counts every line, blank ones too, while j counts this task's non-blank lines also found
    // in other, each at most once because of the break.
    size_t n = task.sources.size();
    size_t j = 0;
    for (const auto &entry : task.sources) {
        // Blank lines are not sources; two lists sharing one prove nothing.
        if (entry.text.empty())
            continue;
        for (const auto &known : other.sources) {
            if (known.text == entry.text) {
                ++j;
                break;
            }
        }
    }
    // Integer division makes this true when more than a third of the lines match: n=5, j=2 gives 2
    // (duplicate), but n=6, j=2 gives 3 (not).
    return j > 0 && n / j <= 2;
}

bool IsDuplicateOf(const TWorkThread &task, const TWorkThread &other)
{
    // Two tasks with file paths are compared by target file alone; when only one has a file path,
    // the checks below decide.
    if (task.hasFilePath && other.hasFilePath)
        return task.targetFile == other.targetFile;
    if (!task.IsHttpTask() && !other.IsHttpTask())
        return task.mainSource == other.mainSource;
    // Reached when at least one task is HTTP; the overlap is measured against this task's list
    // only, so the test is one-sided.
    return CountsAsDuplicateBySources(task, other);
}

bool HasDuplicate(const TWorkThread &task)
{
    for (TBaseWork *base : RegistryTasks()) {
        auto *other = static_cast<TWorkThread *>(base);
        // The task being checked is skipped so that it never matches itself.
        if (other != &task && IsDuplicateOf(task, *other))
            return true;
    }
    return false;
}

void DescribeTask(TWorkThread &task, const TTaskParam &param)
{
    task.sources = SplitSourceList(param.sourceList);
    task.resumePath = param.resumePath;
    task.secondResumePath = task.resumePath + "df";
    task.existingDataPath = param.existingDataPath;
    task.folder = param.targetPath;
    task.isP2sp = (param.flags & TASK_FLAG_P2SP) != 0;
    task.isBt = (param.flags & TASK_FLAG_BT) != 0;
    task.hasFilePath = (param.flags & TASK_FLAG_FILE_PATH) != 0;
    task.settings.storeMode = (param.flags & TASK_FLAG_STORE_MODE) != 0 ? 1 : 0;
    // Index 1 holds the download limit and index 0 the upload limit, the same numbering as
    // TSpeedLimitKind.
    task.settings.speedLimit1 = param.downloadLimitKBps;
    task.settings.speedLimit0 = param.uploadLimitKBps;
    task.settings.Validate();
    task.SetSourceRetry(param.retryWaitSeconds, param.connectTimeoutSeconds);
    if (task.isP2sp) {
        task.mainSource = param.p2spUrl;
    } else if (task.isBt && !task.sources.empty()) {
        task.mainSource = task.sources.front().text;
        task.sources.front().mark = 1;
    }
    if (task.hasFilePath) {
        task.targetFile = param.targetPath;
        // targetPath names the file: targetFile keeps it whole and folder is cut after the last
        // slash, so "/d/a.iso" gives folder "/d/"; without a slash, folder keeps the full path.
        size_t cut = task.folder.find_last_of('/');
        if (cut != std::string::npos)
            task.folder.erase(cut + 1);
    }
}

// Creates, describes and registers a task; the caller then starts it.
int32_t CreateTask(TTaskParam *param, bool skipDuplicateTest, const char *verb, TWorkThread *&created)
{
    // nothrow new turns an allocation failure into a status code instead of an exception.
    TWorkThread *task = new (std::nothrow) TWorkThread;
    if (task == nullptr)
        return ENGINE_OUT_OF_MEMORY;
    try {
        DescribeTask(*task, *param);
    } catch (const std::bad_alloc &) {
        delete task;
        return ENGINE_OUT_OF_MEMORY;
    }
    // Runs after DescribeTask because it compares the described fields; a forced recovery skips
    // it.
    if (!skipDuplicateTest && HasDuplicate(*task)) {
        delete task;
        return ENGINE_DUPLICATE_TASK;
    }
    // The handle is written back before the worker starts, so the caller holds it even when the
    // start reports a failure; CreateAndStart does not delete the task in that case.
    param->hTask = task->Handle();
    EngineLogFormat(LOG_CHANNEL_DOWNLOAD, "%s %s, Download, ID : %lu] [Target File : (%s) ", verb, task->KindText(),
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(task->Handle())), task->targetFile.c_str());
    created = task;
    return ENGINE_OK;
}
} // namespace

int32_t InitEngine()
{
    QAutoLock hold(EngineLock());
    // Sockets need no library start-up on this platform.
    initialised = true;
    return ENGINE_OK;
}

int32_t UninitEngine()
{
    QAutoLock hold(EngineLock());
    try {
        // Tasks exist without InitEngine, so they are destroyed either way.
        for (TBaseWork *task : RegistryTasks())
            delete static_cast<TWorkThread *>(task);
        DestroyUdpServer();
        StopTimeThread();
    } catch (...) {
        // The flag is cleared even when teardown throws.
        initialised = false;
        return ENGINE_TASK_FAILED;
    }
    initialised = false;
    return ENGINE_OK;
}

namespace {
// Creates the task, then starts its worker the way the caller asks.
int32_t CreateAndStart(TTaskParam *param, bool skipDuplicateTest, const char *verb,
                       int32_t (TWorkThread::*start)())
{
    // Checked before the lock is taken, so a null param never reaches CreateTask.
    if (param == nullptr)
        return ENGINE_INVALID_ARGUMENT;
    // One hold covers both creation and start, so no other engine call sees the task in between.
    QAutoLock hold(EngineLock());
    TWorkThread *task = nullptr;
    int32_t status = CreateTask(param, skipDuplicateTest, verb, task);
    if (status != ENGINE_OK)
        return status;
    try {
        // Calls StartDownload or ContinueDownload on the new task through the member pointer; an
        // exception becomes ENGINE_TASK_FAILED.
        return (task->*start)();
    } catch (...) {
        return ENGINE_TASK_FAILED;
    }
}
} // namespace

int32_t CreateDownloadTask(TTaskParam *param)
{
    return CreateAndStart(param, false, "Create", &TWorkThread::StartDownload);
}

int32_t RecoverDownloadTask(TTaskParam *param, bool force)
{
    // force skips the duplicate test, so a task can be recovered next to one with the same target.
    return CreateAndStart(param, force, "Recover", &TWorkThread::ContinueDownload);
}

int32_t StopDownloadTask(TTaskHandle handle, bool reset)
{
    return WithTask(handle, [reset](TWorkThread &task) {
        // When StopDownload fails, its code is returned and the source marks and the reset are
        // left alone.
        int32_t status = task.StopDownload();
        if (status != ENGINE_OK)
            return status;
        task.pool.ReleaseSourceMarks();
        if (reset)
            task.Reset(false, false);
        return ENGINE_OK;
    });
}

int32_t StopDownloadTasks(const TTaskHandle *handles, int32_t count, bool reset, int32_t *results)
{
    if (handles == nullptr || count <= 0)
        return ENGINE_OK;
    QAutoLock hold(EngineLock());
    // results may be null, and scratch then takes the per-handle codes; otherwise they go into the
    // caller's array of count entries.
    std::vector<int32_t> scratch;
    if (results == nullptr) {
        scratch.resize(static_cast<size_t>(count));
        results = scratch.data();
    }
    std::vector<TWorkThread *> tasks(static_cast<size_t>(count), nullptr);
    std::vector<uint32_t> ids(static_cast<size_t>(count), 0);
    for (int32_t i = 0; i < count; ++i) {
        // Unknown handles are marked here and skipped by both loops below.
        tasks[i] = FindTask(handles[i]);
        results[i] = tasks[i] != nullptr ? ENGINE_OK : ENGINE_UNKNOWN_TASK;
    }
    // Raise every stop request first so the workers wind down together.
    for (int32_t i = 0; i < count; ++i) {
        if (tasks[i] != nullptr)
            tasks[i]->RequestStop(ids[i]);
    }
    for (;;) {
        bool finished = true;
        for (int32_t i = 0; i < count; ++i) {
            // ids[i] is nonzero while a stop is pending; a task whose RequestStop left it 0, or
            // whose result is an error, is not waited for.
            if (results[i] != ENGINE_OK || ids[i] == 0)
                continue;
            try {
                if (!tasks[i]->HasEnded(ids[i])) {
                    finished = false;
                    continue;
                }
                // An ended task releases its source marks and, if asked, resets once; clearing its
                // id makes later passes skip it.
                tasks[i]->pool.ReleaseSourceMarks();
                if (reset)
                    tasks[i]->Reset(false, false);
                ids[i] = 0;
            } catch (...) {
                results[i] = ENGINE_TASK_FAILED;
            }
        }
        if (finished)
            break;
        platform::SleepMs(kStopPollMs);
    }
    // Always OK; per-task outcomes appear only in results.
    return ENGINE_OK;
}

int32_t ResumeDownloadTask(TTaskHandle handle)
{
    return WithTask(handle, [](TWorkThread &task) { return task.ResumeDownload(); });
}

int32_t GetTaskInfo(TTaskHandle handle, TTaskInfo *info)
{
    if (info == nullptr)
        return ENGINE_INVALID_ARGUMENT;
    return WithTask(handle, [info](TWorkThread &task) {
        task.GetInfo(info);
        return ENGINE_OK;
    });
}

int32_t GetTaskDetail(TTaskHandle handle, TTaskDetail *detail)
{
    if (detail == nullptr)
        return ENGINE_INVALID_ARGUMENT;
    return WithTask(handle, [detail](TWorkThread &task) {
        task.GetDetail(detail);
        return ENGINE_OK;
    });
}

int32_t GetTaskDataMismatch(TTaskHandle handle, TTaskDataMismatch *out)
{
    if (out == nullptr)
        return ENGINE_INVALID_ARGUMENT;
    return WithTask(handle, [out](TWorkThread &task) {
        task.GetDataMismatch(out);
        return ENGINE_OK;
    });
}

int32_t IsTaskComplete(TTaskHandle handle, int32_t *out)
{
    if (out == nullptr)
        return ENGINE_INVALID_ARGUMENT;
    return WithTask(handle, [out](TWorkThread &task) {
        *out = task.IsComplete() ? 1 : 0;
        return ENGINE_OK;
    });
}

int32_t IsTaskRunning(TTaskHandle handle, int32_t *out)
{
    if (out == nullptr)
        return ENGINE_INVALID_ARGUMENT;
    return WithTask(handle, [out](TWorkThread &task) {
        *out = task.IsRunning() ? 1 : 0;
        return ENGINE_OK;
    });
}

int32_t SetTaskSpeedLimit(TTaskHandle handle, int32_t kind, int32_t value)
{
    return WithTask(handle, [kind, value](TWorkThread &task) { return task.SetSpeedLimit(kind, value); });
}

int32_t SetTaskPeerLimits(TTaskHandle handle, int32_t maxServers, int32_t maxPeers)
{
    return WithTask(handle, [=](TWorkThread &task) { return task.SetPeerLimits(maxServers, maxPeers); });
}

int32_t GetTaskPieceMap(TTaskHandle handle, void *buf, int32_t len)
{
    if (buf == nullptr || len <= 0)
        return 0;
    // A bad buffer yields 0, and an unknown task or an exception yields -1 instead of the usual
    // status codes.
    return WithTask(handle, [=](TWorkThread &task) { return task.GetPieceMap(buf, len); }, -1, -1);
}

int32_t GetTaskPieceMapSize(TTaskHandle handle)
{
    return WithTask(handle, [](TWorkThread &task) { return task.GetPieceMapSize(); }, -1, -1);
}

int32_t AddTaskMirror(TTaskHandle handle, const char *mirrorUrls, const char *hostNames)
{
    return WithTask(handle, [=](TWorkThread &task) { return task.AddMirrors(mirrorUrls, hostNames); });
}

int32_t ClearTaskMirrors(TTaskHandle handle)
{
    return WithTask(handle, [](TWorkThread &task) { return task.ClearMirrors(); });
}

void EnableHttpWrap(int32_t on)
{
    SetHttpWrap(on != 0);
}

int32_t SetServerTrust(const char *caFile, int32_t insecure)
{
    TTlsTrust trust;
    trust.caFile = caFile != nullptr ? caFile : "";
    trust.insecure = insecure != 0;
    SetTlsTrust(trust);
    std::string problem;
    // A context is built only to test the new trust settings and is freed at once; the problem
    // text is not passed on.
    SSL_CTX *context = AcquireTlsClientContext(problem);
    if (context == nullptr)
        return ENGINE_INVALID_ARGUMENT;
    SSL_CTX_free(context);
    return ENGINE_OK;
}

int32_t SetListenPort(int32_t port)
{
    SetEngineListenPort(port);
    return ENGINE_OK;
}

int32_t SetBindAddress(const char *address)
{
    const std::string_view text = address != nullptr ? address : "";
    if (text.empty())
        return SetEngineBindAddress(0) ? ENGINE_OK : ENGINE_INVALID_ARGUMENT;
    const uint32_t parsed = DottedParseFull(text);
    if (parsed == kNoAddress)
        return ENGINE_INVALID_ARGUMENT;
    // DottedParseFull gives host order; the address is passed on in network byte order.
    return SetEngineBindAddress(HostToNetwork32(parsed)) ? ENGINE_OK : ENGINE_INVALID_ARGUMENT;
}

int32_t EnableListen(bool on)
{
    SetListenEnabled(on);
    return ENGINE_OK;
}

int32_t EnableLanDiscovery(bool on)
{
    SetLanDiscoveryChoice(on);
    return ENGINE_OK;
}

int32_t SetRendezvousServers(const char *list)
{
    SetPackageRendezvous(list != nullptr ? list : "");
    return ENGINE_OK;
}

uint64_t GetDiskFreeBytes(const char *path)
{
    // A null path reports 0 free bytes, the same result as a full disk.
    return path != nullptr ? platform::FreeBytesOfPath(path) : 0;
}

int32_t ShowMessageAsync(void *window, const char *text, const char *caption, uint32_t type)
{
    return ShowMessageOnHelper(window, text, caption, type) ? 1 : 0;
}

int32_t ReadTaskData(TTaskHandle handle, int64_t offset, void *buffer, int32_t length)
{
    if (buffer == nullptr || offset < 0 || length < 0)
        return ENGINE_INVALID_ARGUMENT;
    TDataRead read;
    read.offset = offset;
    read.buffer = static_cast<uint8_t *>(buffer);
    read.length = length;
    TWorkThread *reader = nullptr;
    int32_t status = WithTask(handle, [&](TWorkThread &task) {
        // A zero length returns OK at once without registering a read, so reader stays null and
        // nothing waits.
        if (length == 0)
            return ENGINE_OK;
        // read lives in this frame; BeginRead takes it under the lock, and ReadData below fills it
        // after the lock is released.
        task.reads.BeginRead(read);
        reader = &task;
        return ENGINE_OK;
    });
    if (status != ENGINE_OK || reader == nullptr)
        return status;
    // The registered read keeps the task alive; waiting under the engine
    // lock would stall every other call, the stop that ends the wait too.
    return reader->reads.ReadData(read);
}

int32_t GetTaskTorrentInfo(TTaskHandle handle, TTaskTorrentInfo *info)
{
    if (info == nullptr)
        return ENGINE_INVALID_ARGUMENT;
    return WithTask(handle, [info](TWorkThread &task) {
        task.GetTorrentInfo(info);
        return ENGINE_OK;
    });
}

int32_t GetTaskSpeed(TTaskHandle handle, int32_t *bytesPerSecond)
{
    if (bytesPerSecond == nullptr)
        return ENGINE_INVALID_ARGUMENT;
    return WithTask(handle, [bytesPerSecond](TWorkThread &task) { return task.GetSpeed(bytesPerSecond); });
}

int32_t GetTaskSecondsLeft(TTaskHandle handle, int32_t *seconds)
{
    if (seconds == nullptr)
        return ENGINE_INVALID_ARGUMENT;
    return WithTask(handle, [seconds](TWorkThread &task) { return task.GetSecondsLeft(seconds); });
}

int32_t GetTaskCounter(TTaskHandle handle, int32_t counter, int64_t *value)
{
    if (value == nullptr)
        return ENGINE_INVALID_ARGUMENT;
    return WithTask(handle, [=](TWorkThread &task) { return task.GetSnapshotValue(counter, value); });
}

int32_t AppendTaskNote(TTaskHandle handle, const char *line)
{
    return WithTask(handle, [line](TWorkThread &task) { return task.AppendNote(line); });
}

int32_t GetTaskNotes(TTaskHandle handle, char *buffer, int32_t len)
{
    return WithTask(handle, [=](TWorkThread &task) { return task.GetNotes(buffer, len); });
}

int32_t GetTaskFileCount(TTaskHandle handle, int32_t *count)
{
    if (count == nullptr)
        return ENGINE_INVALID_ARGUMENT;
    return WithTask(handle, [count](TWorkThread &task) {
        *count = task.FileCount();
        return ENGINE_OK;
    });
}

int32_t GetTaskFileSize(TTaskHandle handle, int32_t file, int64_t *size)
{
    if (size == nullptr)
        return ENGINE_INVALID_ARGUMENT;
    return WithTask(handle, [=](TWorkThread &task) {
        // A negative size means the file index is out of range.
        int64_t length = task.FileSize(file);
        if (length < 0)
            return ENGINE_INVALID_ARGUMENT;
        *size = length;
        return ENGINE_OK;
    });
}

int32_t GetTaskFileInfo(TTaskHandle handle, int32_t file, TTaskFileInfo *info)
{
    if (info == nullptr)
        return ENGINE_INVALID_ARGUMENT;
    return WithTask(handle, [=](TWorkThread &task) { return task.GetFileInfo(file, info); });
}
