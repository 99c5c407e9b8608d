// Timing functions: 16-bit delays and time-out, 32-bit timers, the real-time switch.
#include <gtest/gtest.h>

#include "support/call_cases.h"

using namespace harness;

// Arguments are cut to their low 16 bits, so 65536 arrives as 0 and -1 as 65535. True goes through
// as -1 and therefore also becomes 65535. Null stops the call silently, while a float, a numeric
// string or a missing argument stops it with a warning.
TEST(Timing, DelaysAndTimeoutPassTheLowSixteenBits) {
    for (const char *name : {"port_delay", "port_delayus", "port_timeout"}) {
        const std::string port_name = PortFunctionFor(name);
        SCOPED_TRACE(name);
        RunCases({
            {name, {Int(10)}, {port_name + "(10)"}, "NULL"},
            {name, {Int(65535)}, {port_name + "(65535)"}, "NULL"},
            {name, {Int(65536)}, {port_name + "(0)"}, "NULL"},
            {name, {Int(-1)}, {port_name + "(65535)"}, "NULL"},
            {name, {Bool(true)}, {port_name + "(65535)"}, "NULL"},
            {name, {Bool(false)}, {port_name + "(0)"}, "NULL"},
            {name, {Null()}, {}, "NULL"},
            {name, {Float(10)}, {}, "NULL", {TypeWarning(name)}},
            {name, {Str("10")}, {}, "NULL", {TypeWarning(name)}},
            {name, {}, {}, "NULL", {CountWarning(name)}},
        });
    }
}

// The last two fields of a case name the port function and the unsigned value it returns. The
// script sees the same bits as a signed integer, so 2147483648 reads as -2147483648 and 4294967295
// as -1.
TEST(Timing, TimersReturnTheirThirtyTwoBits) {
    for (const char *port_name : {"TIMEREAD", "TIMEREADUS"}) {
        const std::string name = ScriptFunctionFor(port_name);
        const std::string call = std::string(port_name) + "()";
        SCOPED_TRACE(name);
        RunCases({
            {name, {}, {call}, "int(0)"},
            {name, {}, {call}, "int(2147483647)", {}, port_name, 2147483647u},
            {name, {}, {call}, "int(-2147483648)", {}, port_name, 2147483648u},
            {name, {}, {call}, "int(-1)", {}, port_name, 4294967295u},
        });
    }
}

// Unlike the delays, the real-time switch passes true as 1 and turns null into a call with 0. An
// integer is refused with a warning.
TEST(Timing, InitsAndRealtimeReturnNull) {
    RunCases({
        {"port_timeinit", {}, {"TIMEINIT()"}, "NULL"},
        {"port_timeinitus", {}, {"TIMEINITUS()"}, "NULL"},
        {"port_timeinit", {Int(1)}, {}, "NULL", {CountWarning("port_timeinit")}},
        {"port_realtime", {Bool(true)}, {"REALTIME(1)"}, "NULL"},
        {"port_realtime", {Bool(false)}, {"REALTIME(0)"}, "NULL"},
        {"port_realtime", {Null()}, {"REALTIME(0)"}, "NULL"},
        {"port_realtime", {Int(1)}, {}, "NULL", {TypeWarning("port_realtime")}},
    });
}
