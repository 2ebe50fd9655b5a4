// Small helpers the tests of the simulated PC share.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <optional>
#include <string_view>

#include "platform/sim/machine.h"
#include "runtime/text.h"

namespace support {

// Bytes of the test as a text value of the core (no copy: the bytes must outlive it).
inline rt::Text textOf(std::string_view bytes)
{
    return rt::Text{reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint16_t>(bytes.size())};
}

// A fixture that makes a new simulated PC for each case of a table; only one exists at a time.
struct FreshMachine : ::testing::Test {
    std::optional<sim::Machine> machine;

    sim::Machine& fresh()
    {
        machine.reset();
        return machine.emplace();
    }
};

}  // namespace support
