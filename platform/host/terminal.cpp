// The PC's screen in the user's terminal, and the terminal's keys as the PC's: the terminal
// itself (terminal_output.cpp brings it up to date with the video memory).
//
// The 25 rows of the text screen take the terminal's rows from the one where the shell's cursor
// stood; what the terminal showed above stays as it is, and the terminal stays on the screen the
// shell uses, so that what the program showed remains when it ends.
//
// The terminal is the program's own descriptor of /dev/tty, whatever the standard descriptors
// are, and it never makes the program wait. Its modes are the program's from the start to every
// end, a signal's included.
//
// Keys are decoded here from the bytes the terminal sends (KeyDecoder), with the terminal's own
// key strings from its description; the terminal library is used for the description only.
#include "platform/host/drives.h"
#include "platform/host/host.h"
#include "platform/host/terminal_parts.h"
#include "platform/model/model.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace host::terminal {

int tty = -1;
bool started = false;
int terminalRows = 24, terminalColumns = 80;
int gridTop = 0;
int width = 80;
volatile sig_atomic_t placed = 0;
bool hungUp = false;
bool noControllingTerminal = false;  // open found none: /dev/tty names no terminal

long nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000;
}

namespace {

constexpr int reportWaitMs = 500;  // for the cursor position report at the start

volatile sig_atomic_t owned = 0;  // the program's modes are set on the terminal
termios shellModes{}, programModes{};
KeyDecoder decoder;
bool awaitingReport = false;
volatile sig_atomic_t reportOutstanding = 0;  // asked for, not yet come: it must not reach the shell
volatile long reportAskedMs = 0;
constexpr long reportOwedMs = 2000;  // an answer later than this is not waited for at a stop or the end
// What a stop read from the terminal while an answer was outstanding, for the decoder later.
uint8_t stopStash[256];
volatile sig_atomic_t stopStashLength = 0;
int reportedRow = -1;

// What a signal that ends the program sends before it restores the modes: attributes, cursor
// and keypad back to normal and the cursor on a fresh row below the grid. Made ready whenever
// the grid moves, in two buffers so that a signal always finds a whole one.
struct HandBack {
    char bytes[256];
    size_t length;
};
HandBack handBacks[2];
volatile sig_atomic_t handBackInUse = 0;

bool windowSize(int& rows, int& columns)
{
    winsize size{};
    if (ioctl(tty, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return false;
    rows = size.ws_row;
    columns = size.ws_col;
    return true;
}

// The terminal row where the grid's bottom row stands, within the terminal.
int bottomRow() { return std::clamp(gridTop + gridRows - 1, 0, terminalRows - 1); }

}  // namespace

// The program's process group has the terminal (async-signal-safe).
bool foreground() { return tcgetpgrp(tty) == getpgrp(); }

void prepareHandBack()
{
    std::string bytes = "\030";  // CAN: a control sequence cut short by the signal ends here
    collecting = &bytes;
    put(capability("sgr0"));
    put(capability("cnorm"));
    put(capability("rmkx"));
    put(titleGiveBack());
    if (const char* move = capability("cup")) put(tiparm(move, bottomRow(), 0));
    collecting = &out;
    bytes += "\r\n";
    const int next = 1 - handBackInUse;
    HandBack& h = handBacks[next];
    h.length = std::min(bytes.size(), sizeof h.bytes);
    memcpy(h.bytes, bytes.data(), h.length);
    handBackInUse = next;
}

namespace {

// The terminal is gone. With the hang-up ignored (nohup) that ends the screen only: the program
// goes on without a terminal. Otherwise the program ends as on a hang-up.
void wentAway()
{
    if (!hangUpIgnored()) {
        requestBreak();
        return;
    }
    hungUp = true;
    placed = 0;
    owned = 0;
    out.clear();
}

// Keys and reports the decoder has found: the keys queued for the keyboard, a report taken as
// the row asked for when one is awaited, and dropped otherwise.
void takeDecoded()
{
    for (const Key& key : decoder.takeKeys()) queueKey(key);
    for (const auto& report : decoder.takeReports()) {
        reportOutstanding = 0;
        if (awaitingReport && reportedRow < 0) reportedRow = report.first - 1;
    }
}

// Reads what the terminal has sent, while not too many keys wait already (the rest waits in
// the terminal). Bytes that came while the shell's modes were in force turned Enter into a line
// feed, which stands for Enter here. A read refused in the background comes back interrupted.
void readWaiting(bool underShellModes)
{
    uint8_t buffer[256];
    while (!keysHeldBack() && !hungUp) {
        const ssize_t n = read(tty, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) break;
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            wentAway();
            break;
        }
        if (n < 0) break;
        if (underShellModes)
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i] == '\n') buffer[i] = '\r';
        decoder.feed(buffer, static_cast<size_t>(n), nowMs());
    }
    decoder.idle(nowMs());
    takeDecoded();
}

