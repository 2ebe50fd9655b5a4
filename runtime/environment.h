// The settings of the program's DOS environment block.
#pragma once

namespace rt {

enum class Setting : unsigned char { absent, yes, no };

// The setting of that exact name, judged by the first character of its value: T or Y yes, F no,
// in either case; anything else, or no value, counts as absent.
Setting readSetting(const char* name);

}  // namespace rt
