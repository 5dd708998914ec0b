/*
 * Draws the package's file table and a total line. On a terminal it is a block redrawn in place;
 * otherwise it is appended as log lines. Column widths are measured in terminal cells, not bytes:
 * UTF-8 is decoded and wcwidth is asked under a C.UTF-8 locale, with a fixed table of wide blocks
 * when that locale is missing. Show and PrintMessage share a mutex, the count of lines drawn and
 * the time of the last picture. A message printed between pictures therefore erases the block, and
 * the next Show draws it again at once.
 */
#include "cli/quarrowlight/package_display.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>

#include "app/package_state.h"
#include "cli/common/terminal_units.h"
#include "platform/tick.h"

namespace {

// A terminal is redrawn at most every half second. A log gets its total line every five seconds,
// and a file line only when that file's status text changes.
constexpr uint32_t kTerminalRedrawMs = 500;
constexpr uint32_t kLogLineMs = 5000;
// The longest package state with its percentage ("文件验证中  100.00%");
// the files' status texts ("修复中：100.00%") are shorter.
constexpr int kStateColumn = 19;
constexpr char kTotalLabel[] = "合计";

// The next code point of UTF-8 text; a broken sequence counts as one byte.
char32_t NextCodePoint(const std::string &text, size_t &at)
{
    // The lead byte sets how many continuation bytes follow, and the mask keeps its payload bits.
    // For example, 0xE4 expects 2 and keeps 0x04. A stray continuation byte has extra 0 and comes
    // back as itself.
    const auto lead = static_cast<unsigned char>(text[at++]);
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int i = 0; i < extra && at < text.size(); ++i) {
        const auto next = static_cast<unsigned char>(text[at]);
        // A byte that is not a continuation ends the sequence and is left for the next call; the
        // code point so far is returned.
        if ((next & 0xC0) != 0x80)
            break;
        point = point << 6 | (next & 0x3F);
        ++at;
    }
    return point;
}

// Where no UTF-8 locale exists to ask wcwidth: the East Asian wide blocks.
int WidthWithoutLocale(char32_t point)
{
    const bool wide = (point >= 0x1100 && point <= 0x115F) || (point >= 0x2E80 && point <= 0xA4CF) ||
                      (point >= 0xAC00 && point <= 0xD7A3) || (point >= 0xF900 && point <= 0xFAFF) ||
                      (point >= 0xFE30 && point <= 0xFE4F) || (point >= 0xFF00 && point <= 0xFF60) ||
                      (point >= 0xFFE0 && point <= 0xFFE6) || (point >= 0x20000 && point <= 0x3FFFD);
    return wide ? 2 : 1;
}

// wcwidth answers by the thread's character type, which must be UTF-8
// whatever the program's locale.
locale_t Utf8Locale()
{
    // Made once and kept for the program's life. It is nullptr where no C.UTF-8 locale exists,
    // which sends DisplayWidth to the table.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return utf8;
}

std::string Tail(const std::string &line, uint64_t httpBytes, uint64_t peerBytes)
{
    return line + "  服务器 " + FormatBytes(httpBytes) + "  节点 " + FormatBytes(peerBytes);
}

std::string Percent(uint32_t hundredths)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u%%", hundredths / 100, hundredths % 100);
    return text;
}

std::string Trimmed(const std::string &text)
{
    // Only trailing spaces go, so a status padded by its producer does not widen the column; all
    // spaces give an empty string.
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

} // namespace

int DisplayWidth(const std::string &text)
{
    const locale_t utf8 = Utf8Locale();
    // uselocale changes only this thread's locale and returns the previous one, which is put back
    // below so callers keep theirs.
    const locale_t previous = utf8 != nullptr ? uselocale(utf8) : nullptr;
    int width = 0;
    for (size_t at = 0; at < text.size();) {
        const char32_t point = NextCodePoint(text, at);
        // wcwidth gives -1 for a non-printable character, which then counts as 0 columns. For
        // example, "合计" is two wide code points, so 4 columns.
        const int columns = utf8 != nullptr ? wcwidth(static_cast<wchar_t>(point)) : WidthWithoutLocale(point);
        width += std::max(columns, 0);
    }
    if (utf8 != nullptr)
        uselocale(previous);
    return width;
}

std::string PadToWidth(const std::string &text, int width)
{
    // Text already at or past the width gets no padding and is never cut.
    return text + std::string(static_cast<size_t>(std::max(width - DisplayWidth(text), 0)), ' ');
}

