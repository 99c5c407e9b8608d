/*
 * Holds a constant table of script functions and answers two questions about it. FindFunction
 * turns a name into a position in kFunctions, where the caller reads the parameter kinds, masks
 * and result kind. Takes then tells whether one of those kinds admits an engine type code, by
 * testing a bit in kTakes. Nothing here changes at run time, so calls need no order.
 */
#include "function_oracle.h"

#include <iterator>

#include "engine/zend_types.h"

namespace fuzz {

using enum Param;
using enum Result;

// The header's extern declaration gives this constexpr array external linkage. Slots at or past an
// entry's count are zero, which reads as Param::Text, so count must bound every read of params and
// masks. A mask keeps the low bits: 0x141 under 0xFF leaves 0x41.
constexpr Function kFunctions[] = {
    {"port_opencom", "OPENCOM", Int32, 1, {Text}, {}},
    {"port_dtr", "DTR", None, 1, {Truth}, {}},
    {"port_rts", "RTS", None, 1, {Truth}, {}},
    {"port_cts", "CTS", Int32, 0, {}, {}},
    {"port_dsr", "DSR", Int32, 0, {}, {}},
    {"port_ri", "RI", Int32, 0, {}, {}},
    {"port_dcd", "DCD", Int32, 0, {}, {}},
    {"port_txd", "TXD", None, 1, {Truth}, {}},
    {"port_sendbyte", "SENDBYTE", None, 1, {Integer}, {0xFF}},
    {"port_readbyte", "READBYTE", Int32, 0, {}, {}},
    {"port_closecom", "CLOSECOM", None, 0, {}, {}},
    {"port_inport", "INPORT", Byte, 1, {Integer}, {0xFFFF}},
    {"port_outport", "OUTPORT", None, 2, {Integer, Integer}, {0xFFFF, 0xFF}},
    {"port_soundis", "SOUNDIS", Boolean, 0, {}, {}},
    {"port_soundcapin", "SOUNDCAPIN", None, 0, {}, {}},
    {"port_soundcapout", "SOUNDCAPOUT", None, 0, {}, {}},
    {"port_soundin", "SOUNDIN", Captured, 2, {Buffer, Size}, {}},
    {"port_soundout", "SOUNDOUT", None, 2, {Buffer, Size}, {}},
    {"port_soundgetrate", "SOUNDGETRATE", Word, 0, {}, {}},
    {"port_soundsetrate", "SOUNDSETRATE", None, 1, {Integer}, {0xFFFF}},
    {"port_soundgetbytes", "SOUNDGETBYTES", Word, 0, {}, {}},
    {"port_soundsetbytes", "SOUNDSETBYTES", Bits32, 1, {Integer}, {0xFFFF}},
    {"port_soundbusy", "SOUNDBUSY", Boolean, 0, {}, {}},
    {"port_joyx", "JOYX", Bits32, 0, {}, {}},
    {"port_joyy", "JOYY", Bits32, 0, {}, {}},
    {"port_joyz", "JOYZ", Bits32, 0, {}, {}},
    {"port_joyr", "JOYR", Bits32, 0, {}, {}},
    {"port_joyu", "JOYU", Bits32, 0, {}, {}},
    {"port_joyv", "JOYV", Bits32, 0, {}, {}},
    {"port_joybutton", "JOYBUTTON", Bits32, 0, {}, {}},
    {"port_joystick", "JOYSTICK", Joystick, 0, {}, {}},
    {"port_timeout", "TIMEOUT", None, 1, {Integer}, {0xFFFF}},
    {"port_delay", "DELAY", None, 1, {Integer}, {0xFFFF}},
    {"port_delayus", "DELAYUS", None, 1, {Integer}, {0xFFFF}},
    {"port_timeinitus", "TIMEINITUS", None, 0, {}, {}},
    {"port_timereadus", "TIMEREADUS", Bits32, 0, {}, {}},
    {"port_realtime", "REALTIME", None, 1, {Truth}, {}},
    {"port_timeinit", "TIMEINIT", None, 0, {}, {}},
    {"port_timeread", "TIMEREAD", Bits32, 0, {}, {}},
};
static_assert(std::size(kFunctions) == kFunctionCount);

namespace {

// The engine types a parameter takes, one bit per type code.
constexpr uint32_t Bit(uint8_t type) { return uint32_t{1} << type; }
// Indexed by Param's numeric value, so the rows must follow the enumerators' order, and a new kind
// needs its own row.
constexpr uint32_t kTakes[] = {
    /* Text    */ Bit(IS_NULL) | Bit(IS_STRING),
    /* Buffer  */ Bit(IS_NULL) | Bit(IS_STRING),
    /* Integer */ Bit(IS_NULL) | Bit(IS_LONG) | Bit(IS_BOOL) | Bit(IS_RESOURCE),
    /* Truth   */ Bit(IS_NULL) | Bit(IS_BOOL),
    /* Size    */ Bit(IS_NULL) | Bit(IS_LONG) | Bit(IS_BOOL) | Bit(IS_RESOURCE),
};

} // namespace

bool Takes(Param param, uint8_t type) {
    // The range test must come first: shifting a 32-bit value by 32 or more is undefined. Larger
    // codes are therefore refused.
    return type < 32 && (kTakes[static_cast<size_t>(param)] & Bit(type)) != 0;
}

std::optional<size_t> FindFunction(std::string_view name) {
    // Folds ASCII letters only, whatever the locale: 'a' (97) becomes 'A' (65).
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    for (size_t i = 0; i < kFunctionCount; ++i) {
        const std::string_view script = kFunctions[i].script;
        // Equal lengths are required before any character is compared, which keeps script[k] in
        // bounds and stops a prefix from matching.
        bool same = script.size() == name.size();
        for (size_t k = 0; same && k < name.size(); ++k) {
            same = fold(script[k]) == fold(name[k]);
        }
        if (same) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace fuzz
