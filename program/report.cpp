// The error report: what the error path writes for an error that no trap takes.
#include "console/number.h"
#include "console/screen.h"
#include "runtime/arith.h"
#include "runtime/program.h"

namespace rt {
namespace {

void writeNumber(uint16_t value)
{
    console::NumberText text;
    if (console::numberText(arith::fromInteger(value), text)) console::writeChars(text.bytes, text.length);
}

}  // namespace

// It goes through writeChars and newLine only, which look at no break request and never fail.
// The attribute is 7 for the whole run (and graphics modes draw in the mode's highest colour),
// so there is none to set.
void writeErrorReport(uint16_t errorNumber, uint16_t position)
{
    static const uint8_t errorWord[] = {'E', 'r', 'r', 'o', 'r'};
    static const uint8_t atWords[] = {' ', 'a', 't', ' ', 'p', 'g', 'm', '-', 'c', 't', 'r', ':'};
    console::newLine();
    console::writeChars(errorWord, sizeof errorWord);
    writeNumber(errorNumber);
    console::writeChars(atWords, sizeof atWords);
    writeNumber(position);
}

}  // namespace rt
