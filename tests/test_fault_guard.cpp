// A processor fault inside a port library call ends the call like an error; faults elsewhere go on
// to whoever handled them before.
#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>

#include "portinc.h"
#include "recorder_control.h"
#include "support/harness.h"

using namespace harness;

TEST(FaultGuard, AFaultInAPortCallReturnsNullAndEverythingGoesOn) {
    ModuleSession session;
    recorder_set_fault("OUTPORT", 1);
    // Twice in a row: the first fault must leave the signal deliverable for the second.
    for (int i = 0; i < 2; ++i) {
        const Outcome outcome = session.Call("port_outport", {Int(888), Int(1)});
        EXPECT_EQ(outcome.port_calls, std::vector<std::string>{"OUTPORT(888, 1)"});
        EXPECT_EQ(outcome.result, "NULL");
        EXPECT_TRUE(outcome.warnings.empty());
        EXPECT_EQ(outcome.live_blocks_after, 0);
    }
    recorder_set_fault("OUTPORT", 0);
    EXPECT_EQ(session.Call("port_outport", {Int(888), Int(2)}).port_calls,
              std::vector<std::string>{"OUTPORT(888, 2)"});

    // A function with a result and a text: its locals are released, the result stays null.
    recorder_set_fault("OPENCOM", 1);
    recorder_set_result("OPENCOM", 1);
    EXPECT_EQ(session.Call("port_opencom", {Str(std::string(100, 'x'))}).result, "NULL");
    recorder_set_fault("OPENCOM", 0);
    EXPECT_EQ(session.Call("port_opencom", {Str("COM1")}).result, "int(1)");
}

namespace {
sigjmp_buf g_test_resume;
volatile sig_atomic_t g_test_handler_ran = 0;
void TestHandler(int) {
    g_test_handler_ran = 1;
    siglongjmp(g_test_resume, 1);
}
} // namespace

TEST(FaultGuard, FaultsOutsideAGuardedCallReachThePreviousHandler) {
    struct sigaction mine {};
    mine.sa_handler = TestHandler;
    sigemptyset(&mine.sa_mask);
    mine.sa_flags = SA_NODEFER;
    struct sigaction saved {};
    sigaction(SIGSEGV, &mine, &saved);
    {
        ModuleSession session; // installs the module's guard over ours
        recorder_set_fault("INPORT", 1);
        g_test_handler_ran = 0;
        if (sigsetjmp(g_test_resume, 1) == 0) {
            INPORT(1); // a fault with no guard active
        }
        EXPECT_EQ(g_test_handler_ran, 1);
        recorder_set_fault("INPORT", 0);
        // The module's own guard still works afterwards.
        recorder_set_fault("JOYX", 1);
        EXPECT_EQ(session.Call("port_joyx").result, "NULL");
        recorder_set_fault("JOYX", 0);
    }
    sigaction(SIGSEGV, &saved, nullptr);
}
