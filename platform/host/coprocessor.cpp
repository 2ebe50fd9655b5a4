// The Linux PC's coprocessor chip: the host's own x87 unit, which computes with every exception
// masked so that nothing traps; the control word the program believes in is the model's, and the
// status word is shown as that control word would have it. Without an x87 the PC has no chip
// (machine.cpp), and the model answers for it.
#include "platform/host/host.h"
#include "platform/model/model.h"
#include "platform/model/x87.h"

uint16_t model::fpuChipReset()
{
    x87::initialise();
    return x87::statusWord();
}

void model::fpuChipControlLoaded(uint16_t) {}

// An exception the program's control word leaves unmasked is pending: the summary bits show it.
uint16_t model::fpuChipStatus()
{
    uint16_t status = x87::statusWord() & 0x7F7F;
    if (status & ~host::machine.fpuControl & 0x3F) status |= 0x8080;
    return status;
}

void model::fpuChipClear() { x87::clearExceptions(); }

bool model::fpuChipWait()
{
    x87::wait();
    return fpuChipStatus() & 0x0080;
}

pc::FpuEnvironment model::fpuChipEnvironment()
{
    const x87::TagAndOpcode chip = x87::storeEnvironment();
    x87::follow(host::machine.fpuControl);  // the store masks every exception; the precision and rounding stay
    return pc::FpuEnvironment{0, fpuChipStatus(), chip.tag, chip.opcode};
}
