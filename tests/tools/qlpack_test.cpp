/*
 * Tests qlpack, which reads an INI-style package description and writes a copy of a program with
 * the package stamped into it, and its --show mode. Each test copies this test binary into a
 * scratch folder, writes one volume per package file and describes the package as a map of
 * sections to keys. Stamp turns that map into package.ini and runs RunQlpack. Stamped copies are
 * then checked either by running them with the disabled StampedProgramProbe test enabled and
 * parsing its probe lines, or by reading their resource directory directly.
 */
#include "app/file_md5.h"
#include "app/local_file_system.h"
#include "app/package_manifest.h"
#include "app/program_resources.h"
#include "app/resource_directory.h"
#include "app/resource_extractor.h"
#include "platform/private_temp_folder.h"
#include "platform/program_file.h"
#include "platform/read_file.h"
#include "platform/run_program.h"
#include "tests/platform/scratch_folder.h"
#include "tools/qlpack/qlpack_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Run only inside a stamped copy of this test program (see
// StampedProgramTest): prints what the copy carries, as LoadManifest reads it
// and as ExtractResource writes its resources out.
TEST(StampedProgramProbe, DISABLED_PrintsItsPackage)
{
    PackageManifest manifest;
    LoadManifest(manifest);
    std::string keys[kPackageFileCount];
    LoadInstanceKeys(keys);
    std::cout << "probe resource_list_url=" << manifest.resourceListUrl << "\n";
    std::cout << "probe switches=" << manifest.lanDiscovery << manifest.portMapping << "\n";
    std::cout << "probe rendezvous=" << RendezvousListText(manifest.rendezvousServers) << "\n";
    std::cout << "probe game_version=" << manifest.gameVersion << "\n";
    CLocalFileSystem files;
    CProgramResources resources;
    CResourceExtractor extractor(resources, files);
    platform::PrivateTempFolder folder;
    ASSERT_TRUE(folder.Create("probe-"));
    // Digests a written file, ignoring progress and never cancelling.
    auto digestOf = [&](const std::string &path) {
        return FileMd5(files, path, [](uint32_t) {}, [] { return false; }).hex;
    };
    for (int i = 0; i < kPackageFileCount; ++i) {
        std::cout << "probe file" << i << "=" << manifest.name[i] << "|" << manifest.url[i] << "|" << manifest.size[i]
                  << "|" << manifest.md5[i] << "|" << keys[i] << "|" << manifest.torrentId[i] << "\n";
        // A digest is printed only when extraction returned 0; otherwise the field stays empty,
        // which is the "-1|" the tests expect for a file without a torrent.
        const int result =
            extractor.ExtractResource(manifest.torrentId[i], folder.Path(), manifest.md5[i], "TORRENT", false);
        std::cout << "probe torrent" << i << "=" << result << "|"
                  << (result == 0 ? digestOf(extractor.WrittenPath()) : std::string()) << "\n";
    }
    // The report configuration is extracted the same way, with its file name in place of a
    // checksum.
    const int result = extractor.ExtractResource(181, folder.Path(), "dataupload.qlconf", "DUCONF", true);
    std::cout << "probe report=" << result << "|" << (result == 0 ? digestOf(extractor.WrittenPath()) : "") << "\n";
}

using Description = std::map<std::string, std::map<std::string, std::string>>;

// The folder a file of the package is served from: the installer over
// https, the volumes over http, as a publisher moving to https has them.
std::string Url(int file)
{
    // File 0 gets https and the others http, so the probe shows that both schemes survive a stamp.
    return file == 0 ? "https://dl.example.invalid/10192/" : "http://127.0.0.1:8080/10192/";
}

class QlpackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string self;
        // This test binary is copied as "program", and its size is kept to check later where the
        // appended stamp begins.
        ASSERT_EQ(platform::ReadWholeFile(platform::OwnProgramPath(), 1u << 30, self), platform::ReadFileStatus::Ok);
        programSize = self.size();
        ASSERT_TRUE(platform::WriteProgramFile(scratch.Path("program"), self));
        description["package"] = {{"resource_list_url", "https://127.0.0.1:9/list.xml"},
                                   {"announce", "http://127.0.0.1:6969/announce"},
                                   {"report_config", "report.ini"}};
        scratch.Write("report.ini", "[SubmitEventDownload]\nInputDataKeyWord=GameID\n");
        for (int i = 0; i < kPackageFileCount; ++i) {
            const std::string name = "Volume" + std::to_string(i) + ".bin";
            std::string bytes;
            // Volume i has 3000 + 997 × i bytes of a pattern that depends on i, so sizes and MD5s
            // differ: Volume2 is 4994 bytes and Volume3 5991, the sizes the error and --show tests
            // expect.
            for (int k = 0; k < 3000 + 997 * i; ++k)
                bytes.push_back(static_cast<char>((k * 31 + i * 7) % 251));
            scratch.Write(name, bytes);
            // Each file gives a path instead of size and md5, so qlpack measures them from the
            // file itself.
            description["file" + std::to_string(i)] = {
                {"name", name}, {"url", Url(i) + name}, {"path", name}};
        }
    }

    int Stamp(const std::string &output = "stamped", const std::string &program = "program")
    {
        std::string text;
        // Sections and keys come out in the map's sorted order, so a test sees the description it
        // built, with each key under its own section.
        for (const auto &[section, keys] : description) {
            text += "[" + section + "]\n";
            for (const auto &[key, value] : keys)
                text += key + " = " + value + "\n";
        }
        scratch.Write("package.ini", text);
        std::ostringstream out;
        std::ostringstream err;
        const int code =
            RunQlpack({scratch.Path("package.ini"), scratch.Path(program), scratch.Path(output)}, out, err);
        // Keeps stderr for the tests that look for a refusal message; out is discarded.
        errors = err.str();
        return code;
    }

    std::string Md5(const std::string &name)
    {
        CLocalFileSystem files;
        return FileMd5(files, scratch.Path(name), [](uint32_t) {}, [] { return false; }).hex;
    }

    // Runs the probe in a stamped program and returns its "probe" lines.
    std::map<std::string, std::string> Probe(const std::string &program)
    {
        std::string output;
        // The stamped copy is this same test binary, so these gtest flags run only the disabled
        // probe test inside it.
        const int code = platform::RunProgram(
            {scratch.Path(program), "--gtest_also_run_disabled_tests", "--gtest_filter=StampedProgramProbe.*"},
            &output);
        EXPECT_EQ(code, 0) << output;
        std::map<std::string, std::string> lines;
        std::istringstream in(output);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("probe ", 0) != 0)
                continue;
            // The key lies between "probe " and the first '=', and the value is everything after,
            // so a value containing '=' keeps it.
            const size_t eq = line.find('=');
            lines[line.substr(6, eq - 6)] = line.substr(eq + 1);
        }
        return lines;
    }

    ScratchFolder scratch;
    Description description;
    std::string errors;
    size_t programSize = 0;
};

