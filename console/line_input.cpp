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

// The graphics modes show no hardware cursor: a full block is drawn at the cursor instead. Where
// the BIOS draws it by XOR, drawing it a second time takes it away and gives back what the cell
// showed. From mode 13h on (the 256-colour mode and the Super VGA modes) bit 7 of the colour is
// no XOR but part of the colour: there the block is drawn in the text's colour and taken away
// by drawing a blank over it, which is what the cell held behind the typed text.
bool cursorDrawnByXor() { return videoMode() < 0x13; }

void drawAtCursor(uint8_t character, uint8_t colour)
{
    pc::videoSetCursorPosition(videoPage(), cursorRow() - 1, cursorColumn() - 1);
    pc::videoWriteChar(character, videoPage(), colour, 1);
}

void showCursorCell()
{
    drawAtCursor(fullBlock, cursorDrawnByXor() ? static_cast<uint8_t>(colourMask() | xorColour) : colourMask());
}

void hideCursorCell()
{
    if (cursorDrawnByXor())
        showCursorCell();
    else
        drawAtCursor(' ', colourMask());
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
    writeChars(&character, 1);  // over the cursor's block, which the character replaces
    if (graphicsMode()) showCursorCell();
}

void deleteLastCharacter()
{
    if (lineLength == 0) return;
    --lineLength;
    if (graphicsMode()) hideCursorCell();
    static const uint8_t erase[3] = {29, ' ', 29};
    writeChars(erase, 3);
    if (graphicsMode()) showCursorCell();
}

}  // namespace

const rt::Text& readLine(const rt::Text& prompt)
{
    writeChars(prompt.bytes, prompt.length);

    lineLength = 0;
    const bool graphics = graphicsMode();
    const bool switchedOn = !graphics && !cursorVisible();
    if (switchedOn) setCursorVisible(true);
    if (graphics) showCursorCell();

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

    if (graphics) hideCursorCell();
    if (switchedOn) setCursorVisible(false);
    newLine();

    lineBuffer[lineLength] = 0;
    return rt::newText(lineBuffer, lineLength);
}

}  // namespace console
