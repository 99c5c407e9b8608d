#include "value_dump.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace host {

namespace {

// A float as var_dump shows it: the shortest digits that read back as the same value, in fixed
// notation from 0.0001 up to below 1.0E+17 and in 1.0E+25 style outside that.
std::string FormatFloat(double value) {
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value > 0 ? "INF" : "-INF";
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)error; // 64 bytes hold any double
    const std::string_view text(buffer, static_cast<size_t>(end - buffer));

    // d[.ddd]e±x: gather the digits and where the decimal point goes (0.DIGITS times 10^point).
    const bool negative = text.front() == '-';
    const size_t e_at = text.find('e');
    std::string digits;
    for (char c : text.substr(negative ? 1 : 0, e_at - (negative ? 1 : 0)))
        if (c != '.')
            digits += c;
    int exponent = 0;
    std::from_chars(text.data() + e_at + (text[e_at + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);
    const int point = exponent + 1;

    std::string out = negative ? "-" : "";
    if (point < -3 || point > 17) {
        out += digits[0];
        out += '.';
        out += digits.size() > 1 ? digits.substr(1) : "0";
        out += exponent < 0 ? "E-" : "E+";
        out += std::to_string(std::abs(exponent));
    } else if (point <= 0) {
        out += "0.";
        out += std::string(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (digits.size() <= static_cast<size_t>(point)) {
        out += digits;
        out += std::string(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<size_t>(point));
        out += '.';
        out += digits.substr(static_cast<size_t>(point));
    }
    return out;
}

} // namespace

std::string DumpValue(const zval &value) {
    switch (value.type) {
    case IS_NULL:
        return "NULL";
    case IS_BOOL:
        return value.value.lval != 0 ? "bool(true)" : "bool(false)";
    case IS_LONG:
        return "int(" + std::to_string(value.value.lval) + ")";
    case IS_DOUBLE:
        return "float(" + FormatFloat(value.value.dval) + ")";
    case IS_STRING: {
        const size_t length =
            value.value.str.len > 0 ? static_cast<size_t>(value.value.str.len) : 0;
        return "string(" + std::to_string(value.value.str.len) + ") \"" +
               std::string(value.value.str.val, length) + "\"";
    }
    default:
        return "type(" + std::to_string(value.type) + ")";
    }
}

} // namespace host
