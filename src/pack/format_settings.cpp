#include "pack/format_settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    // d.dddddddddddddde±x: the 15 significant digits and the decimal exponent.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.*e", kGeneralDigits - 1, value);
    const bool negative = buffer[0] == '-';
    const char *mantissa = buffer + (negative ? 1 : 0);
    std::string digits;
    // The C library writes the point of the numeric locale current at the call, which a script
    // may have changed: take the digits and leave out whatever stands between them.
    for (const char *p = mantissa; *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9') {
            digits += *p;
        }
    }
    const int exponent = std::atoi(std::strchr(mantissa, 'e') + 1);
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
