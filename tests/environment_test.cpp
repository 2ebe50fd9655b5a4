// The settings of the DOS environment block: how an entry is found and how its value counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/sim/machine.h"
#include "runtime/environment.h"

namespace {

using rt::Setting;

Setting readIn(sim::Machine& pc, const char* name)
{
    Setting found = Setting::absent;
    pc.call([&] { found = rt::readSetting(name); });
    return found;
}

struct EnvironmentCase {
    std::vector<std::string> entries;
    Setting expected;
};

TEST(EnvironmentSetting, TheFirstCharacterOfTheValueOfTheExactNameCounts)
{
    const EnvironmentCase cases[] = {
        {{"87=Y"}, Setting::yes},
        {{"87=y"}, Setting::yes},
        {{"87=T"}, Setting::yes},
        {{"87=t"}, Setting::yes},
        {{"87=yes please"}, Setting::yes},
        {{"87=F"}, Setting::no},
        {{"87=f"}, Setting::no},
        {{"87=N"}, Setting::absent},
        {{"87=0"}, Setting::absent},
        {{"87= Y"}, Setting::absent},     // the first character is the blank
        {{"87="}, Setting::absent},
        {{"87"}, Setting::absent},        // nothing after the name
        {{"87 Y"}, Setting::yes},         // a blank ends the name like "="
        {{"87 =Y"}, Setting::absent},     // ... and then "=" is the value's first character
        {{"870=Y"}, Setting::absent},     // names that only begin like 87
        {{"8=Y"}, Setting::absent},
        {{"X87=Y"}, Setting::absent},
        {{"870=Y", "87=F"}, Setting::no},
        {{"PATH=C:\\;87=Y", "COMSPEC=C:\\COMMAND.COM"}, Setting::absent},
        {{"COMSPEC=C:\\COMMAND.COM", "87 t", "PROMPT=$p$g"}, Setting::yes},
        {{"87=F", "87=Y"}, Setting::no},  // the first entry of the name decides
        {{}, Setting::absent},
    };
    for (const auto& c : cases) {
        sim::Machine pc;
        pc.environment(c.entries);
        std::string shown;
        for (const auto& e : c.entries) shown += "[" + e + "]";
        EXPECT_EQ(readIn(pc, "87"), c.expected) << shown;
    }
}

TEST(EnvironmentSetting, SnowCheckIsReadByTheSameRule)
{
    sim::Machine pc;
    pc.environment({"CGASNOWCHK=True", "87=F"});
    EXPECT_EQ(readIn(pc, "CGASNOWCHK"), Setting::yes);
    EXPECT_EQ(readIn(pc, "87"), Setting::no);
    EXPECT_EQ(readIn(pc, "CGASNOWCHK="), Setting::absent);
    EXPECT_EQ(readIn(pc, "CGASNOWCH"), Setting::absent);
}

// Blocks as they may stand in memory, up to a whole segment of them: the reading always stops,
// and never looks further than 32 KB into the block.
void placeBlock(sim::Machine& pc, uint16_t segment, const std::vector<uint8_t>& bytes)
{
    pc.call([&] {
        pc::pokeWord(pc::programSegmentPrefix(), 0x2C, segment);
        for (size_t i = 0; i < 0x10000; ++i)
            pc::pokeByte(segment, static_cast<uint16_t>(i), i < bytes.size() ? bytes[i] : 0);
    });
}

TEST(EnvironmentSetting, GarbageBlocksEndTheSearch)
{
    const std::vector<uint8_t> setting{'8', '7', '=', 'Y', 0, 0};
    auto after = [&](size_t filler, size_t count) {
        std::vector<uint8_t> block(filler, 'A');
        block.push_back(0);
        block.insert(block.end(), setting.begin(), setting.begin() + count);
        return block;
    };
    struct BlockCase {
        const char* what;
        std::vector<uint8_t> bytes;
        Setting expected;
    };
    const BlockCase cases[] = {
        {"raw entry", {'8', '7', '=', 'T', 0, 0}, Setting::yes},
        {"empty block", {0, 0}, Setting::absent},
        {"entry after an empty one", {0, '8', '7', '=', 'Y', 0, 0}, Setting::absent},
        {"binary bytes in names", {0x87, 0xFF, '=', 'Y', 0, '8', '7', '=', 'F', 0, 0}, Setting::no},
        {"setting inside 32 KB", after(0x8000 - 10, 6), Setting::yes},
        {"setting beyond 32 KB", after(40000, 6), Setting::absent},
        // "=" the last byte inside 32 KB, the value's first character the first one outside.
        {"value beyond 32 KB", after(0x8000 - 4, 4), Setting::absent},
        {"no zero byte at all", std::vector<uint8_t>(0x10000, 0xFF), Setting::absent},
        {"one endless name", std::vector<uint8_t>(0x10000, '8'), Setting::absent},
        {"short entries and never an empty one", [] {
             std::vector<uint8_t> b;
             while (b.size() < 0x10000) b.insert(b.end(), {'X', 0});
             return b;
         }(), Setting::absent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Machine pc;
        placeBlock(pc, 0x2000, c.bytes);
        EXPECT_EQ(readIn(pc, "87"), c.expected);
    }
}

}  // namespace
