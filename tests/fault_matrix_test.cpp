// The faults a fill run can meet, as tables of whole runs on the simulated PC: every DOS error
// code and every critical-error code at each DOS call of the open (open, create, both moves of
// the file pointer) and at writes of the fill loop, and the drive filling up at a block
// boundary, inside a block and at the first write. Each run is judged by the screen, the return
// code, the file's bytes and the DOS calls made: nothing written is lost or written twice, an old
// file keeps its bytes beyond the last block written, no handle is left open, and nothing is
// asked of DOS after the failure but the closes of the way out.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/numbers.h"
#include "platform/sim/machine.h"
#include "tests/support/block.h"
#include "tests/support/texts.h"

namespace {

namespace dos = pc::dosFunction;

constexpr size_t blockBytes = support::blockBytes;
constexpr uint32_t tickCount = 5;
using support::announcement;
using support::diskFull;
using support::prompt;
const std::vector<uint8_t> oldFile(3000, 0xEE);  // an existing file1.rnd, six blocks less 72 bytes

// The block repeated up to this length, then what the old file holds beyond it.
std::vector<uint8_t> filled(size_t length, const std::vector<uint8_t>& old = {})
{
    const std::vector<uint8_t> b = support::blockFor(tickCount);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < length; ++i) bytes.push_back(b[i % blockBytes]);
    if (old.size() > length) bytes.insert(bytes.end(), old.begin() + static_cast<long>(length), old.end());
    return bytes;
}

// Error numbers of the DOS error codes 0 to 18 (codes above use entry 0) and of the
// critical-error codes 0 to 15.
const uint16_t dosErrorNumber[19] = {51, 51, 53, 76, 67, 75, 51, 51, 7, 51, 51, 51, 51, 51, 51, 53, 75, 74, 53};
const uint16_t criticalErrorNumber[16] = {70, 57, 71, 51, 72, 51, 72, 72, 72, 27, 72, 72, 57, 51, 51, 51};

// ---- Where the fault strikes, and what kind of fault it is ----

enum class Point { open, create, seekToEnd, seekToStart, firstWrite, thirdWrite, seventhWrite };
enum class Kind { dosError, criticalThenDone, criticalThenFailure };

struct Place {
    Point point;
    const char* name;
    uint8_t function;
    unsigned occurrence;
    bool existingFile;   // file1.rnd is there before the run
};
const Place places[] = {
    {Point::open, "Open", dos::open, 1, true},
    {Point::create, "Create", dos::create, 1, false},
    {Point::seekToEnd, "SeekToEnd", dos::movePointer, 1, true},
    {Point::seekToStart, "SeekToStart", dos::movePointer, 2, true},
    {Point::firstWrite, "FirstWrite", dos::write, 1, false},
    {Point::thirdWrite, "ThirdWrite", dos::write, 3, true},      // the old file's tail stays
    {Point::seventhWrite, "SeventhWrite", dos::write, 7, true},  // past the old file's end
};

struct FaultCase {
    Place place;
    Kind kind;
    uint16_t code;

    uint16_t number() const
    {
        return kind == Kind::dosError ? dosErrorNumber[code > 18 ? 0 : code] : criticalErrorNumber[code];
    }
    sim::Fault fault() const
    {
        sim::Fault f{};
        f.function = place.function;
        f.occurrence = place.occurrence;
        if (kind == Kind::dosError) f.dosError = code;
        else f.criticalError = static_cast<uint8_t>(code);
        f.failAfterCritical = kind == Kind::criticalThenFailure;
        return f;
    }
};

std::vector<FaultCase> allFaults()
{
    std::vector<FaultCase> cases;
    for (const Place& p : places) {
        for (uint16_t code = 0; code <= 18; ++code) cases.push_back({p, Kind::dosError, code});
        cases.push_back({p, Kind::dosError, 32});  // sharing violation, above the table
        for (uint16_t code = 0; code <= 15; ++code) {
            cases.push_back({p, Kind::criticalThenDone, code});
            cases.push_back({p, Kind::criticalThenFailure, code});
        }
    }
    return cases;
}

std::string nameOf(const FaultCase& c)
{
    const char* kind = c.kind == Kind::dosError           ? "DosError"
                       : c.kind == Kind::criticalThenDone ? "CriticalThenDone"
                                                          : "CriticalThenFailure";
    return std::string(c.place.name) + kind + std::to_string(c.code);
}
std::string testName(const testing::TestParamInfo<FaultCase>& info) { return nameOf(info.param); }
void PrintTo(const FaultCase& c, std::ostream* os) { *os << nameOf(c); }

unsigned callsOf(const sim::Machine& pc, uint8_t function)
{
    unsigned n = 0;
    for (const sim::DosCall& call : pc.dosCalls()) n += call.function == function;
    return n;
}

// ---- The runs ----

constexpr uint64_t capacity = 100000;

struct FaultMatrix : testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrix, RunEndsAsTheFaultsPlaceSays)
{
    const FaultCase& c = GetParam();
    sim::Machine pc;
    pc.drive('F', capacity).ticks(tickCount).type("F:\r").fault(c.fault());
    if (c.place.existingFile) pc.file("F:/FILE1.RND", oldFile);