int NameColumnWidth(const std::vector<TFileView> &files)
{
    // Starts at the total label's width, since the total line shares the name column.
    int width = DisplayWidth(kTotalLabel);
    for (const TFileView &file : files)
        width = std::max(width, DisplayWidth(file.name));
    return width;
}

std::string FormatFileLine(const TFileView &file, int nameWidth)
{
    std::string line = PadToWidth(file.name, nameWidth) + "  " + PadToWidth(Trimmed(file.statusText), kStateColumn) +
                       "  " + FormatBytes(file.doneBytes) + "/" + FormatBytes(file.size);
    // A finished file shows no speed or time left.
    if (!file.done)
        line += "  " + FormatBytes(file.speed) + "/s  剩余 " +
                FormatDuration(KnownSecondsLeft(file.speed, file.secondsLeft));
    line = Tail(line, file.httpBytes, file.peerBytes);
    if (file.discardedBytes != 0)
        line += "  丢弃 " + FormatBytes(file.discardedBytes);
    return line;
}

std::string FormatPackageLine(const TPackageView &package, int nameWidth)
{
    const char *state = PackageStateShownName(package.state);
    // A state with no shown name prints as its number.
    const std::string stateText = state != nullptr ? state : "状态 " + std::to_string(package.state);
    std::string line = PadToWidth(kTotalLabel, nameWidth) + "  " +
                       PadToWidth(stateText + "  " + Percent(package.progress), kStateColumn) + "  " +
                       FormatBytes(package.downloaded) + "/" + FormatBytes(package.packageSize) + "  " +
                       FormatBytes(package.speed) + "/s  剩余 " + FormatDuration(package.secondsLeft);
    // Unlike a file line, the total always shows the discarded bytes, even 0.
    line = Tail(line, package.httpBytes, package.peerBytes) + "  丢弃 " + FormatBytes(package.discardedBytes);
    if (!package.stopReason.empty())
        line += "  （" + package.stopReason + "）";
    return line;
}

CPackageDisplay::CPackageDisplay(std::FILE *out, bool terminal) : out(out), terminal(terminal) {}

void CPackageDisplay::EraseBlock()
{
    // Moves the cursor up over the last block and clears from there to the end of the screen.
    if (drawnLines > 0)
        std::fprintf(out, "\x1b[%dA\x1b[J", drawnLines);
    drawnLines = 0;
}

void CPackageDisplay::Show(const std::vector<TFileView> &files, const TPackageView &package, bool final)
{
    std::lock_guard<std::mutex> hold(lock);
    const uint32_t now = platform::TickCount();
    // Unsigned subtraction keeps the interval right across a wrap of the tick counter; the first
    // call is always due.
    const bool due = !shownOnce || now - lastShown >= (terminal ? kTerminalRedrawMs : kLogLineMs);
    const int nameWidth = NameColumnWidth(files);
    if (terminal) {
        // A final picture is drawn even when not due.
        if (!due && !final)
            return;
        EraseBlock();
        // Without wrapping a long line stays one line, so the block's height
        // is known when it is redrawn; each line is cleared before it is
        // written, so nothing of the last picture shows through.
        std::fputs("\x1b[?7l", out);
        for (const TFileView &file : files)
            std::fprintf(out, "\r\x1b[2K%s\n", FormatFileLine(file, nameWidth).c_str());
        std::fprintf(out, "\r\x1b[2K%s\n", FormatPackageLine(package, nameWidth).c_str());
        std::fputs("\x1b[?7h", out);
        // One line per file plus the total, so the next erase moves up exactly over this block.
        drawnLines = static_cast<int>(files.size()) + 1;
    } else {
        // File lines are logged whenever a status changes, even between due times. resize keeps
        // the earlier statuses, and a new file starts as an empty status.
        lastStatus.resize(files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            if (files[i].statusText != lastStatus[i] || final) {
                lastStatus[i] = files[i].statusText;
                std::fprintf(out, "%s\n", FormatFileLine(files[i], nameWidth).c_str());
            }
        }
        if (!due && !final)
            return;
        std::fprintf(out, "%s\n", FormatPackageLine(package, nameWidth).c_str());
    }
    if (final)
        drawnLines = 0; // the last picture stays above what follows
    // Only a picture actually shown moves the due time; an early return above leaves it as it was.
    shownOnce = true;
    lastShown = now;
    std::fflush(out);
}

void CPackageDisplay::PrintMessage(const std::string &line)
{
    std::lock_guard<std::mutex> hold(lock);
    if (terminal) {
        EraseBlock();
        shownOnce = false; // the block comes back below the message at once
    }
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
}
