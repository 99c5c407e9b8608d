// Serial line functions: what each passes to the port library and what the script receives.
#include <gtest/gtest.h>

#include "support/call_cases.h"

using namespace harness;

TEST(Serial, OpenAndCloseForwardTheSettingsAndResult) {
    RunCases({
        {"port_opencom",
         {Str("COM1:9600,N,8,1")},
         {R"(OPENCOM("COM1:9600,N,8,1"))"},
         "int(1)",
         {},
         "OPENCOM",
         1},
        // The result is passed on unchanged, negative values and values above 255 included.
        {"port_opencom",
         {Str("COM2:19200,E,7,2")},
         {R"(OPENCOM("COM2:19200,E,7,2"))"},
         "int(-1)",
         {},
         "OPENCOM",
         0xFFFFFFFFu},
        {"port_opencom", {Str("COM1")}, {R"(OPENCOM("COM1"))"}, "int(70000)", {}, "OPENCOM", 70000},
        // Null passes an empty text; a zero byte ends the text the library sees.
        {"port_opencom", {Null()}, {R"(OPENCOM(""))"}, "int(0)"},
        {"port_opencom", {Str(std::string("COM1\0:x", 7))}, {R"(OPENCOM("COM1"))"}, "int(0)"},
        // Opened twice: both calls reach the library.
        {"port_opencom", {Str("COM1")}, {R"(OPENCOM("COM1"))"}, "int(0)"},
        {"port_closecom", {}, {"CLOSECOM()"}, "NULL"},
        {"port_closecom", {}, {"CLOSECOM()"}, "NULL"},
        {"port_opencom", {Int(1)}, {}, "NULL", {TypeWarning("port_opencom")}},
        {"port_opencom", {Float(1.0)}, {}, "NULL", {TypeWarning("port_opencom")}},
        {"port_opencom", {}, {}, "NULL", {CountWarning("port_opencom")}},
        {"port_closecom", {Int(1)}, {}, "NULL", {CountWarning("port_closecom")}},
    });
}

TEST(Serial, OutputLinesTakeATruth) {
    for (const char *name : {"port_dtr", "port_rts", "port_txd"}) {
        const std::string upper = PortFunctionFor(name);
        SCOPED_TRACE(name);
        RunCases({
            {name, {Bool(true)}, {upper + "(1)"}, "NULL"},
            {name, {Bool(false)}, {upper + "(0)"}, "NULL"},
            {name, {Null()}, {upper + "(0)"}, "NULL"},
            // A truth is a boolean whose integer is exactly 1.
            {name, {BoolBits(2)}, {upper + "(0)"}, "NULL"},
            {name, {BoolBits(257)}, {upper + "(0)"}, "NULL"},
            // Only a boolean or null is a truth.
            {name, {Int(1)}, {}, "NULL", {TypeWarning(name)}},
            {name, {Str("true")}, {}, "NULL", {TypeWarning(name)}},
            {name, {Float(1)}, {}, "NULL", {TypeWarning(name)}},
            {name, {}, {}, "NULL", {CountWarning(name)}},
            {name, {Bool(true), Bool(true)}, {}, "NULL", {CountWarning(name)}},
        });
    }
}

TEST(Serial, InputLinesAndReadbyteReturnTheWholeResult) {
    for (const char *port_name : {"CTS", "DSR", "RI", "DCD", "READBYTE"}) {
        const std::string name = ScriptFunctionFor(port_name);
        const std::string call = std::string(port_name) + "()";
        SCOPED_TRACE(name);
        RunCases({
            {name, {}, {call}, "int(1)", {}, port_name, 1},
            {name, {}, {call}, "int(0)"},
            {name, {}, {call}, "int(-1)", {}, port_name, 0xFFFFFFFFu},
            // Not narrowed: READBYTE's 256 stays 256.
            {name, {}, {call}, "int(256)", {}, port_name, 256},
            {name, {}, {call}, "int(-2147483648)", {}, port_name, 0x80000000u},
            {name, {Int(0)}, {}, "NULL", {CountWarning(name)}},
        });
    }
}

TEST(Serial, SendbyteSendsTheLowEightBits) {
    RunCases({
        {"port_sendbyte", {Int(65)}, {"SENDBYTE(65)"}, "NULL"},
        {"port_sendbyte", {Int(256)}, {"SENDBYTE(0)"}, "NULL"},
        {"port_sendbyte", {Int(321)}, {"SENDBYTE(65)"}, "NULL"},
        {"port_sendbyte", {Int(-1)}, {"SENDBYTE(255)"}, "NULL"},
        {"port_sendbyte", {Bool(true)}, {"SENDBYTE(255)"}, "NULL"},
        {"port_sendbyte", {Bool(false)}, {"SENDBYTE(0)"}, "NULL"},
        // A boolean is -1 when any of the low 8 bits of its integer is set, else 0.
        {"port_sendbyte", {BoolBits(2)}, {"SENDBYTE(255)"}, "NULL"},
        {"port_sendbyte", {BoolBits(256)}, {"SENDBYTE(0)"}, "NULL"},
        // Null and a resource cannot become an integer: nothing is sent, nothing is said.
        {"port_sendbyte", {Null()}, {}, "NULL"},
        {"port_sendbyte", {Resource(3)}, {}, "NULL"},
        {"port_sendbyte", {Str("65")}, {}, "NULL", {TypeWarning("port_sendbyte")}},
        {"port_sendbyte", {Float(65.0)}, {}, "NULL", {TypeWarning("port_sendbyte")}},
        {"port_sendbyte", {Array()}, {}, "NULL", {TypeWarning("port_sendbyte")}},
    });
}
