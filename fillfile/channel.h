// The binary file channel: the program's only access to the disk.
#pragma once

#include <stdint.h>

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

// criticalErrorHandler, the INT 24h handler, is declared in platform/handlers.h.

}  // namespace fillfile
