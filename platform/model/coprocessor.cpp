// The coprocessor's services: the control word the program believes in and what a PC without a
// chip answers, here; the chip itself (its status word, what a reset or a wait does to it) is the
// backend's, through the model's hooks. The host's x87 unit, which the core's hardware arithmetic
// computes in, follows the program's precision and rounding with every exception masked.
#include "platform/model/model.h"
#include "platform/model/x87.h"

// Without a chip the status word stored by the probe stays as it was (FFFFh).
uint16_t pc::fpuProbeStatus()
{
    model::beforeCall();
    model::Pc& m = model::current();
    if (!m.fpuPresent) return 0xFFFF;
    m.fpuControl = 0x037F;
    return model::fpuChipReset();
}

// Without a chip FNSTCW leaves the word as it was: 0.
uint16_t pc::fpuInitialise()
{
    model::beforeCall();
    model::Pc& m = model::current();
    if (!m.fpuPresent) return 0;
    model::fpuChipReset();
    m.fpuControl = 0x037F;
    return m.fpuControl;
}

void pc::fpuLoadControl(uint16_t control)
{
    model::beforeCall();
    model::Pc& m = model::current();
    if (m.fpuPresent) m.fpuControl = control;
    model::fpuChipControlLoaded(control);
    model::x87::follow(control);
}

uint16_t pc::fpuStatus()
{
    model::beforeCall();
    return model::current().fpuPresent ? model::fpuChipStatus() : 0xFFFF;
}

void pc::fpuClearExceptions()
{
    model::beforeCall();
    model::fpuChipClear();
}

// An exception that the program's control word leaves unmasked is signalled at the wait, as the
// coprocessor signals it: through the non-maskable interrupt.
void pc::fpuWait()
{
    model::beforeCall();
    if (model::fpuChipWait()) model::current().interrupt(pc::vector::nmi);
}

pc::FpuEnvironment pc::fpuStoreEnvironment()
{
    model::beforeCall();
    model::Pc& m = model::current();
    pc::FpuEnvironment e = model::fpuChipEnvironment();
    e.control = m.fpuControl;
    m.fpuControl |= 0x003F;  // FNSTENV masks every exception after storing
    return e;
}
