// The runtime's one non-local jump: the error trap continues the main flow at its target with
// the stack cut back to the main flow's level, and endProgram leaves from any depth. Core objects
// are trivially destructible, so a jump skips nothing that needed to run.
//
// The builtin pair saves only the frame pointer, the stack pointer and the resume address, and
// makes the compiler treat every register as lost at the mark, so it needs no library and works
// alike for 64-bit code and for the 16-bit DOS build.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define RT_JUMP_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RT_JUMP_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef RT_JUMP_ADDRESS_SANITIZER
// The frames a jump skips must lose their shadow marks, or the stack reused below the target
// would look overrun to the sanitizer.
extern "C" void __asan_handle_no_return();
#endif

namespace rt {

struct JumpBuffer {
    void* slots[5];
};

// Marks the place a later longJump comes back to. Evaluates to 0 when it marks the place and
// to non-zero when a jump arrives. Must be used in the frame that stays live: that function may
// not hand its frame over to a call in tail position while a jump can still come (clang makes
// such tail calls even in a function that marks a place; the main flow's calls are never last).
#define RT_SET_JUMP(buffer) __builtin_setjmp((buffer).slots)

// Kept out of line: the jump may not sit in the function that marks the place.
[[noreturn]] __attribute__((noinline)) inline void longJump(JumpBuffer& buffer)
{
#ifdef RT_JUMP_ADDRESS_SANITIZER
    __asan_handle_no_return();
#endif
    __builtin_longjmp(buffer.slots, 1);
}

}  // namespace rt
