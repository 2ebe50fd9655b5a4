// The PC's screen in the user's terminal, and the terminal's keys as the PC's.
//
// The 25 rows of the text screen take the terminal's rows from the one where the shell's cursor
// stood; what the terminal showed above stays as it is, and the terminal stays on the screen the
// shell uses, so that what the program showed remains when it ends. The cells are drawn from
// the video memory, their CP866 codes shown as the same characters in the terminal's encoding;
// only cells that changed are sent, with the terminal's own capabilities (terminfo). The video
// memory is written at full speed: the terminal is brought up to date a few dozen times a
// second, before every key wait and at the end.
//
// The screen library decodes the keys (its key tables and timing for the terminal's escape
// sequences) and keeps the terminal's modes. It never draws: its output goes nowhere while it
// starts, and it is never asked to update a screen, so it never scrolls or clears the rows
// above the grid.
#include "platform/host/host.h"
#include "runtime/cp866.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>
// The terminal description's names for its size; here they are ordinary words.
#undef columns
#undef lines

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <string>

namespace host::terminal {
namespace {

constexpr int gridRows = 25;
constexpr uint16_t cursorOffBit = 0x2000;

int tty = -1;
WINDOW* keys = nullptr;  // the screen library's window that the keys are read through
bool started = false;

int terminalRows = 24, terminalColumns = 80;
int gridTop = 0;  // the terminal row of the grid's first row; below 0 when the terminal is lower
int width = 80;   // of the video mode
uint16_t shown[gridRows][80];  // the cells as the terminal shows them
bool shownValid = false;
int cursorShown = -1;

// The terminal's state as the output left it: cursor (-1: not known) and attribute.
int atRow = -1, atColumn = -1;
int attributeSent = -1;
bool lastCellScrolls = false;  // automatic margins without the wrap glitch: the bottom-right cell
bool colours = false;
std::string out;

// ---- Output ----

const char* capability(const char* name)
{
    char* value = tigetstr(name);
    return value == reinterpret_cast<char*>(-1) ? nullptr : value;
}

int collect(int c)
{
    out += static_cast<char>(c);
    return c;
}

void put(const char* string)
{
    if (string != nullptr) tputs(string, 1, collect);
}

void flush()
{
    for (size_t done = 0; done < out.size();) {
        const ssize_t n = write(tty, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the terminal is gone; nothing more can be shown
        done += static_cast<size_t>(n);
    }
    out.clear();
}

void moveTo(int row, int column)
{
    if (row == atRow && column == atColumn) return;
    if (const char* move = capability("cup")) put(tiparm(move, row, column));
    atRow = row;
    atColumn = column;
}

// The PC's colour numbers as the terminal numbers them.
constexpr int ansiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Light grey on black, the program's attribute, is the terminal's own colours.
void setAttribute(uint8_t attribute)
{
    if (attribute == attributeSent) return;
    attributeSent = attribute;
    put(capability("sgr0"));
    if (attribute & 0x08) put(capability("bold"));
    if (attribute & 0x80) put(capability("blink"));
    const int foreground = attribute & 7, background = (attribute >> 4) & 7;
    if (foreground == 7 && background == 0) return;
    if (!colours) {
        if (background != 0) put(capability("rev"));
        return;
    }
    if (const char* set = capability("setaf")) put(tiparm(set, ansiColour[foreground]));
    if (const char* set = capability("setab"); set && background != 0) put(tiparm(set, ansiColour[background]));
}

// What the PC's character generator draws for the codes below 32, and for 127.
constexpr wchar_t lowGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

wchar_t glyph(uint8_t c)
{
    if (c < 32) return lowGlyphs[c];
    if (c == 127) return 0x2302;
    if (c < 128) return c;
    return static_cast<wchar_t>(rt::cp866High[c - 128]);
}

void putCell(uint16_t cell)
{
    setAttribute(static_cast<uint8_t>(cell >> 8));
    char bytes[MB_LEN_MAX];
    mbstate_t state{};
    size_t n = wcrtomb(bytes, glyph(static_cast<uint8_t>(cell)), &state);
    if (n == static_cast<size_t>(-1)) {
        bytes[0] = '?';  // the terminal's encoding has no such character
        n = 1;
    }
    out.append(bytes, n);
    if (++atColumn >= terminalColumns) atRow = atColumn = -1;  // where it stands depends on the terminal
}

// ---- The terminal ----

bool windowSize(int& rows, int& columns)
{
    winsize size{};
    if (ioctl(tty, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return false;
    rows = size.ws_row;
    columns = size.ws_col;
    return true;
}

// The row of the shell's cursor, from the terminal's cursor position report, asked for and
// read within half a second. Without an answer: the bottom row, where a shell usually stands.
// Keys typed ahead that arrive meanwhile are kept.
int shellCursorRow(std::string& typedAhead)
{
    const char* ask = capability("u7");
    termios saved{};
    if (ask == nullptr || *ask == 0 || tcgetattr(tty, &saved) != 0) return terminalRows - 1;
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(tty, TCSANOW, &raw);
    put(ask);
    flush();

    std::string got;
    int row = -1;
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (row < 0 && got.size() < 64) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= 500) break;
        pollfd wait{tty, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(500 - spent)) <= 0) continue;
        char buffer[64];
        const ssize_t n = read(tty, buffer, 64 - got.size());
        if (n <= 0) continue;
        got.append(buffer, static_cast<size_t>(n));
        // The report: ESC [ row ; column R
        for (size_t at = got.find("\033["); at != std::string::npos; at = got.find("\033[", at + 1)) {
            const size_t end = got.find('R', at);
            if (end == std::string::npos) break;
            const std::string report = got.substr(at + 2, end - at - 2);
            const size_t semicolon = report.find(';');
            if (semicolon == std::string::npos || semicolon == 0 ||
                report.find_first_not_of("0123456789;") != std::string::npos)
                continue;
            row = atoi(report.c_str()) - 1;
            got.erase(at, end + 1 - at);
            break;
        }
    }
    tcsetattr(tty, TCSANOW, &saved);
    typedAhead += got;
    if (row < 0) return terminalRows - 1;
    return std::clamp(row, 0, terminalRows - 1);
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

void redrawAll()
{
    shownValid = false;
    videoChanged = true;
    cursorChanged = true;
    cursorShown = -1;
    atRow = atColumn = -1;
    attributeSent = -1;
}

// Room for the grid from the shell's cursor down: 24 new lines take the cursor to the grid's
// last row, scrolling what stands above as far as needed, and the grid's rows are cleared. A
// terminal lower than the grid gives all its rows to the grid's lower rows.
void takeRows(std::string& typedAhead)
{
    const int row = shellCursorRow(typedAhead);
    const int newLines = terminalRows >= gridRows ? gridRows - 1 : terminalRows - 1;
    gridTop = std::min(row + newLines, terminalRows - 1) - (gridRows - 1);
    clampGrid();
    for (int i = 0; i < newLines; ++i) out += "\r\n";
    atRow = atColumn = -1;
    moveTo(std::max(gridTop, 0), 0);
    put(capability("ed"));
    flush();
    redrawAll();
    // The rows are blank now: only what differs from a blank cell needs sending.
    for (auto& row : shown) std::fill(std::begin(row), std::end(row), uint16_t{0x0720});
    shownValid = true;
}

// Keys typed before the program had the terminal: the shell's modes turned Enter into a line
// feed, which stands for Enter here.
void queueTypedAhead(const std::string& typed)
{
    for (unsigned char c : typed)
        if (c < 0x80) queueKey(keyFromCharacter(c == '\n' ? '\r' : c));
}

}  // namespace

bool open(Display& display, std::string& error)
{
    tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        error = std::string("no terminal to show the screen on (/dev/tty: ") + strerror(errno) + ")";
        return false;
    }
    if (!isatty(tty)) {
        error = "no terminal to show the screen on";
        return false;
    }

