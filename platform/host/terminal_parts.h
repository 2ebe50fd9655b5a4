// What the two files of the terminal share among themselves (host.h has what the rest of the
// host uses): the terminal's descriptor and size, the grid's place in it, the output the
// terminal has not taken yet with the cells as it shows them, and the output's primitives.
#pragma once

// The terminal's description (terminfo), through the terminal library.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>
// The description's names for its size; in the terminal's code they are ordinary words.
#undef columns
#undef lines

#include <stdint.h>

#include <string>

namespace host::terminal {

inline constexpr int gridRows = 25;
inline constexpr int endDrainMs = 2000;   // for the terminal to take the last screen at the end

extern int tty;
extern bool started;
extern int terminalRows, terminalColumns;
extern int gridTop;  // the terminal row of the grid's first row; below 0 when the terminal is lower
extern int width;    // of the video mode

extern uint16_t shown[gridRows][80];  // the cells as the terminal shows them, or will once it takes `out`
extern bool shownValid;
extern int cursorShown;
// The terminal's state as the output left it: cursor (-1: not known) and attribute.
extern int atRow, atColumn;
extern int attributeSent;
extern bool lastCellScrolls;  // automatic margins without the wrap glitch: the bottom-right cell
extern bool colours;
extern std::string out;          // what the terminal has not taken yet
extern std::string* collecting;  // where put() adds the bytes: `out`, or a buffer of its own

long nowMs();
const char* capability(const char* name);  // the terminal's string, or null
void put(const char* string);
bool send();                 // sends what the terminal takes without waiting; true when nothing is left
bool drain(int timeoutMs);   // sends everything, waiting at most timeoutMs for the terminal to take it
void moveTo(int row, int column);
void redrawAll();            // the whole grid drawn again at the next refresh

}  // namespace host::terminal
