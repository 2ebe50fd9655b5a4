// The runtime's one non-local jump: the error trap continues the main flow at its target with
// the stack cut back to the main flow's level, and endProgram leaves from any depth. Core objects
// are trivially destructible, so a jump skips nothing that needed to run.
#pragma once

namespace rt {

struct JumpBuffer {
    void* slots[5];
};

// Marks the place a later longJump comes back to. Evaluates to 0 when it marks the place and
// to non-zero when a jump arrives. Must be used in the frame that stays live.
#define RT_SET_JUMP(buffer) __builtin_setjmp((buffer).slots)

[[noreturn]] inline void longJump(JumpBuffer& buffer)
{
    __builtin_longjmp(buffer.slots, 1);
}

}  // namespace rt
