#include "pack/format_settings.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "platform/locale.h"

namespace kelvax {

namespace {
char g_decimal_separator = '.';
constexpr int kGeneralDigits = 15;
} // namespace

void LoadFormatSettings() { g_decimal_separator = platform::LocaleDecimalSeparator(); }

char DecimalSeparator() { return g_decimal_separator; }

// Fixed notation while the value is at least 0.00001 and its integer part has at most 15 digits,
// scientific otherwise, as in 1.5E20 and 1E-7; trailing zeros are dropped.
std::string FormatFloatGeneral(double value, char decimal_separator) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-INF" : "INF";
    }
    if (value == 0.0) {
        return "0";
    }
    // d.dddddddddddddde±x: the 15 significant digits and the decimal exponent, written with a
    // point whatever the numeric locale in force (a script may have changed it).
    char buffer[40];
    const char *const end = std::to_chars(buffer, buffer + sizeof buffer, value,
                                          std::chars_format::scientific, kGeneralDigits - 1)
                                .ptr;
    const std::string_view written(buffer, static_cast<size_t>(end - buffer));
    const bool negative = written.front() == '-';
    const size_t e_at = written.find('e');
    std::string digits;
    for (char c : written.substr(negative ? 1 : 0, e_at - (negative ? 1 : 0))) {
        if (c != '.') {
            digits += c;
        }
    }
    int exponent = 0;
    std::from_chars(written.data() + e_at + (written[e_at + 1] == '+' ? 2 : 1), end, exponent);
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }

    std::string text = negative ? "-" : "";
    if (exponent >= kGeneralDigits || exponent < -5) {
        text += digits[0];
        if (digits.size() > 1) {
            text += decimal_separator;
            text.append(digits, 1);
        }
        text += 'E';
        text += std::to_string(exponent);
    } else if (exponent < 0) {
        text += '0';
        text += decimal_separator;
        text.append(static_cast<size_t>(-exponent - 1), '0');
        text += digits;
    } else {
        const size_t integer_digits = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= integer_digits) {
            text += digits;
            text.append(integer_digits - digits.size(), '0');
        } else {
            text.append(digits, 0, integer_digits);
            text += decimal_separator;
            text.append(digits, integer_digits);
        }
    }
    return text;
}

} // namespace kelvax
