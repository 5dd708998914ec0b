// quarrowlight-cli end to end: a package stamped into the program with
// qlpack, served by nginx on loopback, downloaded, interrupted, resumed,
// repaired and installed by the program itself.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/child_process.h"
#include "platform/child_wait.h"
#include "engine/net/ipv4_address.h"
#include "platform/run_program.h"
#include "platform/socket_os.h"
#include "platform/tick.h"
#include "tests/integration/download_fixture.h"
#include "tests/integration/nginx_server.h"
#include "tests/integration/stamped_program.h"
#include "tests/platform/loopback_listener.h"

namespace {

// The package is kFiles files: index 0 is the installer script and indexes 1 to 5 are the volumes
// data.7z.001 to data.7z.005, so names and contents are both sized by this constant.
constexpr int kFiles = 6;
constexpr char kInstaller[] = "setup_demo.sh";

// Each test gets a scratch folder, an nginx server for www on loopback, a program stamped with
// that server and the package names, and environment variables that send the program's data,
// runtime folder and shutdown into the scratch folder. TearDown restores those variables.
class QuarrowlightCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        www = scratch.path / "www";
        save = scratch.path / "save";
        for (const char *folder : {"www", "save", "data", "run", "desktop"})
            fs::create_directories(scratch.path / folder);
        // Volume i is 2 MiB plus 4099 × i bytes, so no two volumes have the same size. For
        // example, volume 3 is 2,097,152 + 12,297 = 2,109,449 bytes. The second PatternBytes
        // argument differs for each volume (41 to 45).
        names[0] = kInstaller;
        contents[0] = kMarkerInstallerScript;
        for (int i = 1; i < kFiles; ++i) {
            names[i] = "data.7z.00" + std::to_string(i);
            contents[i] = PatternBytes(2 * 1024 * 1024 + 4099 * i, 40 + i);
        }
        for (int i = 0; i < kFiles; ++i)
            WriteAll(www / names[i], contents[i]);
        // Paced, so that a run lasts long enough to be interrupted; the
        // program's own limit is set only after each task has begun, which
        // on loopback can be too late for files this small.
        TNginxOptions paced;
        // Each connection is held to about 1 MB per second, so one request for a volume of a
        // little over 2 MiB lasts more than two seconds.
        paced.serverDirectives = "    limit_rate 1m;";
        ASSERT_TRUE(nginx.Start(www, paced));
        // StampProgram is handed the running server, so stamping must come after Start.
        // ASSERT_NO_FATAL_FAILURE ends SetUp if an assertion inside Stamp failed.
        ASSERT_NO_FATAL_FAILURE(Stamp());

