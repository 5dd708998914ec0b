#include "cli/qlget/qlget_download.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli/qlget/qlget_give_up.h"
#include "cli/qlget/qlget_json.h"
#include "cli/common/source_notices.h"
#include "cli/qlget/qlget_output.h"
#include "cli/qlget/qlget_progress.h"
#include "cli/qlget/qlget_web_seeds.h"
#include "engine/base/quarrowlight_log.h"
#include "engine/core/engine_interface.h"
#include "platform/file_query.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"
#include "platform/tick.h"

namespace fs = std::filesystem;

namespace {
constexpr uint32_t kPollMs = 100;
constexpr uint32_t kTerminalRedrawMs = 250;
constexpr uint32_t kLogLineMs = 5000;

// Draws the progress line in place on a terminal, else a line now and then;
// quiet, it draws nothing and keeps notes to itself.
class TProgressPrinter {
public:
    explicit TProgressPrinter(bool quiet) : terminal(platform::StandardErrorIsTerminal()), quiet(quiet) {}

    // Shows the line, with what keeps the sources from delivering, when its
    // period has passed, or at once when final.
    void Show(const TTaskDetail &detail, const std::string &status = "", bool final = false)
    {
        uint32_t now = platform::TickCount();
        if (quiet)
            return;
        if (!final && shown && now - lastShown < (terminal ? kTerminalRedrawMs : kLogLineMs))
            return;
        shown = true;
        lastShown = now;
        std::string line = FormatProgressLine(detail);
        if (!status.empty())
            line += "  " + status;
        if (terminal) {
            // A wrapped line could not be redrawn in place.
            const int columns = platform::StandardErrorColumns();
            if (columns > 1 && line.size() >= static_cast<size_t>(columns)) {
                size_t cut = static_cast<size_t>(columns - 1);
                // Never inside a UTF-8 character.
                while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
                    --cut;
                line.resize(cut);
            }
            std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        std::fflush(stderr);
    }

    // Ends the live line so that messages start on their own line.
    void Finish()
    {
        if (terminal && shown)
            std::fputc('\n', stderr);
        shown = false;
    }

    // A note between progress lines (a source given up, bytes kept).
    void Note(const std::string &text)
    {
        if (quiet)
            return;
        Finish();
        std::fprintf(stderr, "qlget: %s\n", text.c_str());
    }

private:
    bool terminal;
    bool quiet;
    bool shown = false;
    uint32_t lastShown = 0;
};

bool CopyText(char (&field)[kEnginePathChars], const std::string &text)
{
    if (text.size() >= sizeof field)
        return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

// The partial file already holds part of the space the file needs.
TQlgetOutcome DiskFullOf(const fs::path &target, const TTaskInfo &info)
{
    std::error_code error;
    uint64_t held = fs::file_size(target.string() + ".qltmp", error);
    if (error)
        held = 0;
    fs::path folder = target.parent_path();
    return DiskFullOutcome(folder.string(), static_cast<uint64_t>(info.totalKB) * 1024, held,
                           platform::FreeBytesOfPath(folder.string()));
}

TQlgetOutcome Interrupted(TTaskHandle handle, int signal, TProgressPrinter &printer)
{
    printer.Finish();
    // Stopping the task saves its resume state before the engine goes.
    StopDownloadTask(handle, false);
    UninitEngine();
    return {ExitCodeOfSignal(signal), "interrupted; the same command continues the download"};
}

// What this run started from: when, the bytes earlier runs (or an earlier
// download at the output) kept, and whether that output verified whole.
struct TRunStart {
    uint32_t atMs;
    uint64_t keptBytes;
    bool outputVerified = false;
};

// The final paths of the task's files, for an output that is a folder.
std::vector<std::string> FolderFiles(TTaskHandle handle, const TQlgetOutput &files)
{
    std::vector<std::string> paths;
    int32_t count = 0;
    if (!files.IsFolder() || GetTaskFileCount(handle, &count) != ENGINE_OK)
        return paths;
    for (int32_t i = 0; i < count; ++i) {
        TTaskFileInfo info;
        if (GetTaskFileInfo(handle, i, &info) == ENGINE_OK)
            paths.emplace_back(info.path);
    }
    return paths;
}

TQlgetOutcome Finished(TTaskHandle handle, const TQlgetOutput &files, const TTaskDetail &detail, const TRunStart &run)
{
    const std::vector<std::string> folderFiles = FolderFiles(handle, files);
    StopDownloadTask(handle, false);
    UninitEngine();
    if (std::optional<TQlgetOutcome> failed = files.Publish(run.outputVerified, folderFiles))
        return *failed;
    std::error_code error;
    const double seconds = (platform::TickCount() - run.atMs) / 1000.0;
    // A torrent of several files has a folder as its output.
    uint64_t bytes = fs::file_size(files.Output(), error);
    if (error)
        bytes = detail.info.doneBytes;
    return CompletedOutcome(files.Output().string(), bytes, run.keptBytes, seconds, detail);
}

// Ends a download qlget gives up on, the task's state saved for a later run.
TQlgetOutcome GivenUp(TTaskHandle handle, const TQlgetOutcome &outcome, TProgressPrinter &printer)
{
    printer.Finish();
    StopDownloadTask(handle, false);
    UninitEngine();
    return outcome;
}

// The engine stopped the task on its own: a cause a source gave beats the
// state's general words.
TQlgetOutcome OutcomeOfEngineStop(const TTaskDetail &detail)
{
    const int32_t state = detail.info.state;
    const TQlgetOutcome general = OutcomeOfStoppedTask(state);
    if (IsFinalFailureState(state) || state == TASK_STATE_HOST_NOT_FOUND)
        return general;
    return OutcomeOfFailedSources(detail, 0, general);
}

// The check of an existing output against the torrent: its progress on the
// status line while it runs, then one note of what verified.
class TExistingCheckNotes {
public:
    explicit TExistingCheckNotes(const std::filesystem::path &output) : output(output.string()) {}

    // The status while the check runs; empty otherwise.
    std::string Status(const TTaskDetail &detail) const
    {
        if (detail.existingPieces <= 0 || detail.existingDone != 0)
            return std::string();
        return "checking " + output + ": " + std::to_string(detail.existingChecked) + " of " +
               std::to_string(detail.existingPieces) + " pieces read";
    }

    // Once, when the check ended: what verified; run learns whether the
    // output verified whole and, at the first reading after, what was kept.
    void Take(const TTaskDetail &detail, TRunStart &run, TProgressPrinter &printer)
    {
        if (!told && detail.existingPieces > 0 && detail.existingDone != 0) {
            told = true;
            run.outputVerified = detail.existingVerified == detail.existingPieces;
            std::string note = std::to_string(detail.existingVerified) + " of " +
                               std::to_string(detail.existingPieces) + " pieces of " + output + " verified";
            if (!run.outputVerified)
                note += "; fetching the rest, " + output + " is replaced once complete";
            printer.Note(note);
        }
        // The verified bytes reach the status a moment after the check's end.
        if (told && !keptTaken && detail.info.totalKB > 0 &&
            (detail.info.doneBytes > 0 || detail.existingVerified == 0)) {
            keptTaken = true;
            run.keptBytes = detail.info.doneBytes;
        }
    }

private:
    std::string output;
    bool told = false;
    bool keptTaken = false;
};

// Writes machine-readable lines to standard output, a whole line at a time.
void PrintJsonLines(const std::vector<std::string> &lines)
{
    for (const std::string &line : lines)
        std::fprintf(stdout, "%s\n", line.c_str());
    if (!lines.empty())
        std::fflush(stdout);
}

// After completion: serves peers until a stop signal, which then ends the
// run as a complete one. The progress goes on, telling what went up.
TQlgetOutcome Seed(TTaskHandle handle, const TQlgetOutput &files, const TRunStart &run, TProgressPrinter &printer,
                   TJsonStream *json, TTaskDetail &last)
{
    printer.Note("complete; serving peers until stopped");
    while (platform::StopSignalCaught() == 0) {
        TTaskDetail detail;
        if (GetTaskDetail(handle, &detail) == ENGINE_OK) {
            last = detail;
            printer.Show(detail, "seeding");
            if (json)
                PrintJsonLines(json->Take(detail, platform::TickCount()));
        }
        platform::SleepMs(kPollMs);
    }
    printer.Finish();
    return Finished(handle, files, last, run);
}

// Follows the task until it completes, fails or is interrupted. A resumed
// task tells, once its size is known, how much the earlier runs kept. last
// holds the latest reading of the task.
TQlgetOutcome FollowTask(TTaskHandle handle, const TQlgetOutput &files, bool resuming, const TQlgetOptions &options,
                         int32_t serverCount, TTaskDetail &last)
{
    TProgressPrinter printer(options.quiet || options.json);
    TJsonStream json(files.Output().string());
    TRunStart run{platform::TickCount(), 0};
    TExistingCheckNotes existingCheck(files.Output());
    bool warnedHost = false;
    bool toldKept = !resuming;
    TSourceNotices notices;
    TQlgetGiveUp giveUp(serverCount, options.maxTries, options.timeoutSeconds);
    for (;;) {
        if (int signal = platform::StopSignalCaught())
            return Interrupted(handle, signal, printer);
        TTaskDetail detail;
        int32_t running = 0;
        if (GetTaskDetail(handle, &detail) != ENGINE_OK || IsTaskRunning(handle, &running) != ENGINE_OK) {
            printer.Finish();
            UninitEngine();
            return {QLGET_ENGINE_REFUSED, "the engine lost the task"};
        }
        const TTaskInfo &info = detail.info;
        last = detail;
        const uint32_t now = platform::TickCount();
        if (options.json)
            PrintJsonLines(json.Take(detail, now));
        for (const std::string &line : notices.Take(detail, now))
            printer.Note(line);
        existingCheck.Take(detail, run, printer);
        if (!toldKept && info.totalKB > 0) {
            toldKept = true;
            run.keptBytes = info.doneBytes;
            printer.Note("kept " + std::to_string(info.doneBytes) + " bytes from the previous run");
        }
        const std::string checking = existingCheck.Status(detail);
        printer.Show(detail, checking.empty() ? notices.Status() : checking);
        if (info.state == TASK_STATE_HOST_NOT_FOUND && !warnedHost) {
            warnedHost = true;
            printer.Note("a source's host name could not be resolved; going on with the others");
        }
        // The worker renames the data file as it ends after completion; an
        // output that verified whole keeps its name.
        bool complete = info.progress >= 10000;
        if (complete && options.seed && running) {
            printer.Show(detail, "", true);
            printer.Finish();
            return Seed(handle, files, run, printer, options.json ? &json : nullptr, last);
        }
        if (complete && (!running || run.outputVerified || fs::exists(files.Target()))) {
            printer.Show(detail, "", true);
            printer.Finish();
            return Finished(handle, files, detail, run);
        }
        if (!complete && (!running || IsFinalFailureState(info.state))) {
            printer.Finish();
            // Read while the task still exists.
            TTaskDataMismatch mismatch;
            bool told = info.state == TASK_STATE_DATA_MISMATCH &&
                        GetTaskDataMismatch(handle, &mismatch) == ENGINE_OK && mismatch.failures > 0;
            StopDownloadTask(handle, false);
            UninitEngine();
            if (info.state == TASK_STATE_DISK_FULL)
                return DiskFullOf(files.Target(), info);
            if (told)
                return DataMismatchOutcome(mismatch.host, mismatch.piece, mismatch.failures, mismatch.othersLost != 0);
            return OutcomeOfEngineStop(detail);
        }
        if (!complete) {
            if (std::optional<TQlgetOutcome> ended = giveUp.Check(detail, now))
                return GivenUp(handle, *ended, printer);
        }
        platform::SleepMs(kPollMs);
    }
}

// A failed run tells the bytes the file held at its last reading; every run
// the bytes it uploaded.
TQlgetOutcome Follow(TTaskHandle handle, const TQlgetOutput &files, bool resuming, const TQlgetOptions &options,
                     int32_t serverCount)
{
    const uint32_t startMs = platform::TickCount();
    TTaskDetail last{};
    TQlgetOutcome outcome = FollowTask(handle, files, resuming, options, serverCount, last);
    if (outcome.exitCode != QLGET_COMPLETE) {
        outcome.bytes = last.info.doneBytes;
        outcome.seconds = (platform::TickCount() - startMs) / 1000.0;
    }
    outcome.uploaded = last.uploadedBytes;
    outcome.servers = last.info.httpBytes;
    outcome.peers = last.info.peerBytes;
    outcome.serversSkipped = last.skippedServerBytes;
    return outcome;
}
} // namespace

TQlgetOutcome RunQlgetDownload(const TQlgetOptions &options)
{
    TQlgetOutput files;
    if (std::optional<TQlgetOutcome> refused = files.Claim(options))
        return *refused;
    const fs::path &output = files.Output();
    const fs::path &state = files.State();

    TTaskParam param;
    std::memset(&param, 0, sizeof param);
    std::string sources;
    param.flags = TASK_FLAG_FILE_PATH;
    param.downloadLimitKBps = options.limitKBps;
    param.uploadLimitKBps = options.uploadLimitKBps;
    param.retryWaitSeconds = options.retryWaitSeconds;
    param.connectTimeoutSeconds = options.connectTimeoutSeconds;
    if (!CopyText(param.targetPath, files.Target().string()) || !CopyText(param.resumePath, state.string()) ||
        !CopyText(param.existingDataPath, files.Existing().string()))
        return {QLGET_BAD_ARGUMENTS, "the output or state path is too long"};
    std::error_code error;
    std::vector<std::string> servers = options.urls;
    if (!options.torrent.empty()) {
        fs::path torrent = fs::absolute(options.torrent, error);
        if (!fs::is_regular_file(torrent, error))
            return {QLGET_BAD_ARGUMENTS, "no torrent file at " + torrent.string()};
        if (!CopyText(param.p2spUrl, "file://" + torrent.string()))
            return {QLGET_BAD_ARGUMENTS, "the torrent path is too long"};
        if (options.webSeeds) {
            for (std::string &url : WebSeedSources(torrent.string(), servers))
                servers.push_back(std::move(url));
        }
        // Without servers the torrent itself is the task's main source.
        if (servers.empty()) {
            sources = param.p2spUrl + std::string("\n");
            param.p2spUrl[0] = '\0';
            param.flags |= TASK_FLAG_BT;
        } else {
            param.flags |= TASK_FLAG_P2SP;
        }
    }
    for (const std::string &url : servers)
        sources += url + "\n";
    for (const std::string &peer : options.peers)
        sources += peer + "\n";
    for (const std::string &url : options.trackers)
        sources += "tracker://" + url + "\n";
    param.sourceList = sources.c_str();
    files.ClearEarlierAttempt();

    platform::CatchStopSignals();
    // With no base path the log writes no files: its lines reach standard
    // error only when QUARROWLIGHT_DEBUG_LOG=1 asks for them.
    CreateEngineLog();
    InitEngine();
    if (SetServerTrust(options.caCertificate.c_str(), options.insecure ? 1 : 0) != ENGINE_OK) {
        UninitEngine();
        return {QLGET_ENGINE_REFUSED, "no certificate can be read from " + options.caCertificate};
    }
    if (SetBindAddress(options.bindAddress.c_str()) != ENGINE_OK) {
        UninitEngine();
        return {QLGET_BAD_ARGUMENTS,
                "--interface " + options.bindAddress + ": no interface of this machine has that address"};
    }
    if (options.UsesPeers()) {
        if (options.listenPort > 0)
            SetListenPort(options.listenPort);
        EnableHttpWrap(options.httpWrap ? 1 : 0);
        EnableListen(true);
    }
    bool resuming = fs::exists(state, error);
    int32_t status = resuming ? RecoverDownloadTask(&param, false) : CreateDownloadTask(&param);
    if (status != ENGINE_OK) {
        UninitEngine();
        return {QLGET_ENGINE_REFUSED, "the engine refused the task (status " + std::to_string(status) + ")"};
    }
    TProgressPrinter printer(options.quiet || options.json);
    if (resuming)
        printer.Note("continuing " + output.string() + " from " + state.string());
    if (const size_t seeds = servers.size() - options.urls.size(); seeds > 0)
        printer.Note(std::to_string(seeds) + (seeds == 1 ? " web seed" : " web seeds") +
                     " of the torrent used as servers");
    return Follow(param.hTask, files, resuming, options, static_cast<int32_t>(servers.size()));
}
