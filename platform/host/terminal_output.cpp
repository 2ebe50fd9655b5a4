// The PC's screen brought to the user's terminal: the cells drawn from the video memory, their
// CP866 codes shown as the same characters in the terminal's encoding; only cells that changed
// are sent, with the terminal's own capabilities (terminfo). The video memory is written at full
// speed: the terminal is brought up to date a few dozen times a second, before every key wait and
// at the end. What the terminal does not take at once is kept and sent when it can take more,
// and meanwhile changes of the screen only gather, to be sent as one update.
#include "platform/host/files.h"
#include "platform/host/host.h"
#include "platform/host/terminal_parts.h"
#include "platform/model/model.h"
#include "runtime/cp866.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <string>

namespace host::terminal {

uint16_t shown[gridRows][80];
bool shownValid = false;
int cursorShown = -1;
int atRow = -1, atColumn = -1;
int attributeSent = -1;
bool lastCellScrolls = false;
bool colours = false;
std::string out;

const char* capability(const char* name)
{
    char* value = tigetstr(name);
    return value == reinterpret_cast<char*>(-1) ? nullptr : value;
}

std::string* collecting = &out;
int collect(int c)
{
    *collecting += static_cast<char>(c);
    return c;
}

void put(const char* string)
{
    if (string != nullptr) tputs(string, 1, collect);
}

// Sends what the terminal takes without waiting; true when nothing is left.
bool send()
{
    size_t done = 0;
    while (done < out.size()) {
        if (!placed) {  // a stop gave the terminal back meanwhile: the rest is not the shell's to see
            done = out.size();
            break;
        }
        const ssize_t n = write(tty, out.data() + done, out.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            done = out.size();  // the terminal is gone; nothing more can be shown
        }
    }
    out.erase(0, done);
    return out.empty();
}

// Sends everything, waiting at most timeoutMs for the terminal to take it.
bool drain(int timeoutMs)
{
    const long until = nowMs() + timeoutMs;
    while (!send()) {
        const long left = until - nowMs();
        if (left <= 0) return false;
        pollfd wait{tty, POLLOUT, 0};
        if (poll(&wait, 1, static_cast<int>(left)) > 0 && (wait.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            out.clear();
            return true;
        }
    }
    return true;
}

void moveTo(int row, int column)
{
    if (row == atRow && column == atColumn) return;
    if (const char* move = capability("cup")) put(tiparm(move, row, column));
    atRow = row;
    atColumn = column;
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

int lowestShownRow(int* endColumn)
{
    for (int row = gridRows - 1; row >= 0; --row)
        for (int x = width - 1; x >= 0; --x) {
            const uint8_t* cell = &memory[videoLinear + (row * width + x) * 2];
            if ((cell[0] != ' ' && cell[0] != 0) || (cell[1] & 0x70) != 0) {
                if (endColumn != nullptr) *endColumn = x + 1;
                return row;
            }
        }
    return -1;
}

namespace {

constexpr uint16_t cursorOffBit = 0x2000;

// Where the terminal's cursor stands, in the grid: the PC's cursor while it is shown; while it
// is hidden (during the fill), after the last character shown, so that what the shell writes
// after a stop or a kill lands below the grid.
void cursorCell(int& row, int& column, bool& visible)
{
    const uint16_t at = machine.bdaWord(bda::cursors);
    visible = !(machine.bdaWord(bda::cursorShape) & cursorOffBit);
    row = at >> 8;
    column = at & 0xFF;
    if (visible) return;
    int end = 0;
    const int lowest = lowestShownRow(&end);
    if (lowest < 0) return;
    row = lowest;
    column = std::min(end, width - 1);
}

// A terminal lower than the grid shows the rows around the cursor: the grid moves so that the
// cursor's row is within the terminal, and is drawn again where it moved.
void followCursor(int row)
{
    if (terminalRows >= gridRows || row >= gridRows) return;
    int top = gridTop;
    if (top + row < 0) top = -row;
    if (top + row >= terminalRows) top = terminalRows - 1 - row;
    top = std::clamp(top, terminalRows - gridRows, 0);
    if (top == gridTop) return;
    gridTop = top;
    prepareHandBack();
    redrawAll();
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

}  // namespace

void refresh()
{
    // Nothing on the screen may run ahead of the files: what is counted as written goes to the
    // host before the terminal is shown a figure.
    handOnGatheredWrites();
    if (!started || (!placed && !attach())) return;
    // While the terminal has not taken the last update, changes gather in the video memory.
    if (!out.empty() && !send()) return;
    titleUpdate();
    if (!videoChanged && !cursorChanged) return;
    int cursorRow = 0, cursorColumn = 0;
    bool cursorVisible = false;
    cursorCell(cursorRow, cursorColumn, cursorVisible);
    followCursor(cursorRow);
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
    const int y = gridTop + cursorRow, x = cursorColumn;
    const bool onScreen = cursorRow < gridRows && y >= 0 && y < terminalRows && x < columns;
    const int visible = onScreen && cursorVisible ? 1 : 0;
    if (onScreen) moveTo(y, x);
    if (visible != cursorShown) {
        put(capability(visible ? "cnorm" : "civis"));
        cursorShown = visible;
    }
    send();
}

void writeLine(const std::string& line)
{
    if (tty < 0 || started || hungUp || !foreground()) return;
    const std::string bytes = line + "\r\n";
    const long until = nowMs() + endDrainMs;
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(tty, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const long left = until - nowMs();
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || left <= 0) break;
        pollfd wait{tty, POLLOUT, 0};
        poll(&wait, 1, static_cast<int>(left));
    }
}

}  // namespace host::terminal