TEST_F(QlpackTest, StampedProgramReadsBackItsPackageAndResources)
{
    std::string chatter;
    // mktorrent builds a torrent of Volume2 outside qlpack, which the description then names for
    // file2.
    ASSERT_EQ(platform::RunProgram({"mktorrent", "-d", "-a", "http://127.0.0.1:1/a", "-n", "Volume2.bin", "-o",
                                    scratch.Path("given.torrent"), scratch.Path("Volume2.bin")},
                                   &chatter),
              0);
    description["file2"]["torrent"] = "given.torrent";
    // "none" for file5's torrent stores no torrent, which the probe shows as extraction result -1.
    description["file5"]["torrent"] = "none";
    // A given md5 that matches the file is accepted alongside the one qlpack measures.
    description["file4"]["md5"] = Md5("Volume4.bin");
    description["package"]["lan_discovery"] = "on";
    // Commas, blanks and tabs all separate servers, and a host without a port reads back with port
    // 82, as rv1.example:82 shows.
    description["package"]["rendezvous"] = "rv1.example, 127.0.0.1:8082\trv-3.example:82";
    // A non-ASCII game version must come back byte for byte.
    description["package"]["game_version"] = "2.0.3 测试版";
    ASSERT_EQ(Stamp(), 0) << errors;

    const std::map<std::string, std::string> probe = Probe("stamped");
    ASSERT_FALSE(probe.empty());
    EXPECT_EQ(probe.at("resource_list_url"), "https://127.0.0.1:9/list.xml");
    // switches prints lan_discovery then portMapping: lan_discovery set to on and port_mapping
    // left unset give "10".
    EXPECT_EQ(probe.at("switches"), "10");
    EXPECT_EQ(probe.at("rendezvous"), "rv1.example:82,127.0.0.1:8082,rv-3.example:82");
    EXPECT_EQ(probe.at("game_version"), "2.0.3 测试版");
    for (int i = 0; i < kPackageFileCount; ++i) {
        const std::string name = "Volume" + std::to_string(i) + ".bin";
        const std::string md5 = Md5(name);
        // Each line holds the name, the url, the measured size, the md5 from the manifest, the
        // instance key (equal to that md5 here) and the torrent id, 301 + i.
        EXPECT_EQ(probe.at("file" + std::to_string(i)), name + "|" + Url(i) + name + "|" +
                                                            std::to_string(3000 + 997 * i) + "|" + md5 + "|" + md5 +
                                                            "|" + std::to_string(301 + i));
    }
    EXPECT_EQ(probe.at("torrent2"), "0|" + Md5("given.torrent"));
    EXPECT_EQ(probe.at("torrent5"), "-1|");
    // file0 names no torrent, so qlpack makes one whose bytes the test cannot predict; only the
    // success code is checked.
    EXPECT_EQ(probe.at("torrent0").substr(0, 2), "0|");
    EXPECT_EQ(probe.at("report"), "0|" + Md5("report.ini"));
}

TEST_F(QlpackTest, RestampingReplacesTheEarlierStamp)
{
    ASSERT_EQ(Stamp("first"), 0) << errors;
    description["package"].erase("report_config");
    description["package"].erase("resource_list_url");
    description["file0"]["url"] = "ftp://127.0.0.1:2121/setup.exe";
    description["file3"]["torrent"] = "none";
    // "first", already stamped, is stamped again as the program, with fewer keys, an ftp url for
    // file0 and no torrent for file3.
    ASSERT_EQ(Stamp("second", "first"), 0) << errors;

    std::string image;
    ASSERT_EQ(platform::ReadWholeFile(scratch.Path("second"), 1u << 30, image), platform::ReadFileStatus::Ok);
    CMemoryByteSource source(image);
    TResourceDirectory directory;
    ASSERT_EQ(ReadResourceDirectory(source, directory), ResourceDirectoryStatus::Valid);
    // An appendedOffset equal to the original program size shows the second stamp replaced the
    // first instead of following it.
    EXPECT_EQ(directory.appendedOffset, programSize);
    EXPECT_EQ(directory.entries.size(), 5u);

    const std::map<std::string, std::string> probe = Probe("second");
    ASSERT_FALSE(probe.empty());
    EXPECT_EQ(probe.at("resource_list_url"), "");
    // Keys dropped from the description are not carried over from the earlier stamp: they read
    // empty, or the built-in game version.
    EXPECT_EQ(probe.at("rendezvous"), "") << "a restamp without servers names none";
    EXPECT_EQ(probe.at("game_version"), kBuiltInGameVersion);
    // "Volume0.bin|" takes 12 characters, so searching from 13 finds the bar that ends the url.
    EXPECT_EQ(probe.at("file0").substr(0, probe.at("file0").find('|', 13)),
              "Volume0.bin|ftp://127.0.0.1:2121/setup.exe");
    EXPECT_EQ(probe.at("torrent3"), "-1|");
    EXPECT_EQ(probe.at("report"), "-1|");
}