    ASSERT_EQ(pc.run(), 0);
    EXPECT_EQ(pc.openHandles(), 0u) << "every handle DOS gave is closed";

    const bool opening = c.place.function != dos::write;
    if (c.place.point == Point::open && c.kind == Kind::dosError && c.number() == 53) {
        // No file, as far as the program can tell: it is made afresh, and the run fills the drive.
        EXPECT_EQ(callsOf(pc, dos::create), 1u);
        EXPECT_EQ(pc.row(21), announcement);
        EXPECT_EQ(pc.row(23), diskFull);
        EXPECT_EQ(pc.fileBytes("F:/FILE1.RND"), filled(capacity));
        return;
    }
    if (opening) {
        // Before the trap is armed: the report, on the row after the empty one, naming the open.
        const std::string report = "Error " + std::to_string(c.number()) + "  at pgm-ctr: 99 ";
        EXPECT_EQ(pc.row(1), prompt + "F:");
        EXPECT_EQ(pc.row(2), "");
        EXPECT_EQ(pc.rowRaw(3).substr(0, report.size()), report);
        EXPECT_EQ(pc.row(3), report.substr(0, report.size() - 1));
        for (int row = 4; row <= 25; ++row) EXPECT_EQ(pc.row(row), "") << "row " << row;
        EXPECT_EQ(pc.cursorRow(), 3);
        EXPECT_EQ(pc.cursorColumn(), static_cast<int>(report.size()) + 1);
        EXPECT_EQ(callsOf(pc, dos::write), 0u);
        EXPECT_EQ(callsOf(pc, dos::create), c.place.point == Point::create ? 1u : 0u) << "a create only after 53";
        if (c.place.existingFile) EXPECT_EQ(pc.fileBytes("F:/FILE1.RND"), oldFile);
        else EXPECT_TRUE(pc.fileBytes("F:/FILE1.RND").empty());
        return;
    }

    // In the fill loop: the end-of-run handler's newline and nothing else.
    const unsigned written = c.place.occurrence - 1;  // whole blocks before the failing write
    EXPECT_EQ(pc.row(22), announcement);
    EXPECT_EQ(pc.row(23), written == 0 ? "" : " 0  Mb writed");
    EXPECT_EQ(pc.row(24), "");
    EXPECT_EQ(pc.cursorRow(), 24);
    EXPECT_EQ(pc.cursorColumn(), 1);
    EXPECT_EQ(callsOf(pc, dos::write), c.place.occurrence) << "no write after the failing one";
    EXPECT_EQ(pc.fileBytes("F:/FILE1.RND"),
              filled(written * blockBytes, c.place.existingFile ? oldFile : std::vector<uint8_t>{}));
}

INSTANTIATE_TEST_SUITE_P(EveryCodeAtEveryCall, FaultMatrix, testing::ValuesIn(allFaults()), testName);

// ---- The drive filling up ----

struct FullCase {
    const char* name;
    uint64_t capacity;
    bool existingFile;
    std::string lastFigure;  // on row 22 when the run has ended
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

struct DriveFull : testing::TestWithParam<FullCase> {};

TEST_P(DriveFull, RunEndsWithTheMessageAndTheBlocksThatFitted)
{
    const FullCase& c = GetParam();
    sim::Machine pc;
    pc.drive('F', c.capacity).ticks(tickCount).type("F:\r");
    if (c.existingFile) pc.file("F:/FILE1.RND", oldFile);

    ASSERT_EQ(pc.run(), 0);
    EXPECT_EQ(pc.row(21), announcement);
    EXPECT_EQ(pc.row(22), c.lastFigure);
    EXPECT_EQ(pc.row(23), diskFull);
    EXPECT_EQ(pc.row(24), "");
    EXPECT_EQ(pc.cursorRow(), 24);
    EXPECT_EQ(pc.cursorColumn(), 1);
    // The old file is written over before the drive fills, so all of it is blocks.
    EXPECT_EQ(pc.fileBytes("F:/FILE1.RND"), filled(c.capacity));
    EXPECT_EQ(callsOf(pc, dos::write), c.capacity / blockBytes + 1) << "the short write is the last";
    EXPECT_EQ(pc.openHandles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    AtEveryPlace, DriveFull,
    testing::Values(FullCase{"AtTheFirstWrite", 0, false, ""},
                    FullCase{"AtABlockBoundary", 3 * blockBytes, false, " 0  Mb writed"},
                    FullCase{"InsideABlock", 3 * blockBytes + 100, false, " 0  Mb writed"},
                    FullCase{"OneByteIntoABlock", 3 * blockBytes + 1, false, " 0  Mb writed"},
                    FullCase{"OneByteShortOfABlock", 4 * blockBytes - 1, false, " 0  Mb writed"},
                    FullCase{"AfterTheFirstMegabyte", 2048 * blockBytes + 7, false, " 1  Mb writed"},
                    FullCase{"OldFileFillsTheDrive", 3000, true, " 0  Mb writed"},
                    FullCase{"OldFileAndRoomBehindIt", 5000, true, " 0  Mb writed"},
                    FullCase{"OldFileAndABlockBoundary", 8 * blockBytes, true, " 0  Mb writed"}),
    [](const testing::TestParamInfo<FullCase>& info) { return std::string(info.param.name); });

}  // namespace
