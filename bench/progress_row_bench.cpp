// The progress row of the fill loop, once per block: the cursor to row 24, column 1, the whole
// megabytes as a number text, then " Mb writed". Measured on the simulated PC in mode 3, beside
// the bare cost of storing the row's 16 cells into video memory, so the two can be compared.
#include <benchmark/benchmark.h>

#include "console/number.h"
#include "console/screen.h"
#include "platform/pc.h"
#include "platform/sim/machine.h"
#include "runtime/arith.h"
#include "runtime/cp866.h"

namespace {

void startConsole()
{
    rt::arith::chooseArithmetic(true, 0);
    rt::arith::reset();
    console::decideSnowSafe();
    console::consoleStart();
}

void progressRow(benchmark::State& state)
{
    sim::Machine pc;
    startConsole();
    const rt::Text mbWrited = rt::cp866<" Mb writed">;
    const rt::arith::Extended megabytes = rt::arith::fromInteger(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        console::placeCursor(24, 1);
        console::printNumber(megabytes);
        console::printText(mbWrited);
    }
    benchmark::DoNotOptimize(pc.character(24, 1));
}
BENCHMARK(progressRow)->Arg(7)->Arg(1234);

// The reference: the 16 cells of the longest row stored straight into video memory.
void sixteenCellStores(benchmark::State& state)
{
    sim::Machine pc;
    startConsole();
    const uint16_t rowStart = 23 * 80 * 2;
    for (auto _ : state) {
        for (uint16_t i = 0; i < 16; ++i) pc::pokeWord(0xB800, static_cast<uint16_t>(rowStart + 2 * i), 0x0720 + i);
    }
    benchmark::DoNotOptimize(pc.character(24, 1));
}
BENCHMARK(sixteenCellStores);

}  // namespace
