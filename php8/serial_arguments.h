// The checks of Port\Serial's arguments. Each turns a script's value into the port library's, or
// throws the ValueError that names the argument by its position (`arg`) and returns false.
#pragma once

#include <php.h>

#include <cstdint>

#include "serial_library.h"

namespace kelvax::php8 {

// Time-outs in seconds become microseconds: null (and INF, and anything from kForeverSeconds on)
// waits for ever (-1), 0 never waits; negative or NaN is refused.
inline constexpr double kForeverSeconds = 9.2e12; // about INT64_MAX microseconds
bool TimeoutArgument(uint32_t arg, double seconds, bool is_null, int64_t &microseconds);

// 1 to 20000000, the port library's range; whether the driver takes the rate is the open's (or
// reconfigure's) to say.
bool BaudRateArgument(uint32_t arg, zend_long rate, uint32_t &baud_rate);
// "N", "E", "O", "M" or "S", in either case.
bool ParityArgument(uint32_t arg, const zend_string *text, char &parity);
// 5 to 8.
bool DataBitsArgument(uint32_t arg, zend_long bits, uint8_t &data_bits);
// 1, 1.5 or 2, as the library's halves.
bool StopBitsArgument(uint32_t arg, double bits, uint8_t &stop_halves);
// "none", "rtscts" or "xonxoff", in any case.
bool FlowControlArgument(uint32_t arg, const zend_string *name, uint8_t &flow_control);

// A break's length in seconds, 0 to 4294967.295, as whole milliseconds (rounded).
bool BreakArgument(uint32_t arg, double seconds, uint32_t &milliseconds);

} // namespace kelvax::php8
