/*
 * Implements the qlpack command. RunQlpack parses the options and operands and hands off to one of
 * two paths. Show reads a program image and prints the package stamped into it. Stamp reads a
 * package description, builds the stamp values, stamps a copy of the program and writes that copy
 * to OUTPUT. Both paths load the program through ReadProgram, and every message goes to err with a
 * "qlpack:" prefix; the exit status is 0, 1 on refusal or failure, or 2 on bad usage.
 */
#include "tools/qlpack/qlpack_command.h"

#include "app/local_file_system.h"
#include "cli/common/command_line.h"
#include "app/resource_extractor.h"
#include "platform/program_file.h"
#include "platform/read_file.h"
#include "tools/qlpack/package_description.h"
#include "tools/qlpack/program_stamper.h"
#include "tools/qlpack/stamp_values.h"

namespace {

// This is the 1 GiB cap on a program image. The TooLarge message in ReadProgram states the same
// figure, so the two must change together.
constexpr size_t kMaxProgramBytes = 1024ULL * 1024 * 1024;

constexpr char kUsage[] =
    "usage: qlpack [--mktorrent PROGRAM] DESCRIPTION PROGRAM OUTPUT\n"
    "         writes to OUTPUT a copy of PROGRAM stamped with the package of\n"
    "         DESCRIPTION (an ini file; its keys: man qlpack, or docs/publishing.md)\n"
    "       qlpack --show PROGRAM\n"
    "         prints the package PROGRAM carries\n"
    "\n"
    "  --mktorrent PROGRAM  the mktorrent to make missing torrents with (default: mktorrent)\n"
    "  --show               print a stamped program's package\n"
    "  -h, --help           this text\n"
    "  -V, --version        the version and the build's features\n"
    "Exit status: 0 done, 1 refused or failed, 2 bad usage.\n";

// Reads a whole program file into image and returns false after telling err why not. Unreadable
// breaks out of the switch to the shared message after it, and so does any status the switch does
// not list.
bool ReadProgram(const std::string &path, std::string &image, std::ostream &err)
{
    switch (platform::ReadWholeFile(path, kMaxProgramBytes, image)) {
    case platform::ReadFileStatus::Ok:
        return true;
    case platform::ReadFileStatus::TooLarge:
        err << "qlpack: " << path << ": larger than 1 GiB\n";
        return false;
    case platform::ReadFileStatus::Unreadable:
        break;
    }
    err << "qlpack: " << path << ": cannot be read\n";
    return false;
}

int Show(const std::string &programPath, std::ostream &out, std::ostream &err)
{
    std::string image;
    if (!ReadProgram(programPath, image, err))
        return 1;
    TProgramContents contents;
    const std::string error = ReadProgramImage(image, contents);
    if (!error.empty()) {
        err << "qlpack: " << programPath << ": " << error << "\n";
        return 1;
    }
    const PackageManifest &manifest = contents.manifest;
    // The resource directory follows the loaded parts of the file, where
    // strip does not look: a stamped program stripped afterwards has lost its
    // torrents and report configuration, and must not ship.
    if (!contents.hasResourceDirectory && !manifest.HasNoServers()) {
        err << "qlpack: " << programPath
            << ": stamped, then stripped or cut short: its torrents and report configuration are gone."
               " Strip first, then stamp the stripped program again\n";
        return 1;
    }
    // At this point the manifest has no servers and there is no directory, which is taken as an
    // unstamped program. That only earns a note: its placeholder contents are still printed and
    // the exit status stays 0.
    if (!contents.hasResourceDirectory)
        err << "qlpack: note: " << programPath << " is unstamped; it carries the built-in placeholder package\n";
    out << "resource list: " << manifest.resourceListUrl << "\n";
    // An empty rendezvous list prints a hint that only the environment variable names a server.
    // Otherwise the list is printed through RendezvousListText, the form the stamp values are also
    // built with.
    out << "rendezvous: "
        << (manifest.rendezvousServers.empty() ? std::string("none (QUARROWLIGHT_RENDEZVOUS alone names one)")
                                               : RendezvousListText(manifest.rendezvousServers))
        << "\n";
    out << "game version: " << manifest.gameVersion << "\n";
    for (int i = 0; i < kPackageFileCount; ++i) {
        out << "file" << i << ": " << manifest.name[i] << " " << manifest.size[i] << " " << manifest.md5[i] << " "
            << manifest.url[i] << " torrent " << manifest.torrentId[i];
        // Each file's torrent is looked up among the torrent resources by the manifest's torrent
        // id. A file stamped without a torrent still has an id, so it prints "(none)".
        const TResourceEntry *torrent =
            FindResourceEntry(contents.resources, kTorrentResourceType, manifest.torrentId[i]);
        out << (torrent != nullptr ? " (" + std::to_string(torrent->size) + " bytes)" : " (none)") << "\n";
        // keyCopy is a second copy of the MD5 held apart from the manifest. A mismatch is printed
        // but does not change the exit status.
        if (contents.keyCopy[i] != manifest.md5[i])
            out << "file" << i << ": the second MD5 copy differs: " << contents.keyCopy[i] << "\n";
    }
    const TResourceEntry *config =
        FindResourceEntry(contents.resources, kReportConfigResourceType, kReportConfigResourceId);
    out << "report configuration: "
        << (config != nullptr ? std::to_string(config->size) + " bytes (base64)" : std::string("none")) << "\n";
    out << "lan discovery: " << (manifest.lanDiscovery ? "on" : "off")
        << ", port mapping: " << (manifest.portMapping ? "on" : "off") << "\n";
    return 0;
}

// The order matters. The description is read and every value is built first, which hashes files
// and may run mktorrent; only then is the program read. The output is written only after stamping
// succeeded, so a bad description or image never creates OUTPUT.
int Stamp(const std::string &descriptionPath, const std::string &programPath, const std::string &outputPath,
          const std::string &mktorrent, std::ostream &out, std::ostream &err)
{
    TPackageDescription description;
    std::string error;
    if (!ReadPackageDescription(descriptionPath, description, error)) {
        err << "qlpack: " << error << "\n";
        return 1;
    }
    CLocalFileSystem files;
    TStampValues values;
    if (!BuildStampValues(description, mktorrent, files, out, values, error)) {
        err << "qlpack: " << error << "\n";
        return 1;
    }
    std::string image;
    if (!ReadProgram(programPath, image, err))
        return 1;
    std::string stamped;
    error = StampProgramImage(image, values, stamped);
    if (!error.empty()) {
        err << "qlpack: " << programPath << ": " << error << "\n";
        return 1;
    }
    if (!platform::WriteProgramFile(outputPath, stamped)) {
        err << "qlpack: " << outputPath << ": cannot be written\n";
        return 1;
    }
    // The package key printed is file0's MD5.
    out << "qlpack: wrote " << outputPath << " (package key " << values.md5[0] << ", " << values.resources.size()
        << " resources)\n";
    return 0;
}

} // namespace