// The program's modes: keys one by one, unechoed, Enter as a carriage return, Ctrl+S and
// Ctrl+Q as keys; the interrupt, quit and suspend keys stay signals.
void setProgramModes()
{
    owned = 1;  // first: a signal that comes meanwhile gives back the shell's modes all the same
    tcsetattr(tty, TCSANOW, &programModes);
    readWaiting(true);
}

void setShellModes()
{
    if (!owned) return;
    tcsetattr(tty, TCSANOW, &shellModes);
    owned = 0;
}

// The grid where the terminal has room for it: its first row no lower than 25 rows above the
// bottom; in a terminal of fewer rows, its lower rows.
void clampGrid()
{
    if (terminalRows >= gridRows)
        gridTop = std::clamp(gridTop, 0, terminalRows - gridRows);
    else
        gridTop = terminalRows - gridRows;
}

// The row of the shell's cursor, from the terminal's cursor position report, asked for and
// waited for half a second (a report that comes later is recognised and dropped). Without an
// answer: the bottom row, where a shell usually stands. Keys that arrive meanwhile are kept.
int shellCursorRow()
{
    const char* ask = capability("u7");
    if (ask == nullptr || *ask == 0) return terminalRows - 1;
    reportAskedMs = nowMs();
    reportOutstanding = 1;  // first: a stop that comes as the question goes out waits for the answer
    put(ask);
    drain(reportWaitMs);
    awaitingReport = true;
    reportedRow = -1;
    const long until = nowMs() + reportWaitMs;
    for (long left; reportedRow < 0 && !endRequested() && (left = until - nowMs()) > 0;) {
        const long decided = decoder.msUntilDecided(nowMs());
        pollfd wait{tty, POLLIN, 0};
        poll(&wait, 1, static_cast<int>(decided >= 0 ? std::min(left, decided + 1) : left));
        readWaiting(false);
    }
    awaitingReport = false;
    if (reportedRow < 0) return terminalRows - 1;
    return std::clamp(reportedRow, 0, terminalRows - 1);
}

// Room for the grid from the shell's cursor down: 24 new lines take the cursor to the grid's
// last row, scrolling what stands above as far as needed, and the grid's rows are cleared. A
// terminal lower than the grid gives all its rows to the grid's lower rows.
void takeRows()
{
    const int row = shellCursorRow();
    const int newLines = terminalRows >= gridRows ? gridRows - 1 : terminalRows - 1;
    gridTop = std::min(row + newLines, terminalRows - 1) - (gridRows - 1);
    clampGrid();
    for (int i = 0; i < newLines; ++i) out += "\r\n";
    atRow = atColumn = -1;
    moveTo(std::max(gridTop, 0), 0);
    put(capability("ed"));
    redrawAll();
    // The rows are blank now: only what differs from a blank cell needs sending.
    for (auto& cells : shown) std::fill(std::begin(cells), std::end(cells), uint16_t{0x0720});
    shownValid = true;
    prepareHandBack();
}

bool sameModes(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace

// Takes the terminal for the grid again after a stop: the program's modes, and the grid from
// the shell's cursor down, drawn whole. Only in the foreground, and not when the program is to
// end: then it ends without taking the terminal again.
bool attach()
{
    if (placed) return true;
    if (!started || hungUp || endRequested() || !foreground()) return false;
    out.clear();
    placed = 1;  // first: a stop that comes meanwhile finds the grid to give back
    setProgramModes();
    windowSize(terminalRows, terminalColumns);
    titleStart();  // the stop gave the title back
    takeRows();
    put(capability("smkx"));
    refresh();
    return true;
}

namespace {

// Started in the background: stopped, as a program that needs the terminal is, until the shell
// brings it to the foreground (its refused terminal calls would not stop it). false when it was
// not stopped (an orphaned process group) or was continued in the background.
bool waitForForeground()
{
    if (foreground()) return true;
    struct sigaction stop{}, own{};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTTOU, &stop, &own);
    kill(getpid(), SIGTTOU);
    sigaction(SIGTTOU, &own, nullptr);
    return foreground();
}

}  // namespace

// Whether the process may open one more file.
static bool descriptorLeft()
{
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0) return errno != EMFILE && errno != ENFILE;
    ::close(probe);
    return true;
}

