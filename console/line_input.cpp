// Keyboard line input: the prompt, one line typed with Backspace, Left arrow and Esc, Enter.
//
// Everything shown goes through the console's character output, so the cursor, the attribute,
// wrapping and scrolling are the console's. Keys come from the BIOS keyboard service.
#include "console/line_input.h"

#include <stdint.h>

#include "console/screen.h"
#include "platform/pc.h"
#include "runtime/interrupts.h"

namespace console {
namespace {

constexpr uint16_t maxLineLength = 255;
constexpr uint16_t leftArrow = 0x4B00;
constexpr uint8_t backspace = 8;
constexpr uint8_t enter = 13;
constexpr uint8_t escape = 27;
constexpr uint8_t fullBlock = 0xDB;
constexpr uint8_t xorColour = 0x80;  // function 09h: XOR the character into the pixels

// The one line buffer: up to 255 characters and the zero byte behind them.
uint8_t lineBuffer[maxLineLength + 1];
uint16_t lineLength;

// The graphics modes show no hardware cursor: the cell at the cursor is inverted instead.
// Drawing it a second time at the same place removes it.
void invertCursorCell()
{
    pc::videoSetCursorPosition(videoPage(), cursorRow() - 1, cursorColumn() - 1);
    pc::videoWriteChar(fullBlock, videoPage(), static_cast<uint8_t>(colourMask() | xorColour), 1);
}

uint16_t waitForKey()
{
    for (;;) {
        rt::checkBreak();
        if (pc::keyboardKeyWaiting()) return pc::keyboardReadKey();
    }
}

void echo(uint8_t character)
{
    lineBuffer[lineLength++] = character;
    writeChars(&character, 1);  // over the inverted cell, which the character replaces
    if (graphicsMode()) invertCursorCell();
}

void deleteLastCharacter()
{
    if (lineLength == 0) return;
    --lineLength;
    if (graphicsMode()) invertCursorCell();
    static const uint8_t erase[3] = {29, ' ', 29};
    writeChars(erase, 3);
    if (graphicsMode()) invertCursorCell();
}

}  // namespace

const rt::Text& readLine(const rt::Text& prompt)
{
    writeChars(prompt.bytes, prompt.length);

    lineLength = 0;
    const bool graphics = graphicsMode();
    const bool switchedOn = !graphics && !cursorVisible();
    if (switchedOn) setCursorVisible(true);
    if (graphics) invertCursorCell();

    for (;;) {
        const uint16_t key = waitForKey();
        const uint8_t character = static_cast<uint8_t>(key & 0xFF);
        if (character >= 32 && character <= 126) {
            if (lineLength < maxLineLength) echo(character);
        } else if (character == backspace) {
            deleteLastCharacter();
        } else if (character == escape) {
            while (lineLength > 0) deleteLastCharacter();
        } else if (character == enter) {
            break;
        } else if (key == leftArrow) {
            deleteLastCharacter();
        }
    }

    if (graphics) invertCursorCell();
    if (switchedOn) setCursorVisible(false);
    newLine();

    lineBuffer[lineLength] = 0;
    return rt::newText(lineBuffer, lineLength);
}

}  // namespace console
