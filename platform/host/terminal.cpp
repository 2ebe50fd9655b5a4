// The PC's screen in the user's terminal, and the terminal's keys as the PC's.
//
// The 25 rows of the text screen take the terminal's rows from the one where the shell's cursor
// stood; what the terminal showed above stays, and the terminal stays on the screen the shell
// uses, so that what the program showed remains when it ends. The cells are drawn from the
// video memory with their CP866 codes shown as the same characters in the terminal's encoding;
// only cells that changed are sent. The video memory is written at full speed: the terminal is
// brought up to date a few dozen times a second, before every key wait and at the end.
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
namespace {

constexpr int gridRows = 25;
constexpr uint16_t cursorOffBit = 0x2000;

int tty = -1;
SCREEN* screen = nullptr;
bool started = false;
bool colours = false;
int gridTop = 0;   // the terminal row of the grid's first row; below 0 when the terminal is lower
int width = 80;    // of the video mode
uint16_t shown[gridRows][80];  // the cells as the terminal shows them
bool shownValid = false;
int cursorShown = -1;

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

// The PC's colour numbers as the terminal library numbers them.
constexpr short cursesColour[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                   COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Light grey on black, the program's attribute, is the terminal's own colours.
attr_t attributes(uint8_t attribute, short& pair)
{
    pair = 0;
    const int foreground = attribute & 7, background = (attribute >> 4) & 7;
    attr_t result = A_NORMAL;
    if (attribute & 0x08) result |= A_BOLD;
    if (attribute & 0x80) result |= A_BLINK;
    if (foreground == 7 && background == 0) return result;
    if (!colours) return background != 0 ? result | A_REVERSE : result;
    const short number = static_cast<short>(1 + foreground * 8 + background);
    if (number >= COLOR_PAIRS) return result;
    static bool made[65];
    if (!made[number]) {
        init_pair(number, cursesColour[foreground], background == 0 ? -1 : cursesColour[background]);
        made[number] = true;
    }
    pair = number;
    return result;
}

void drawCell(int y, int x, uint16_t cell)
{
    const wchar_t text[2] = {glyph(static_cast<uint8_t>(cell)), 0};
    short pair = 0;
    const attr_t attribute = attributes(static_cast<uint8_t>(cell >> 8), pair);
    cchar_t c;
    setcchar(&c, text, attribute, pair, nullptr);
    mvwadd_wch(stdscr, y, x, &c);
}

// Terminal capabilities sent straight to the terminal, outside the screen library's updates.
std::string pendingOutput;
int collect(int c)
{
    pendingOutput += static_cast<char>(c);
    return c;
}
void send(const char* capability)
{
    if (capability == nullptr || capability == reinterpret_cast<char*>(-1)) return;
    pendingOutput.clear();
    tputs(capability, 1, collect);
    for (size_t done = 0; done < pendingOutput.size();) {
        const ssize_t n = write(tty, pendingOutput.data() + done, pendingOutput.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}
const char* capability(const char* name)
{
    char* value = tigetstr(name);
    return value == reinterpret_cast<char*>(-1) ? nullptr : value;
}
void moveTo(int y, int x)
{
    if (const char* move = capability("cup")) send(tiparm(move, y, x));
}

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
int shellCursorRow(int rows, std::string& typedAhead)
{
    const char* ask = capability("u7");
    termios saved{};
    if (ask == nullptr || *ask == 0 || tcgetattr(tty, &saved) != 0) return rows - 1;
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(tty, TCSANOW, &raw);
    send(ask);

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
        // ESC [ row ; column R
        const size_t at = got.find("\033[");
        if (at == std::string::npos) continue;
        const size_t end = got.find('R', at);
        if (end == std::string::npos) continue;
        const std::string report = got.substr(at + 2, end - at - 2);
        const size_t semicolon = report.find(';');
        if (semicolon == std::string::npos || report.find_first_not_of("0123456789;") != std::string::npos) {
            got.erase(at, 2);
            continue;
        }
        row = atoi(report.substr(0, semicolon).c_str()) - 1;
        got.erase(at, end + 1 - at);
    }
    tcsetattr(tty, TCSANOW, &saved);
    typedAhead = got;
    if (row < 0) return rows - 1;
    return std::min(row, rows - 1);
}

// The grid where the terminal has room for it: its first row no lower than 25 rows above the
// bottom; in a terminal of fewer rows, its lower rows.
void placeGrid(int rows)
{
    if (rows >= gridRows)
        gridTop = std::clamp(gridTop, 0, rows - gridRows);
    else
        gridTop = rows - gridRows;
}

void redrawAll()
{
    werase(stdscr);
    clearok(curscr, TRUE);
    shownValid = false;
    videoChanged = true;
    cursorChanged = true;
    cursorShown = -1;
}

}  // namespace

bool open(Display& display, std::string& error)
{
    tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        error = std::string("no terminal to show the screen on (/dev/tty: ") + strerror(errno) + ")";
        return false;
    }
    int status = 0;
    if (setupterm(nullptr, tty, &status) != OK) {
        const char* type = getenv("TERM");
        error = std::string("the terminal type '") + (type ? type : "") + "' is not known";
        return false;
    }
    int rows = 0, columns = 0;
    if (!windowSize(rows, columns)) {
        rows = tigetnum("lines") > 0 ? tigetnum("lines") : 24;
        columns = tigetnum("cols") > 0 ? tigetnum("cols") : 80;
    }
    if (columns < 40) {
        error = "the terminal is " + std::to_string(columns) + " columns wide; the screen needs at least 40";
        return false;
    }
    width = columns >= 80 ? 80 : 40;
    display = Display{static_cast<uint8_t>(width == 80 ? 3 : 1), static_cast<uint8_t>(width), 0};

    // Room below the shell's cursor: 24 new lines move the cursor down to the grid's last row,
    // scrolling what stands above as far as needed. A terminal lower than the grid gives all its
    // rows to the grid's lower rows, and the PC's cursor starts on the first of them.
    std::string typedAhead;
    const int row = shellCursorRow(rows, typedAhead);
    if (rows >= gridRows) {
        gridTop = std::min(row + 24, rows - 1) - 24;
    } else {
        gridTop = rows - gridRows;
        display.startRow = static_cast<uint8_t>(gridRows - rows);
    }
    const std::string lines(rows >= gridRows ? 24 : rows - 1, '\n');
    if (write(tty, lines.data(), lines.size()) < 0) {
        // nothing shown yet; the screen library reports a terminal that takes no output
    }
    moveTo(std::max(gridTop, 0), 0);
    send(capability("ed"));
    del_curterm(cur_term);

    FILE* output = fdopen(dup(tty), "w");
    FILE* input = fdopen(dup(tty), "r");
    screen = output && input ? newterm(nullptr, output, input) : nullptr;
    if (screen == nullptr) {
        error = "the terminal cannot be used for the screen";
        return false;
    }
    // Stay on the shell's screen: the screen library has just asked for the alternate screen;
    // it is left again at once, and neither is asked for again (also not on a resume).
    if (const char* leave = capability("rmcup")) putp(leave);
    for (const char* name : {"smcup", "rmcup"})
        if (char* value = tigetstr(name); value != nullptr && value != reinterpret_cast<char*>(-1)) *value = 0;

    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    typeahead(-1);
    set_escdelay(25);
    idlok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    // The terminal shows what it showed; the grid's rows were just cleared. No clearing now.
    clearok(curscr, FALSE);
    clearok(stdscr, FALSE);
    clearok(newscr, FALSE);
    if (has_colors()) {
        start_color();
        use_default_colors();
        colours = true;
    }
    started = true;

    for (unsigned char c : typedAhead)
        if (c < 0x80) queueKey(keyFromCharacter(c));
    return true;
}

void refresh()
{
    if (!started || (!videoChanged && !cursorChanged)) return;
    const int columns = std::min(width, COLS);
    if (videoChanged) {
        videoChanged = false;
        for (int row = 0; row < gridRows; ++row) {
            const int y = gridTop + row;
            if (y < 0 || y >= LINES) continue;
            const uint8_t* cells = &memory[videoLinear + row * width * 2];
            for (int x = 0; x < columns; ++x) {
                const uint16_t cell = static_cast<uint16_t>(cells[2 * x] | cells[2 * x + 1] << 8);
                if (shownValid && shown[row][x] == cell) continue;
                shown[row][x] = cell;
                drawCell(y, x, cell);
            }
        }
        shownValid = true;
    }
    cursorChanged = false;
    const uint16_t at = biosWord(bda::cursor);
    const int y = gridTop + (at >> 8), x = at & 0xFF;
    const bool onScreen = (at >> 8) < gridRows && y >= 0 && y < LINES && x < columns;
    const int visible = onScreen && !(biosWord(bda::cursorShape) & cursorOffBit) ? 1 : 0;
    if (onScreen) wmove(stdscr, y, x);
    if (visible != cursorShown) {
        curs_set(visible);
        cursorShown = visible;
    }
    wnoutrefresh(stdscr);
    doupdate();
}

void readInput(int timeoutMs)
{
    if (!started) return;
    pollfd wait{tty, POLLIN, 0};
    if (poll(&wait, 1, timeoutMs) <= 0) return;
    wint_t c = 0;
    for (int got; (got = wget_wch(stdscr, &c)) != ERR;) {
        if (got == KEY_CODE_YES)
            queueKey(keyFromTerminalKey(static_cast<int>(c)));
        else
            queueKey(keyFromCharacter(static_cast<uint32_t>(c)));
    }
}

void resized()
{
    int rows = 0, columns = 0;
    if (!started || !windowSize(rows, columns)) return;
    resizeterm(rows, columns);
    placeGrid(rows);
    redrawAll();
    refresh();
}

void suspend()
{
    if (started) {
        refresh();
        endwin();
    }
    signal(SIGTSTP, SIG_DFL);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);  // stopped here until the shell continues the program
    installSignalHandlers();
    if (started) {
        int rows = 0, columns = 0;
        if (windowSize(rows, columns) && (rows != LINES || columns != COLS)) resizeterm(rows, columns);
        placeGrid(LINES);
        redrawAll();
        refresh();
    }
}

void finish()
{
    if (!started) return;
    refresh();
    const uint16_t at = biosWord(bda::cursor);
    const int y = std::clamp(gridTop + (at >> 8), 0, LINES - 1);
    const int x = std::min<int>(at & 0xFF, COLS - 1);
    endwin();
    started = false;
    // The screen library leaves the cursor on the bottom row; the shell goes on where the
    // program's cursor stands, and sees it.
    moveTo(y, x);
    send(capability("cnorm"));
}

}  // namespace host::terminal