int RunQlpack(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    TCommandLine line;
    std::string error;
    if (!ParseCommandLine({{"show", 0, false}, {"mktorrent", 0, true}}, args, line, error)) {
        ReportUsageError(err, "qlpack", error);
        return 2;
    }
    if (line.help || line.version) {
        out << (line.help ? kUsage : VersionText("qlpack"));
        return 0;
    }
    bool show = false;
    std::string mktorrent;
    // Only show and mktorrent are declared, so any option not named show is --mktorrent. A
    // repeated --mktorrent keeps its last value.
    for (const TOptionValue &option : line.options) {
        if (option.name == "show")
            show = true;
        else
            mktorrent = option.value;
    }
    const std::vector<std::string> &operands = line.operands;
    // --show takes exactly one operand and no --mktorrent. For example, "--show a b" and "--show
    // --mktorrent m a" both fall through to the usage error and return 2.
    if (show && operands.size() == 1 && mktorrent.empty())
        return Show(operands[0], out, err);
    if (!show && operands.size() == 3)
        return Stamp(operands[0], operands[1], operands[2], mktorrent, out, err);
    // With --show the message is fixed. Otherwise it reports the operand count, e.g. "2 given" for
    // two operands.
    ReportUsageError(err, "qlpack",
                     show ? "--show takes one PROGRAM and nothing else"
                          : "stamping takes three arguments, DESCRIPTION PROGRAM OUTPUT; " +
                                std::to_string(operands.size()) + " given");
    return 2;
}
