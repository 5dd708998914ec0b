/*
 * Runs one command-line download of the stamped package. It takes a per-package instance lock,
 * arranges for stop signals to be caught, then builds a session whose members wire the display,
 * the terminal front-end and the services around a manifest loaded once. Run refuses a build with
 * no servers, starts the controller, checks expiry on a first start and applies the options. It
 * then polls every 100 ms, ticking the controller once a second and letting NextCliStep choose
 * each action. Source failures gathered by the watch are printed above the live display, and every
 * path after the controller is made ends with OnExit.
 */
#include "cli/quarrowlight/package_session.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "app/expiry_check.h"
#include "app/package_controller.h"
#include "app/package_manifest.h"
#include "app/package_services.h"
#include "cli/common/terminal_units.h"
#include "cli/quarrowlight/cli_steps.h"
#include "cli/quarrowlight/package_display.h"
#include "cli/quarrowlight/package_watch.h"
#include "cli/quarrowlight/terminal_front_end.h"
#include "platform/crash_dump.h"
#include "platform/instance_lock.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"
#include "platform/tick.h"

namespace {

// The loop sleeps this long between passes, so stop signals and posted messages are noticed within
// about this time.
constexpr uint32_t kPollMs = 100;
// Ticks are spaced on the tick counter, not by counting polls, so slow passes do not stretch the
// second.
constexpr uint32_t kTickMs = 1000;

void Say(const std::string &text)
{
    std::fprintf(stderr, "quarrowlight-cli: %s\n", text.c_str());
}

// The lock is named like the window's single-instance objects: after the
// package key, read from the manifest's second copy of the digests.
int TakeInstanceLock(platform::InstanceLock &instance)
{
    // Only the first key names the lock, so two runs of the same package contend for the same lock
    // file.
    std::string keys[kPackageFileCount];
    LoadInstanceKeys(keys);
    // Only Acquired lets the run go on. Another holder and a failure each end it with their own
    // exit code, before signals are caught or a session exists.
    switch (instance.Acquire("Quarrowlight_" + keys[0] + ".lock")) {
    case platform::InstanceLock::Result::Acquired:
        return CLI_DONE;
    case platform::InstanceLock::Result::HeldByAnother:
        Say("another instance is already downloading this package (lock " + instance.Path() + ")");
        return CLI_ANOTHER_INSTANCE;
    case platform::InstanceLock::Result::Failed:
        break;
    }
    Say("cannot take the instance lock " + instance.Path());
    return CLI_STARTUP_FAILED;
}

// Built through a function so the const manifest member is ready in the constructor's list before
// the services use it.
PackageManifest LoadedManifest()
{
    PackageManifest manifest;
    LoadManifest(manifest);
    return manifest;
}

// Members are declared in the order the constructor needs them: the manifest before the services,
// and the display before the front-end whose callback prints through it. The controller is only
// made in Run, after the server check.
class CPackageSession {
public:
    // The timeout becomes the watch's give-up time in milliseconds; a timeout of 0 keeps the watch
    // from ever reporting a stall. The front-end's lines go through the display so they appear
    // above the live block.
    explicit CPackageSession(const TCliOptions &options)
        : options(options), manifest(LoadedManifest()), display(stderr, platform::StandardErrorIsTerminal()),
          frontEnd(options.verify, [this](const std::string &line) { display.PrintMessage(line); }),
          services(manifest, frontEnd),
          watch(kPackageFileCount, static_cast<uint32_t>(options.timeoutSeconds) * 1000u)
    {
    }

    int Run()
    {
        // Checked before any controller exists, so an unstamped build leaves nothing to close.
        if (manifest.HasNoServers()) {
            Say("this program carries no package: it is unstamped (its servers are placeholders under .invalid). "
                "Stamp a package into it with qlpack: qlpack package.ini quarrowlight-cli quarrowlight-stamped");
            return CLI_NO_PACKAGE;
        }
        controller = std::make_unique<CPackageController>(manifest, services.Services());
        // Negative means failure, 0 a first start, and a positive value a reopened download, which
        // skips the expiry check and keeps its folder.
        const int started = controller->StartUp();
        if (started < 0) {
            Say("start-up failed (see the messages above)");
            // Even a failed start is closed as the user's own exit, the same way Run ends
            // otherwise.
            controller->SetUserExit(true);
            controller->OnExit();
            return CLI_STARTUP_FAILED;
        }
        // Example: started 2 gives CLI_DONE at once and ApplyOptions(true); started 0 runs the
        // expiry check first and goes on only if it returns CLI_DONE.
        int code = started == 0 ? CheckExpiry() : CLI_DONE;
        if (code == CLI_DONE)
            code = ApplyOptions(started > 0);
        if (code == CLI_DONE) {
            const TCliStep end = Loop();
            // A final draw is made at once, regardless of the display's period, so the last state
            // is on screen before the closing messages.
            Show(true);
            if (controller->MismatchSeen())
                Say("the check found damaged files and repaired them");
            Say(end.message);
            code = end.exitCode;
        }
        // Leaving closes the "window": after a launched installer the
        // controller knows why; otherwise this is the user's own exit.
        if (!frontEnd.WindowDestroyed())
            controller->SetUserExit(true);
        controller->OnExit();
        return code;
    }

private:
    // Before a first start the publisher may have retired this build: its
    // message and page are shown and no task is made.
    int CheckExpiry()
    {
        std::string message, page;
        // A false return is taken to mean the build is current, and the run goes on.
        if (!ReadExpiry(manifest.resourceListUrl, message, page))
            return CLI_DONE;
        display.PrintMessage(message);
        Say(page.empty() ? "this build has expired" : "this build has expired; see " + page);
        return CLI_EXPIRED;
    }

