// The fault guard and the port library's own exception handlers: a library may register handler
// frames of its own (what __try and Delphi's try..except build) and handle a fault it expects,
// such as a port instruction it is not allowed to run. Such a fault stays the library's; only a
// fault no handler of the call takes ends the call, and then the library's frames are unwound, as
// under any handler that takes an exception.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/exception_chain_win32.h"
#include "platform/fault_guard.h"

namespace {

using kelvax::platform::ExceptionChain;
using kelvax::platform::HandlerFrame;
using kelvax::platform::SetExceptionChain;

volatile DWORD g_scratch = 0;
volatile LONG g_library_handler_ran = 0;
volatile LONG g_library_frame_unwound = 0;
volatile bool g_library_handles = true;

// The library's handler: repairs its own faulting store (the address register then points at a
// valid word) when it is set to handle it, and declines otherwise. Called as its frame is unwound,
// it notes it, as a __finally or try..finally block would run there (to leave a lock, say).
EXCEPTION_DISPOSITION __cdecl LibraryHandler(EXCEPTION_RECORD *record, void *, CONTEXT *context,
                                             void *) {
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
        g_library_frame_unwound = 1;
        return ExceptionContinueSearch;
    }
    if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || context->Eax != 16) {
        return ExceptionContinueSearch;
    }
    g_library_handler_ran = 1;
    if (!g_library_handles) {
        return ExceptionContinueSearch;
    }
    context->Eax = reinterpret_cast<DWORD>(&g_scratch);
    return ExceptionContinueExecution;
}

// A port library call that faults inside a handler frame of its own.
void LibraryCallWithItsOwnHandler(void *) {
    HandlerFrame frame{ExceptionChain(), reinterpret_cast<void *>(&LibraryHandler)};
    SetExceptionChain(&frame);
    asm volatile("movl $16, %%eax\n\tmovl $1, (%%eax)" ::: "eax", "memory");
    SetExceptionChain(frame.previous);
}

class FaultGuardFrames : public testing::Test {
protected:
    void SetUp() override {
        kelvax::platform::InstallFaultGuard();
        g_scratch = 0;
        g_library_handler_ran = 0;
        g_library_frame_unwound = 0;
    }
    void TearDown() override {
        g_library_handles = true;
        kelvax::platform::RemoveFaultGuard();
    }
};

} // namespace

TEST_F(FaultGuardFrames, AFaultTheLibraryHandlesItselfStaysTheLibrarys) {
    HandlerFrame *const chain = ExceptionChain();
    EXPECT_TRUE(kelvax::platform::RunGuarded(LibraryCallWithItsOwnHandler, nullptr));
    EXPECT_EQ(g_library_handler_ran, 1);
    EXPECT_EQ(g_scratch, 1u) << "the library's call went on after its handler";
    EXPECT_EQ(g_library_frame_unwound, 0);
    EXPECT_EQ(ExceptionChain(), chain);
}

TEST_F(FaultGuardFrames, AFaultTheLibraryDeclinesEndsTheCall) {
    g_library_handles = false;
    HandlerFrame *const chain = ExceptionChain();
    EXPECT_FALSE(kelvax::platform::RunGuarded(LibraryCallWithItsOwnHandler, nullptr));
    EXPECT_EQ(g_library_handler_ran, 1) << "the library's handler was asked first";
    EXPECT_EQ(g_scratch, 0u);
    EXPECT_EQ(g_library_frame_unwound, 1) << "the ended call's frames were unwound";
    EXPECT_EQ(ExceptionChain(), chain) << "the frames of the ended call are off the chain";
    // The guard works again for the next call.
    g_library_handles = true;
    EXPECT_TRUE(kelvax::platform::RunGuarded(LibraryCallWithItsOwnHandler, nullptr));
}
