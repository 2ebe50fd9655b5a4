// Weak placeholders for pieces of the core that are still being written, so that the tests of the
// pieces that exist link and run. Every real definition replaces its placeholder at link time.
// This file goes away once the core is whole.
#include "console/line_input.h"
#include "console/number.h"
#include "console/screen.h"
#include "filler/main_flow.h"
#include "filler/random_block.h"
#include "fillfile/channel.h"
#include "platform/handlers.h"
#include "runtime/arith.h"
#include "runtime/environment.h"
#include "runtime/error.h"
#include "runtime/interrupts.h"
#include "runtime/program.h"
#include "runtime/text.h"

// Supplies the link-time symbols for the runtime, arithmetic, console, file and main-flow calls
// with the least behaviour that lets a caller go on. Most bodies do nothing or return a fixed
// neutral value, while the entry, error and ending calls go straight to pc::dosExit(0). The little
// state kept is the program position and the error number. A definition takes over only if its
// namespace, name and parameter types match, since these form the linked symbol.
#define WEAK __attribute__((weak))

namespace rt {
namespace {
// Internal to this source file, so a definition elsewhere can't reach them. Replace setters and
// getters together: a real setProgramPosition beside the placeholder programPosition would leave
// the latter reading 0.
uint16_t position_, error_;
// Lives for the whole run, so the text functions can return a reference to it without allocating.
// The length of 0 goes with the null pointer: there are no bytes to read.
const Text emptyText{nullptr, 0};
}  // namespace
JumpBuffer errorTrapTarget WEAK;
WEAK void setProgramPosition(uint16_t p) { position_ = p; }
WEAK uint16_t programPosition() { return position_; }
// The number is stored before the exit call, so currentErrorNumber can report it afterwards, until
// errorStateReset puts it back to 0.
WEAK void raiseError(ErrorNumber n) { error_ = n; pc::dosExit(0); }
WEAK ErrorNumber currentErrorNumber() { return error_; }
WEAK bool handlingError() { return false; }
WEAK void armErrorTrap() {}
WEAK void leaveErrorHandler() {}
WEAK void errorStateReset() { error_ = 0; }
WEAK void startUp() { pc::dosExit(0); }
WEAK void programStart() {}
WEAK void endProgram() { pc::dosExit(0); }
WEAK void checkBreak() {}
WEAK void pollPending(uint16_t) {}
WEAK uint16_t takePendingError() { return 0; }
WEAK void interruptStateReset() {}
WEAK Setting readSetting(const char*) { return Setting::absent; }
WEAK void textStoreReset() {}
WEAK const Text& newText(const uint8_t*, uint16_t) { return emptyText; }
WEAK void assign(Text&, const Text&) {}
WEAK void release(Text&) {}
WEAK const Text& characterRange(const Text&, int16_t, int16_t) { return emptyText; }
WEAK const Text& leadingCharacters(const Text&, int16_t) { return emptyText; }
WEAK const Text& join(const Text&, const Text&) { return emptyText; }
WEAK const Text& oneCharacterText(int16_t) { return emptyText; }
// Any two texts compare as equal, so "a" against "b" also gives 0.
WEAK int compareTexts(const Text&, const Text&) { return 0; }
WEAK void releaseTemporaries() {}
WEAK uint32_t textStoreBytesInUse() { return 0; }
WEAK uint32_t textStoreCapacity() { return 0; }
WEAK pc::FarPointer previousHandler(uint8_t) { return {0, 0}; }
WEAK Next divideErrorHandler() { return Next::passOn; }
WEAK Next arithmeticExceptionHandler() { return Next::passOn; }
WEAK Next breakpointHandler() { return Next::passOn; }
WEAK Next overflowHandler() { return Next::passOn; }
WEAK Next keyboardHandler() { return Next::passOn; }
}  // namespace rt

namespace rt::arith {
WEAK void chooseArithmetic(bool, uint16_t) {}
WEAK bool usingCoprocessor() { return true; }
WEAK void reset() {}
// The conversions drop their argument and give an all-zero value, so 5 becomes zero.
WEAK Extended fromInteger(int32_t) { return {}; }
WEAK Extended fromUnsigned(uint32_t) { return {}; }
WEAK Extended fromSingle(Single) { return {}; }
WEAK Extended fromDouble(Double) { return {}; }
// The two-operand operations hand back the left operand: 6 divided by 2 gives 6 here.
WEAK Extended add(Extended a, Extended) { return a; }
WEAK Extended multiply(Extended a, Extended) { return a; }
WEAK Extended divide(Extended a, Extended) { return a; }
WEAK Single toSingle(Extended) { return {}; }
WEAK Double toDouble(Extended) { return {}; }
WEAK int32_t toInteger(Extended) { return 0; }
WEAK Extended truncateToWhole(Extended v) { return v; }
WEAK int compare(Extended, Extended) { return 0; }
WEAK bool isNotANumber(Extended) { return false; }
WEAK bool isInfinite(Extended) { return false; }
WEAK Environment storeEnvironment() { return {}; }
WEAK void wait() {}
}  // namespace rt::arith

namespace console {
WEAK void consoleStart() {}
WEAK void consoleFinish() {}
WEAK void decideSnowSafe() {}
WEAK void writeChars(const uint8_t*, uint16_t) {}
WEAK void breakIfNoRoom(uint16_t) {}
WEAK void printText(const rt::Text&) {}
WEAK void newLine() {}
WEAK void placeCursor(int16_t, int16_t) {}
WEAK void placeCursorRow(int16_t) {}
WEAK void placeCursorColumn(int16_t) {}
WEAK void setCursorVisible(bool) {}
WEAK bool cursorVisible() { return false; }
// These fixed answers agree with one another: top left corner, 80 columns, text mode 3, no
// graphics.
WEAK uint8_t cursorRow() { return 1; }
WEAK uint8_t cursorColumn() { return 1; }
WEAK uint16_t screenWidth() { return 80; }
WEAK uint8_t videoMode() { return 3; }
WEAK bool graphicsMode() { return false; }
// The length is cleared as well as false returned, so a caller that ignores the result still finds
// an empty text.
WEAK bool numberText(rt::arith::Extended, NumberText& out) { out.length = 0; return false; }
WEAK rt::arith::Extended truncateToWhole(rt::arith::Extended v) { return v; }
WEAK void printNumber(rt::arith::Extended) {}
WEAK const rt::Text& readLine(const rt::Text&) { return rt::emptyText; }
}  // namespace console

namespace fillfile {
WEAK void openChannel(uint16_t, const rt::Text&) {}
WEAK void writeChannel(uint16_t, const rt::Text&) {}
WEAK void closeAllChannels() {}
WEAK void forgetChannels() {}
WEAK uint8_t criticalErrorHandler(uint16_t) { return 0; }
}  // namespace fillfile

namespace filler {
WEAK void mainFlow() { pc::dosExit(0); }
WEAK void clearMainFlowState() {}
WEAK void seedFromClock() {}
WEAK rt::arith::Extended nextRandom() { return {}; }
WEAK uint32_t generatorState() { return 0; }
}  // namespace filler
