// Every program, run as the user runs it: --help and --version answer on
// standard output with status 0, a wrong option is one line and a pointer to
// --help with status 2, and the window answers all three with no display.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct TRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadAll(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs program with args through the shell, without a display, so that a
// window that reached Qt would abort.
TRun RunProgram(const std::string &program, const std::string &args)
{
    const std::string base = ::testing::TempDir() + "/program_run." + std::to_string(::getpid());
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + program + "' " + args +
                                " >" + base + ".out 2>" + base + ".err </dev/null";
    TRun run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    run.out = ReadAll(base + ".out");
    run.err = ReadAll(base + ".err");
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return run;
}

struct TProgram {
    const char *name;
    const char *path;
    const char *usageStart; // how its --help text begins
};

const TProgram kPrograms[] = {
    {"qlget", QLGET_PROGRAM, "Usage: qlget"},
    {"quarrowlight-cli", QUARROWLIGHT_CLI_PROGRAM, "Usage: quarrowlight-cli"},
    {"qlpack", QLPACK_PROGRAM, "usage: qlpack"},
    {"qlrendezvous", QLRENDEZVOUS_PROGRAM, "usage: qlrendezvous"},
#ifdef QUARROWLIGHT_PROGRAM
    {"quarrowlight", QUARROWLIGHT_PROGRAM, "Usage: quarrowlight"},
#endif
};

TEST(ProgramCommandLines, HelpVersionAndAWrongOption)
{
    for (const TProgram &program : kPrograms) {
        SCOPED_TRACE(program.name);
        for (const char *help : {"--help", "-h"}) {
            TRun run = RunProgram(program.path, help);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out.rfind(program.usageStart, 0), 0u) << run.out;
            EXPECT_NE(run.out.find("--version"), std::string::npos) << "help names --version";
            EXPECT_EQ(run.err, "");
        }
        TRun version = RunProgram(program.path, "--version");
        EXPECT_EQ(version.status, 0) << version.err;
        EXPECT_EQ(version.out.rfind(std::string(program.name) + " " QL_TEST_VERSION "\nfeatures: ", 0), 0u)
            << version.out;

        TRun wrong = RunProgram(program.path, "--no-such-option");
        EXPECT_EQ(wrong.status, 2);
        EXPECT_EQ(wrong.out, "");
        EXPECT_EQ(wrong.err, std::string(program.name) + ": unknown option --no-such-option\nTry '" + program.name +
                                 " --help' for more information.\n");
    }
}

TEST(ProgramCommandLines, QlgetRefusesStandardOutputBeforeAnyWork)
{
    TRun run = RunProgram(QLGET_PROGRAM, "-o - http://127.0.0.1:9/f");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("pieces arrive out of order"), std::string::npos) << run.err;
}

TEST(ProgramCommandLines, RendezvousHelpSaysHowToRunWithoutRoot)
{
    TRun run = RunProgram(QLRENDEZVOUS_PROGRAM, "--help");
    EXPECT_NE(run.out.find("0.0.0.0:82"), std::string::npos);
    EXPECT_NE(run.out.find("cap_net_bind_service"), std::string::npos);
}

} // namespace
