#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/net/ftp_peer.h"
#include "platform/tick.h"
#include "tests/engine/net/loopback.h"
#include "tests/engine/net/memory_peer_task.h"

namespace {

// An FTP server scripted by the test on the same thread: a control
// listener, a passive data listener, and the commands the peer sent.
class ScriptedFtpServer {
public:
    bool Listen()
    {
        port = ListenOnLoopback(control);
        dataPort = ListenOnLoopback(dataListener);
        return port != 0 && dataPort != 0;
    }
    std::string Url(const std::string &path) const { return "ftp://127.0.0.1:" + std::to_string(port) + path; }
    // The 227 text for the data listener, naming host instead of ours.
    std::string Passive(const std::string &host) const
    {
        return "227 Entering Passive Mode (" + host + "," + std::to_string(dataPort / 256) + "," +
               std::to_string(dataPort % 256) + ").\r\n";
    }
    bool Accept()
    {
        session = AcceptWithin(control);
        return session != nullptr;
    }
    void Send(const std::string &bytes)
    {
        session->Send(bytes.data(), static_cast<int32_t>(bytes.size()));
        for (int i = 0; i < 1000 && session->SendLength() > 0; ++i)
            session->Flush();
    }
    // Takes one command line off the control connection while tick() keeps
    // the peer going; empty when none came.
    std::string Command(const std::function<void()> &tick)
    {
        for (int i = 0; i < 5000; ++i) {
            session->Receive();
            std::string text(session->ReceiveBuffer().Text(), static_cast<size_t>(session->ReceiveLength()));
            size_t end = text.find("\r\n");
            if (end != std::string::npos) {
                session->ConsumeReceived(static_cast<int32_t>(end + 2));
                return text.substr(0, end);
            }
            tick();
            platform::SleepMs(1);
        }
        return std::string();
    }

    QSocket control;
    QSocket dataListener;
    std::unique_ptr<QSocket> session;
    int32_t port = 0;
    int32_t dataPort = 0;
};

class FtpPeerTest : public ::testing::Test {
protected:
    static constexpr int64_t kSize = 200000;

    void SetUp() override
    {
        ASSERT_TRUE(server.Listen());
        for (int64_t i = 0; i < kSize; ++i)
            content.push_back(static_cast<char>(i * 7 + i / 251));
        address.reset(new TPeerId);
        ASSERT_TRUE(address->Parse(server.Url("/pub/f.bin")));
        address->allowance = 4;
        peer.reset(new TFtpPeer(&task));
        ASSERT_TRUE(peer->AttachAddress(address.get()));
        ASSERT_TRUE(server.Accept());
    }

    void Tick()
    {
        if (alive)
            alive = peer->DownloadTick();
    }
    std::string Command()
    {
        return server.Command([this] { Tick(); });
    }
    // Answers the login and set-up commands the way a server does, telling
    // the size given.
    void LogIn(int64_t size = kSize)
    {
        server.Send("220-Welcome\r\nHi! there\r\n220 ready\r\n");
        EXPECT_EQ(Command(), "user anonymous");
        server.Send("331 Password\r\n");
        EXPECT_EQ(Command(), "pass guest@quarrowlight");
        server.Send("230 Logged in\r\n");
        EXPECT_EQ(Command(), "cwd /pub");
        server.Send("250 ok\r\n");
        EXPECT_EQ(Command(), "type i");
        server.Send("200 Binary\r\n");
        EXPECT_EQ(Command(), "size f.bin");
        server.Send("213 " + std::to_string(size) + "\r\n");
    }

    // Logs in telling size; the source must be dropped for it. The failure
    // noted last.
    std::string FailureAfterSize(int64_t size)
    {
        LogIn(size);
        for (int i = 0; i < 2000 && alive; ++i) {
            Tick();
            platform::SleepMs(1);
        }
        EXPECT_FALSE(alive);
        EXPECT_EQ(task.removed, std::vector<std::string>{address->url});
        return task.failures.empty() ? std::string() : task.failures.back();
    }

    // Answers the first transfer's commands, expecting the restart at
    // offset; its data connection, or null.
    std::unique_ptr<QSocket> OpenTransfer(int64_t offset = 0)
    {
        EXPECT_EQ(Command(), "pasv");
        server.Send(server.Passive("127,0,0,1"));
        EXPECT_EQ(Command(), "rest " + std::to_string(offset));
        server.Send("350 Restarting\r\n");
        EXPECT_EQ(Command(), "retr /pub/f.bin");
        std::unique_ptr<QSocket> data = AcceptWithin(server.dataListener);
        server.Send("150 Opening\r\n");
        return data;
    }
    // Runs the peer until the file is whole or the peer stops.
    void TickUntilComplete()
    {
        for (int i = 0; i < 5000 && alive && !task.HasAllPieces(); ++i) {
            Tick();
            platform::SleepMs(1);
        }
    }