TEST_F(QlpackTest, ShowPrintsTheStampedPackage)
{
    description["package"]["rendezvous"] = "rv1.example,rv2.example:8082";
    description["package"]["game_version"] = "1.0.2.5";
    ASSERT_EQ(Stamp(), 0) << errors;
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(RunQlpack({"--show", scratch.Path("stamped")}, out, err), 0) << err.str();
    EXPECT_NE(out.str().find("rendezvous: rv1.example:82,rv2.example:8082\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("game version: 1.0.2.5\n"), std::string::npos) << out.str();
    // 5991 is Volume3's 3000 + 997 × 3 bytes, and the md5 follows it.
    EXPECT_NE(out.str().find("file3: Volume3.bin 5991 " + Md5("Volume3.bin")), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("report configuration: "), std::string::npos);
    // Expects no field of the stamped package to be shown as "(none)".
    EXPECT_EQ(out.str().find("(none)"), std::string::npos);
    EXPECT_EQ(err.str(), "");
}

TEST_F(QlpackTest, ShowRefusesAProgramStrippedAfterStamping)
{
    ASSERT_EQ(Stamp(), 0) << errors;
    std::string image;
    ASSERT_EQ(platform::ReadWholeFile(scratch.Path("stamped"), 1u << 30, image), platform::ReadFileStatus::Ok);
    // A real strip, and a copy that stopped short.
    ASSERT_TRUE(std::filesystem::copy_file(scratch.Path("stamped"), scratch.Path("stripped")));
    std::string chatter;
    // Both a stripped copy and one missing its last byte must be told apart from an unstamped
    // program: exit 1 and a message naming the file.
    ASSERT_EQ(platform::RunProgram({"strip", scratch.Path("stripped")}, &chatter), 0) << chatter;
    scratch.Write("cut", image.substr(0, image.size() - 1));
    for (const char *name : {"stripped", "cut"}) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(RunQlpack({"--show", scratch.Path(name)}, out, err), 1) << name;
        EXPECT_NE(err.str().find(scratch.Path(name) + ": stamped, then stripped or cut short"), std::string::npos)
            << name << ": " << err.str();
    }
    // Strip first, stamp last: the stripped program takes the stamp whole.
    ASSERT_EQ(Stamp("restamped", "stripped"), 0) << errors;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunQlpack({"--show", scratch.Path("restamped")}, out, err), 0) << err.str();
    EXPECT_EQ(out.str().find("(none)"), std::string::npos) << out.str();

    // An unstamped program is only noted.
    std::ostringstream plainOut;
    std::ostringstream plainErr;
    // An unstamped program is shown with exit 0, a note on stderr and the built-in game version.
    EXPECT_EQ(RunQlpack({"--show", scratch.Path("program")}, plainOut, plainErr), 0);
    EXPECT_NE(plainErr.str().find("is unstamped"), std::string::npos) << plainErr.str();
    EXPECT_NE(plainOut.str().find("game version: " + std::string(kBuiltInGameVersion)), std::string::npos);
}

// what names the case in failure output, edit changes a fresh copy of the description or the
// scratch files, and message is a piece of the expected error.
struct BadCase {
    const char *what;
    std::function<void(Description &, ScratchFolder &)> edit;
    const char *message;
};