    int ApplyOptions(bool reopened)
    {
        if (!options.saveDir.empty()) {
            // A reopened download keeps its folder, and a differing --save-dir only draws a
            // notice. On a first start, a folder the controller refuses ends the run before
            // anything downloads.
            if (reopened && options.saveDir != controller->GetSaveFolder())
                Say("continuing the download in " + controller->GetSaveFolder() + "; --save-dir is ignored");
            else if (!reopened && !controller->SetSaveFolder(options.saveDir)) {
                Say("the save folder " + options.saveDir + " cannot hold the package's files");
                return CLI_FOLDER_REFUSED;
            }
        }
        Say("saving to " + controller->GetSaveFolder());
        // A limit is applied only when one was given, so otherwise the controller's own limit
        // stands.
        if (options.limitGiven)
            controller->ApplySpeedLimit(options.limitKBps);
        controller->SetShutdownWhenDone(options.shutdownWhenDone);
        return CLI_DONE;
    }

    // Drives the controller until the package reaches the end the options
    // ask for, the installer closes the front-end, or a stop signal comes.
    TCliStep Loop()
    {
        // Tick values are unsigned, so now - lastTick stays right across a wrap of the counter.
        uint32_t lastTick = platform::TickCount();
        for (;;) {
            // Checked first on every pass, so a stop ends the loop before any further controller
            // call.
            if (int signal = platform::StopSignalCaught())
                return {CliAction::Finish, ExitCodeOfSignal(signal),
                        "stopped; running the program again continues the download"};
            if (frontEnd.WindowDestroyed())
                return {CliAction::Finish, CLI_DONE, "the installer was launched"};
            // Messages the front-end received as if posted to a window. Only the
            // install-after-check message is acted on, and progress records its dispatch for
            // NextCliStep.
            for (uint32_t message : frontEnd.TakePosted()) {
                if (message == kInstallAfterCheckMessage) {
                    progress.installAfterCheckDispatched = true;
                    controller->OnMainButton();
                }
            }
            // Pressing the main button may launch the installer and close the front-end. The next
            // pass then returns through the check at the top instead of driving the controller
            // further.
            if (frontEnd.WindowDestroyed())
                continue;
            const uint32_t now = platform::TickCount();
            if (now - lastTick >= kTickMs) {
                lastTick = now;
                controller->Tick();
                controller->GetSpeedText(); // once a second: it also promotes states 3, 15 and 16
            }
            const uint32_t state = controller->PollState();
            WatchSources(now);
            // A run counts as stopped when the controller says so, or when every unfinished file
            // has gone without a byte for the give-up time. The watch's latest cause lets the step
            // explain why.
            const bool stopped = controller->DownloadHasStopped() || watch.AllStalled(now);
            const TCliStep step = NextCliStep(state, stopped, options, progress, watch.Cause());
            switch (step.action) {
            case CliAction::Wait:
                break;
            case CliAction::PressMainButton:
                controller->OnMainButton();
                break;
            case CliAction::StartVerification:
                controller->VerifyPackage();
                break;
            case CliAction::Finish:
                return step;
            }
            // The display decides for itself whether its period has passed, so calling this on
            // every pass is cheap.
            Show(false);
            platform::SleepMs(kPollMs);
        }
    }

    // Names each source failure as the engine notes it.
    void WatchSources(uint32_t now)
    {
        for (int i = 0; i < kPackageFileCount; ++i) {
            TTaskDetail detail;
            // False for a finished file or one without a task. The watch is then given null and
            // stops watching that file.
            const bool unfinished = controller->QueryTaskDetail(i, detail);
            for (const std::string &line : watch.Take(i, manifest.name[i], unfinished ? &detail : nullptr, now))
                display.PrintMessage(line);
        }
    }

    void Show(bool final)
    {
        std::vector<TFileView> views;
        for (int i = 0; i < kPackageFileCount; ++i)
            views.push_back(controller->GetFileView(i));
        display.Show(views, controller->GetPackageView(), final);
    }

    // A reference: the options must outlive the session, as they do in RunPackageSession.
    const TCliOptions &options;
    const PackageManifest manifest;
    CPackageDisplay display;
    CTerminalFrontEnd frontEnd;
    CPackageServices services;
    std::unique_ptr<CPackageController> controller;
    TCliProgress progress;
    CPackageWatch watch;
};

} // namespace

int RunPackageSession(const TCliOptions &options)
{
    // The lock is taken before stop signals are caught, so a second instance exits at once.
    platform::InstallCrashDumpHandler();
    platform::InstanceLock instance;
    if (int code = TakeInstanceLock(instance); code != CLI_DONE)
        return code;
    // From here on, signals are caught and polled by the loop, which finishes with the signal's
    // exit code.
    platform::CatchStopSignals();
    CPackageSession session(options);
    return session.Run();
}