    // Sends bytes on the data connection while the peer runs, until it
    // stops or done() holds.
    void SendWhileTicking(QSocket &data, const std::string &bytes, const std::function<bool()> &done)
    {
        data.Send(bytes.data(), static_cast<int32_t>(bytes.size()));
        for (int i = 0; i < 5000 && alive && !done(); ++i) {
            data.Flush();
            Tick();
            platform::SleepMs(1);
        }
    }

    TMemoryPeerTask task{kSize, 16384};
    ScriptedFtpServer server;
    std::string content;
    std::unique_ptr<TPeerId, Released> address;
    std::unique_ptr<TFtpPeer, Released> peer;
    bool alive = true;
};

} // namespace

TEST_F(FtpPeerTest, RepliesSharingOneReadAndAFarBlockLeadToANewTransferAtOnce)
{
    // Blocks 1-72 are present: after block 0 the next wanted block lies
    // past 1 MiB ahead, beyond what is read through.
    constexpr int64_t kLarge = 2 * 1048576;
    content.clear();
    for (int64_t i = 0; i < kLarge; ++i)
        content.push_back(static_cast<char>(i * 7 + i / 251));
    task.SetFile(kLarge, 16384);
    task.MarkPresent(1, 72, std::vector<uint8_t>(content.begin(), content.end()));
    LogIn(kLarge);
    struct Transfer {
        const char *rest;
        int64_t from;
    };
    for (const Transfer &transfer : {Transfer{"rest 0", 0}, Transfer{"rest 1196032", 1196032}}) {
        SCOPED_TRACE(transfer.rest);
        EXPECT_EQ(Command(), "pasv");
        // A host the peer must not go to (nothing listens there): only the
        // port is used.
        server.Send(server.Passive("127,0,0,2"));
        EXPECT_EQ(Command(), transfer.rest);
        server.Send("350 Restarting\r\n");
        EXPECT_EQ(Command(), "retr /pub/f.bin");
        std::unique_ptr<QSocket> data = AcceptWithin(server.dataListener);
        ASSERT_NE(data, nullptr);
        std::string rest = content.substr(static_cast<size_t>(transfer.from));
        data->Send(rest.data(), static_cast<int32_t>(rest.size()));
        for (int i = 0; i < 5000 && data->SendLength() > 0 && data->Flush() >= 0; ++i)
            platform::SleepMs(1);
        data->Close();
        // A short transfer's opening and completion replies in one read.
        server.Send("150 Opening\r\n226 Transfer complete\r\n");
    }
    TickUntilComplete();
    ASSERT_TRUE(task.HasAllPieces()) << "alive " << alive << " step " << peer->Step() << " writes " << task.writes
                                     << " state " << peer->state << " queue " << peer->requests.size();
    EXPECT_TRUE(std::string(task.data.begin(), task.data.end()) == content);
    EXPECT_TRUE(task.penalties.empty());
}

TEST_F(FtpPeerTest, ABusyReplyLowersTheAllowanceAndAnErrorBacksOff)
{
    LogIn();
    EXPECT_EQ(Command(), "pasv");
    server.Send("421 Too many connections\r\n");
    for (int i = 0; i < 5000 && alive; ++i) {
        Tick();
        platform::SleepMs(1);
    }
    EXPECT_FALSE(alive);
    EXPECT_EQ(address->allowance, 3);
    EXPECT_TRUE(task.penalties.empty());
    EXPECT_EQ(task.refusals, std::vector<int32_t>{0}) << "421: the server asks us to come back later";

    // A 5xx anywhere backs off from the address for 60 s.
    peer->Reset();
    alive = true;
    ASSERT_TRUE(peer->AttachAddress(address.get()));
    ASSERT_TRUE(server.Accept());
    server.Send("220 ready\r\n");
    EXPECT_EQ(Command(), "user anonymous");
    server.Send("530 Not logged in\r\n");
    for (int i = 0; i < 5000 && alive; ++i) {
        Tick();
        platform::SleepMs(1);
    }
    EXPECT_FALSE(alive);
    ASSERT_EQ(task.penalties.size(), 1u);
    EXPECT_EQ(task.penalties[0].amount, 60);
}

