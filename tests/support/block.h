// The fill block worked out independently of the program, in plain integers: the seed the clock
// reading gives, the generator's steps and the byte each step yields. The tests compare what the
// program wrote against it.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

namespace support {

inline constexpr size_t blockBytes = 512;

// The generator's state after seeding at this tick count: the bits of the single-precision
// seconds since midnight.
inline uint32_t seedOf(uint32_t ticks)
{
    const float seconds = static_cast<float>(ticks * 0.05492549321979919);
    uint32_t state;
    memcpy(&state, &seconds, sizeof state);
    return state;
}

// One step of the generator and the byte it gives: the value in [0, 1) times 255, rounded.
inline uint8_t draw(uint32_t& state)
{
    state = state * 134775813u + 1;
    return static_cast<uint8_t>(((uint64_t{state >> 1} * 255) + (uint64_t{1} << 30)) >> 31);
}

// The block a run seeded at this tick count writes.
inline std::vector<uint8_t> blockFor(uint32_t ticks)
{
    uint32_t state = seedOf(ticks);
    std::vector<uint8_t> block;
    for (size_t i = 0; i < blockBytes; ++i) block.push_back(draw(state));
    return block;
}

// The block repeated up to this length, the last copy cut short.
inline std::vector<uint8_t> repeated(const std::vector<uint8_t>& block, size_t length)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(length);
    while (bytes.size() < length) bytes.push_back(block[bytes.size() % block.size()]);
    return bytes;
}

}  // namespace support
