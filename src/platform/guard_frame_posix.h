// The fault guard's frame on POSIX, which a guarded call keeps on its own stack: the point to
// resume at after a fault, the guard it is nested in, and the caller's floating-point state. The
// fault handler (fault_guard_posix.cpp) jumps back to the resume point of the thread's innermost
// active guard.
#pragma once

#include <csetjmp>
#include <cstdint>

namespace kelvax::platform {

// The jump back. The sanitizers' runtimes must see it to keep their view of the stack (they
// intercept the C library's sigsetjmp and siglongjmp); elsewhere the compiler's own, which keeps
// only what the jump needs (the frame and stack pointers and the resume address; the function
// that sets it keeps every callee-saved register in its frame) and saves no signal mask.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELVAX_GUARD_LIBC_JUMP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KELVAX_GUARD_LIBC_JUMP 1
#endif
#endif

#if defined(KELVAX_GUARD_LIBC_JUMP)
using ResumePoint = sigjmp_buf;
// True when the guarded call was left by a fault and its frame resumed here. A macro: a function
// that returns twice must be the one that set the point.
#define KELVAX_GUARD_RESUMED(guard) (sigsetjmp((guard).resume, 0) != 0)
#else
using ResumePoint = void *[5];
#define KELVAX_GUARD_RESUMED(guard) (__builtin_setjmp((guard).resume) != 0)
#endif

// The caller's floating-point state, as the jump back after a fault must leave it. The jump
// restores the callee-saved registers, not the floating-point control and status. On x86 the
// kernel starts a signal handler with a fresh unit, whose defaults the jump takes back: nothing
// to keep. On AArch64 the handler goes on with the faulting code's FPCR (rounding, flush-to-zero,
// trap enables) and FPSR (the flags it raised): the caller's are kept, two register reads a call.
#if defined(__aarch64__)
struct FloatingPointState {
    uint64_t control;
    uint64_t status;
};

inline FloatingPointState CallersFloatingPoint() {
    FloatingPointState state;
    asm volatile("mrs %0, fpcr\n\tmrs %1, fpsr" : "=r"(state.control), "=r"(state.status));
    return state;
}
#else
struct FloatingPointState {};
inline FloatingPointState CallersFloatingPoint() { return {}; }
#endif

struct GuardFrame {
    ResumePoint resume;
    GuardFrame *outer; // the guard this one is nested in, if any
    FloatingPointState floating_point;
};

// The thread's innermost active guard. Initial-exec TLS: reading it from the signal handler never
// allocates, and a guarded call reads it in place.
extern constinit __attribute__((tls_model("initial-exec"))) thread_local GuardFrame *t_active_guard;

// Before the resume point is set.
inline void PrepareGuard(GuardFrame &guard) {
    guard.outer = t_active_guard;
    guard.floating_point = CallersFloatingPoint();
}
inline void EnterGuard(GuardFrame &guard) { t_active_guard = &guard; }
inline void LeaveGuard(const GuardFrame &guard) { t_active_guard = guard.outer; }
// After a fault came back to the resume point: the guard left, the caller's floating-point state
// and the fault signals' delivery given back.
[[gnu::cold]] void RecoverFromFault(const GuardFrame &guard);

} // namespace kelvax::platform
