// The fault guard's frame on Win32, which a guarded call keeps on its own stack: an exception
// handler frame of its own on the thread's structured exception chain (fault_guard_win32.cpp has
// its handler), the point to resume at after an exception none of the call's handlers took, and
// the caller's x87 and SSE control words.
#pragma once

#include <cstdint>

#include "platform/exception_chain_win32.h"

namespace kelvax::platform {

struct GuardFrame {
    HandlerFrame frame;   // first: the handler is given the frame's address, which is the guard's
    void *resume[5];      // the frame to resume (__builtin_setjmp)
    uint16_t x87_control; // the caller's x87 control word and, with SSE, its MXCSR: a fault may
    uint32_t sse_control; // leave either as the library set it
    unsigned long fault;  // the exception (DWORD) that ended the call
};

// The guard frames' exception handler.
extern void *const g_guard_handler;
// Only where the processor has SSE may its control register be read at all.
extern const bool g_has_sse;

// True when the guarded call was left by an exception and its frame resumed here. A macro: a
// function that returns twice must be the one that set the point.
#define KELVAX_GUARD_RESUMED(guard) (__builtin_setjmp((guard).resume) != 0)

// Before the resume point is set.
inline void PrepareGuard(GuardFrame &guard) {
    guard.frame.previous = ExceptionChain();
    guard.frame.handler = g_guard_handler;
    asm volatile("fnstcw %0" : "=m"(guard.x87_control));
    if (g_has_sse) {
        asm volatile("stmxcsr %0" : "=m"(guard.sse_control));
    }
}
inline void EnterGuard(GuardFrame &guard) { SetExceptionChain(&guard.frame); }
inline void LeaveGuard(const GuardFrame &guard) { SetExceptionChain(guard.frame.previous); }
// After an exception came back to the resume point (the handler took the guard's frame off the
// chain): the floating-point unit emptied and given the caller's control words back, the stack's
// guard page set again after a stack overflow.
[[gnu::cold]] void RecoverFromFault(const GuardFrame &guard);

} // namespace kelvax::platform
