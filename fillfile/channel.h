// The binary file channel: the program's only access to the disk.
#pragma once

#include <stdint.h>

#include "platform/pc.h"
#include "runtime/error.h"
#include "runtime/text.h"

namespace fillfile {

// Opens the file at the path in binary mode under the file number, creating it when missing;
// never shortens it. Raises 55, or the number of a failing DOS call.
void openChannel(uint16_t fileNumber, const rt::Text& path);
// Writes every byte of the text at the channel's position in one DOS write. Raises 54, 61 for
// a short write, or the number of a failing DOS call.
void writeChannel(uint16_t fileNumber, const rt::Text& text);
// Closes every open channel, earliest first; a failing close is not raised.
void closeAllChannels();
// Program start: no channel.
void forgetChannels();

// The channel's position and length as they stand, for checks; false when the file number has
// no channel.
bool channelState(uint16_t fileNumber, uint32_t& position, uint32_t& length);

// criticalErrorHandler, the INT 24h handler, is declared in platform/handlers.h.

// ---- The guarded DOS call and its translation tables ----

// 0 when no critical error is pending, otherwise the critical-error code plus 1. Set by the
// critical-error handler while a DOS call runs; read and cleared by guardedDosCall.
extern volatile uint16_t criticalErrorFlag;

// Error numbers by critical-error code (0 to 15) and by DOS error code (0 to 18).
extern const rt::ErrorNumber criticalErrorTable[16];
extern const rt::ErrorNumber dosErrorTable[19];

// What one guarded DOS call gives back: error 0 and DOS's results, or the error number.
struct DosAnswer {
    rt::ErrorNumber error;
    pc::DosResult result;
};

// The translation after DOS has returned: a critical error noted meanwhile wins over whatever
// DOS reported; otherwise a carry gives the DOS error's number (codes above 18 use entry 0).
// Clears criticalErrorFlag.
inline DosAnswer translateDosResult(pc::DosResult result)
{
    const uint16_t flag = criticalErrorFlag;
    criticalErrorFlag = 0;
    if (flag != 0) return DosAnswer{criticalErrorTable[(flag - 1) & 0x0F], result};
    if (result.carry) return DosAnswer{dosErrorTable[result.ax <= 18 ? result.ax : 0], result};
    return DosAnswer{0, result};
}

// One DOS function, as `call` makes it with the registers it prepares, under the watch of the
// critical-error handler.
template <typename Call>
DosAnswer guardedDosCall(Call call)
{
    criticalErrorFlag = 0;
    const pc::DosResult result = call();
    return translateDosResult(result);
}

}  // namespace fillfile
