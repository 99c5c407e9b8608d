// I/O port functions: 16-bit port numbers, 8-bit data, 8-bit results.
#include <gtest/gtest.h>

#include "support/call_cases.h"

using namespace harness;

// Int(888 + 65536) is 66424, whose low sixteen bits are 888 again, and Int(-1) keeps sixteen set
// bits, 65535. True counts as -1, not 1, so it reaches port 65535 too. Refused arguments part in
// two: null and a resource end the call silently, while a string (even a numeric one), a float, an
// array or an object raises the type warning. Neither kind reaches INPORT.
TEST(IoPorts, InportReadsTheLowSixteenBitsOfThePort) {
    // The last two fields set what the named port function returns. 0x12345634 keeps only 0x34,
    // which is 52.
    RunCases({
        {"port_inport", {Int(888)}, {"INPORT(888)"}, "int(255)", {}, "INPORT", 255},
        {"port_inport", {Int(888 + 65536)}, {"INPORT(888)"}, "int(0)"},
        {"port_inport", {Int(-1)}, {"INPORT(65535)"}, "int(0)"},
        {"port_inport", {Bool(true)}, {"INPORT(65535)"}, "int(0)"},
        {"port_inport", {Bool(false)}, {"INPORT(0)"}, "int(0)"},
        // Only the low 8 bits of the result count.
        {"port_inport", {Int(888)}, {"INPORT(888)"}, "int(52)", {}, "INPORT", 0x12345634u},
        {"port_inport", {Int(888)}, {"INPORT(888)"}, "int(0)", {}, "INPORT", 0xFFFFFF00u},
        {"port_inport", {Null()}, {}, "NULL"},
        {"port_inport", {Resource(1)}, {}, "NULL"},
        {"port_inport", {Str("888")}, {}, "NULL", {TypeWarning("port_inport")}},
        {"port_inport", {Float(888)}, {}, "NULL", {TypeWarning("port_inport")}},
        {"port_inport", {Array()}, {}, "NULL", {TypeWarning("port_inport")}},
        {"port_inport", {Object()}, {}, "NULL", {TypeWarning("port_inport")}},
    });
}

// 511 is 0x1FF and keeps 0xFF, 255; -2 keeps 0xFE, 254; true is -1 here as well, hence 255. A
// wrong argument count is refused before any write.
TEST(IoPorts, OutportWritesTheLowEightBitsToTheLowSixteenBitPort) {
    RunCases({
        {"port_outport", {Int(888), Int(255)}, {"OUTPORT(888, 255)"}, "NULL"},
        {"port_outport", {Int(888), Int(511)}, {"OUTPORT(888, 255)"}, "NULL"},
        {"port_outport", {Int(888), Int(-2)}, {"OUTPORT(888, 254)"}, "NULL"},
        {"port_outport", {Int(-1), Int(0)}, {"OUTPORT(65535, 0)"}, "NULL"},
        {"port_outport", {Int(888), Bool(true)}, {"OUTPORT(888, 255)"}, "NULL"},
        // Either conversion failing writes nothing.
        {"port_outport", {Null(), Int(1)}, {}, "NULL"},
        {"port_outport", {Int(888), Null()}, {}, "NULL"},
        // The first refused argument raises the one warning; the second is not examined.
        {"port_outport", {Str("a"), Str("b")}, {}, "NULL", {TypeWarning("port_outport")}},
        {"port_outport", {Int(888), Float(1)}, {}, "NULL", {TypeWarning("port_outport")}},
        {"port_outport", {Int(888)}, {}, "NULL", {CountWarning("port_outport")}},
        {"port_outport", {Int(888), Int(1), Int(2)}, {}, "NULL", {CountWarning("port_outport")}},
    });
}
