// The terminal's title (or its status line), outside the PC's screen, which stays as the program
// draws it: while the prompt waits, the drive table, which a terminal of 24 or 25 rows has
// scrolled away by then; during the fill, the drive, the percent of its space written, the rate
// and the time left. The title the terminal had is given back at every end.
//
// A terminal whose description has a status line (hs, tsl, fsl) gets the text there; one of the
// xterm family, which has a window title, gets it with the xterm title sequence. Where the
// terminal keeps a stack of titles (the xterm family: CSI 22 t saves, CSI 23 t restores), the
// title is saved first and restored at the end; a status line is cleared (dsl).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>

#include <string>

#include "platform/host/account.h"
#include "platform/host/drives.h"
#include "platform/host/terminal_parts.h"

namespace host::terminal {
namespace {

enum class Title { none, statusLine, xterm };
Title kind = Title::none;
bool stacked = false;      // the terminal saves and restores titles
std::string titleShown;     // the text the title has now
long titleMs = 0;           // when it was last changed
constexpr long titleEveryMs = 500;
constexpr size_t titleLength = 160;  // columns: what a title bar or a status line shows

constexpr char saveTitle[] = "\033[22;0t";
constexpr char restoreTitle[] = "\033[23;0t";

// The terminal types of the xterm family, whose window title the xterm sequence sets.
bool xtermFamily(const char* type)
{
    static const char* const families[] = {"xterm", "rxvt", "screen", "tmux", "vte", "gnome", "konsole",
                                           "alacritty", "kitty", "foot", "st-", "putty", "mintty", "iterm"};
    if (type == nullptr) return false;
    for (const char* family : families)
        if (strncmp(type, family, strlen(family)) == 0) return true;
    return false;
}

// 7.45 GiB
std::string amount(uint64_t bytes) { return summary::size(bytes); }

// 1 min 05 s, 2 h 03 min, 40 s
std::string timeText(double seconds)
{
    const long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    if (whole < 60)
        snprintf(text, sizeof text, "%ld s", whole);
    else if (whole < 3600)
        snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
    else
        snprintf(text, sizeof text, "%ld h %02ld min", whole / 3600, whole / 60 % 60);
    return text;
}

bool freeSpace(const Drive& drive, uint64_t& bytes)
{
    struct statvfs space{};
    if (fstatvfs(drive.descriptor, &space) != 0) return false;
    bytes = uint64_t{space.f_bavail} * space.f_frsize;
    return true;
}

// The drive table in one line: "filler: F: /media/me/STICK (7.45 GiB free), D: ... - type a
// drive letter and a colon".
std::string tableText()
{
    std::string text;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const Drive* drive = driveOf(letter);
        if (drive == nullptr) continue;
        text += text.empty() ? "" : ", ";
        text += std::string(1, letter) + ": " + shownName(drive->directory);
        uint64_t free = 0;
        if (freeSpace(*drive, free)) text += " (" + amount(free) + " free)";
    }
    if (text.empty()) return "filler: no drive is mapped";
    return "filler: " + text + " - type a drive letter and a colon";
}

// "filler: F: 37% of 7.45 GiB, 93.2 MiB/s, 1 min 12 s left"
std::string progressText(const summary::Progress& now)
{
    const Drive* drive = driveOf(now.letter);
    uint64_t free = 0;
    std::string text = "filler: " + std::string(1, now.letter) + ": ";
    if (drive == nullptr || !freeSpace(*drive, free)) return text + amount(now.bytes) + " written";
    // The space the fill can have is what it wrote and what is still free (a file that was
    // there before is overwritten first, and takes no more of the free space meanwhile).
    const uint64_t total = now.bytes + free;
    const int percent = total > 0 ? static_cast<int>(now.bytes * 100 / total) : 100;
    text += std::to_string(percent) + "% of " + amount(total);
    if (now.seconds >= 0.5 && now.bytes > 0) {
        const double rate = static_cast<double>(now.bytes) / now.seconds;
        text += ", " + amount(static_cast<uint64_t>(rate)) + "/s, " + timeText(static_cast<double>(free) / rate) + " left";
    }
    return text;
}

// The text as the title takes it: no control character, at most titleLength characters.
std::string titleOf(const std::string& text)
{
    std::string clean;
    size_t characters = 0;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) continue;
        if ((c & 0xC0) != 0x80 && ++characters > titleLength) break;
        clean += static_cast<char>(c);
    }
    return clean;
}

void setTitle(const std::string& text)
{
    const std::string title = titleOf(text);
    if (kind == Title::none || title == titleShown) return;
    titleShown = title;
    titleMs = nowMs();
    if (kind == Title::statusLine) {
        put(tiparm(capability("tsl"), 0));
        out += title;  // as it is: tputs would take "$<" in it for a delay
        put(capability("fsl"));
    } else {
        out += "\033]2;" + title + "\007";
    }
}

}  // namespace

void titleStart()
{
    const char* type = getenv("TERM");
    if (tigetflag("hs") > 0 && capability("tsl") != nullptr && capability("fsl") != nullptr)
        kind = Title::statusLine;
    else if (xtermFamily(type))
        kind = Title::xterm;
    else
        kind = Title::none;
    stacked = xtermFamily(type);
    if (kind == Title::none) return;
    if (stacked) out += saveTitle;
    titleShown.clear();
    setTitle(tableText());
}

void titleUpdate()
{
    if (kind == Title::none) return;
    summary::Progress now{};
    if (!summary::progress(now)) return;  // the prompt keeps the table; an ended fill its last figures
    if (nowMs() - titleMs < titleEveryMs) return;
    setTitle(progressText(now));
    send();
}

const char* titleGiveBack()
{
    if (kind == Title::none) return nullptr;
    if (stacked) return restoreTitle;
    return capability("dsl");
}

}  // namespace host::terminal
