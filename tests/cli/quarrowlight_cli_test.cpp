// quarrowlight-cli: its command line, what it does in each package state, its
// front-end for the controller, and the live display.
// ctest-labels: threading
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/package_state.h"
#include "cli/common/terminal_units.h"
#include "cli/quarrowlight/cli_options.h"
#include "cli/quarrowlight/cli_steps.h"
#include "cli/quarrowlight/package_display.h"
#include "cli/quarrowlight/terminal_front_end.h"
#include "platform/tick.h"

namespace {

// ok holds ParseCliOptions' return value, and error holds its message.
struct TParsed {
    bool ok;
    TCliOptions options;
    std::string error;
};

TParsed Parse(const std::vector<std::string> &args)
{
    TParsed parsed;
    parsed.ok = ParseCliOptions(args, parsed.options, parsed.error);
    return parsed;
}

TEST(CliOptions, ReadsEveryOption)
{
    // Sets every option at once; the switches take no value.
    TParsed parsed = Parse({"--save-dir", "/games/pkg", "--limit", "500", "--shutdown-when-done", "--verify",
                            "--install"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.options.saveDir, "/games/pkg");
    EXPECT_EQ(parsed.options.limitKBps, 500);
    EXPECT_TRUE(parsed.options.limitGiven);
    EXPECT_TRUE(parsed.options.shutdownWhenDone);
    EXPECT_TRUE(parsed.options.verify);
    EXPECT_TRUE(parsed.options.install);
    EXPECT_FALSE(parsed.options.help);

    // No arguments is valid: no save folder, no limit given and no switches set.
    TParsed none = Parse({});
    ASSERT_TRUE(none.ok);
    EXPECT_TRUE(none.options.saveDir.empty());
    EXPECT_FALSE(none.options.limitGiven || none.options.shutdownWhenDone || none.options.verify ||
                 none.options.install);

    // 0 lifts a remembered limit, so it must count as given.
    TParsed unlimited = Parse({"--limit", "0"});
    ASSERT_TRUE(unlimited.ok);
    EXPECT_TRUE(unlimited.options.limitGiven);
    EXPECT_EQ(unlimited.options.limitKBps, 0);
    // 32766 is the upper bound, and "2M" is 2048 KiB.
    EXPECT_EQ(Parse({"--limit", "32766"}).options.limitKBps, 32766);
    EXPECT_EQ(Parse({"--limit=2M"}).options.limitKBps, 2048);

    // The default time-out is 55 s. 0 is accepted, but a word is not.
    EXPECT_EQ(none.options.timeoutSeconds, 55);
    EXPECT_EQ(Parse({"--timeout", "0"}).options.timeoutSeconds, 0);
    EXPECT_FALSE(Parse({"--timeout", "soon"}).ok);

    EXPECT_TRUE(Parse({"--verify", "-h"}).options.help);
    // --help wins over an unknown option that follows it.
    EXPECT_TRUE(Parse({"--help", "--bogus"}).options.help) << "help is shown whatever follows";
}

TEST(CliOptions, RefusesBadInputWithAMessage)
{
    // Each case pairs arguments with the piece of the error that must appear.
    struct TCase {
        std::vector<std::string> args;
        const char *expected;
    } cases[] = {
        {{"--limit", "32767"}, "to 32766, not '32767'"},
        {{"--limit", "-5"}, "not '-5'"},
        {{"--limit", "12q"}, "not '12q'"},
        {{"--limit", ""}, "--limit"},
        {{"--verify", "--limit"}, "--limit needs a value"},
        {{"--save-dir"}, "--save-dir needs a value"},
        {{"--save-dir", ""}, "--save-dir needs a folder"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"-v"}, "unknown option -v"},
        {{"--install", "setup.exe"}, "unexpected argument setup.exe"},
        {{"-"}, "unexpected argument -"},
    };
    // The last argument labels the case.
    for (const TCase &c : cases) {
        TParsed parsed = Parse(c.args);
        EXPECT_FALSE(parsed.ok) << c.args.back();
        EXPECT_NE(parsed.error.find(c.expected), std::string::npos) << parsed.error;
    }
    // The usage text and the range the parser enforces agree.
    EXPECT_NE(CliUsage().find("1 to " + std::to_string(kMaxSpeedLimitKBps)), std::string::npos);
}

// Feeds a run's polled states to NextCliStep. kDispatch stands for the
// front-end's loop dispatching the install-after-check message; a state with
// kStopped added is polled while every unfinished task has ended.
constexpr uint32_t kDispatch = 0xFFFFFFFF;
// Lies above any state number the walks use. state & ~kStopped recovers the state, and the bit
// alone says whether every task has ended.
constexpr uint32_t kStopped = 0x10000;

// One walk's result: actions holds the letters in order, and exitCode stays at -1 if no step
// finished.
struct TWalk {
    std::string actions; // one letter per polled state: W wait, M main button, V verify, F finish
    int exitCode = -1;   // -1: never finished
};

// One TCliProgress lasts the whole walk, so what NextCliStep records at one state shapes its
// answer to the next. The walk stops at the first Finish and leaves any later states unread.
TWalk Walk(const TCliOptions &options, const std::vector<uint32_t> &states)
{
    TCliProgress progress;
    TWalk walk;
    for (uint32_t state : states) {
        // A dispatch marker is not a poll; it only sets the flag and adds no letter.
        if (state == kDispatch) {
            progress.installAfterCheckDispatched = true;
            continue;
        }
        // The kStopped bit is masked off the state and passed as the separate flag.
        const TCliStep step = NextCliStep(state & ~kStopped, (state & kStopped) != 0, options, progress);
        switch (step.action) {
        case CliAction::Wait:
            walk.actions += 'W';
            break;
        case CliAction::PressMainButton:
            walk.actions += 'M';
            break;
        case CliAction::StartVerification:
            walk.actions += 'V';
            break;
        case CliAction::Finish:
            walk.actions += 'F';
            walk.exitCode = step.exitCode;
            EXPECT_NE(std::string(step.message), "") << "a finish says why";
            return walk;
        }
    }
    return walk;
}

TEST(CliSteps, WalksRealisticRuns)
{
    // both starts as a copy of verify and then gets install added.
    TCliOptions plain;
    TCliOptions verify;
    verify.verify = true;
    TCliOptions install;
    install.install = true;
    TCliOptions both = verify;
    both.install = true;

    struct TCase {
        // TCase holds options by reference, so every case points at one of the four objects above.
        const char *name;
        const TCliOptions &options;
        std::vector<uint32_t> states;
        const char *actions;
        int exitCode;
    } cases[] = {
        {"fresh download", plain, {1, 3, 3, 4, 4, 8}, "MWWWWF", CLI_DONE},
        {"short of space at first", plain, {0, 3, 4, 8}, "MWWF", CLI_DONE},
        {"reopened tasks", plain, {15, 4, 16, 6, 4, 8}, "WWWWWF", CLI_DONE},
        {"start did nothing", plain, {1, 1}, "MF", CLI_NOT_STARTED},
        {"back in ready later", plain, {0, 3, 1}, "MWF", CLI_NOT_STARTED},
        {"disk full", plain, {1, 3, 4, 5}, "MWWF", CLI_NO_SPACE},
        {"write error", plain, {1, 3, 4, 7}, "MWWF", CLI_DOWNLOAD_FAILED},
        {"every task ended on a network failure", plain, {1, 3, 4, 4 + kStopped}, "MWWF", CLI_DOWNLOAD_FAILED},
        {"reopened tasks that all ended", plain, {15, 15 + kStopped}, "WF", CLI_DOWNLOAD_FAILED},
        {"ended tasks of a finished package", plain, {1, 4, 8 + kStopped}, "MWF", CLI_DONE},

        {"verify only", verify, {1, 4, 8, 10, 11, 10, 12}, "MWVWWWF", CLI_DONE},
        {"verify did not start", verify, {8, 8}, "VF", CLI_CHECK_NOT_STARTED},
        {"repair failed", verify, {8, 10, 11, 7}, "VWWF", CLI_DOWNLOAD_FAILED},
        {"repair task ended", verify, {8, 10, 11, 11 + kStopped}, "VWWF", CLI_DOWNLOAD_FAILED},

        {"install launched", install, {1, 3, 4, 8}, "MWWM", -1},
        {"install not launched", install, {1, 3, 4, 8, 8}, "MWWMF", CLI_INSTALL_FAILED},
        {"finished before this run", install, {8, 8}, "MF", CLI_INSTALL_FAILED},

        {"check then install", both, {1, 3, 4, 8, 10, 12, 12, kDispatch, 13}, "MWWMWWWW", -1},
        {"check passed, launch failed", both, {1, 3, 4, 8, 10, 12, 12, kDispatch, 12}, "MWWMWWWF",
         CLI_INSTALL_FAILED},
        {"check did not start", both, {1, 3, 4, 8, 8}, "MWWMF", CLI_CHECK_NOT_STARTED},
        {"disk full during a repair", both, {8, 10, 11, 5}, "MWWF", CLI_NO_SPACE},
    };
    // Walk builds a fresh TCliProgress, so no case sees another's progress.
    for (const TCase &c : cases) {
        const TWalk walk = Walk(c.options, c.states);
        EXPECT_EQ(walk.actions, c.actions) << c.name;
        // An exitCode of -1 means the states ran out with no Finish, as in the install cases that
        // end on a main-button press.
        EXPECT_EQ(walk.exitCode, c.exitCode) << c.name;
    }
}

// Collects what a display or front-end writes to a FILE.
class CapturedStream {
public:
    CapturedStream() : file(open_memstream(&buffer, &size)) {}
    // The stream is closed before its buffer is freed, because open_memstream leaves freeing the
    // buffer to the caller.
    ~CapturedStream()
    {
        std::fclose(file);
        std::free(buffer);
    }
    // Copying is deleted because two copies would close one stream twice and free one buffer
    // twice.
    CapturedStream(const CapturedStream &) = delete;
    CapturedStream &operator=(const CapturedStream &) = delete;