    // The screen library starts with its output going nowhere, so that nothing it sends while
    // it starts (the alternate screen, a clear) reaches the terminal; then its output is the
    // terminal, for the terminal's modes and the keypad, and it is never asked to draw.
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    FILE* output = nowhere >= 0 ? fdopen(nowhere, "w") : nullptr;
    FILE* input = fdopen(dup(tty), "r");
    SCREEN* screen = output && input ? newterm(nullptr, output, input) : nullptr;
    if (screen == nullptr) {
        const char* type = getenv("TERM");
        error = std::string("the terminal type '") + (type ? type : "") + "' is not known";
        return false;
    }
    doupdate();
    dup2(tty, fileno(output));
    def_shell_mode();  // the modes as the shell has them, and the program's to start from
    def_prog_mode();

    if (!windowSize(terminalRows, terminalColumns)) {
        terminalRows = tigetnum("lines") > 0 ? tigetnum("lines") : 24;
        terminalColumns = tigetnum("cols") > 0 ? tigetnum("cols") : 80;
    }
    if (terminalColumns < 40) {
        reset_shell_mode();
        error = "the terminal is " + std::to_string(terminalColumns) +
                " columns wide; the screen needs at least 40";
        return false;
    }
    width = terminalColumns >= 80 ? 80 : 40;
    display = Display{static_cast<uint8_t>(width == 80 ? 3 : 1), static_cast<uint8_t>(width), 0};
    lastCellScrolls = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
    colours = tigetnum("colors") >= 8 && capability("setaf") != nullptr;

