// Port calls of every argument width, many times over: a calling convention that disagrees with the
// port library's (stdcall on Win32) moves the stack pointer on every call, and the handler's frame
// gives wrong values or the call ends in a fault (a null result).
#include <gtest/gtest.h>

#include "recorder_control.h"
#include "support/harness.h"

using namespace harness;

TEST(CallingConvention, EveryArgumentWidthKeepsTheCallersFrameIntact) {
    ModuleSession session;
    const uint32_t joystick[7] = {1, 2, 3, 4, 5, 6, 7};
    recorder_set_joystick(joystick, 0x7F);
    recorder_set_result("TIMEREAD", 123456);
    recorder_set_result("INPORT", 0x5A);
    for (int round = 0; round < 500; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(session.Call("port_timeread").result, "int(123456)");              // none
        ASSERT_EQ(session.Call("port_inport", {Int(round)}).result, "int(90)");      // one
        ASSERT_EQ(session.Call("port_outport", {Int(round), Int(round)}).port_calls, // two
                  std::vector<std::string>{"OUTPORT(" + std::to_string(round) + ", " +
                                           std::to_string(round & 0xFF) + ")"});
        ASSERT_EQ(session.Call("port_soundout", {Str("abc"), Int(3)}).port_calls, // pointer, size
                  std::vector<std::string>{R"(SOUNDOUT("abc", 3))"});
        ASSERT_EQ(session.Call("port_joystick").result, "string(13) \"1:2:3:4:5:6:7\""); // seven
        ASSERT_EQ(session.Call("port_opencom", {Str("COM1")}).result, "int(0)");         // text
    }
}
