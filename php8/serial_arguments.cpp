/*
 * Converts one scalar argument at a time for the constructor, reconfigure, sendBreak and the
 * time-out setters. Each function tests the range or looks the value up in a small table before it
 * narrows or casts, and writes its output only on success. A caller can therefore chain the checks
 * with && and stop at the first refusal with a single exception pending. The functions share
 * nothing but the constant tables and limits.
 */
#include "serial_arguments.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace kelvax::php8 {

namespace {

// None, even, odd, mark, space.
constexpr std::string_view kParities = "NEOMS";

struct FlowControlName {
    const char *name;
    port_flow_control flow_control;
};
// The error text in FlowControlArgument spells these names out again, so a new entry needs both
// places changed.
constexpr FlowControlName kFlowControls[] = {
    {"none", PORT_FLOW_NONE},
    {"rtscts", PORT_FLOW_RTSCTS},
    {"xonxoff", PORT_FLOW_XONXOFF},
};

struct StopBitsValue {
    double bits;
    uint8_t halves;
};
// The library counts stop bits in halves to stay in integers: 1.5 bits are 3 halves.
constexpr StopBitsValue kStopBits[] = {{1.0, 2}, {1.5, 3}, {2.0, 4}};

// The port library's highest (port_serial_settings); whether the driver runs a rate is the open's
// to say ("rate refused").
constexpr zend_long kHighestBaudRate = 20000000;
constexpr zend_long kLowestDataBits = 5;
constexpr zend_long kHighestDataBits = 8;
constexpr double kLongestBreakSeconds = 4294967.295; // UINT32_MAX milliseconds

} // namespace

bool TimeoutArgument(uint32_t arg, double seconds, bool is_null, int64_t &microseconds) {
    // Tested before the multiplication below: anything under 9.2e12 seconds stays under INT64_MAX
    // microseconds, so the rounding cannot overflow. When is_null is set, `seconds` is ignored.
    if (is_null || seconds >= kForeverSeconds) {
        microseconds = -1;
        return true;
    }
    if (!(seconds >= 0)) { // NaN too
        zend_argument_value_error(arg, "must be null or a number of seconds from 0");
        return false;
    }
    // A time-out too short to count in microseconds still waits: 0 alone never does.
    microseconds = std::llround(seconds * 1e6);
    // 0.0000004 seconds is 0.4 microseconds, which rounds to 0 and is raised to 1 here.
    if (microseconds == 0 && seconds > 0) {
        microseconds = 1;
    }
    return true;
}

bool BaudRateArgument(uint32_t arg, zend_long rate, uint32_t &baud_rate) {
    // The upper limit also makes the cast to 32 bits below lossless.
    if (rate < 1 || rate > kHighestBaudRate) {
        zend_argument_value_error(arg, "must be from 1 to " ZEND_LONG_FMT, kHighestBaudRate);
        return false;
    }
    baud_rate = static_cast<uint32_t>(rate);
    return true;
}

bool ParityArgument(uint32_t arg, const zend_string *text, char &parity) {
    // An empty string still has its closing NUL to read here; the length test then refuses it.
    const char letter = static_cast<char>(zend_toupper_ascii(ZSTR_VAL(text)[0]));
    if (ZSTR_LEN(text) == 1 && kParities.find(letter) != std::string_view::npos) {
        parity = letter;
        return true;
    }
    zend_argument_value_error(arg, "must be \"N\", \"E\", \"O\", \"M\" or \"S\"");
    return false;
}

bool DataBitsArgument(uint32_t arg, zend_long bits, uint8_t &data_bits) {
    if (bits < kLowestDataBits || bits > kHighestDataBits) {
        zend_argument_value_error(arg, "must be from %d to %d", static_cast<int>(kLowestDataBits),
                                  static_cast<int>(kHighestDataBits));
        return false;
    }
    data_bits = static_cast<uint8_t>(bits);
    return true;
}

bool StopBitsArgument(uint32_t arg, double bits, uint8_t &stop_halves) {
    for (const StopBitsValue &known : kStopBits) {
        // Exact comparison works because 1, 1.5 and 2 have exact binary values. NaN equals none of
        // them and is refused.
        if (known.bits == bits) {
            stop_halves = known.halves;
            return true;
        }
    }
    zend_argument_value_error(arg, "must be 1, 1.5 or 2");
    return false;
}

bool FlowControlArgument(uint32_t arg, const zend_string *name, uint8_t &flow_control) {
    for (const FlowControlName &known : kFlowControls) {
        // Both lengths take part, so a name with bytes after an embedded NUL does not match.
        if (zend_binary_strcasecmp(ZSTR_VAL(name), ZSTR_LEN(name), known.name,
                                   std::strlen(known.name)) == 0) {
            flow_control = static_cast<uint8_t>(known.flow_control);
            return true;
        }
    }
    zend_argument_value_error(arg, "must be \"none\", \"rtscts\" or \"xonxoff\"");
    return false;
}

bool BreakArgument(uint32_t arg, double seconds, uint32_t &milliseconds) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused. A length
    // under half a millisecond passes and rounds to 0; 0.25 becomes 250.
    if (!(seconds >= 0 && seconds <= kLongestBreakSeconds)) {
        zend_argument_value_error(arg, "must be from 0 to %.3f seconds", kLongestBreakSeconds);
        return false;
    }
    milliseconds = static_cast<uint32_t>(std::llround(seconds * 1e3));
    return true;
}

} // namespace kelvax::php8