TEST_F(QlpackTest, RefusesEachKindOfBadDescription)
{
    const std::string longUrl = "http://127.0.0.1/" + std::string(3069 - 17 + 1, 'u');
    const BadCase cases[] = {
        {"unknown key", [](Description &d, ScratchFolder &) { d["file0"]["sizee"] = "5"; }, "unknown key \"sizee\""},
        {"unknown section", [](Description &d, ScratchFolder &) { d["file6"]["name"] = "x"; }, "unknown section"},
        {"missing file", [](Description &d, ScratchFolder &) { d.erase("file5"); }, "[file5] is missing"},
        {"upper-case md5",
         [](Description &d, ScratchFolder &) {
             d["file1"] = {{"name", "a"}, {"url", "http://x/a"}, {"size", "5"},
                           {"md5", "0123456789ABCDEF0123456789abcdef"}};
         },
         "md5 must be 32 lower-case hex digits"},
        {"short md5", [](Description &d, ScratchFolder &) { d["file1"]["md5"] = "abc"; }, "32 lower-case"},
        {"size beyond what the program takes",
         [](Description &d, ScratchFolder &) {
             // One past the largest signed 64-bit value, 9223372036854775807.
             d["file1"] = {{"name", "a"}, {"url", "http://x/a"}, {"size", "9223372036854775808"},
                           {"md5", "0123456789abcdef0123456789abcdef"}};
         },
         "size: at most 9223372036854775807 bytes"},
        {"size differs", [](Description &d, ScratchFolder &) { d["file2"]["size"] = "1"; },
         "size 1 differs from the file's 4994"},
        {"md5 differs",
         [](Description &d, ScratchFolder &) { d["file2"]["md5"] = "0123456789abcdef0123456789abcdef"; },
         "md5 0123456789abcdef0123456789abcdef differs"},
        {"ftps download", [](Description &d, ScratchFolder &) { d["file0"]["url"] = "ftps://127.0.0.1/a"; },
         "must start with http:// or https:// or ftp://"},
        {"port out of range", [](Description &d, ScratchFolder &) { d["file1"]["url"] = "https://h.example:70000/a"; },
         "url the port must be a number from 1 to 65535 in \"https://h.example:70000/a\""},
        {"no host", [](Description &d, ScratchFolder &) { d["file1"]["url"] = "ftp://u@:21/a"; }, "url no host"},
        {"blank in url", [](Description &d, ScratchFolder &) { d["file0"]["url"] = "http://127.0.0.1/a b"; },
         "blanks or control characters"},
        {"url too long", [&](Description &d, ScratchFolder &) { d["file0"]["url"] = longUrl; },
         "a slot holds at most 3069"},
        {"name with a folder", [](Description &d, ScratchFolder &) { d["file3"]["name"] = "../x"; },
         "plain file name"},
        {"same name twice", [](Description &d, ScratchFolder &) { d["file4"]["name"] = "Volume1.bin"; },
         "used by another file"},
        {"same file twice", [](Description &d, ScratchFolder &) { d["file4"]["path"] = "Volume1.bin"; },
         "same MD5"},
        {"empty file",
         [](Description &d, ScratchFolder &s) {
             s.Write("empty", "");
             d["file1"]["path"] = "empty";
         },
         "the file is empty"},
        {"nothing to measure", [](Description &d, ScratchFolder &) { d["file1"].erase("path"); },
         "needs either path"},
        {"missing file on disk", [](Description &d, ScratchFolder &) { d["file1"]["path"] = "nowhere"; },
         "is not a readable file"},
        {"report too long",
         [](Description &, ScratchFolder &s) { s.Write("report.ini", std::string(4096, 'r')); },
         "report_config is 4096 bytes"},
        {"report with NUL", [](Description &, ScratchFolder &s) { s.Write("report.ini", std::string("a\0b", 3)); },
         "NUL"},
        {"no announce", [](Description &d, ScratchFolder &) { d["package"].erase("announce"); }, "no announce URL"},
        {"torrent of another file",
         [](Description &d, ScratchFolder &s) {
             std::string chatter;
             // A torrent of Volume3 (5991 bytes) given to file2 (4994 bytes) must be refused for
             // its size.
             platform::RunProgram({"mktorrent", "-d", "-a", "http://127.0.0.1:1/a", "-o", s.Path("t3.torrent"),
                                   s.Path("Volume3.bin")},
                                  &chatter);
             d["file2"]["torrent"] = "t3.torrent";
         },
         "differs from the file's size"},
        {"torrent that is no torrent",
         [](Description &d, ScratchFolder &s) {
             s.Write("junk.torrent", "i42e");
             d["file2"]["torrent"] = "junk.torrent";
         },
         "not a bencoded dictionary"},
        {"piece length", [](Description &d, ScratchFolder &) { d["package"]["piece_length"] = "30"; }, "15 to 24"},
        {"rendezvous port", [](Description &d, ScratchFolder &) { d["package"]["rendezvous"] = "rv.example:0"; },
         "[package] rendezvous: \"rv.example:0\": the port must be a number from 1 to 65535"},
        {"rendezvous host", [](Description &d, ScratchFolder &) { d["package"]["rendezvous"] = "rv_1.example"; },
         "is no host[:port]"},
        {"nine rendezvous servers",
         [](Description &d, ScratchFolder &) { d["package"]["rendezvous"] = "a,b,c,d,e,f,g,h,i"; },
         "at most 8 rendezvous servers"},
        {"game version too long",
         [](Description &d, ScratchFolder &) { d["package"]["game_version"] = std::string(65, '1'); },
         "game_version: one line of at most 64 bytes"},
        {"switch", [](Description &d, ScratchFolder &) { d["package"]["port_mapping"] = "maybe"; }, "on or off"},
        {"resource list scheme", [](Description &d, ScratchFolder &) { d["package"]["resource_list_url"] = "ftp://x"; },
         "resource_list_url must start with https:// or http://"},
    };
    // Every case starts from the good description and a rewritten report.ini, because some edits
    // change scratch files and one case's damage must not reach the next.
    const Description good = description;
    for (const BadCase &c : cases) {
        description = good;
        scratch.Write("report.ini", "[SubmitEventDownload]\nInputDataKeyWord=GameID\n");
        c.edit(description, scratch);
        EXPECT_EQ(Stamp(), 1) << c.what;
        EXPECT_NE(errors.find(c.message), std::string::npos) << c.what << ": " << errors;
        // A refused stamp must leave no output file behind.
        EXPECT_FALSE(std::filesystem::exists(scratch.Path("stamped"))) << c.what;
    }
}