TEST_F(FtpPeerTest, ARangeTakenMidStreamIsCutAndFetchedOnByANewTransferOnTheSameControlConnection)
{
    LogIn();
    EXPECT_EQ(Command(), "pasv");
    server.Send(server.Passive("127,0,0,1"));
    EXPECT_EQ(Command(), "rest 0");
    server.Send("350 Restarting\r\n");
    EXPECT_EQ(Command(), "retr /pub/f.bin");
    std::unique_ptr<QSocket> first = AcceptWithin(server.dataListener);
    ASSERT_NE(first, nullptr);
    server.Send("150 Opening\r\n");
    // Three blocks, and the stream stays open as if more were on the way.
    first->Send(content.data(), 3 * 16384);
    for (int i = 0; i < 5000 && alive && task.writes < 3; ++i) {
        first->Flush();
        Tick();
        platform::SleepMs(1);
    }
    ASSERT_EQ(task.writes, 3);

    // A faster source took the rest of the range and has fetched blocks 3-4
    // already; the scheduler takes the range back from this peer.
    task.MarkPresent(3, 4, std::vector<uint8_t>(content.begin(), content.end()));
    peer->ReleaseRange();
    bool cut = false;
    for (int i = 0; i < 5000 && !cut; ++i) {
        cut = first->Receive() < 0;
        Tick();
        platform::SleepMs(1);
    }
    EXPECT_TRUE(cut) << "the stream of blocks nobody wants runs on";
    server.Send("426 Transfer aborted\r\n");

    // Block 5 lies within reading reach of where the stream stood, but that
    // stream is gone: a new transfer starts there.
    EXPECT_EQ(Command(), "pasv");
    server.Send(server.Passive("127,0,0,1"));
    EXPECT_EQ(Command(), "rest 81920");
    server.Send("350 Restarting\r\n");
    EXPECT_EQ(Command(), "retr /pub/f.bin");
    std::unique_ptr<QSocket> second = AcceptWithin(server.dataListener);
    ASSERT_NE(second, nullptr);
    std::string rest = content.substr(81920);
    second->Send(rest.data(), static_cast<int32_t>(rest.size()));
    for (int i = 0; i < 5000 && second->SendLength() > 0 && second->Flush() >= 0; ++i)
        platform::SleepMs(1);
    second->Close();
    server.Send("150 Opening\r\n226 Transfer complete\r\n");
    TickUntilComplete();
    ASSERT_TRUE(task.HasAllPieces()) << "alive " << alive << " step " << peer->Step();
    EXPECT_TRUE(std::string(task.data.begin(), task.data.end()) == content);
    EXPECT_EQ(task.writes, 3 + 8) << "blocks the other source fetched came again";
    EXPECT_EQ(server.control.Accept(), nullptr) << "the peer logged in again instead of moving its stream";
    EXPECT_TRUE(task.penalties.empty());
}

// A server whose file is shorter than the size it told ends every transfer
// at the same byte: asked again and again it would loop for ever.
TEST_F(FtpPeerTest, TransfersThatKeepEndingShortAtOneOffsetDropTheSource)
{
    constexpr int64_t kEnd = 100000;
    LogIn();
    for (int transfer = 0; transfer < 3; ++transfer) {
        SCOPED_TRACE(transfer);
        ASSERT_TRUE(alive);
        ASSERT_EQ(Command(), "pasv");
        server.Send(server.Passive("127,0,0,1"));
        const std::string command = Command();
        ASSERT_EQ(command.rfind("rest ", 0), 0u) << command;
        const int64_t from = std::stoll(command.substr(5));
        server.Send("350 Restarting\r\n");
        ASSERT_EQ(Command(), "retr /pub/f.bin");
        std::unique_ptr<QSocket> data = AcceptWithin(server.dataListener);
        ASSERT_NE(data, nullptr);
        std::string part = content.substr(static_cast<size_t>(from), static_cast<size_t>(kEnd - from));
        data->Send(part.data(), static_cast<int32_t>(part.size()));
        for (int i = 0; i < 5000 && data->SendLength() > 0 && data->Flush() >= 0; ++i)
            platform::SleepMs(1);
        data->Close();
        server.Send("150 Opening\r\n226 Transfer complete\r\n");
    }
    for (int i = 0; i < 2000 && alive; ++i) {
        Tick();
        platform::SleepMs(1);
    }
    EXPECT_FALSE(alive) << "no fourth transfer at the same offset";
    EXPECT_EQ(task.removed, std::vector<std::string>{address->url}) << "dropped for good, not backed off";
    ASSERT_FALSE(task.failures.empty());
    EXPECT_NE(task.failures.back().find("short of the file, 3 times (given up)"), std::string::npos)
        << task.failures.back();
    EXPECT_EQ(task.writes, static_cast<int>(kEnd / 16384));
    EXPECT_EQ(task.falseSizes, std::vector<std::string>{address->url}) << "its size is proved false";
}

