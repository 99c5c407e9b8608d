// The fault guard on Win32: a vectored exception handler that, when the faulting thread has a guard
// active, resumes the guarded call's frame as a failed call; every other exception goes on to the
// handlers after ours.
#include <windows.h>

#include "platform/fault_guard.h"

namespace kelvax::platform {

namespace {

struct Guard {
    void *resume[5]; // the frame to resume (__builtin_setjmp)
    Guard *outer;    // the guard this one is nested in, if any
    void *seh_chain; // the thread's structured exception chain when the guard was set
};

// Thread-local through the system's TLS: reading it never allocates, even inside the handler.
DWORD g_guard_slot = TLS_OUT_OF_INDEXES;
PVOID g_handler = nullptr;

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

// The head of the thread's structured exception chain, the first word of its information block.
void *ExceptionChain() {
    void *chain;
    asm volatile("movl %%fs:0, %0" : "=r"(chain));
    return chain;
}

void SetExceptionChain(void *chain) { asm volatile("movl %0, %%fs:0" : : "r"(chain) : "memory"); }

LONG CALLBACK OnException(EXCEPTION_POINTERS *exception) {
    if (!IsProcessorFault(exception->ExceptionRecord->ExceptionCode)) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    Guard *guard = static_cast<Guard *>(TlsGetValue(g_guard_slot));
    if (guard == nullptr) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    // Frames the port library registered below the guard are gone with the call.
    SetExceptionChain(guard->seh_chain);
    __builtin_longjmp(guard->resume, 1);
}

} // namespace

void InstallFaultGuard() {
    if (g_handler != nullptr) {
        return;
    }
    g_guard_slot = TlsAlloc();
    if (g_guard_slot == TLS_OUT_OF_INDEXES) {
        return;
    }
    g_handler = AddVectoredExceptionHandler(1, OnException);
}

void RemoveFaultGuard() {
    if (g_handler != nullptr) {
        RemoveVectoredExceptionHandler(g_handler);
        g_handler = nullptr;
    }
    if (g_guard_slot != TLS_OUT_OF_INDEXES) {
        TlsFree(g_guard_slot);
        g_guard_slot = TLS_OUT_OF_INDEXES;
    }
}

bool RunGuarded(void (*body)(void *), void *context) noexcept {
    if (g_handler == nullptr) {
        body(context);
        return true;
    }
    Guard guard;
    guard.outer = static_cast<Guard *>(TlsGetValue(g_guard_slot));
    guard.seh_chain = ExceptionChain();
    if (__builtin_setjmp(guard.resume) != 0) {
        TlsSetValue(g_guard_slot, guard.outer);
        return false;
    }
    TlsSetValue(g_guard_slot, &guard);
    body(context);
    TlsSetValue(g_guard_slot, guard.outer);
    return true;
}

} // namespace kelvax::platform