TEST_F(QlpackTest, RefusesKeysTwiceAndLinesThatAreNoKeys)
{
    scratch.Write("twice.ini", "[package]\nannounce=a\nANNOUNCE=b\n");
    scratch.Write("junk.ini", "[package]\njust words\n");
    for (const auto &[name, where] : {std::pair{"twice.ini", ":3: "}, std::pair{"junk.ini", ":2: "}}) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(RunQlpack({scratch.Path(name), scratch.Path("program"), scratch.Path("stamped")}, out, err), 1);
        EXPECT_NE(err.str().find(std::string(name) + where), std::string::npos) << err.str();
    }
}

TEST_F(QlpackTest, RefusesProgramsItCannotStamp)
{
    // A shell script is refused as not being a 64-bit little-endian ELF program.
    scratch.Write("script", "#!/bin/sh\necho not a program\n");
    EXPECT_EQ(Stamp("stamped", "script"), 1);
    EXPECT_NE(errors.find("not a 64-bit little-endian ELF program"), std::string::npos) << errors;
    // A real program without the manifest sections.
    std::string other;
    // /bin/true is a real ELF program but has no .qlmanifest section to stamp into.
    ASSERT_EQ(platform::ReadWholeFile("/bin/true", 1u << 30, other), platform::ReadFileStatus::Ok);
    scratch.Write("other", other);
    EXPECT_EQ(Stamp("stamped", "other"), 1);
    EXPECT_NE(errors.find("has no .qlmanifest section"), std::string::npos) << errors;
    // A program path that does not exist is refused as unreadable.
    EXPECT_EQ(Stamp("stamped", "absent"), 1);
    EXPECT_NE(errors.find("cannot be read"), std::string::npos) << errors;
}

TEST_F(QlpackTest, BadUsageIsExitCodeTwo)
{
    // out and err are shared by every call below, so each find searches everything written so far,
    // not only the last call's output.
    std::ostringstream out;
    std::ostringstream err;
    // Wrong argument counts, an unknown option, --show without a program and --mktorrent without a
    // value each exit with 2; --help exits 0.
    EXPECT_EQ(RunQlpack({}, out, err), 2);
    EXPECT_EQ(RunQlpack({"a", "b"}, out, err), 2);
    EXPECT_EQ(RunQlpack({"--frobnicate", "a", "b", "c"}, out, err), 2);
    EXPECT_EQ(RunQlpack({"--show"}, out, err), 2);
    EXPECT_NE(err.str().find("--show takes one PROGRAM"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("Try 'qlpack --help'"), std::string::npos) << err.str();
    EXPECT_EQ(RunQlpack({"--mktorrent"}, out, err), 2);
    EXPECT_NE(err.str().find("--mktorrent needs a value"), std::string::npos) << err.str();
    EXPECT_EQ(RunQlpack({"--help"}, out, err), 0);
    EXPECT_NE(out.str().find("usage: qlpack"), std::string::npos);
}

} // namespace
