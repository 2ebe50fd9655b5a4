// Screen text output and cursor placement: the console state that every console operation shares.
#pragma once

#include <stdint.h>

#include "runtime/text.h"

namespace console {

// Reads the screen as DOS left it and sets up the console state; hides the cursor; sets the
// default palette on an EGA or VGA. Called once by start-up, after the snow-safe decision.
void consoleStart();
// Gives the screen back: palette, the BIOS cursor at the console's position, the start shape.
void consoleFinish();

// Start-up's snow-safe decision (the setting CGASNOWCHK, else the adapter and the mode).
void decideSnowSafe();

// Writes count bytes at the cursor, acting on 13 (line end) and 29 (cursor left), wrapping at
// the end of a row and scrolling. Looks at no break request. Never fails.
void writeChars(const uint8_t* bytes, uint16_t count);
// A text written again and again at the cursor (the figure shown after every block), kept with
// the cells it makes: writeKept writes it exactly as writeChars writes its bytes, and makes the
// cells anew only when they were not made yet or the attribute changed. Whoever changes the
// bytes sets made to false.
struct KeptRun {
    const uint8_t* bytes;
    uint16_t count;
    bool made;
    uint8_t attribute;   // the attribute the cells were made with
    uint16_t cells[16];  // the cells, for a run of at most 16 bytes with no control character
};
void writeKept(KeptRun& run);
// printText for a literal printed again and again: the break check, the rule above, writeKept.
void printKept(KeptRun& run);
// A line end first when (column - 1) + length is greater than the width.
void breakIfNoRoom(uint16_t length);
// The break check, the rule above, then the text's bytes. No newline after it.
void printText(const rt::Text& text);
// Character 13 through writeChars.
void newLine();
// Row 1 to 25 and column 1 to the width, else error 5 with nothing changed.
void placeCursor(int16_t row, int16_t column);
void placeCursorRow(int16_t row);
void placeCursorColumn(int16_t column);

// The hardware cursor on or off (bit 13 of the shape); on, it follows the console's position.
void setCursorVisible(bool on);
bool cursorVisible();

// The console's cursor, counted from 1.
uint8_t cursorRow();
uint8_t cursorColumn();
uint16_t screenWidth();
uint8_t videoMode();
bool graphicsMode();

// The display page that all output goes to.
uint8_t videoPage();
// The graphics modes' highest colour number, which is also the mask that inverts a cell.
uint8_t colourMask();
// Whether every cell store waits for a horizontal retrace (decided by decideSnowSafe).
bool snowSafeWriting();

}  // namespace console