bool open(Display& display, std::string& error)
{
    // A descriptor of its own, above the standard ones, whatever those are.
    const int opened = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (opened < 0) {
        noControllingTerminal = errno == ENXIO;
        error = errno == EMFILE || errno == ENFILE
                    ? "no file descriptor is left to open the terminal (too many open files)"
                    : std::string("no terminal to show the screen on (/dev/tty: ") + strerror(errno) + ")";
        return false;
    }
    tty = opened >= 3 ? opened : fcntl(opened, F_DUPFD_CLOEXEC, 3);
    if (opened < 3) ::close(opened);
    if (tty < 0 || !isatty(tty) || tcgetattr(tty, &shellModes) != 0) {
        error = "no terminal to show the screen on";
        return false;
    }

    // The type as it may be shown: the environment's value, with its control characters escaped.
    const std::string type = shownName(getenv("TERM") != nullptr ? getenv("TERM") : "");
    int status = 0;
    errno = 0;
    if (setupterm(nullptr, tty, &status) != OK) {
        // The description is a file: without a descriptor to read it by, the type is not found.
        if (errno == EMFILE || errno == ENFILE || !descriptorLeft())
            error = "no file descriptor is left to read the description of the terminal type '" + type +
                    "' (too many open files)";
        else
            error = "the terminal type '" + type + "' is not known";
        return false;
    }
    if (capability("cup") == nullptr) {
        error = "the terminal type '" + type + "' cannot place the cursor, which the screen needs";
        return false;
    }

    if (!windowSize(terminalRows, terminalColumns)) {
        terminalRows = tigetnum("lines") > 0 ? tigetnum("lines") : 24;
        terminalColumns = tigetnum("cols") > 0 ? tigetnum("cols") : 80;
    }
    if (terminalColumns < 40) {
        error = "the terminal is " + std::to_string(terminalColumns) +
                " columns wide; the screen needs at least 40";
        return false;
    }
    width = terminalColumns >= 80 ? 80 : 40;
    display = Display{static_cast<uint8_t>(width == 80 ? 3 : 1), static_cast<uint8_t>(width), 0};
    lastCellScrolls = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
    colours = tigetnum("colors") >= 8 && capability("setaf") != nullptr;

    for (const NamedKey* k = terminalKeyCapabilities; k->capability != nullptr; ++k)
        if (const char* bytes = capability(k->capability)) decoder.addSequence(bytes, k->key);

    programModes = shellModes;
    programModes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
    programModes.c_lflag |= ISIG;
    programModes.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | ISTRIP));
    programModes.c_cc[VMIN] = 1;
    programModes.c_cc[VTIME] = 0;
    if (!waitForForeground()) {
        error = "the terminal is another process group's: the program runs in the background";
        return false;
    }
    placed = 1;
    setProgramModes();

    titleStart();
    takeRows();
    if (terminalRows < gridRows) display.startRow = static_cast<uint8_t>(gridRows - terminalRows);
    put(capability("smkx"));
    send();
    started = true;
    return true;
}

bool startWithout(Display& display)
{
    if (!noControllingTerminal || started) return false;
    display = Display{3, 80, 0};
    hungUp = true;  // no key can come and nothing is shown; the line goes to standard error
    started = true;
    return true;
}