    std::FILE *File() const { return file; }
    // What was written since the last call.
    std::string Take()
    {
        // open_memstream updates buffer and size at a flush, and the buffer may have moved, so
        // both are read only after it.
        std::fflush(file);
        std::string text(buffer + taken, size - taken);
        // taken marks how much has been returned, and the next Take starts there.
        taken = size;
        return text;
    }

private:
    char *buffer = nullptr;
    size_t size = 0;
    size_t taken = 0;
    // Declared after buffer and size, so those two get their initial values before open_memstream
    // receives their addresses. Declared first, file would be opened and then have its values
    // reset to nullptr and 0.
    std::FILE *file;
};

TEST(CliSteps, AStoppedDownloadNamesItsCauseAndPromisesTheNextRun)
{
    TCliOptions options;
    TCliProgress progress;
    // The fifth argument is the cause, and it goes into the message after "the download stopped:".
    TCliStep step = NextCliStep(PACKAGE_DOWNLOADING, true, options, progress,
                                "data.7z.001: 127.0.0.1:8080: connection refused");
    EXPECT_EQ(step.exitCode, CLI_DOWNLOAD_FAILED);
    EXPECT_EQ(step.message, "the download stopped: data.7z.001: 127.0.0.1:8080: connection refused; the next run "
                            "continues where this one stopped");
    // With no cause given, the message says no source is delivering.
    step = NextCliStep(PACKAGE_PREPARING, true, options, progress);
    EXPECT_EQ(step.message, "the download stopped: no source is delivering; the next run continues where this one "
                            "stopped");
}

TEST(TerminalFrontEnd, PrintsMessagesAndAnswersFromTheCommandLine)
{
    // Runs once per answer. AskYesNo returns the answer given at construction and prints the
    // question, with that answer, after the bracketed caption.
    for (bool answer : {true, false}) {
        std::vector<std::string> printed;
        CTerminalFrontEnd frontEnd(answer, [&](const std::string &line) { printed.push_back(line); });
        EXPECT_EQ(frontEnd.AskYesNo("Check first?", "Install"), answer);
        // The "\r\n" inside the message becomes one space in the printed line.
        frontEnd.ShowMessage("a\r\nb", "Note");
        frontEnd.ShowModalMessage("c", "Error");
        EXPECT_EQ(printed, (std::vector<std::string>{answer ? "[Install] Check first? -> yes"
                                                            : "[Install] Check first? -> no",
                                                     "[Note] a b", "[Error] c"}));
    }
}

TEST(TerminalFrontEnd, QueuesPostedMessagesAndRemembersTheClosedWindow)
{
    CTerminalFrontEnd frontEnd(false, [](const std::string &) {});
    EXPECT_TRUE(frontEnd.TakePosted().empty());
    // Posted messages wait in the order posted until TakePosted returns them.
    frontEnd.PostFrontEndMessage(7);
    frontEnd.PostFrontEndMessage(3);
    EXPECT_EQ(frontEnd.TakePosted(), (std::vector<uint32_t>{7, 3}));
    EXPECT_TRUE(frontEnd.TakePosted().empty()) << "taking drains the queue";

    EXPECT_FALSE(frontEnd.WindowDestroyed());
    // After DestroyMainWindow, WindowDestroyed reports true.
    frontEnd.DestroyMainWindow();
    EXPECT_TRUE(frontEnd.WindowDestroyed());
}

TEST(TerminalFrontEnd, WorkerThreadsNeitherLoseMessagesNorInterleavePrints)
{
    constexpr uint32_t kCount = 2000;
    // inside counts the print callbacks in progress. Entering while it is already non-zero sets
    // overlapped, which means two prints ran at once.
    int inside = 0;
    bool overlapped = false;
    CTerminalFrontEnd frontEnd(true, [&](const std::string &) {
        overlapped = overlapped || ++inside != 1;
        --inside;
    });
    // The worker posts and prints 2000 times while the loop below takes messages and prints.
    std::thread worker([&] {
        for (uint32_t i = 0; i < kCount; ++i) {
            frontEnd.PostFrontEndMessage(i);
            frontEnd.ShowMessage("from the worker", "Check");
        }
    });
    std::vector<uint32_t> received;
    // The loop ends once every posted message has been taken, but the worker may still be
    // printing, and join waits for that.
    while (received.size() < kCount) {
        for (uint32_t message : frontEnd.TakePosted())
            received.push_back(message);
        frontEnd.ShowMessage("from the loop", "Main");
    }
    worker.join();
    // Each received value must equal its index, so no message is lost and none is reordered.
    for (uint32_t i = 0; i < kCount; ++i)
        ASSERT_EQ(received[i], i) << "in the order posted";
    EXPECT_FALSE(overlapped);
}

TEST(TerminalFrontEnd, MessageLineJoinsLineBreaks)
{
    EXPECT_EQ(MessageLine("plain", "Cap"), "[Cap] plain");
    // Each \r\n, \n or \r becomes one space.
    EXPECT_EQ(MessageLine("one\r\ntwo\nthree\rfour", "Cap"), "[Cap] one two three four");
    // A run of line breaks, however long, becomes a single space.
    EXPECT_EQ(MessageLine("one\r\n\r\n\ntwo", "Cap"), "[Cap] one two") << "a run is one space";
    EXPECT_EQ(MessageLine("keeps  inner  spaces", "Cap"), "[Cap] keeps  inner  spaces");
    // Trailing line breaks and spaces are dropped. An empty message leaves the caption alone with
    // no trailing space.
    EXPECT_EQ(MessageLine("ends\r\n", "Cap"), "[Cap] ends");
    EXPECT_EQ(MessageLine("ends  ", "Cap"), "[Cap] ends");
    EXPECT_EQ(MessageLine("", "Cap"), "[Cap]");
    // Multibyte UTF-8 text passes through untouched.
    EXPECT_EQ(MessageLine("磁盘空间不足\r\n请清理", "提示"), "[提示] 磁盘空间不足 请清理");
}

// Sets only name and status; every other field keeps TFileView's defaults.
TFileView File(const std::string &name, const std::string &status)
{
    TFileView file;
    file.name = name;
    file.statusText = status;
    return file;
}

TEST(PackageDisplay, FormatsLinesInOneLanguage)
{
    // The status text carries its own padding, and the line pads the name to 11 columns and then
    // adds two spaces.
    TFileView running = File("data.7z.002", "45.05%    ");
    running.size = 4 * 1024 * 1024;
    running.doneBytes = 1536 * 1024;
    // 1536 bytes/s is 1.50 KiB/s, and 75 s left is 1:15.
    running.speed = 1536;
    running.secondsLeft = 75;
    running.httpBytes = 12 * 1024 * 1024;
    running.peerBytes = 512;
    EXPECT_EQ(FormatFileLine(running, 11),
              "data.7z.002  45.05%               1.50 MiB/4.00 MiB  1.50 KiB/s  剩余 1:15  服务器 12.0 MiB  节点 512 B");
    // With speed 0 the time left shows --:-- even though secondsLeft is 75.
    running.speed = 0;
    EXPECT_NE(FormatFileLine(running, 11).find("0 B/s  剩余 --:--"), std::string::npos)
        << "no estimate while nothing flows: " << FormatFileLine(running, 11);
    // A non-zero discardedBytes adds a 丢弃 column at the end.
    running.discardedBytes = 2048;
    EXPECT_NE(FormatFileLine(running, 11).find("  丢弃 2.00 KiB"), std::string::npos);

    // A done file shows no speed or time-left columns, even though its speed is set.
    TFileView done = File("setup.sh", "√ 下载完成  ");
    done.done = true;
    done.size = done.doneBytes = 1000;
    done.speed = 1000;
    EXPECT_EQ(FormatFileLine(done, 11), "setup.sh     √ 下载完成           1000 B/1000 B  服务器 0 B  节点 0 B");

    // Package progress is also in hundredths, so 7 is 0.07%. 3723 s is 1:02:03, and 2000 bytes is
    // 1.95 KiB.
    TPackageView package;
    package.state = PACKAGE_DOWNLOADING;
    package.progress = 7;
    package.downloaded = 2048;
    package.packageSize = 3ull << 30;
    package.speed = 2048;
    package.secondsLeft = 3723;
    package.httpBytes = 2000;
    package.peerBytes = 48;
    package.discardedBytes = 100;
    const std::string total = FormatPackageLine(package, 11);
    EXPECT_EQ(total, "合计         下载中  0.07%        2.00 KiB/3.00 GiB  2.00 KiB/s  剩余 1:02:03  服务器 1.95 KiB  "
                     "节点 48 B  丢弃 100 B");
    // The percentage must appear only once in the total line.
    EXPECT_EQ(total.find("0.07%", total.find("0.07%") + 1), std::string::npos) << "one percentage";
    package.state = PACKAGE_PAUSE;
    package.secondsLeft = -1;
    package.stopReason = "预留磁盘空间不足，下载暂停。";
    // A paused package with a stop reason appends it in full-width brackets after the last column.
    const std::string paused = FormatPackageLine(package, 11);
    EXPECT_NE(paused.find("合计         已暂停  "), std::string::npos) << paused;
    EXPECT_NE(paused.find("丢弃 100 B  （预留磁盘空间不足，下载暂停。）"), std::string::npos) << paused;

    // No internal state code reaches a line beside the Chinese ones.
    for (uint32_t state : {0u, 1u, 3u, 4u, 5u, 6u, 7u, 8u, 10u, 11u, 12u, 13u, 15u, 16u, 17u}) {
        package.state = state;
        // For each state, the first lowercase Latin letter in the line must be the i of a unit
        // such as KiB, so no English state name appears.
        const std::string line = FormatPackageLine(package, 11);
        EXPECT_EQ(line.find_first_of("abcdefghijklmnopqrstuvwxyz", 0), line.find("iB")) << line;
    }
}

// Wide characters take two columns, so the columns after a Chinese status
// start where those after a percentage do.
TEST(PackageDisplay, ColumnsAlignByDisplayWidth)
{
    // Each CJK character counts as 2 columns, while √ and ASCII count as 1. The full-width colon
    // counts as 2, so 3×2 + 2 + 7 is 15.
    EXPECT_EQ(DisplayWidth("setup.sh"), 8);
    EXPECT_EQ(DisplayWidth("下载完成"), 8);
    EXPECT_EQ(DisplayWidth("√ 下载完成"), 10);
    EXPECT_EQ(DisplayWidth("修复中：100.00%"), 15);
    EXPECT_EQ(DisplayWidth("文件验证中  100.00%"), 19);
    // "合计" is 4 columns wide, so one space brings it to 5.
    EXPECT_EQ(PadToWidth("合计", 5), "合计 ");

    std::vector<TFileView> files{File("setup.sh", "√ 下载完成  "), File("data.7z.001", "15.62%    "),
                                 File("数据.7z", "未开始    ")};
    for (TFileView &file : files)
        file.size = 1024;
    files[0].done = true;
    // The widest name is data.7z.001 at 11 columns; 数据.7z is only 7.
    const int width = NameColumnWidth(files);
    EXPECT_EQ(width, 11);
    TPackageView package;
    std::vector<std::string> lines;
    for (const TFileView &file : files)
        lines.push_back(FormatFileLine(file, width));
    lines.push_back(FormatPackageLine(package, width));
    // Each line's text before " B/" ends where the done-bytes column ends, and it must be as wide
    // as the second line's.
    for (const std::string &line : lines) {
        const size_t bytes = line.find(" B/");
        ASSERT_NE(bytes, std::string::npos) << line;
        EXPECT_EQ(DisplayWidth(line.substr(0, bytes)), DisplayWidth(lines[1].substr(0, lines[1].find(" B/"))))
            << line;
    }
}

// A display writing into memory, with the tick count under the test's control.
class PackageDisplayTest : public ::testing::Test {
protected:
    // Every tick the display reads comes from now.
    void SetUp() override { platform::InjectTickCount(now); }
    void TearDown() override { platform::ClearInjectedTickCount(); }

