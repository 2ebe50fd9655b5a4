// FILLER.COM's entry run on the processors it must tell apart, from its first instruction to
// where it either ends or goes on into 386 code (dosEntry386).
//
// A small interpreter of the 8086 instructions the entry uses runs the image as DOS loaded it:
// one segment, the image at 100h, the prefix's word at 2 holding the segment past the memory
// block, SP at FFFEh. The processors differ only in what POPF keeps of FLAGS bits 12 to 15. Any
// instruction the interpreter does not know fails the run, as it would hang an 8086.
#include <stdint.h>
#include <stdio.h>

#include <array>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

enum class Processor { i8086, i80286, i386, i386Virtual8086 };

struct Outcome {
    std::string output;       // what function 09h wrote
    bool ended = false;
    uint8_t returnCode = 0;
    bool reached386 = false;  // came to dosEntry386
    std::string fault;        // an instruction the entry should not hold, or a wrong call
    uint16_t ax = 0, dx = 0, sp = 0, flags = 0;
    std::set<uint16_t> written;  // offsets of every byte written
};

std::vector<uint8_t> readImage()
{
    std::ifstream in(FILLER_COM_PATH, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint16_t symbolAddress(const char* name)
{
    const std::string command = std::string("nm ") + FILLER_ELF_PATH;
    FILE* nm = popen(command.c_str(), "r");
    if (nm == nullptr) return 0;
    char line[256];
    unsigned long address = 0;
    while (fgets(line, sizeof line, nm) != nullptr) {
        unsigned long value;
        char kind;
        char symbol[200];
        if (sscanf(line, "%lx %c %199s", &value, &kind, symbol) == 3 && std::string(symbol) == name)
            address = value;
    }
    pclose(nm);
    return static_cast<uint16_t>(address);
}

class Interpreter {
public:
    Interpreter(const std::vector<uint8_t>& image, Processor cpu, uint16_t paragraphs, uint16_t flagsAtStart)
        : cpu(cpu), flags(flagsAtStart)
    {
        std::copy(image.begin(), image.end(), memory.begin() + 0x100);
        const uint16_t past = static_cast<uint16_t>(segment + paragraphs);
        memory[2] = static_cast<uint8_t>(past);
        memory[3] = static_cast<uint8_t>(past >> 8);
        reg[sp] = 0xFFFE;
        memory[0xFFFE] = memory[0xFFFF] = 0;  // DOS's word of zero, where RET would end the program
    }

    Outcome run(uint16_t stopAt)
    {
        for (int steps = 0; steps < 1000 && !result.ended && result.fault.empty(); ++steps) {
            if (ip == stopAt) {
                result.reached386 = true;
                break;
            }
            step();
        }
        if (!result.ended && !result.reached386 && result.fault.empty()) result.fault = "runs on and on";
        result.ax = reg[ax];
        result.dx = reg[dx];
        result.sp = reg[sp];
        result.flags = flags;
        return result;
    }

private:
    enum { ax, cx, dx, bx, sp, bp, si, di };
    static constexpr uint16_t segment = 0x1000;
    static constexpr uint16_t carry = 0x0001, zero = 0x0040, sign = 0x0080, interrupt = 0x0200,
                              direction = 0x0400;

    Processor cpu;
    uint16_t flags;
    uint16_t ip = 0x100;
    uint16_t reg[8] = {};
    std::array<uint8_t, 0x10000> memory{};
    Outcome result;

    uint8_t fetch() { return memory[ip++]; }
    uint16_t fetchWord()
    {
        const uint16_t low = fetch();
        return static_cast<uint16_t>(low | fetch() << 8);
    }
    uint16_t word(uint16_t at) const { return static_cast<uint16_t>(memory[at] | memory[uint16_t(at + 1)] << 8); }
    void storeWord(uint16_t at, uint16_t value)
    {
        memory[at] = static_cast<uint8_t>(value);
        memory[uint16_t(at + 1)] = static_cast<uint8_t>(value >> 8);
        result.written.insert(at);
        result.written.insert(static_cast<uint16_t>(at + 1));
    }
    void push(uint16_t value)
    {
        reg[sp] = static_cast<uint16_t>(reg[sp] - 2);
        storeWord(reg[sp], value);
    }
    uint16_t pop()
    {
        const uint16_t value = word(reg[sp]);
        reg[sp] = static_cast<uint16_t>(reg[sp] + 2);
        return value;
    }

    // What each processor keeps of a word loaded into FLAGS in real mode.
    void loadFlags(uint16_t value)
    {
        switch (cpu) {
        case Processor::i8086: flags = static_cast<uint16_t>(value | 0xF000); break;
        case Processor::i80286: flags = static_cast<uint16_t>(value & 0x0FFF); break;
        case Processor::i386: flags = static_cast<uint16_t>(value & 0x7FFF); break;
        case Processor::i386Virtual8086:  // the I/O privilege level stays as the monitor set it
            flags = static_cast<uint16_t>((value & 0x4FFF) | (flags & 0x3000));
            break;
        }
        flags |= 0x0002;
    }

    void setResultFlags(uint16_t value, bool carried)
    {
        flags = static_cast<uint16_t>(flags & ~(carry | zero | sign));
        if (carried) flags |= carry;
        if (value == 0) flags |= zero;
        if (value & 0x8000) flags |= sign;
    }

    // The register form (mod 11) of a ModR/M byte; the entry addresses no memory through one.
    bool registerForm(uint8_t modrm, const char* what)
    {
        if ((modrm & 0xC0) == 0xC0) return true;
        result.fault = std::string(what) + " with a memory operand";
        return false;
    }

    void jumpIf(bool condition)
    {
        const int8_t distance = static_cast<int8_t>(fetch());
        if (condition) ip = static_cast<uint16_t>(ip + distance);
    }

    void interrupt21()
    {
        const uint8_t function = static_cast<uint8_t>(reg[ax] >> 8);
        if (function == 0x09) {
            for (uint16_t at = reg[dx]; memory[at] != '$'; ++at) {
                result.output += static_cast<char>(memory[at]);
                if (result.output.size() > 200) {
                    result.fault = "function 09h's text has no end";
                    return;
                }
            }
        } else if (function == 0x4C) {
            result.ended = true;
            result.returnCode = static_cast<uint8_t>(reg[ax]);
        } else {
            result.fault = "DOS function " + std::to_string(function);
        }
    }

    void step()
    {
        const uint16_t at = ip;
        const uint8_t op = fetch();
        if (op >= 0x50 && op <= 0x57) return push(reg[op & 7]);
        if (op >= 0x58 && op <= 0x5F) {
            reg[op & 7] = pop();
            return;
        }
        if (op >= 0xB8 && op <= 0xBF) {
            reg[op & 7] = fetchWord();
            return;
        }
        if (op >= 0xB0 && op <= 0xB7) {  // AL, CL, DL, BL, AH, CH, DH, BH
            const uint8_t value = fetch();
            uint16_t& r = reg[op & 3];
            r = (op & 4) ? static_cast<uint16_t>((r & 0x00FF) | value << 8) : static_cast<uint16_t>((r & 0xFF00) | value);
            return;
        }
        switch (op) {
        case 0xFA: flags &= static_cast<uint16_t>(~interrupt); return;
        case 0xFB: flags |= interrupt; return;
        case 0xFC: flags &= static_cast<uint16_t>(~direction); return;
        case 0x9C: return push(cpu == Processor::i8086 ? static_cast<uint16_t>(flags | 0xF000) : flags);
        case 0x9D: return loadFlags(pop());
        case 0xA1: reg[ax] = word(fetchWord()); return;
        case 0x72: return jumpIf(flags & carry);
        case 0x73: return jumpIf(!(flags & carry));
        case 0x74: return jumpIf(flags & zero);
        case 0x75: return jumpIf(!(flags & zero));
        case 0x76: return jumpIf(flags & (carry | zero));
        case 0x77: return jumpIf(!(flags & (carry | zero)));
        case 0xEB: return jumpIf(true);
        case 0xE9: {
            const uint16_t distance = fetchWord();
            ip = static_cast<uint16_t>(ip + distance);
            return;
        }
        case 0x8C: {  // MOV r/m16, segment register: every one holds the program's segment
            const uint8_t modrm = fetch();
            if (registerForm(modrm, "MOV from a segment register")) reg[modrm & 7] = segment;
            return;
        }
        case 0x89: case 0x29: case 0x31: case 0x39: case 0x85: {
            const uint8_t modrm = fetch();
            if (!registerForm(modrm, "a two-register instruction")) return;
            uint16_t& to = reg[modrm & 7];
            const uint16_t from = reg[(modrm >> 3) & 7];
            if (op == 0x89) {
                to = from;
            } else if (op == 0x31) {
                to = static_cast<uint16_t>(to ^ from);
                setResultFlags(to, false);
            } else if (op == 0x85) {
                setResultFlags(static_cast<uint16_t>(to & from), false);
            } else {
                const uint16_t difference = static_cast<uint16_t>(to - from);
                setResultFlags(difference, to < from);
                if (op == 0x29) to = difference;
            }
            return;
        }
        case 0x81: case 0xF7: {
            const uint8_t modrm = fetch();
            if (!registerForm(modrm, "an instruction with an immediate word")) return;
            uint16_t& to = reg[modrm & 7];
            const uint16_t value = fetchWord();
            const unsigned kind = (modrm >> 3) & 7;
            if (op == 0xF7) {
                if (kind != 0) break;
                setResultFlags(static_cast<uint16_t>(to & value), false);
            } else if (kind == 0) {
                const uint32_t sum = uint32_t{to} + value;
                to = static_cast<uint16_t>(sum);
                setResultFlags(to, sum > 0xFFFF);
            } else if (kind == 1 || kind == 4) {
                to = static_cast<uint16_t>(kind == 1 ? to | value : to & value);
                setResultFlags(to, false);
            } else if (kind == 5 || kind == 7) {
                const uint16_t difference = static_cast<uint16_t>(to - value);
                setResultFlags(difference, to < value);
                if (kind == 5) to = difference;
            } else {
                break;
            }
            return;
        }
        case 0xD3: {  // SHL r/m16, CL
            const uint8_t modrm = fetch();
            if (!registerForm(modrm, "SHL") || ((modrm >> 3) & 7) != 4) break;
            const unsigned count = reg[cx] & 0x1F;
            if (count == 0) return;
            uint16_t& r = reg[modrm & 7];
            const uint32_t shifted = uint32_t{r} << count;
            r = static_cast<uint16_t>(shifted);
            setResultFlags(r, (shifted & 0x10000) != 0);
            return;
        }
        case 0xCD: {
            const uint8_t number = fetch();
            if (number == 0x21) return interrupt21();
            if (number == 0x20) {
                result.ended = true;
                result.returnCode = 0;
                return;
            }
            result.fault = "interrupt " + std::to_string(number);
            return;
        }
        default:
            break;
        }
        char text[80];
        snprintf(text, sizeof text, "opcode %02Xh at %04Xh, which this 8086 does not run", op, at);
        if (result.fault.empty()) result.fault = text;
    }
};

const char* const message = "This program needs an 80386 or later processor.\r\n";

struct EntryCase {
    const char* name;
    Processor cpu;
    uint16_t paragraphs;  // the memory block from the prefix
};

// The image as the build made it, and where its 386 code begins.
class Entry : public testing::Test {
protected:
    void SetUp() override
    {
        image = readImage();
        ASSERT_GT(image.size(), 0x100u) << FILLER_COM_PATH;
        entry386 = symbolAddress("dosEntry386");
        ASSERT_NE(entry386, 0) << "no dosEntry386 in " << FILLER_ELF_PATH;
    }

    std::vector<uint8_t> image;
    uint16_t entry386 = 0;
};

// Below a 386: the line through DOS, return code 0, FLAGS as found, and nothing written but the
// few words of stack at the top of the block (of the segment, for a block of 64 KB or more).
TEST_F(Entry, BelowA386TheProgramSaysSoAndEnds)
{
    const EntryCase cases[] = {
        {"8086, 640 KB free", Processor::i8086, 0x9000},
        {"8086, the checked block", Processor::i8086, 2285},
        {"8086, a block shorter than the image's data", Processor::i8086, 1700},
        {"80286, 640 KB free", Processor::i80286, 0x9000},
        {"80286, a block shorter than the image's data", Processor::i80286, 1700},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t flagsAtStart = c.cpu == Processor::i8086 ? 0xF202 : 0x0202;
        const Outcome run = Interpreter(image, c.cpu, c.paragraphs, flagsAtStart).run(entry386);
        EXPECT_EQ(run.fault, "");
        EXPECT_FALSE(run.reached386);
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.returnCode, 0);
        EXPECT_EQ(run.output, message);
        EXPECT_EQ(run.flags & 0x0200, 0x0200) << "interrupts left off";
        const uint32_t top = c.paragraphs >= 0x1000 ? 0xFFF0 : c.paragraphs * 16u;
        ASSERT_FALSE(run.written.empty());
        EXPECT_GE(*run.written.begin(), top - 8) << "written below the stack's top words";
        EXPECT_LT(*run.written.rbegin(), top) << "written past the block";
    }
}

// A 386 or later goes on into the 386 code with the stack at the top of the block and the block's
// paragraphs in AX for the memory check, having written only the stack and said nothing.
TEST_F(Entry, A386GoesOnWithTheStackAtTheTopOfTheBlock)
{
    const EntryCase cases[] = {
        {"386, 640 KB free", Processor::i386, 0x9000},
        {"386, the checked block", Processor::i386, 2285},
        {"386, a block shorter than the image's data", Processor::i386, 1700},
        {"386 in virtual-8086 mode, I/O privilege fixed at 0", Processor::i386Virtual8086, 0x9000},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = Interpreter(image, c.cpu, c.paragraphs, 0x0202).run(entry386);
        EXPECT_EQ(run.fault, "");
        EXPECT_TRUE(run.reached386);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.ax, c.paragraphs);
        const uint16_t top = c.paragraphs >= 0x1000 ? 0xFFF0 : static_cast<uint16_t>(c.paragraphs * 16u);
        EXPECT_EQ(run.dx, top);
        EXPECT_EQ(run.sp, top);
        EXPECT_EQ(run.flags & 0xF200, 0x0200) << "FLAGS not put back as found";
        ASSERT_FALSE(run.written.empty());
        EXPECT_GE(*run.written.begin(), top - 8);
        EXPECT_LT(*run.written.rbegin(), top);
    }
}

}  // namespace