// SIZE told half the file and the task took it; the transfer runs on past
// that end. The last block waits for the end of the transfer, so the file
// never counts as complete with half the data.
TEST_F(FtpPeerTest, AServerSendingPastTheSizeItToldIsExposedBeforeTheLastBlockIsStored)
{
    constexpr int64_t kTold = kSize / 2;
    task.SetFile(kTold, 16384);
    LogIn(kTold);
    std::unique_ptr<QSocket> data = OpenTransfer();
    ASSERT_NE(data, nullptr);
    // Exactly the told size first, then a pause: the peer holds the last
    // block and waits to see the transfer end.
    SendWhileTicking(*data, content.substr(0, kTold), [&] { return task.writes >= kTold / 16384; });
    for (int i = 0; i < 50; ++i) {
        Tick();
        platform::SleepMs(1);
    }
    ASSERT_TRUE(alive);
    EXPECT_FALSE(task.HasAllPieces()) << "the last block was stored before the transfer ended";
    SendWhileTicking(*data, content.substr(kTold, 100), [] { return false; });
    EXPECT_FALSE(alive);
    EXPECT_FALSE(task.HasAllPieces());
    EXPECT_EQ(task.falseSizes, std::vector<std::string>{address->url});
    EXPECT_EQ(task.removed, std::vector<std::string>{address->url});
    ASSERT_FALSE(task.failures.empty());
    EXPECT_NE(task.failures.back().find("past the end of its file of 100000 bytes (given up)"), std::string::npos)
        << task.failures.back();
}

// A source given up for lying is no reference: everything it wrote is
// fetched again, and a source condemned on its bytes alone comes back.
TEST_F(FtpPeerTest, ALiarGivenUpTakesBackWhomItCondemnedAndLosesItsBytes)
{
    constexpr int64_t kTold = kSize / 2;
    task.checksServerData = true;
    task.SetFile(kTold, 16384);
    auto accused = TRef<TPeerId>::Adopt(new TPeerId);
    accused->url = "http://origin/f.bin";
    task.serverData.NoteAccusation(accused.Get(), address.get());
    LogIn(kTold);
    std::unique_ptr<QSocket> data = OpenTransfer();
    ASSERT_NE(data, nullptr);
    SendWhileTicking(*data, content.substr(0, kTold), [&] { return task.writes >= kTold / 16384 - 1; });
    SendWhileTicking(*data, content.substr(kTold, 100), [] { return false; });
    EXPECT_FALSE(alive);
    EXPECT_EQ(task.takenBack, std::vector<std::string>{accused->url});
    ASSERT_FALSE(task.discarded.empty()) << "its bytes stayed as a reference";
    EXPECT_EQ(task.discarded.front().first, 0);
    EXPECT_EQ(task.serverData.SpanCount(), 0u);
    EXPECT_TRUE(task.serverData.TakeAccusedBy(address.get()).empty());
}

// An honest server ends the transfer at the size it told: the held last
// block is stored then.
TEST_F(FtpPeerTest, TheLastBlockIsStoredWhenTheTransferEndsAtTheSizeTold)
{
    LogIn();
    std::unique_ptr<QSocket> data = OpenTransfer();
    ASSERT_NE(data, nullptr);
    data->Send(content.data(), static_cast<int32_t>(kSize));
    for (int i = 0; i < 5000 && data->SendLength() > 0 && data->Flush() >= 0; ++i)
        platform::SleepMs(1);
    data->Close();
    server.Send("226 Transfer complete\r\n");
    TickUntilComplete();
    ASSERT_TRUE(task.HasAllPieces());
    EXPECT_TRUE(std::string(task.data.begin(), task.data.end()) == content);
    EXPECT_TRUE(task.falseSizes.empty());
    EXPECT_TRUE(task.removed.empty());
}

TEST_F(FtpPeerTest, ASizeThatIsNotTheTasksNamesAndDropsTheSource)
{
    EXPECT_NE(FailureAfterSize(2 * kSize).find("400000 differs from the task's 200000 (given up)"), std::string::npos);
}

