// Joystick functions: single values keep their 32 bits, port_joystick writes all seven unsigned.
#include <gtest/gtest.h>

#include "recorder_control.h"
#include "support/call_cases.h"

using namespace harness;

// The script's integer is signed, so the same 32 bits read differently above 2147483647:
// 4294967295 comes back as -1 and 2147483648 as -2147483648.
TEST(Joystick, SingleValuesKeepTheirThirtyTwoBits) {
    for (const char *port_name : {"JOYX", "JOYY", "JOYZ", "JOYR", "JOYU", "JOYV", "JOYBUTTON"}) {
        const std::string name = ScriptFunctionFor(port_name);
        const std::string call = std::string(port_name) + "()";
        SCOPED_TRACE(name);
        // The first row sets no return value and expects 0; the last shows that a surplus argument
        // stops the call before the port function.
        RunCases({
            {name, {}, {call}, "int(0)"},
            {name, {}, {call}, "int(32768)", {}, port_name, 32768},
            {name, {}, {call}, "int(-1)", {}, port_name, 4294967295u},
            {name, {}, {call}, "int(-2147483648)", {}, port_name, 2147483648u},
            {name, {Int(1)}, {}, "NULL", {CountWarning(name)}},
        });
    }
}

TEST(Joystick, JoystickJoinsTheSevenValuesUnsigned) {
    // One session serves every row, so a row's values must not show through in the next.
    ModuleSession session;
    struct Case {
        uint32_t values[7];
        // One bit per value, the lowest for the first: 0x41 has bits 0 and 6 set, so only the
        // first and the seventh are written.
        uint32_t mask;
        std::string text;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0}, 0x7F, "0:0:0:0:0:0:0"},
        {{1, 2, 3, 4, 5, 6, 4294967295u}, 0x7F, "1:2:3:4:5:6:4294967295"},
        {{4294967295u, 4294967295u, 4294967295u, 4294967295u, 4294967295u, 4294967295u,
          4294967295u},
         0x7F,
         "4294967295:4294967295:4294967295:4294967295:4294967295:4294967295:4294967295"},
        {{2147483648u, 100, 7, 10, 65535, 32768, 5}, 0x7F, "2147483648:100:7:10:65535:32768:5"},
        // Values JOYSTICK leaves unwritten read 0, whatever the stack held.
        {{9, 9, 9, 9, 9, 9, 9}, 0x41, "9:0:0:0:0:0:9"},
        {{9, 9, 9, 9, 9, 9, 9}, 0x00, "0:0:0:0:0:0:0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Must come before the call, which reads these values through JOYSTICK.
        recorder_set_joystick(c.values, c.mask);
        const Outcome outcome = session.Call("port_joystick");
        EXPECT_EQ(outcome.port_calls, std::vector<std::string>{"JOYSTICK()"});
        // The expected text carries its length: seven zeros and six colons give string(13).
        EXPECT_EQ(outcome.result,
                  "string(" + std::to_string(c.text.size()) + ") \"" + c.text + "\"");
    }
    EXPECT_EQ(session.Call("port_joystick", {Int(1)}).warnings,
              std::vector<std::string>{CountWarning("port_joystick")});
}