    // Moves the injected clock forward; the unsigned addition wraps past 0xFFFFFFFF.
    void Advance(uint32_t ms)
    {
        now += ms;
        platform::InjectTickCount(now);
    }
    std::string Show(CPackageDisplay &display, bool final = false)
    {
        display.Show(files, package, final);
        const std::string text = stream.Take();
        // Each autowrap disable (?7l) must be matched by an enable (?7h) in the same output.
        EXPECT_EQ(Count(text, "\x1b[?7l"), Count(text, "\x1b[?7h")) << "line wrapping is left as it was";
        return text;
    }
    // Resumes the search one byte after each match, so overlapping matches are counted too.
    static size_t Count(const std::string &text, const std::string &part)
    {
        size_t found = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++found;
        return found;
    }

    // Starts 4096 ms below the wrap. The first test advances 5010 ms, so its 5 s total is timed
    // across the wrap.
    uint32_t now = 0xFFFFF000u; // the count wraps during the test
    CapturedStream stream;
    std::vector<TFileView> files{File("a.bin", "等待"), File("b.bin", "等待")};
    TPackageView package;
};

TEST_F(PackageDisplayTest, LogShowsChangedFilesAndAPeriodicTotal)
{
    // false selects the log form: plain lines and no terminal controls.
    CPackageDisplay display(stream.File(), false);
    const std::string first = Show(display);
    EXPECT_EQ(first, FormatFileLine(files[0], NameColumnWidth(files)) + "\n" + FormatFileLine(files[1], NameColumnWidth(files)) + "\n" + FormatPackageLine(package, NameColumnWidth(files)) +
                         "\n");

    Advance(1000);
    // One second later nothing has changed, and the periodic total is not due.
    EXPECT_EQ(Show(display), "") << "nothing changed and the total is not due";

    files[1].statusText = "下载中";
    Advance(1000);
    // Only the file whose status changed is printed again.
    EXPECT_EQ(Show(display), FormatFileLine(files[1], NameColumnWidth(files)) + "\n");

    files[0].progress = 5000; // progress alone is not a change of status
    // At this point it is 4999 ms since the last total. One more millisecond makes 5000, and the
    // total prints.
    Advance(2999);
    EXPECT_EQ(Show(display), "");
    Advance(1);
    EXPECT_EQ(Show(display), FormatPackageLine(package, NameColumnWidth(files)) + "\n") << "5 s after the last total";

    Advance(10);
    // final prints both files and the total at once, 10 ms after the last total, which makes 3
    // lines.
    const std::string final = Show(display, true);
    EXPECT_EQ(Count(final, "\n"), 3u) << "the final picture is complete: " << final;
    EXPECT_EQ(final.find('\x1b'), std::string::npos) << "no terminal controls in a log";

    // In the log form a message is printed as its own line.
    display.PrintMessage("[Note] hello");
    EXPECT_EQ(stream.Take(), "[Note] hello\n");
}

TEST_F(PackageDisplayTest, TerminalRedrawsTheBlockInPlace)
{
    // true selects the terminal form, which redraws the block.
    CPackageDisplay display(stream.File(), true);
    const std::string first = Show(display);
    EXPECT_EQ(first.find("\x1b[J"), std::string::npos) << "nothing to erase yet";
    // Each drawn line starts with a carriage return and a whole-line erase.
    EXPECT_EQ(Count(first, "\r\x1b[2K"), 3u);

    // Redraws wait at least 500 ms: 499 gives nothing, and 500 redraws.
    Advance(499);
    EXPECT_EQ(Show(display), "") << "redraws are paced";
    Advance(1);
    const std::string second = Show(display);
    // The redraw moves up over the 3 lines drawn before and erases to the end of the screen.
    EXPECT_EQ(second.rfind("\x1b[3A\x1b[J", 0), 0u) << second;
    EXPECT_EQ(Count(second, "\r\x1b[2K"), 3u);

    // A message goes above the block, and the block follows it at once.
    display.PrintMessage("[Note] hello");
    // The message erases the block first. The next Show draws at once, ignoring the 500 ms pace,
    // and has nothing left to erase.
    EXPECT_EQ(stream.Take(), "\x1b[3A\x1b[J[Note] hello\n");
    files.pop_back();
    const std::string after = Show(display);
    EXPECT_EQ(after.find("\x1b[J"), std::string::npos) << "nothing left to erase";
    EXPECT_EQ(Count(after, "\r\x1b[2K"), 2u);

    // The erase covers what was drawn, not what is drawn next.
    files.push_back(File("c.bin", "等待"));
    // The next erase covers the 2 lines last drawn, although 4 are drawn now.
    files.push_back(File("d.bin", "等待"));
    Advance(500);
    EXPECT_EQ(Show(display).rfind("\x1b[2A\x1b[J", 0), 0u);

    Advance(1);
    // The final picture comes 1 ms after the last redraw, without waiting for the pace.
    const std::string final = Show(display, true);
    EXPECT_EQ(final.rfind("\x1b[4A\x1b[J", 0), 0u) << "a final picture is drawn at once";
    // After the final picture, a message no longer erases anything above it.
    display.PrintMessage("done");
    EXPECT_EQ(stream.Take(), "done\n") << "the final picture stays";
}

TEST_F(PackageDisplayTest, MessagesFromAnotherThreadStayWhole)
{
    CPackageDisplay display(stream.File(), true);
    constexpr int kMessages = 300;
    // The worker prints while this thread redraws 300 times, and every message must come out
    // whole.
    std::thread worker([&] {
        for (int i = 0; i < kMessages; ++i)
            display.PrintMessage("[Check] message from the worker");
    });
    for (int i = 0; i < kMessages; ++i)
        display.Show(files, package);
    worker.join();
    const std::string text = stream.Take();
    EXPECT_EQ(Count(text, "[Check] message from the worker\n"), static_cast<size_t>(kMessages));
    // A message starting right after an erase to line end and a newline would sit below a block
    // that was not erased first.
    EXPECT_EQ(Count(text, "\x1b[K\n[Check]"), 0u)
        << "a message never lands below a block it did not erase";
}

} // namespace
