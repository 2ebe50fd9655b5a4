// The environment block, any bytes and any length: rt::readSetting against a reading of its own.
//
// The input's first byte fills the segment behind the block (zero or not, so that the block may
// run on past the 32 KB that are looked at), the next gives the length of a third name to look
// for, then that name, then the block. Entries that would match stand behind the 32 KB, where
// the reader must never look.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/sim/machine.h"
#include "runtime/environment.h"

namespace {

using rt::Setting;

constexpr uint16_t blockSegment = 0x5000;  // free memory of the simulated PC
constexpr size_t segmentBytes = 0x10000;
constexpr size_t lookedAt = 0x8000;  // and what lies behind it is never read

bool endsName(uint8_t c) { return c == 0 || c == '=' || c == ' '; }

// An entry is NAME, then "=" or a blank and the value, then a zero byte; an empty entry ends the
// block. Only the first 32 KB count: an entry cut off there ends the search.
Setting reference(const std::vector<uint8_t>& memory, const std::string& name)
{
    size_t entry = 0;
    while (entry < lookedAt && memory[entry] != 0) {
        size_t nameEnd = entry;
        while (nameEnd < lookedAt && !endsName(memory[nameEnd])) ++nameEnd;
        if (nameEnd == lookedAt) return Setting::absent;
        const std::string entryName(memory.begin() + static_cast<long>(entry), memory.begin() + static_cast<long>(nameEnd));
        if (entryName == name) {
            if (memory[nameEnd] == 0 || nameEnd + 1 >= lookedAt) return Setting::absent;
            switch (memory[nameEnd + 1]) {
            case 'T': case 't': case 'Y': case 'y': return Setting::yes;
            case 'F': case 'f': return Setting::no;
            default: return Setting::absent;
            }
        }
        size_t zero = nameEnd;
        while (zero < lookedAt && memory[zero] != 0) ++zero;
        if (zero == lookedAt) return Setting::absent;
        entry = zero + 1;
    }
    return Setting::absent;
}

sim::Machine& machine()
{
    static sim::Machine pc;
    return pc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const uint8_t filler = in.ConsumeIntegral<uint8_t>();
    std::string third;
    for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 12); n > 0; --n) {
        const char c = static_cast<char>(in.ConsumeIntegral<uint8_t>());
        if (c != 0) third += c;
    }
    const std::vector<uint8_t> block = in.ConsumeRemainingBytes<uint8_t>();

    std::vector<uint8_t> memory(segmentBytes, filler);
    for (size_t i = 0; i < block.size() && i < segmentBytes; ++i) memory[i] = block[i];
    static const char beyond[] = "\0" "87=Y\0CGASNOWCHK=T\0";
    if (block.size() <= lookedAt)
        for (size_t i = 0; i < sizeof beyond; ++i) memory[lookedAt + i] = static_cast<uint8_t>(beyond[i]);

    static const std::vector<uint8_t>* image;
    static std::string names[3];
    static Setting found[3];
    image = &memory;
    names[0] = "87";
    names[1] = "CGASNOWCHK";
    names[2] = third;

    sim::Machine& pc = machine();
    const sim::Outcome outcome = pc.call([] {
        pc::pokeWord(pc::programSegmentPrefix(), 0x2C, blockSegment);
        // The machine lives on from input to input: only the bytes that changed are stored.
        static std::vector<uint8_t> stored;
        const bool first = stored.empty();
        if (first) stored.resize(lookedAt + 64);
        for (size_t i = 0; i < stored.size(); ++i) {
            if (!first && stored[i] == (*image)[i]) continue;
            pc::pokeByte(blockSegment, static_cast<uint16_t>(i), (*image)[i]);
            stored[i] = (*image)[i];
        }
        for (int n = 0; n < 3; ++n) found[n] = rt::readSetting(names[n].c_str());
    });
    if (outcome.ended) {
        fprintf(stderr, "environment: reading a setting ended the program\n");
        abort();
    }
    for (int n = 0; n < 3; ++n) {
        const Setting expected = reference(memory, names[n]);
        if (found[n] != expected) {
            fprintf(stderr, "environment: setting \"%s\" read as %d, expected %d\n", names[n].c_str(),
                    static_cast<int>(found[n]), static_cast<int>(expected));
            abort();
        }
    }
    return 0;
}
