// Keyboard line input: a prompt, one line typed with its editing keys, the line as a text value.
#pragma once

#include "runtime/text.h"

namespace console {

// Shows the prompt, lets the user type up to 255 printable characters, writes a newline after
// Enter and gives the line as a new temporary text value (error 14 when the store is full).
const rt::Text& readLine(const rt::Text& prompt);

}  // namespace console
