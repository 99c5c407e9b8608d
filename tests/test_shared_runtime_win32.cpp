// With the compiler's shared runtime already in the process (loaded by a port library or another
// extension built with it), the start-up registers the module's unwind tables with that runtime:
// errors the module raises and catches inside a call must still stay inside the call, not end
// the process.
#include <gtest/gtest.h>

#include <windows.h>

#include "recorder_control.h"
#include "support/harness.h"

using namespace harness;

TEST(SharedRuntimeWin32, ErrorsStayInsideTheCallWithTheCompilersSharedRuntimeLoaded) {
    ASSERT_EQ(GetModuleHandleA("php_kelvax.dll"), nullptr)
        << "the module must load afresh, after the shared runtime";
    HMODULE runtime = LoadLibraryA("libgcc_s_dw2-1.dll");
    ASSERT_NE(runtime, nullptr) << "the build puts the compiler's shared runtime beside the tests";
    {
        ModuleSession session;
        // A null integer ends the value view with an error, which the dispatcher catches: the
        // call ends before its port call, with nothing said.
        const Outcome refused = session.Call("port_sendbyte", {Null()});
        EXPECT_EQ(refused.port_calls, std::vector<std::string>{});
        EXPECT_EQ(refused.warnings, std::vector<std::string>{});
        // A fault in the port call becomes an error too.
        recorder_set_fault("JOYX", 1);
        EXPECT_EQ(session.Call("port_joyx").result, "NULL");
        recorder_set_fault("JOYX", 0);
        EXPECT_EQ(session.Call("port_inport", {Int(5)}).port_calls,
                  std::vector<std::string>{"INPORT(5)"});
    }
    FreeLibrary(runtime);
}
