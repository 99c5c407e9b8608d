// A processor fault inside a port library call ends the call like an error; faults elsewhere go on
// to whoever handled them before.
#include <gtest/gtest.h>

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
