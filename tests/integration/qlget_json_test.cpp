// qlget --json end to end: every line on standard output is a JSON object,
// progress and failures while it runs and one result at the end, and the
// human lines stay off both streams.
#include <gtest/gtest.h>

#include <json/writer.h>

#include "tests/cli/json_line.h"
#include "tests/integration/download_fixture.h"
#include "tests/integration/nginx_server.h"
#include "tests/integration/qlget_program.h"

namespace {

class QlgetJsonTest : public ::testing::Test {
protected:
    // Each test gets a web root holding pkg.bin of 2 MiB plus 333 patterned bytes, and an output
    // path whose folder exists but whose file does not.
    void SetUp() override
    {
        root = scratch.path / "www";
        fs::create_directories(root);
        content = PatternBytes(2 * 1024 * 1024 + 333, 7);
        WriteAll(root / "pkg.bin", content);
        output = scratch.path / "out" / "pkg.bin";
        fs::create_directories(output.parent_path());
    }

    // Runs qlget --json to its end: its standard output parsed a line at a
    // time into lines, its standard error into errors.
    int Run(const std::string &url, std::vector<Json::Value> &lines, std::string &errors)
    {
        const fs::path errorLog = scratch.path / "stderr.txt";
        // Inside the shell, QLGET_PROGRAM becomes $0 and the error log path $1; shift drops the
        // log so "$@" is exactly the qlget arguments, and only standard error goes to the file,
        // leaving standard output for RunProgram to capture.
        std::string command = "log=$1; shift; exec \"$0\" \"$@\" 2>\"$log\"";
        std::vector<std::string> argv{"/bin/sh",
                                      "-c",
                                      command,
                                      QLGET_PROGRAM,
                                      errorLog.string(),
                                      "--json",
                                      "-o",
                                      output.string(),
                                      "--max-tries",
                                      "2",
                                      "--retry-wait",
                                      "1",
                                      url};
        std::string said;
        const int status = platform::RunProgram(argv, &said);
        errors = ReadAll(errorLog);
        // Splits the output at each newline, so every object must sit on its own line; an
        // unterminated tail fails the test but is still parsed up to the end.
        size_t start = 0;
        while (start < said.size()) {
            size_t end = said.find('\n', start);
            EXPECT_NE(end, std::string::npos) << "an unterminated last line: " << said;
            if (end == std::string::npos)
                end = said.size();
            std::string problem;
            std::optional<Json::Value> value = ParseJsonLine(said.data() + start, said.data() + end, problem);
            EXPECT_TRUE(value) << problem << ": " << said.substr(start, end - start);
            // A line that fails to parse is still stored, as a null value, so lines keeps the
            // output's order and lines.back() stays the last line printed.
            lines.push_back(value.value_or(Json::Value()));
            start = end + 1;
        }
        return status;
    }

    // Counts lines whose "type" member equals type; a null line from a failed parse has a null
    // type and is never counted.
    static size_t CountOf(const std::vector<Json::Value> &lines, const std::string &type)
    {
        size_t count = 0;
        for (const Json::Value &line : lines)
            count += line["type"] == type ? 1 : 0;
        return count;
    }

    TScratch scratch;
    fs::path root;
    fs::path output;
    std::string content;
};

TEST_F(QlgetJsonTest, ADownloadEndsWithItsResultAndNoHumanLines)
{
    TNginxServer nginx;
    ASSERT_TRUE(nginx.Start(root));
    std::vector<Json::Value> lines;
    std::string errors;
    ASSERT_EQ(Run(nginx.Url("/pkg.bin"), lines, errors), 0) << errors;
    // Empty standard error shows the human progress and summary lines are suppressed under --json,
    // not just moved to the other stream.
    EXPECT_EQ(errors, "");
    EXPECT_EQ(Md5Hex(ReadAll(output)), Md5Hex(content));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_GE(CountOf(lines, "progress"), 1u);
    // The result must be the final line, with exactly one in the whole output.
    const Json::Value &result = lines.back();
    EXPECT_EQ(CountOf(lines, "result"), 1u);
    EXPECT_EQ(result["type"], "result");
    EXPECT_EQ(result["exit"], 0);
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["path"], output.string());
    EXPECT_EQ(result["bytes"].asUInt64(), content.size());
    EXPECT_FALSE(result.isMember("cause"));
}

TEST_F(QlgetJsonTest, ARefusedPortIsToldAsFailuresAndAFailedResult)
{
    // A port just found free on loopback has no listener, so every connection to it is refused.
    const std::string source = "127.0.0.1:" + std::to_string(platform::FreeLoopbackPort());
    std::vector<Json::Value> lines;
    std::string errors;
    // 13 is the status qlget gives when every source failed, the same as for a 404 without --json.
    EXPECT_EQ(Run("http://" + source + "/pkg.bin", lines, errors), 13) << errors;
    ASSERT_FALSE(lines.empty());
    bool refused = false;
    size_t told = 0;
    for (const Json::Value &line : lines) {
        if (line["type"] != "failure")
            continue;
        EXPECT_EQ(line["source"], source);
        // The failures count runs 1, 2, 3 across failure lines; ++told checks each line carries
        // the next number, with none skipped or repeated.
        EXPECT_EQ(line["failures"].asUInt64(), ++told) << "each failure once, in order";
        refused = refused || (line["kind"] == "refused" && line["text"] == "connection refused");
    }
    EXPECT_TRUE(refused);
    const Json::Value &result = lines.back();
    EXPECT_EQ(result["type"], "result");
    EXPECT_EQ(result["exit"], 13);
    EXPECT_EQ(result["ok"], false);
    // The cause carries the last source's own message, prefixed with its host and port.
    EXPECT_NE(result["cause"].asString().find(source + ": connection refused"), std::string::npos)
        << result.toStyledString();
    // The failure is still told to a person reading standard error.
    EXPECT_NE(errors.find("qlget: every source failed"), std::string::npos) << errors;
}

} // namespace
