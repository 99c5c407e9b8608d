// The fault guard's exception handler: exceptions outside a guarded call never meet it and go on to
// the process's other handlers.
#include <gtest/gtest.h>

#include <windows.h>

#include "recorder_control.h"
#include "support/harness.h"

using namespace harness;

namespace {

volatile LONG g_test_handler_ran = 0;
volatile DWORD g_scratch = 0;

// Repairs the test's own faulting store: the address register then points at a valid word. The
// store has an address of its own (the recorder's programmed faults write to 16), so that this
// handler, which sees every fault first, leaves the port calls' faults to the module.
LONG CALLBACK TestHandler(EXCEPTION_POINTERS *exception) {
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION ||
        exception->ContextRecord->Eax != 48) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    g_test_handler_ran = 1;
    exception->ContextRecord->Eax = reinterpret_cast<DWORD>(&g_scratch);
    return EXCEPTION_CONTINUE_EXECUTION;
}

void FaultOutsideAnyGuard() {
    asm volatile("movl $48, %%eax\n\tmovl $1, (%%eax)" ::: "eax", "memory");
}

} // namespace

TEST(FaultGuardWin32, FaultsOutsideAGuardedCallReachTheNextHandler) {
    PVOID mine = AddVectoredExceptionHandler(0, TestHandler);
    {
        ModuleSession session;
        g_test_handler_ran = 0;
        FaultOutsideAnyGuard();
        EXPECT_EQ(g_test_handler_ran, 1);
        EXPECT_EQ(g_scratch, 1u);
        // The module's own guard still works afterwards.
        recorder_set_fault("JOYX", 1);
        EXPECT_EQ(session.Call("port_joyx").result, "NULL");
        recorder_set_fault("JOYX", 0);
        EXPECT_EQ(session.Call("port_joyx").result, "int(0)");
    }
    RemoveVectoredExceptionHandler(mine);
}
