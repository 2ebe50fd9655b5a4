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

#include <signal.h>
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
extern volatile sig_atomic_t placed;  // the grid stands on the terminal, the program's to draw
extern bool hungUp;                   // the terminal went away; the program goes on without it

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
void prepareHandBack();      // what a signal that ends the program sends, for the grid as it stands
bool foreground();           // the program's process group has the terminal (async-signal-safe)
bool attach();               // the terminal taken again after a stop, when the program may; true when it has it
// The grid row below which nothing is shown (the lowest with a character or a background; -1:
// none), and the column after its last such cell.
int lowestShownRow(int* endColumn = nullptr);

// The terminal's title (terminal_title.cpp): saved and set to the drive table at the start,
// kept at the fill's progress at each refresh, and the bytes that give it back (null: none).
void titleStart();
void titleUpdate();
const char* titleGiveBack();

}  // namespace host::terminal
