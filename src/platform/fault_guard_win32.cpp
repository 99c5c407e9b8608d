// The fault guard on Win32: an exception handler frame of its own on the thread's structured
// exception chain, around the guarded call. Handlers the port library registers inside the call
// (__try, Delphi's try..except) see a fault first, as under any caller; only a fault that none of
// them takes reaches the guard, which unwinds the call's frames and resumes the guarded call's
// frame as a failed call. A fault outside a guarded call never meets the guard.
#include <windows.h>

#include "platform/exception_chain_win32.h"
#include "platform/fault_guard.h"

namespace kelvax::platform {

namespace {

struct Guard {
    HandlerFrame frame; // first: the handler is given the frame's address, which is the guard's
    void *resume[5];    // the frame to resume (__builtin_setjmp)
};

bool IsProcessorFault(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_PRIV_INSTRUCTION: // an IN or OUT without the right to the port
        return true;
    default:
        return false;
    }
}

EXCEPTION_DISPOSITION __cdecl OnException(EXCEPTION_RECORD *record, void *frame, CONTEXT *,
                                          void *) {
    // An unwind passing by, or an exception that is no processor fault, goes on down the chain.
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0 ||
        !IsProcessorFault(record->ExceptionCode)) {
        return ExceptionContinueSearch;
    }
    Guard *guard = static_cast<Guard *>(frame);
    // As any handler that takes an exception: the frames registered inside the call (the port
    // library's, the dispatcher's own) are unwound first, so that their termination handlers run,
    // a lock left in a __finally among them. The unwind returns here with the guard's frame on top.
    RtlUnwind(&guard->frame, nullptr, record, nullptr);
    SetExceptionChain(guard->frame.previous);
    __builtin_longjmp(guard->resume, 1);
}

} // namespace

// The guard's frame is registered by each guarded call itself: nothing to install.
void InstallFaultGuard() {}
void RemoveFaultGuard() {}

bool RunGuarded(void (*body)(void *), void *context) noexcept {
    Guard guard;
    guard.frame.previous = ExceptionChain();
    guard.frame.handler = reinterpret_cast<void *>(&OnException);
    if (__builtin_setjmp(guard.resume) != 0) {
        return false; // the handler took the guard's frame off the chain
    }
    SetExceptionChain(&guard.frame);
    body(context);
    SetExceptionChain(guard.frame.previous);
    return true;
}

} // namespace kelvax::platform
