// A programmed 32-bit port result as a test writes it: decimal or 0x hexadecimal, a negative value
// as its two's complement. Shared by porthost's --result and the recorder's environment.
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

namespace host {

// False, leaving `out` alone, for anything else: an empty text, other characters, a value outside
// -2147483648 to 4294967295.
inline bool ParseResultValue(std::string_view text, uint32_t &out) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint64_t magnitude = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return false;
    }
    if (negative ? magnitude > 0x80000000u : magnitude > 0xffffffffu) {
        return false;
    }
    out = static_cast<uint32_t>(negative ? 0 - magnitude : magnitude);
    return true;
}

} // namespace host