// A SIZE no file can have is not asked again: the source goes at once, so
// the size the other sources agree on is not held up waiting for it.
TEST_F(FtpPeerTest, ASizeNoFileCanHaveGivesTheSourceUp)
{
    EXPECT_EQ(FailureAfterSize(-kSize), "SIZE answered \"-200000\" (given up)");
    EXPECT_TRUE(task.penalties.empty());
}

// With piece hashes the data is judged by them: a server that sends on past
// the file's end keeps its blocks, and only the stream is cut.
TEST_F(FtpPeerTest, BytesPastTheEndOnlyCutTheTransferWhenHashesJudgeTheData)
{
    task.sizeFromSources = false;
    LogIn();
    std::unique_ptr<QSocket> data = OpenTransfer();
    ASSERT_NE(data, nullptr);
    SendWhileTicking(*data, content + std::string(50000, 'x'), [&] { return task.HasAllPieces(); });
    ASSERT_TRUE(task.HasAllPieces()) << "alive " << alive << " writes " << task.writes;
    EXPECT_TRUE(std::string(task.data.begin(), task.data.end()) == content);
    EXPECT_EQ(task.falseSizes, std::vector<std::string>{address->url});
    EXPECT_TRUE(task.removed.empty()) << "the source stays";
}

// Without piece hashes a restart next to another server's bytes begins 4 KiB
// early and those bytes must match: a server that answers REST with 350 but
// sends from byte 0 is caught before it stores anything, an honest one
// stores everything and costs only the overlap.
class FtpOverlapTest : public FtpPeerTest {
protected:
    // Pieces 0-3 are held from writer (another server unless said); the
    // transfer for block 4 sends the file from sentFrom, then ends.
    void TransferNextToHeldBytes(int64_t sentFrom, TPeerId *writer = nullptr)
    {
        task.checksServerData = true;
        task.MarkPresent(0, 3, std::vector<uint8_t>(content.begin(), content.end()));
        task.serverData.NoteWrite(writer != nullptr ? writer : origin.Get(), 0, 65536, true);
        LogIn();
        std::unique_ptr<QSocket> data = OpenTransfer(61440);
        ASSERT_NE(data, nullptr);
        const std::string sent = content.substr(static_cast<size_t>(sentFrom));
        data->Send(sent.data(), static_cast<int32_t>(sent.size()));
        for (int i = 0; i < 5000 && data->SendLength() > 0 && data->Flush() >= 0; ++i) {
            Tick();
            platform::SleepMs(1);
        }
        data->Close();
        server.Send("226 Transfer complete\r\n");
        TickUntilComplete();
    }

    // The server sends from byte 0 after REST 61440: it is condemned before
    // it stores a block, and the failure names whom it contradicted.
    void ExpectCaughtIgnoringRest(TPeerId *writer, const std::string &contradicted)
    {
        TransferNextToHeldBytes(0, writer);
        EXPECT_FALSE(alive);
        EXPECT_EQ(task.writes, 0);
        EXPECT_TRUE(address->dataTrust.Condemned());
        ASSERT_FALSE(task.failures.empty());
        EXPECT_EQ(task.failures.back(), "its bytes at 61440 differ from those " + contradicted + " (given up)");
    }

    TRef<TPeerId> origin = [] {
        auto id = TRef<TPeerId>::Adopt(new TPeerId);
        id->url = "http://origin/f.bin";
        return id;
    }();
};

TEST_F(FtpOverlapTest, AServerIgnoringRestIsCaughtByTheHeldBytesBeforeItsOffset)
{
    ExpectCaughtIgnoringRest(nullptr, "http://origin/f.bin sent");
}

// Next to its own earlier bytes the restart is compared too: a server that
// ignores REST contradicts itself.
TEST_F(FtpOverlapTest, AServerIgnoringRestNextToItsOwnBytesContradictsItself)
{
    ExpectCaughtIgnoringRest(address.get(), "it sent before");
}

TEST_F(FtpOverlapTest, AnHonestRestartStoresEverythingAndIsVouchedFor)
{
    TransferNextToHeldBytes(61440);
    ASSERT_TRUE(task.HasAllPieces());
    EXPECT_TRUE(std::string(task.data.begin(), task.data.end()) == content);
    EXPECT_FALSE(address->dataTrust.Condemned());
    EXPECT_TRUE(task.serverData.TakeUnchecked(address.get()).empty()) << "the match vouched for it";
}
