// How quarrowlight-cli follows the package's tasks: failures told per file,
// and the run ends only when no unfinished file moves.
#include <gtest/gtest.h>

#include "cli/quarrowlight/package_watch.h"
#include "tests/cli/fake_task_detail.h"

namespace {

using Lines = std::vector<std::string>;

TEST(PackageWatchTest, EachFailureIsToldWithItsFileAndBecomesTheCause)
{
    CPackageWatch watch(2, 60000);
    TReading volume;
    volume.Fail("127.0.0.1:8080", "connection refused", 1, 5);
    std::strcpy(volume.detail.sourceFailure, "127.0.0.1:8080: connection refused");
    EXPECT_EQ(watch.Take(0, "setup.exe", nullptr, 0), Lines{});
    EXPECT_EQ(watch.Take(1, "data.7z.001", &volume.detail, 0),
              Lines{"data.7z.001: 127.0.0.1:8080: connection refused; retrying in 5 s"});
    EXPECT_EQ(watch.Cause(), "data.7z.001: 127.0.0.1:8080: connection refused");
}

TEST(PackageWatchTest, TheRunIsStalledOnlyWhenEveryUnfinishedFileWentWithoutBytesForTheGiveUpTime)
{
    CPackageWatch watch(3, 60000);
    TReading first, second;
    watch.Take(0, "a", nullptr, 0); // done
    watch.Take(1, "b", &first.detail, 0);
    watch.Take(2, "c", &second.detail, 0);
    EXPECT_FALSE(watch.AllStalled(59999));
    second.detail.info.httpBytes = 16384; // received, not yet verified: it moves
    watch.Take(2, "c", &second.detail, 30000);
    EXPECT_FALSE(watch.AllStalled(60000)) << "c moved 30 s ago";
    // Cached blocks reaching the disk after the server died are no news.
    second.detail.info.doneBytes = 16384;
    watch.Take(2, "c", &second.detail, 80000);
    EXPECT_TRUE(watch.AllStalled(90000));
    // A file that completes is no longer waited for.
    watch.Take(2, "c", nullptr, 90000);
    EXPECT_TRUE(watch.AllStalled(90000));
    watch.Take(1, "b", nullptr, 90000);
    EXPECT_FALSE(watch.AllStalled(90000)) << "nothing unfinished: nothing stalls";

    CPackageWatch patient(1, 0);
    patient.Take(0, "a", &first.detail, 0);
    EXPECT_FALSE(patient.AllStalled(1000000)) << "--timeout 0 leaves the end to the tasks";
}

} // namespace
