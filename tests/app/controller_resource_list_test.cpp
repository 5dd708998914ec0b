// ctest-labels: threading
#include "tests/app/controller_doubles.h"

namespace {

// Fixture for the background resource-list read, with builders for the list XML it parses.
class ResourceListControllerTest : public ControllerTest {
protected:
    // The read runs on its own thread: the checks wait for it to end.
    void WaitForRead()
    {
        // Up to 5000 one-millisecond sleeps, about five seconds, then the test fails if the read
        // is still running.
        for (int waited = 0; waited < 5000 && controller->IsReadingResourceList(); ++waited)
            platform::SleepMs(1);
        ASSERT_FALSE(controller->IsReadingResourceList());
    }
    // Each GetSpeedText call is one refresh tick; waiting after each one keeps reads from
    // overlapping, so the fetch counts are exact.
    void Refresh(int times)
    {
        for (int i = 0; i < times; ++i) {
            controller->GetSpeedText();
            WaitForRead();
        }
    }
    std::string Mirror(const std::string &ip, const std::string &file)
    {
        return "<cdn id=\"1\" name=\"c\" middle-dir=\"/m/\" file-name=\"" + file + "\" open=\"1\"><ip>" + ip +
               "</ip></cdn>";
    }
    std::string Resource(int file, const std::string &cdns)
    {
        // A resource is tied to a package file by its task attribute equalling that file's
        // manifest URL.
        return "<resource id=\"r\" task=\"" + manifest.url[file] + "\">" + cdns + "</resource>";
    }
    std::string List(const std::string &p2p, const std::string &resources)
    {
        return "<project><configs><p2p-switch>" + p2p + "</p2p-switch></configs><resources>" + resources +
               "</resources></project>";
    }
    std::vector<std::string> MirrorCalls() const
    {
        std::vector<std::string> calls;
        for (const std::string &entry : journal) {
            // rfind with position 0 works as a prefix test.
            if (entry.rfind("AddTaskMirror", 0) == 0 || entry.rfind("ClearTaskMirrors", 0) == 0)
                calls.push_back(entry.substr(entry.find(' ') + 1 + SaveFolder().size() + 1));
        }
        return calls;
    }
};

TEST_F(ResourceListControllerTest, ReadOnFirstRefreshInDownloadingOrRepairStatesThenEvery600th)
{
    StartDownload();
    SetFlowing(0, 5000);
    // Reads happen at refresh 1 and then at refresh 601, once every 600 refreshes.
    Refresh(1);
    EXPECT_EQ(resourceListFetches, 1) << "the first refresh while downloading reads at once";
    Refresh(599);
    EXPECT_EQ(resourceListFetches, 1);
    Refresh(1);
    EXPECT_EQ(resourceListFetches, 2);

    // Leaving for state 5 and coming back to 4 restarts the count, so the next refresh reads at
    // once and the fetches reach 3.
    controller->SetState(5);
    Refresh(1);
    controller->SetState(4);
    Refresh(1);
    EXPECT_EQ(resourceListFetches, 3) << "the count restarts outside the downloading states";

    controller->SetState(5);
    Refresh(1);
    // State 11 reads at once as well, then waits another 600 refreshes.
    controller->SetState(11);
    Refresh(1);
    EXPECT_EQ(resourceListFetches, 4) << "a repair reads as well";
    Refresh(599);
    EXPECT_EQ(resourceListFetches, 4);
}

TEST_F(ResourceListControllerTest, ASlowReadIsNeverOverlappedAndExitCancelsItBeforeTheEngineGoes)
{
    StartDownload();
    SetFlowing(0, 5000);
    // holdResourceList keeps the fake read blocked until it is cancelled.
    holdResourceList = true;
    controller->GetSpeedText();
    // The read's thread may start late on a busy machine; the refreshes
    // below must find it running.
    for (int waited = 0; waited < 5000 && resourceListFetches == 0; ++waited)
        platform::SleepMs(1);
    // 1300 refreshes cover two 600-refresh periods, yet the fetches stay at 1 because no new read
    // starts while one is running.
    for (int i = 0; i < 1300; ++i)
        controller->GetSpeedText();
    EXPECT_EQ(resourceListFetches, 1);
    EXPECT_TRUE(controller->IsReadingResourceList());

    // Exit cancels the read before UninitEngine, leaves the result at -1 and applies no mirrors.
    controller->OnExit();
    EXPECT_FALSE(controller->IsReadingResourceList());
    const auto cancelled = std::find(journal.begin(), journal.end(), "resource list read cancelled");
    const auto uninit = std::find(journal.begin(), journal.end(), "UninitEngine");
    ASSERT_NE(cancelled, journal.end());
    ASSERT_NE(uninit, journal.end());
    EXPECT_LT(cancelled, uninit);
    EXPECT_EQ(controller->ResourceListResult(), -1);
    EXPECT_TRUE(MirrorCalls().empty());
}

TEST_F(ResourceListControllerTest, MirrorsGoToEveryUnfinishedFileWhateverTheListOrder)
{
    StartDownload();
    SetFlowing(0, 5000);
    // File 1 is finished, so its resource is skipped; the resource with the foreign task URL
    // matches no file.
    Finish(1);
    controller->PollState();
    resourceListText = List("off", Resource(3, Mirror("1.1.1.3", "f3.v")) +
                                       "<resource id=\"x\" task=\"http://elsewhere/f\">" + Mirror("9.9.9.9", "x") +
                                       "</resource>" + Resource(1, Mirror("1.1.1.1", "f1.v")) +
                                       Resource(2, Mirror("1.1.1.2", "f2.v") + Mirror("1.1.1.2", "f2.v") +
                                                       Mirror("2.2.2.2", "f2.v")));
    Refresh(1);
    EXPECT_EQ(controller->ResourceListResult(), 0);
    const std::vector<std::string> expected = {
        "f3.v", "f3.v http://1.1.1.3/m/f3.v null", "f2.v", "f2.v http://1.1.1.2/m/f2.v null",
        "f2.v http://2.2.2.2/m/f2.v null"};
    EXPECT_EQ(MirrorCalls(), expected) << "file 1 is done; each file is cleared once, a repeat added once";
    // The p2p-switch value "off" stops the engine listening.
    EXPECT_FALSE(engine.listening) << "the list switched P2P off";
    EXPECT_TRUE(Logged("禁用P2P功能"));

    // The next read replaces the mirrors instead of adding to them.
    journal.clear();
    resourceListText = List("on", Resource(2, Mirror("3.3.3.3", "f2.v")));
    // 600 refreshes bring the next read; it clears f2 and adds only the new mirror.
    Refresh(600);
    const std::vector<std::string> again = {"f2.v", "f2.v http://3.3.3.3/m/f2.v null"};
    EXPECT_EQ(MirrorCalls(), again);
    EXPECT_TRUE(engine.listening);
    EXPECT_TRUE(Logged("启用P2P功能"));
}

TEST_F(ResourceListControllerTest, AFailedOrEmptyReadChangesNothingButTheSwitch)
{
    StartDownload();
    SetFlowing(0, 5000);
    // The default list text does not parse: the result is -1 and listening stays on.
    Refresh(1);
    EXPECT_EQ(controller->ResourceListResult(), -1);
    EXPECT_TRUE(Logged("Seek res FAILED with XML content failed"));
    EXPECT_TRUE(engine.listening);

    // A project without resources gives -2.
    resourceListText = "<project><configs/></project>";
    Refresh(600);
    EXPECT_EQ(controller->ResourceListResult(), -2);
    EXPECT_TRUE(engine.listening);

    // A cdn with open="0" is skipped, so no mirrors are applied and the result is -2, yet the
    // "off" switch still takes effect.
    resourceListText = List("off", Resource(2, "<cdn id=\"1\" name=\"c\" middle-dir=\"/m/\" file-name=\"f\" "
                                               "open=\"0\"><ip>1.1.1.1</ip></cdn>"));
    Refresh(600);
    EXPECT_EQ(controller->ResourceListResult(), -2);
    EXPECT_TRUE(MirrorCalls().empty());
    EXPECT_FALSE(engine.listening);
}

} // namespace
