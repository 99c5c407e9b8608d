// The fault guard on Win32: an exception handler frame of its own on the thread's structured
// exception chain, around the guarded call. Handlers the port library registers inside the call
// (__try, Delphi's try..except) see an exception first, as under any caller; only one that none of
// them takes reaches the guard, which unwinds the call's frames and resumes the guarded call's
// frame as a failed call. An exception outside a guarded call never meets the guard.
#include <malloc.h>
#include <windows.h>

#include <cstdint>

#include "platform/exception_chain_win32.h"
#include "platform/fault_guard.h"

namespace kelvax::platform {

namespace {

// Every exception raised inside the call that no handler of the call takes: a processor fault (an
// access violation, an IN or OUT without the right to the port, a floating-point trap of x87 or
// SSE, a stack overflow) or an error the library raised itself (a Delphi exception, another
// compiler's C++ one, RaiseException), none of which may reach the engine.
EXCEPTION_DISPOSITION __cdecl OnException(EXCEPTION_RECORD *record, void *frame, CONTEXT *,
                                          void *) {
    // An unwind passing by goes on down the chain.
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
        return ExceptionContinueSearch;
    }
    GuardFrame *guard = static_cast<GuardFrame *>(frame);
    guard->fault = record->ExceptionCode;
    // As any handler that takes an exception: the frames registered inside the call (the port
    // library's, the dispatcher's own) are unwound first, so that their termination handlers run,
    // a lock left in a __finally among them. The unwind returns here with the guard's frame on top.
    RtlUnwind(&guard->frame, nullptr, record, nullptr);
    SetExceptionChain(guard->frame.previous);
    __builtin_longjmp(guard->resume, 1);
}

} // namespace

static_assert(sizeof(GuardFrame::fault) == sizeof(DWORD));

void *const g_guard_handler = reinterpret_cast<void *>(&OnException);
const bool g_has_sse = (__builtin_cpu_init(), __builtin_cpu_supports("sse"));

// The guard's frame is registered by each guarded call itself: nothing to install.
void InstallFaultGuard() {}
void RemoveFaultGuard() {}

// A guard lives in a record of the thread's exception chain, which a longjmp past it unwinds (the
// Windows C runtime's longjmp does): nothing of it stays behind.
void ForgetAbandonedGuards() {}

// After a fault the floating-point unit is as the ended call left it: values on the x87 register
// stack (which, left there, turn later results into NaN), trap flags set, control words changed.
// It is emptied and given back the caller's control words. A stack overflow used up the guard page
// below the thread's stack, without which the next overflow on the thread would end the process:
// now that the stack is unwound, the page is set again.
void RecoverFromFault(const GuardFrame &guard) {
    asm volatile("fninit\n\tfldcw %0" : : "m"(guard.x87_control));
    if (g_has_sse) {
        asm volatile("ldmxcsr %0" : : "m"(guard.sse_control));
    }
    if (guard.fault == EXCEPTION_STACK_OVERFLOW) {
        _resetstkoflw();
    }
}

} // namespace kelvax::platform
