// ctest-labels: threading
#include <gtest/gtest.h>

#include "engine/base/engine_clock.h"
#include "tests/engine/core/task_harness.h"

namespace {

TEST(SpeedClassTest, BytesOfASecondSetThePace)
{
    // 3145729 bytes is one byte over 3 MiB, which gives class 1. Exactly 3 MiB falls into class 2.
    EXPECT_EQ(SpeedClassOf(3145729).speedClass, 1);
    EXPECT_EQ(SpeedClassOf(3145729).servicePeriod, 14);
    EXPECT_EQ(SpeedClassOf(3145728).speedClass, 2);
    EXPECT_EQ(SpeedClassOf(1536000).servicePeriod, 7);
    EXPECT_EQ(SpeedClassOf(320 * 1024).speedClass, 4);
    EXPECT_EQ(SpeedClassOf(320 * 1024).servicePeriod, 6);
    // 300 KiB falls below the 320 KiB of class 4, into class 5.
    EXPECT_EQ(SpeedClassOf(307200).speedClass, 5);
    EXPECT_EQ(SpeedClassOf(0).servicePeriod, 5);
}

TEST(SpeedClassTest, LimitsBecomeBudgets)
{
    // A limit is counted in KiB: 100 becomes 102400 bytes. A limit of 1 gives 3072, not 1024.
    EXPECT_EQ(BudgetOfLimit(1), 3072);
    EXPECT_EQ(BudgetOfLimit(100), 102400);
    // A limit of 0 means no limit and gives a budget of 1048576000.
    EXPECT_EQ(BudgetOfLimit(0), 1048576000);
    EXPECT_EQ(BudgetOfLimit(32766), 32766LL * 1024);
}

class StatisticsTest : public ::testing::Test {
protected:
    THarnessTask task;
};

TEST_F(StatisticsTest, TickSmoothsTheSpeedAndSetsThePace)
{
    // Each tick smooths the speed as old / 4 + new × 3 / 4: from 0, 100000 gives 75000, and a
    // second 100000 gives 18750 + 75000 = 93750.
    task.meter.payloadIn = 100000;
    // 320 KiB of raw input in the second picks class 4 and service period 6.
    task.meter.rawIn = 320 * 1024;
    task.meter.StatTick(false);
    EXPECT_EQ(task.live.speed, 75000);
    EXPECT_EQ(task.meter.speedClass, 4);
    EXPECT_EQ(task.pool.servicePeriod, 6);
    EXPECT_EQ(task.meter.roundPause, 5u);
    EXPECT_EQ(task.meter.rawIn, 0) << "the window closes";
    task.meter.payloadIn = 100000;
    task.meter.StatTick(false);
    EXPECT_EQ(task.live.speed, 93750);
    task.meter.StatTick(true);
    // A tick that reports completion sets the speed to zero.
    EXPECT_EQ(task.live.speed, 0);
    EXPECT_NE(task.meter.taskClock, 0);
}

TEST_F(StatisticsTest, AllowanceIsUsedUpWithinTheSecond)
{
    ASSERT_EQ(task.meter.DownloadAllowance(), 0) << "nothing may be read before the first tick";
    // The first argument 1 sets the download limit, and 0 sets the upload limit: 100 KiB here.
    task.SetSpeedLimit(1, 100);
    task.meter.StatTick(false);
    EXPECT_EQ(task.meter.DownloadAllowance(), 102400);
    TScriptedPeer *peer = task.AddPeer(PEER_KIND_HTTP);
    peer->tick.received = 60000;
    task.meter.CountTick(*peer);
    // 102400 - 60000 = 42400. The second 60000 overdraws it, and the allowance stops at 0.
    EXPECT_EQ(task.meter.DownloadAllowance(), 42400);
    task.meter.CountTick(*peer);
    EXPECT_EQ(task.meter.DownloadAllowance(), 0) << "an overdrawn second allows nothing more";
    task.meter.StatTick(false);
    EXPECT_EQ(task.meter.DownloadAllowance(), 102400);
    task.SetSpeedLimit(1, 1);
    task.meter.StatTick(false);
    EXPECT_EQ(task.meter.DownloadAllowance(), 3072);
}

// A served block is counted once as raw output, when the socket sends it;
// the payload alone is what the report calls uploaded.
TEST_F(StatisticsTest, AServedBlockCountsOnceAgainstTheUploadLimit)
{
    // An upload limit of 100 KiB.
    task.SetSpeedLimit(0, 100);
    task.meter.StatTick(true);
    ASSERT_EQ(task.meter.UploadAllowance(), 102400);
    TScriptedPeer *peer = task.AddPeer(PEER_KIND_BT);
    task.meter.CountUpload(16384);
    peer->tick.sent = 16384 + 13; // the block behind its message header
    task.meter.CountTick(*peer);
    EXPECT_EQ(task.meter.UploadAllowance(), 102400 - 16397);
    // The uploaded total counts only the 16384 payload bytes that CountUpload reported, not the
    // header.
    EXPECT_EQ(task.live.uploadedBytes, 16384u);
    task.meter.StatTick(true);
    EXPECT_EQ(task.meter.totalOut, 16397u);
    // The upload speed is smoothed from the payload: 3/4 of 16384 = 12288.
    EXPECT_EQ(task.live.uploadSpeed, 3 * 16384 / 4);
}

// Counts the rounds of cancels it is asked for.
class TCancelCountingPeer : public TScriptedPeer {
public:
    using TScriptedPeer::TScriptedPeer;
    void CancelObtained() override { ++cancels; }
    int cancels = 0;
};

// In the end game a kept block cancels its other requests at once, not at
// the next second's tick; before it, cancels wait for the tick.
TEST_F(StatisticsTest, AKeptBlockInTheEndGameCancelsAtOnce)
{
    ASSERT_TRUE(task.MakeDataFile(4 * 65536));
    auto *giver = new TCancelCountingPeer(&task, PEER_KIND_BT);
    auto *other = new TCancelCountingPeer(&task, PEER_KIND_BT);
    task.pool.connections.push_back(TRef<TPeerObject>::Adopt(giver));
    task.pool.connections.push_back(TRef<TPeerObject>::Adopt(other));

    // The arguments are the kind, the bytes delivered and the bytes kept, as the last two tests
    // show.
    task.meter.CountKeptBytes(PEER_KIND_BT, 16384, 16384);
    task.meter.CountTick(*giver);
    EXPECT_EQ(other->cancels, 0) << "outside the end game";

    for (int32_t piece = 0; piece < 4; ++piece)
        ASSERT_TRUE(task.Scheduling().MarkInProgress(piece));
    ASSERT_TRUE(task.Scheduling().NeedsPiece(0));
    task.meter.CountTick(*giver);
    EXPECT_EQ(other->cancels, 0) << "nothing kept since the last round";
    // Kept bytes of 0 are a duplicate.
    task.meter.CountKeptBytes(PEER_KIND_BT, 16384, 0);
    task.meter.CountTick(*giver);
    EXPECT_EQ(other->cancels, 0) << "a duplicate obtains nothing new";
    task.meter.CountKeptBytes(PEER_KIND_BT, 16384, 16384);
    task.meter.CountTick(*giver);
    EXPECT_EQ(other->cancels, 1);
    // The round reaches every connection, the giver included.
    EXPECT_EQ(giver->cancels, 1);
    task.meter.CountTick(*other);
    EXPECT_EQ(other->cancels, 1) << "one round per kept block";
}

TEST_F(StatisticsTest, ALoweredLimitBindsWithinTheSecondARaisedOneFromTheNextTick)
{
    task.meter.StatTick(false);
    ASSERT_EQ(task.meter.DownloadAllowance(), 1048576000) << "no limit yet";
    task.SetSpeedLimit(1, 100);
    task.SetSpeedLimit(0, 50);
    // Lowered limits take effect within the current second.
    task.meter.ApplyChangedLimits();
    EXPECT_EQ(task.meter.DownloadAllowance(), 102400);
    EXPECT_EQ(task.meter.UploadAllowance(), 51200);
    task.SetSpeedLimit(1, 400);
    task.meter.ApplyChangedLimits();
    // The raise waits for the next StatTick.
    EXPECT_EQ(task.meter.DownloadAllowance(), 102400) << "this second's bytes were already planned";
    task.meter.StatTick(false);
    EXPECT_EQ(task.meter.DownloadAllowance(), 409600);
}

TEST_F(StatisticsTest, RatesDriveEstimateBudgetAndSlots)
{
    ASSERT_TRUE(task.MakeDataFile(100 * 65536));
    TScriptedPeer *peer = task.AddPeer(PEER_KIND_HTTP);
    // 3000 bytes in the period become a rate of 1000 per second, so the period counts as three
    // seconds.
    peer->period.payload = 3 * 1000;
    task.meter.RateRound();
    EXPECT_EQ(peer->period.downRate, 1000);
    EXPECT_EQ(peer->period.payload, 0);
    task.meter.StatTick(false);
    EXPECT_EQ(task.live.secondsLeft, 0) << "below 1024 B/s there is no estimate";
    EXPECT_EQ(task.pool.uploadSlots, 8);
    // 52 is the connection budget at a download rate this low.
    EXPECT_EQ(task.settings.connectionBudget, 52);

    // A download rate of 65536 B/s and an upload rate of 200 KiB/s.
    peer->period.payload = 3 * 65536;
    peer->period.sent = 3 * 200 * 1024;
    task.meter.RateRound();
    task.meter.StatTick(false);
    // 100 pieces of 65536 bytes at 65536 B/s.
    EXPECT_EQ(task.live.secondsLeft, 100);
    // (65536 + 204800) / 4096 = 66, plus 8 gives 74.
    EXPECT_EQ(task.settings.connectionBudget, (65536 + 200 * 1024) / 4096 + 8);
    EXPECT_EQ(task.pool.uploadSlots, 17);
    EXPECT_EQ(task.meter.RateOfKinds(PEER_KIND_HTTP), 65536);
    EXPECT_EQ(task.meter.RateOfKinds(PEER_KIND_BT), 0);
}

TEST_F(StatisticsTest, KindTotalsAreKeptApart)
{
    task.meter.CountKindBytes(PEER_KIND_HTTP, 5);
    task.meter.CountKindBytes(PEER_KIND_FTP, 7);
    task.meter.CountKindBytes(PEER_KIND_BT, 11);
    // HTTP and FTP both count as HTTP bytes: 5 + 7.
    EXPECT_EQ(task.live.httpBytes, 12u);
    EXPECT_EQ(task.live.peerBytes, 11u);
}

TEST_F(StatisticsTest, KeptBytesAreSplitByKindAndWasteIsCountedApart)
{
    task.live.doneBytes = 1000; // verified before this run's first byte
    task.meter.CountKeptBytes(PEER_KIND_HTTP, 100, 100);
    task.meter.CountKeptBytes(PEER_KIND_BT, 100, 40);
    task.meter.CountKeptBytes(PEER_KIND_FTP, 50, 80);
    // HTTP keeps 100. FTP's claimed 80 is capped at its 50 delivered, so HTTP keeps 150 in all.
    EXPECT_EQ(task.live.keptHttpBytes, 150u) << "a server never keeps more than it delivered";
    EXPECT_EQ(task.live.keptPeerBytes, 40u);
    // Only the peer's 60 unkept bytes are waste.
    EXPECT_EQ(task.live.discardedBytes, 60u);
    // 1000 verified earlier + 100 + 40 + 50 kept in this run.
    EXPECT_EQ(task.live.heldBytes, 1190u);

    // A 120-byte piece completed by a peer's 20-byte block fails its hash.
    task.meter.CountFailedPiece(PEER_KIND_BT, 120, 20);
    EXPECT_EQ(task.live.keptPeerBytes, 0u) << "no kind drops below nothing";
    EXPECT_EQ(task.live.keptHttpBytes, 150u);
    // The whole failed piece of 120 bytes is added to the waste: 60 + 120.
    EXPECT_EQ(task.live.discardedBytes, 180u);
    EXPECT_EQ(task.live.heldBytes, 1150u);

    // A new run counts from what was verified by then, not twice.
    task.meter.Reset();
    task.live.doneBytes = 1150;
    task.meter.CountKeptBytes(PEER_KIND_HTTP, 10, 10);
    // Counting starts again from the 1150 verified bytes: 1150 + 10.
    EXPECT_EQ(task.live.heldBytes, 1160u);
}

// The worker itself: nine hundred seconds without file data stop it.
TEST(StatisticsWorkerTest, NoDataForNineHundredSecondsStopsTheWorker)
{
    EngineSeconds();
    platform::InjectTickCount(platform::TickCount());
    platform::SleepMs(1100);
    THarnessTask task;
    task.sources.push_back({"http://127.0.0.1:9/file", 0});
    task.resumePath = (task.folder / "data.bin.qlinfo").string();
    task.secondResumePath = task.resumePath + "df";
    ASSERT_TRUE(task.MakeDataFile(65536));
    ASSERT_EQ(task.StartDownload(), ENGINE_OK);
    // 179 steps of 5 seconds on the engine clock: 895 s without data.
    for (int i = 0; i < 179 && task.IsRunning(); ++i) {
        AdvanceEngineClock(5);
        platform::SleepMs(5);
    }
    platform::SleepMs(50);
    EXPECT_TRUE(task.IsRunning()) << "895 s without data is still within the limit";
    // Three more steps take the clock to 910 s, past the 900 s limit.
    for (int i = 0; i < 3 && task.IsRunning(); ++i) {
        AdvanceEngineClock(5);
        platform::SleepMs(50);
    }
    // Gives the worker up to three seconds of real time to exit.
    for (int waited = 0; waited < 3000 && task.IsRunning(); waited += 10)
        platform::SleepMs(10);
    EXPECT_FALSE(task.IsRunning());
    EXPECT_EQ(task.snapshot.state, 0) << "a stall ends without a state code";
    EXPECT_TRUE(fs::exists(task.resumePath)) << "the resume record is saved on the way out";
    platform::ClearInjectedTickCount();
}

} // namespace
