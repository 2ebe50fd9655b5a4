// The Linux PC's coprocessor: the host's own x87 unit computes, with every exception masked so
// that nothing traps; the control word the program believes in is kept in the model, and the
// status word is shown as that control word would have it. Without an x87 the PC has none.
#include "platform/host/host.h"
#include "platform/model/model.h"
#include "platform/model/x87.h"
#include "platform/numbers.h"
#include "platform/pc.h"
#include "runtime/arith.h"

#if RT_ARITH_COPROCESSOR

namespace host {
namespace {

// An exception the program's control word leaves unmasked is pending: the summary bits show it.
uint16_t modelStatus()
{
    uint16_t status = model::x87::statusWord() & 0x7F7F;
    if (status & ~machine.fpuControl & 0x3F) status |= 0x8080;
    return status;
}

}  // namespace
}  // namespace host

uint16_t pc::fpuProbeStatus()
{
    host::service();
    uint16_t status = 0xFFFF;
    asm volatile("fninit\n\tfnstsw %0" : "+m"(status));
    host::machine.fpuControl = 0x037F;
    return status;
}

uint16_t pc::fpuInitialise()
{
    host::service();
    uint16_t control;
    asm volatile("fninit\n\tfnstcw %0" : "=m"(control));
    host::machine.fpuControl = control;
    return control;
}

void pc::fpuLoadControl(uint16_t control)
{
    host::service();
    host::machine.fpuControl = control;
    model::x87::follow(control);
}

uint16_t pc::fpuStatus()
{
    host::service();
    return host::modelStatus();
}

void pc::fpuClearExceptions()
{
    host::service();
    model::x87::clearExceptions();
}

// An exception that the program's control word leaves unmasked is signalled here, as the
// coprocessor signals it at the next wait: through the non-maskable interrupt.
void pc::fpuWait()
{
    host::service();
    asm volatile("fwait");
    if (host::modelStatus() & 0x0080) host::machine.interrupt(pc::vector::nmi);
}

pc::FpuEnvironment pc::fpuStoreEnvironment()
{
    host::service();
    uint8_t image[28];
    asm volatile("fnstenv %0" : "=m"(image));
    model::x87::follow(host::machine.fpuControl);  // the store masks every exception; the precision and rounding stay
    const uint16_t tag = static_cast<uint16_t>(image[8] | image[9] << 8);
    const uint16_t opcode = static_cast<uint16_t>((image[18] | image[19] << 8) & 0x07FF);
    return FpuEnvironment{host::machine.fpuControl, host::modelStatus(), tag, opcode};
}

#else

// No coprocessor: the probe's status word stays as it was, and a store of the control word
// leaves 0 (what a bus with no chip on it gives). The program never uses the others here, since
// it runs the software arithmetic.
uint16_t pc::fpuProbeStatus()
{
    host::service();
    return 0xFFFF;
}

uint16_t pc::fpuInitialise()
{
    host::service();
    return 0;
}

void pc::fpuLoadControl(uint16_t) { host::service(); }
uint16_t pc::fpuStatus()
{
    host::service();
    return 0xFFFF;
}
void pc::fpuClearExceptions() { host::service(); }
void pc::fpuWait() { host::service(); }

pc::FpuEnvironment pc::fpuStoreEnvironment()
{
    host::service();
    return FpuEnvironment{0, 0xFFFF, 0xFFFF, 0};
}

#endif