        // The program's data, lock and shutdown stay inside the scratch
        // folder; a script that is not executable goes to xdg-open, whose
        // stand-in here runs it.
        WriteInstallerOpener(scratch.path / "desktop");
        Set("QUARROWLIGHT_DATA_HOME", (scratch.path / "data").string());
        Set("XDG_RUNTIME_DIR", (scratch.path / "run").string());
        Set("QUARROWLIGHT_FAKE_SHUTDOWN", "1");
        Set("PATH", (scratch.path / "desktop").string() + ":" + std::getenv("PATH"));
    }

    void TearDown() override
    {
        // An empty saved value unsets the variable, so a variable that had been set to the empty
        // string ends up unset.
        for (auto &[name, value] : savedEnvironment) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
    }

    // The old value is recorded before it is overwritten, and an unset variable is recorded as "",
    // so TearDown can put each variable back.
    void Set(const std::string &name, const std::string &value)
    {
        const char *old = std::getenv(name.c_str());
        savedEnvironment.emplace_back(name, old != nullptr ? old : "");
        setenv(name.c_str(), value.c_str(), 1);
    }

    void Stamp(const std::string &packageLines = "")
    {
        StampProgram(scratch.path, nginx, names,
                     packageLines + (resourceListUrl.empty() ? "" : "resource_list_url = " + resourceListUrl + "\n"),
                     program);
    }

    std::vector<std::string> Command(const std::vector<std::string> &args) const
    {
        // The shell receives the program as $0 and the save folder as $1, shifts the folder off,
        // and execs the program with --save-dir and the rest of the arguments. Standard error is
        // merged into standard output, so said holds both streams. Because of exec, the child's
        // pid is the program itself, which is why kill(first, SIGHUP) reaches the program.
        std::vector<std::string> argv{"/bin/sh", "-c", "dir=$1; shift; exec \"$0\" --save-dir \"$dir\" \"$@\" 2>&1", program,
                                      save.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // Runs the program to its end; its exit status, and what it said.
    int Run(const std::vector<std::string> &args, std::string &said) const
    {
        return platform::RunProgram(Command(args), &said);
    }

    void ExpectPackageSaved() const
    {
        // Digests are compared rather than raw bytes, so a failure prints two short hex strings
        // instead of megabytes.
        for (int i = 0; i < kFiles; ++i)
            EXPECT_EQ(Md5Hex(ReadAll(save / names[i])), Md5Hex(contents[i])) << names[i];
    }

    // Only regular files directly inside save are counted. The result serves two purposes: to see
    // that a download has begun, and to check that nothing was written.
    uint64_t BytesOnDisk() const
    {
        uint64_t bytes = 0;
        for (const auto &entry : fs::directory_iterator(save)) {
            if (entry.is_regular_file())
                bytes += entry.file_size();
        }
        return bytes;
    }

    TScratch scratch;
    TNginxServer nginx;
    fs::path www;
    fs::path save;
    std::string program;
    std::string resourceListUrl; // stamped when set
    std::string names[kFiles];
    std::string contents[kFiles];
    std::vector<std::pair<std::string, std::string>> savedEnvironment;
};

TEST_F(QuarrowlightCliTest, DownloadsVerifiesAndLaunchesTheInstaller)
{
    // The log lines go to standard error, where the (fake) shutdown shows.
    Set("QUARROWLIGHT_DEBUG_LOG", "1");
    std::string said;
    ASSERT_EQ(Run({"--verify", "--install", "--shutdown-when-done"}, said), 0) << said;
    ExpectPackageSaved();
    EXPECT_TRUE(fs::exists(save / "installed.marker")) << said;
    EXPECT_NE(said.find("-> yes"), std::string::npos) << "the verify-first question is answered: " << said;
    EXPECT_NE(said.find("the installer was launched"), std::string::npos) << said;
    EXPECT_NE(said.find("100.00%"), std::string::npos) << said;
    EXPECT_NE(said.find("shutdown requested (not made)"), std::string::npos) << said;
}

TEST_F(QuarrowlightCliTest, SecondInstanceIsRefusedAndAnInterruptedRunResumes)
{
    // With --limit 600, the first instance downloads slowly. The loop waits up to 20 s (200 × 100
    // ms) for its first bytes, which show that it has started and holds the instance lock.
    const int first = platform::StartChildProcess(Command({"--limit", "600"}));
    ASSERT_GT(first, 0);
    for (uint32_t waited = 0; waited < 20000 && BytesOnDisk() == 0; waited += 100)
        platform::SleepMs(100);

    std::string said;
    // A second run must exit with status 3 while the first one keeps running.
    EXPECT_EQ(Run({}, said), 3) << said;
    EXPECT_NE(said.find("another instance"), std::string::npos) << said;
    platform::ChildResult result;
    EXPECT_FALSE(platform::ChildHasEnded(first, result)) << "the first instance is left alone";

    // A closed terminal stops and saves as Ctrl-C does.
    platform::SleepMs(1500);
    // After 1.5 s more of downloading, SIGHUP ends the first instance. The expected status is 128
    // + 1 = 129.
    ASSERT_EQ(kill(first, SIGHUP), 0);
    ASSERT_TRUE(platform::WaitChild(first, result));
    EXPECT_EQ(result.exitCode, 128 + SIGHUP);

    // A positive kept count shows that partial data was left on disk. The rerun must finish from
    // it, recognised by either of the two status labels that the next line searches for.
    const uint64_t kept = BytesOnDisk();
    EXPECT_GT(kept, 0u);
    ASSERT_EQ(Run({"--verify"}, said), 0) << said;
    ExpectPackageSaved();
    const bool reopened = said.find("  恢复下载  ") != std::string::npos || said.find("  续传中  ") != std::string::npos;
    EXPECT_TRUE(reopened) << "the tasks are reopened, not begun again: " << said;
    EXPECT_NE(said.find("every file passed its MD5 check"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(save / "installed.marker")) << "no --install, no installer";
}

// Writes a few bad bytes into the middle of a saved volume; with keepTime
// the damage leaves the file's time as it was, so only its digest tells.
void Damage(const fs::path &path, size_t size, bool keepTime)
{
    // The time is read before writing so that it can be put back afterwards.
    const fs::file_time_type time = fs::last_write_time(path);
    {
        // The file is opened for both input and output so that it is not truncated, as opening for
        // output alone would do.
        std::fstream volume(path, std::ios::in | std::ios::out | std::ios::binary);
        // Writing at size / 2 places the six bytes mid-file. For volume 3 that is offset 2,109,449
        // / 2 = 1,054,724.
        volume.seekp(static_cast<std::streamoff>(size / 2));
        volume.write("damage", 6);
    }
    if (keepTime)
        fs::last_write_time(path, time);
}

TEST_F(QuarrowlightCliTest, AServerKilledMidDownloadIsNamedAndTheRunEndsWithStatus6)
{
    // Slower, on the stamped port: the server dies with every volume under way.
    TNginxOptions slow;
    // The server restarts on the same port because that port is stamped into the program. At 256k
    // per second, every volume is still under way 1.5 s in.
    slow.port = nginx.Port();
    slow.serverDirectives = "    limit_rate 256k;";
    nginx.Stop();
    ASSERT_TRUE(nginx.Start(www, slow));
    const fs::path log = scratch.path / "cli.log";
    // Output goes to a log file rather than through RunProgram, so it can be read while the
    // program is still running. Here $0 is the program, $1 the log and $2 the save folder.
    std::vector<std::string> argv{"/bin/sh", "-c",
                                  "log=$1; dir=$2; shift 2; exec \"$0\" --save-dir \"$dir\" \"$@\" >\"$log\" 2>&1",
                                  program, log.string(), save.string(), "--timeout", "5"};
    const int pid = platform::StartChildProcess(argv);
    ASSERT_GT(pid, 0);
    // This waits up to 20 s, in 50 ms steps, for the status label to appear in the log.
    for (uint32_t waited = 0; waited < 20000 && ReadAll(log).find("下载中") == std::string::npos; waited += 50)
        platform::SleepMs(50);
    platform::SleepMs(1500);
    nginx.Kill();
    const uint32_t killedAt = platform::TickCount();
    const std::string source = "127.0.0.1:" + std::to_string(nginx.Port());
    uint32_t namedAfterMs = 0;
    platform::ChildResult result;
    // The loop polls every 20 ms, for at most 120 s, until the program ends. It records when the
    // log first names the source with a connection error; namedAfterMs stays 0 if that never
    // happens.
    while (!platform::ChildHasEnded(pid, result) && platform::TickCount() - killedAt < 120000) {
        if (namedAfterMs == 0 && ReadAll(log).find(": " + source + ": connection") != std::string::npos)
            namedAfterMs = platform::TickCount() - killedAt;
        platform::SleepMs(20);
    }
    const uint32_t endedAfterMs = platform::TickCount() - killedAt;
    std::printf("server killed: named after %u ms, quarrowlight-cli ended after %u ms\n", namedAfterMs, endedAfterMs);
    const std::string said = ReadAll(log);
    ASSERT_EQ(result.exitCode, 6) << said;
    EXPECT_GT(namedAfterMs, 0u) << said;
    EXPECT_NE(said.find("the download stopped: "), std::string::npos) << said;
    EXPECT_NE(said.find(": " + source + ": connection refused; the next run continues where this one stopped"),
              std::string::npos)
        << said;
}

TEST_F(QuarrowlightCliTest, ServersRefusingFromTheStartAreNamedAndTheRunEndsWithStatus6)
{
    const std::string source = "127.0.0.1:" + std::to_string(nginx.Port());
    nginx.Stop();
    std::string said;
    // The server is gone before the run starts. With --timeout 3 the program gives up, and the
    // first volume must be named as retrying.
    EXPECT_EQ(Run({"--timeout", "3"}, said), 6) << said;
    EXPECT_NE(said.find("data.7z.001: " + source + ": connection refused; retrying"), std::string::npos) << said;
    EXPECT_NE(said.find("the next run continues where this one stopped"), std::string::npos) << said;
}

TEST_F(QuarrowlightCliTest, DamagedVolumesAreRepaired)
{
    std::string said;
    ASSERT_EQ(Run({}, said), 0) << said;
    ExpectPackageSaved();

    // A volume changed since its completion is reopened at start-up and its
    // bad piece fetched again.
    Damage(save / names[3], contents[3].size(), false);
    ASSERT_EQ(Run({"--verify"}, said), 0) << said;
    ExpectPackageSaved();
    EXPECT_NE(said.find("  续传中  "), std::string::npos) << said;
    EXPECT_EQ(said.find("found damaged files"), std::string::npos) << "the check itself found nothing: " << said;

    // One that looks untouched is caught by its MD5 and downloaded again.
    Damage(save / names[2], contents[2].size(), true);
    ASSERT_EQ(Run({"--verify"}, said), 0) << said;
    ExpectPackageSaved();
    EXPECT_NE(said.find("found damaged files and repaired them"), std::string::npos) << said;
}

TEST_F(QuarrowlightCliTest, BadArgumentsAndARefusedSaveFolderExitWithTheirCodes)
{
    std::string said;
    // Both a --limit out of range and an unknown option must give status 2.
    EXPECT_EQ(Run({"--limit", "40000"}, said), 2) << said;
    EXPECT_EQ(Run({"--frobnicate"}, said), 2) << said;
    // Folders no file can be made in: refused as such, not failed later as
    // a damaged or full disk.
    WriteAll(scratch.path / "a-file", "not a folder");
    // The three folders are a relative path, a regular file, and /proc/self. Each must get status
    // 9 and its own message.
    for (const std::string &folder : {std::string("relative/folder"), (scratch.path / "a-file").string(),
                                      std::string("/proc/self")}) {
        // Here the folder is passed as $1 directly, instead of save.
        const std::vector<std::string> command{"/bin/sh", "-c", "exec \"$0\" --save-dir \"$1\" 2>&1", program, folder};
        EXPECT_EQ(platform::RunProgram(command, &said), 9) << folder << ": " << said;
        EXPECT_NE(said.find("the save folder " + folder + " cannot hold the package's files"), std::string::npos)
            << said;
    }
    // The zero count shows that none of these runs wrote into save.
    EXPECT_EQ(BytesOnDisk(), 0u);
}

TEST_F(QuarrowlightCliTest, TheEngineRegistersWithARendezvousServerOfTheStamp)
{
    // A UDP socket stands in for the server the package names; without
    // QUARROWLIGHT_RENDEZVOUS the engine registers there.
    const int server = platform::OsUdpSocket();
    ASSERT_GE(server, 0);
    platform::SocketAddress address;
    address.ip = HostToNetwork32(0x7F000001);
    ASSERT_EQ(platform::OsBind(server, address), 0);
    ASSERT_EQ(platform::OsGetSockName(server, &address), 0);
    const std::string list = "127.0.0.1:" + std::to_string(address.port);
    ASSERT_NO_FATAL_FAILURE(Stamp("rendezvous = " + list + "\n"));
    Set("QUARROWLIGHT_RENDEZVOUS", "");
    std::string said;
    ASSERT_EQ(Run({}, said), 0) << said;
    char datagram[1500];
    platform::SocketAddress from;
    // The run has already ended, so its registration should be queued. The wait allows 5 s, then
    // the sender must be loopback.
    EXPECT_EQ(platform::OsWait(server, platform::WaitFor::Read, 5000), 1) << "no registration at " << list;
    EXPECT_GT(platform::OsRecvFrom(server, datagram, sizeof datagram, &from), 0);
    EXPECT_EQ(from.ip, HostToNetwork32(0x7F000001));
    platform::OsClose(server);
}

TEST_F(QuarrowlightCliTest, AnExpiredBuildShowsItsMessageAndPageAndDownloadsNothing)
{
    // An expired list must stop the run with status 12, show its message and page, and save
    // nothing.
    WriteAll(www / "list.xml", "<project><configs><expire-info><expired>true</expired><message>此版本已停用</message>"
                               "<url>http://127.0.0.1/new-version</url></expire-info></configs></project>");
    resourceListUrl = nginx.Url("/list.xml");
    ASSERT_NO_FATAL_FAILURE(Stamp());
    std::string said;
    EXPECT_EQ(Run({}, said), 12) << said;
    EXPECT_NE(said.find("此版本已停用"), std::string::npos) << said;
    EXPECT_NE(said.find("http://127.0.0.1/new-version"), std::string::npos) << said;
    EXPECT_EQ(BytesOnDisk(), 0u);

    // A list that does not say so lets the download begin.
    WriteAll(www / "list.xml", "<project><configs><p2p-switch>on</p2p-switch></configs></project>");
    EXPECT_EQ(Run({}, said), 0) << said;
    ExpectPackageSaved();
}

} // namespace

TEST_F(QuarrowlightCliTest, AResourceListServerThatNeverAnswersDelaysTheStartBriefly)
{
    // The listener accepts connections but never answers, so the resource-list request hangs.
    TLoopbackListener silent;
    ASSERT_TRUE(silent.Listening());
    resourceListUrl = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/list.xml";
    ASSERT_NO_FATAL_FAILURE(Stamp());

    const uint32_t begun = platform::TickCount();
    const int pid = platform::StartChildProcess(Command({}));
    ASSERT_GT(pid, 0);
    // This polls every 20 ms, for up to 30 s, for the first byte on disk.
    while (BytesOnDisk() == 0 && platform::TickCount() - begun < 30000)
        platform::SleepMs(20);
    const uint32_t firstBytesMs = platform::TickCount() - begun;
    platform::ChildResult result;
    ASSERT_TRUE(platform::WaitChild(pid, result));
    silent.Close();
    // The expiry check gives up after two seconds; the rest is start-up.
    EXPECT_LT(firstBytesMs, 4500u);
    EXPECT_EQ(result.exitCode, 0);
    ExpectPackageSaved();
}

TEST_F(QuarrowlightCliTest, MirrorsFromTheResourceListServeWithTheirHostName)
{
    // The stamped server crawls; the listed mirror on another loopback
    // address does not, and logs the Host each request named.
    nginx.Stop();
    TNginxOptions crawling;
    crawling.serverDirectives = "    limit_rate 40k;";
    ASSERT_TRUE(nginx.Start(www, crawling));
    TNginxServer mirror;
    TNginxOptions logged;
    logged.addresses = {"127.0.0.2"};
    // Each request logs the Host it named and the bytes sent, and these are read back below as
    // pairs.
    logged.httpDirectives = "  log_format hosts '$host $body_bytes_sent';";
    logged.serverDirectives = "    access_log " + (scratch.path / "mirror.log").string() + " hosts;";
    ASSERT_TRUE(mirror.Start(www, logged));

    std::string list = "<project><configs><p2p-switch>on</p2p-switch></configs><resources>";
    for (int i = 0; i < kFiles; ++i) {
        // Each resource's task is the stamped server's URL. Its one cdn entry points at the
        // mirror's address with host-name cdn.quarrowlight.test.
        list += "<resource id=\"" + std::to_string(i + 1) + "\" task=\"" + nginx.Url("/" + names[i]) +
                "\"><cdn id=\"1\" name=\"m\" middle-dir=\"/\" file-name=\"" + names[i] +
                "\" open=\"1\" host-name=\"cdn.quarrowlight.test\"><ip>127.0.0.2:" + std::to_string(mirror.Port()) +
                "</ip></cdn></resource>";
    }
    WriteAll(www / "list.xml", list + "</resources></project>");
    resourceListUrl = nginx.Url("/list.xml");
    ASSERT_NO_FATAL_FAILURE(Stamp());

    std::string said;
    ASSERT_EQ(Run({}, said), 0) << said;
    ExpectPackageSaved();
    uint64_t fromMirror = 0;
    std::istringstream lines(ReadAll(scratch.path / "mirror.log"));
    std::string host;
    uint64_t bytes = 0;
    // Every logged Host must be the listed host name. The mirror's bytes must total more than 1
    // MiB.
    while (lines >> host >> bytes) {
        EXPECT_EQ(host, "cdn.quarrowlight.test");
        fromMirror += bytes;
    }
    EXPECT_GT(fromMirror, 1024u * 1024u) << "the mirror carried the download";
}
