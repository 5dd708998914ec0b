#pragma once
// The live display of the package: one line per file and one for the total,
// in the user's language, columns aligned by the width the terminal gives
// each character; redrawn in place on a terminal; on a pipe or file the
// total every few seconds and a file's line whenever its status changes.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "app/package_controller.h"

// Columns a UTF-8 text takes on a terminal: two for a wide (CJK) character.
int DisplayWidth(const std::string &text);
// The text followed by spaces up to width columns.
std::string PadToWidth(const std::string &text, int width);

// "setup.sh  45.05%        1.20 MiB/12.0 MiB  1.50 KiB/s  剩余 1:15  服务器 12.0 MiB  节点 0 B"
// (the name padded to nameWidth columns; discarded bytes only when there
// are any).
std::string FormatFileLine(const TFileView &file, int nameWidth);
// "合计  下载中  45.12%  120 MiB/266 MiB  3.10 MiB/s  剩余 0:47  服务器 …  节点 …  丢弃 …",
// then why nothing downloads, when something stops it.
std::string FormatPackageLine(const TPackageView &package, int nameWidth);
// The widest of the names and the total's label.
int NameColumnWidth(const std::vector<TFileView> &files);

class CPackageDisplay {
public:
    CPackageDisplay(std::FILE *out, bool terminal);

    // Draws the lines when their period has passed, or at once when final.
    void Show(const std::vector<TFileView> &files, const TPackageView &package, bool final = false);
    // Prints a line above the live block; safe from any thread.
    void PrintMessage(const std::string &line);

private:
    void EraseBlock();

    std::FILE *out;
    const bool terminal;
    std::mutex lock;
    int drawnLines = 0;
    bool shownOnce = false;
    uint32_t lastShown = 0;
    std::vector<std::string> lastStatus;
};
