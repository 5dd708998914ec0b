// The package controller over the real engine against nginx: a fresh
// package downloaded to the end, then verified.
#include <gtest/gtest.h>

#include "app/engine_binding.h"
#include "app/package_state.h"
#include "app/report_binding.h"
#include "app/system_clock.h"
#include "tests/app/controller_doubles.h"
#include "tests/integration/download_fixture.h"
#include "tests/integration/nginx_server.h"

namespace {

// The controller's state is polled every 100 ms.
constexpr uint32_t kPollMs = 100;
// RunUntil gives up after 90 s.
constexpr uint32_t kWaitMs = 90000;

// The fixture serves kPackageFileCount generated files under /10192/ from nginx. It fills the
// manifest with each file's name, URL, size and MD5.
class PackageControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path www = scratch.Root() / "www";
        fs::create_directories(www / "10192");
        ASSERT_TRUE(nginx.Start(www));
        for (int i = 0; i < kPackageFileCount; ++i) {
            // The sizes grow by 4173 bytes per index; for i = 1 the size is 1048576 + 4096 + 77 =
            // 1052749. Seed 100 + i makes each file's bytes differ.
            content[i] = PatternBytes(1024 * 1024 + 4096 * i + 77 * i, 100 + i);
            // Index 0 is the installer, setup.exe. Later files are named pack.7z.00 followed by
            // the index, so i = 1 gives pack.7z.001.
            manifest.name[i] = i == 0 ? "setup.exe" : "pack.7z.00" + std::to_string(i);
            WriteAll(www / "10192" / manifest.name[i], content[i]);
            manifest.url[i] = nginx.Url("/10192/" + manifest.name[i]);
            manifest.size[i] = content[i].size();
            manifest.md5[i] = Md5Hex(content[i]);
            // Torrent ids start at 301, but the resources hold no torrents, so every byte has to
            // come over http.
            manifest.torrentId[i] = 301 + i;
        }
        // The installer is the first file, and the package key is its MD5.
        manifest.installerName = manifest.name[0];
        manifest.packageKey = manifest.md5[0];
        // The home and tmp folders exist before the controller is built and started.
        fs::create_directories(scratch.Path("home"));
        fs::create_directories(scratch.Path("tmp"));
    }

    // Drives the controller as a front-end does until the state is reached.
    bool RunUntil(CPackageController &controller, uint32_t wanted)
    {
        // Each 100 ms pass checks the state. Tick and GetSpeedText run only when waited is a
        // multiple of 1000, which is every tenth pass, or once a second.
        for (uint32_t waited = 0; waited < kWaitMs; waited += kPollMs) {
            if (controller.PollState() == wanted)
                return true;
            if (waited % 1000 == 0) {
                controller.Tick();
                controller.GetSpeedText();
            }
            platform::SleepMs(kPollMs);
        }
        // One last poll after the 90 s, so a state reached during the final sleep still counts.
        return controller.PollState() == wanted;
    }

    ScratchFolder scratch;
    TNginxServer nginx;
    PackageManifest manifest;
    std::string content[kPackageFileCount];
};

TEST_F(PackageControllerTest, FreshPackageIsDownloadedThenVerified)
{
    CEngineBinding engine;
    CReportBinding report;
    RecordingFrontEnd frontEnd;
    ScratchFileSystem files(scratch);
    CSystemClock clock;
    MapResources resources; // no torrents, no report configuration
    RecordingPower power;
    RecordingShell shell;
    TControllerServices services{engine, report, frontEnd, files, clock, resources, power, shell};
    // The connection override path points into the scratch folder, which the test never writes to.
    services.connectionOverridePath = scratch.Path("link.ini");
    CPackageController controller(manifest, services);

    // StartUp returns 0 and leaves the package READY. The first OnMainButton moves it to PREPARING
    // at once, before any polling.
    ASSERT_EQ(controller.StartUp(), 0);
    ASSERT_EQ(controller.State(), uint32_t(PACKAGE_READY));
    controller.OnMainButton();
    ASSERT_EQ(controller.State(), uint32_t(PACKAGE_PREPARING));
    ASSERT_TRUE(RunUntil(controller, PACKAGE_FINISHED)) << "state " << controller.State();

    const std::string save = controller.GetSaveFolder();
    for (int i = 0; i < kPackageFileCount; ++i) {
        EXPECT_EQ(Md5Hex(ReadAll(fs::path(save) / manifest.name[i])), manifest.md5[i]) << i;
        // Every finished file reports the same completion text.
        EXPECT_EQ(controller.GetStatusText(i), "√ 下载完成  ");
    }
    // Once all files are complete, the overall progress is 10000.
    EXPECT_EQ(controller.GetOverallProgress(), 10000u);
    const TPackageView view = controller.GetPackageView();
    // With no torrents, httpBytes must equal the whole package's size.
    EXPECT_EQ(view.httpBytes, manifest.PackageSize());

    // The answer is set before the second press, so whatever the front end is asked then is
    // answered yes. That press starts the verification that RunUntil waits for.
    frontEnd.answer = true;
    controller.OnMainButton();
    ASSERT_TRUE(RunUntil(controller, PACKAGE_CHECK_FINISHED)) << "state " << controller.State();
    EXPECT_FALSE(controller.MismatchSeen());
    // Exactly one message is posted: the one asking to install after the check.
    EXPECT_EQ(frontEnd.Posted(), std::vector<uint32_t>{kInstallAfterCheckMessage});
    // The third press runs the verified installer once through the shell and destroys the front
    // end once.
    controller.OnMainButton();
    ASSERT_EQ(shell.ran.size(), 1u) << "the verified installer runs";
    EXPECT_EQ(frontEnd.destroyed, 1);
    controller.OnExit();
}

} // namespace