void readInput(int timeoutMs)
{
    if (!started) return;
    if (!placed) {  // in the background, or without a terminal: nothing is read
        if (timeoutMs > 0) poll(nullptr, 0, timeoutMs);
        return;
    }
    const long decided = decoder.msUntilDecided(nowMs());
    const int timeout = decided >= 0 ? std::min<int>(timeoutMs, static_cast<int>(decided) + 1) : timeoutMs;
    const short events = static_cast<short>((keysHeldBack() ? 0 : POLLIN) | (out.empty() ? 0 : POLLOUT));
    pollfd wait{tty, events, 0};
    if (poll(&wait, 1, timeout) > 0) {
        if (wait.revents & POLLOUT) send();
        if ((wait.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(wait.revents & POLLIN)) {
            wentAway();
            return;
        }
    }
    readWaiting(false);
}

void resized()
{
    if (!started || hungUp) return;
    const int rowsBefore = terminalRows;
    if (!windowSize(terminalRows, terminalColumns) || !placed) return;
    clampGrid();
    prepareHandBack();
    redrawAll();
    // A terminal grown taller may have brought back old rows below the grid: they are cleared.
    if (terminalRows > rowsBefore && gridTop + gridRows < terminalRows) {
        put(capability("sgr0"));
        moveTo(gridTop + gridRows, 0);
        put(capability("ed"));
        atRow = atColumn = -1;
    }
    refresh();
}

// From the stop request's handler, so async-signal-safe: what giveBackNow does, and the grid is
// taken again before it is drawn. In the background the terminal is the shell's already.
void giveBackForStop()
{
    placed = 0;
    if (!owned || hungUp || !foreground()) return;
    // An answer the terminal still owes is read first (a fifth of a second at most), so that it
    // does not reach the shell; the bytes are decoded when the program goes on.
    const long start = nowMs();
    while (reportOutstanding && start - reportAskedMs < reportOwedMs &&
           stopStashLength < static_cast<sig_atomic_t>(sizeof stopStash)) {
        const long left = 200 - (nowMs() - start);
        pollfd wait{tty, POLLIN, 0};
        if (left <= 0) break;
        const int ready = poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;  // the refresh clock ticked
        if (ready <= 0) break;
        const ssize_t n = read(tty, stopStash + stopStashLength, sizeof stopStash - static_cast<size_t>(stopStashLength));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const bool ended = memchr(stopStash + stopStashLength, 'R', static_cast<size_t>(n)) != nullptr;
        stopStashLength = stopStashLength + static_cast<sig_atomic_t>(n);
        if (ended) break;  // the answer's last byte
    }
    const HandBack& h = handBacks[handBackInUse];
    if (h.length > 0) (void)!write(tty, h.bytes, h.length);
    tcsetattr(tty, TCSANOW, &shellModes);
    owned = 0;
}

void resumed()
{
    if (!started || hungUp) return;
    if (stopStashLength > 0) {
        decoder.feed(stopStash, static_cast<size_t>(stopStashLength), nowMs());
        stopStashLength = 0;
        takeDecoded();
    }
    out.clear();  // what was not sent before the stop: the grid is drawn whole when taken again
    attach();
}

void lostForeground() { placed = 0; }

bool gone() { return hungUp; }

void continued()
{
    if (!started || hungUp) return;
    if (!placed) {
        attach();
        return;
    }
    if (!foreground()) {  // continued in the background: the grid is taken again in the foreground
        placed = 0;
        return;
    }
    if (endRequested()) return;  // the end comes first: the last screen is drawn where the grid stands
    // Stopped by another signal and continued: while it was stopped, the shell may have taken
    // the terminal back (its own modes, its messages below the grid). Then the grid goes below
    // those, as after Ctrl+Z; otherwise it is drawn again where it stands.
    termios now{};
    const bool shellTookIt = tcgetattr(tty, &now) == 0 && !sameModes(now, programModes);
    setProgramModes();
    windowSize(terminalRows, terminalColumns);
    if (shellTookIt) {
        takeRows();
    } else {
        clampGrid();
        prepareHandBack();
        redrawAll();
    }
    put(capability("smkx"));
    refresh();
}

void finish()
{
    if (!started) return;
    if (!placed) {
        // Ended after a stop, without taking the terminal again: the screen stays as it was
        // and the shell has the cursor; in the foreground the modes are given back.
        if (owned && !hungUp && foreground()) setShellModes();
        owned = 0;
        out.clear();
        started = false;
        return;
    }
    // The terminal's answer to a question still open is read here, not by the shell.
    for (const long until = std::min(nowMs() + reportWaitMs, reportAskedMs + reportOwedMs);
         reportOutstanding && nowMs() < until;) {
        pollfd wait{tty, POLLIN, 0};
        poll(&wait, 1, static_cast<int>(std::max(1L, until - nowMs())));
        readWaiting(false);
    }
    // The last screen, whole: what the terminal has not taken yet, then what changed since.
    const long until = nowMs() + endDrainMs;
    for (;;) {
        refresh();
        if (out.empty() && !videoChanged && !cursorChanged) break;
        const long left = until - nowMs();
        if (left <= 0) break;
        pollfd wait{tty, POLLOUT, 0};
        if (poll(&wait, 1, static_cast<int>(left)) > 0 && (wait.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
    }
    // The shell goes on at the start of a fresh row below everything shown: the cursor's row
    // when nothing stands on it or below it, else the row after the lowest one shown.
    const int cursorRow = machine.bdaWord(bda::cursors) >> 8;
    const int lowest = lowestShownRow();
    atRow = atColumn = -1;
    put(capability("sgr0"));
    if (cursorRow > lowest && cursorRow < gridRows) {
        moveTo(std::clamp(gridTop + cursorRow, 0, terminalRows - 1), 0);
    } else {
        moveTo(std::clamp(gridTop + lowest, 0, terminalRows - 1), 0);
        out += "\r\n";
    }
    put(capability("cnorm"));
    put(capability("rmkx"));
    put(titleGiveBack());
    drain(static_cast<int>(std::max(0L, until - nowMs())));
    out.clear();
    setShellModes();
    started = false;
}

int columns() { return terminalColumns; }

void giveBackNow()
{
    if (!owned || hungUp || !foreground()) return;
    const HandBack& h = handBacks[handBackInUse];
    if (h.length > 0) (void)!write(tty, h.bytes, h.length);
    tcsetattr(tty, TCSANOW, &shellModes);
    owned = 0;
}

}  // namespace host::terminal