    std::string typedAhead;
    takeRows(typedAhead);
    if (terminalRows < gridRows) display.startRow = static_cast<uint8_t>(gridRows - terminalRows);

    cbreak();
    noecho();
    nonl();
    // The keys reach the program one by one, unechoed, Enter as a carriage return; the
    // interrupt and suspend keys stay signals.
    termios modes{};
    if (tcgetattr(tty, &modes) == 0) {
        modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL));
        modes.c_lflag |= ISIG;
        modes.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR));
        modes.c_cc[VMIN] = 1;
        modes.c_cc[VTIME] = 0;
        tcsetattr(tty, TCSANOW, &modes);
    }
    keys = newpad(1, 1);  // a pad: reading a key never makes the library draw
    keypad(keys, TRUE);
    nodelay(keys, TRUE);
    set_escdelay(25);
    def_prog_mode();
    put(capability("smkx"));
    flush();
    started = true;

    queueTypedAhead(typedAhead);
    return true;
}

void refresh()
{
    if (!started || (!videoChanged && !cursorChanged)) return;
    const int columns = std::min(width, terminalColumns);
    if (videoChanged) {
        videoChanged = false;
        for (int row = 0; row < gridRows; ++row) {
            const int y = gridTop + row;
            if (y < 0 || y >= terminalRows) continue;
            const uint8_t* cells = &memory[videoLinear + row * width * 2];
            for (int x = 0; x < columns; ++x) {
                const uint16_t cell = static_cast<uint16_t>(cells[2 * x] | cells[2 * x + 1] << 8);
                if (shownValid && shown[row][x] == cell) continue;
                shown[row][x] = cell;
                if (lastCellScrolls && y == terminalRows - 1 && x == terminalColumns - 1) continue;
                moveTo(y, x);
                putCell(cell);
            }
            if (!shownValid && terminalColumns > width) {  // the columns right of the grid
                moveTo(y, width);
                setAttribute(7);
                put(capability("el"));
            }
        }
        shownValid = true;
    }
    cursorChanged = false;
    const uint16_t at = biosWord(bda::cursor);
    const int y = gridTop + (at >> 8), x = at & 0xFF;
    const bool onScreen = (at >> 8) < gridRows && y >= 0 && y < terminalRows && x < columns;
    const int visible = onScreen && !(biosWord(bda::cursorShape) & cursorOffBit) ? 1 : 0;
    if (onScreen) moveTo(y, x);
    if (visible != cursorShown) {
        put(capability(visible ? "cnorm" : "civis"));
        cursorShown = visible;
    }
    flush();
}

void readInput(int timeoutMs)
{
    if (!started) return;
    pollfd wait{tty, POLLIN, 0};
    if (poll(&wait, 1, timeoutMs) <= 0) return;
    if (wait.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        requestBreak();  // the terminal has gone: the program ends as on a hangup
        return;
    }
    wint_t c = 0;
    for (int got; (got = wget_wch(keys, &c)) != ERR;) {
        if (got == KEY_CODE_YES)
            queueKey(keyFromTerminalKey(static_cast<int>(c)));
        else
            queueKey(keyFromCharacter(static_cast<uint32_t>(c)));
    }
}

void resized()
{
    if (!started || !windowSize(terminalRows, terminalColumns)) return;
    clampGrid();
    redrawAll();
    refresh();
}

void suspend()
{
    if (started) {
        refresh();
        moveTo(std::clamp(gridTop + gridRows - 1, 0, terminalRows - 1), 0);
        put(capability("sgr0"));
        put(capability("cnorm"));
        put(capability("rmkx"));
        out += "\r\n";  // the shell reports the stop below the grid
        flush();
        reset_shell_mode();
    }
    signal(SIGTSTP, SIG_DFL);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);  // stopped here until the shell continues the program
    installSignalHandlers();
    if (started) {
        // Back: the grid again from the shell's cursor down, drawn whole.
        reset_prog_mode();
        windowSize(terminalRows, terminalColumns);
        std::string typedAhead;
        takeRows(typedAhead);
        put(capability("smkx"));
        queueTypedAhead(typedAhead);
        refresh();
    }
}

void finish()
{
    if (!started) return;
    refresh();
    // The shell goes on where the program's cursor stands, and sees its cursor.
    const uint16_t at = biosWord(bda::cursor);
    atRow = atColumn = -1;
    moveTo(std::clamp(gridTop + (at >> 8), 0, terminalRows - 1), std::min<int>(at & 0xFF, terminalColumns - 1));
    put(capability("sgr0"));
    put(capability("cnorm"));
    put(capability("rmkx"));
    flush();
    reset_shell_mode();
    started = false;
}

}  // namespace host::terminal
