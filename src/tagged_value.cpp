/*
 * Fills tagged values and turns them back into signed integers. The From functions build a fresh
 * value and leave the storing to its setter. On the way out, AsInt64 picks a path by kind: stored
 * integers pass straight through, doubles are rounded by RoundToInteger, and text and bytes are
 * read by ParseInteger. AsInt32 narrows that result, except that it rounds doubles directly to 32
 * bits. A value that does not fit raises EConvertError and is not clamped or wrapped.
 */
#include "tagged_value.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "pack/errors.h"

namespace kelvax {

namespace {

// Nearest integer, ties to even, whatever rounding mode the engine left the processor in.
double RoundHalfEven(double value) {
    // An infinity makes the fraction NaN, fails both comparisons and comes out as the same
    // infinity, which the caller's range check refuses.
    const double floor = std::floor(value);
    const double fraction = value - floor;
    if (fraction < 0.5) {
        return floor;
    }
    if (fraction > 0.5) {
        return floor + 1.0;
    }
    // 2.5 has floor 2 and gives 2; 3.5 has floor 3 and gives 4; -2.5 has floor -3 and gives -2.
    return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

template <typename Int> Int RoundToInteger(double value) {
    // NaN would slip through both range comparisons below and reach the cast, which is undefined
    // for it.
    if (std::isnan(value)) {
        throw EConvertError("not a number cannot become an integer");
    }
    const double rounded = RoundHalfEven(value);
    // The upper bound of Int is a power of two minus one, which a double cannot hold for a 64-bit
    // Int: compare against the power of two itself.
    constexpr double upper = -static_cast<double>(std::numeric_limits<Int>::min());
    // Tested after rounding: for 32 bits 2147483647.4 is accepted, while 2147483647.5 becomes
    // 2147483648 and is refused.
    if (rounded < static_cast<double>(std::numeric_limits<Int>::min()) || rounded >= upper) {
        throw EConvertError("floating-point value out of integer range");
    }
    return static_cast<Int>(rounded);
}

// Decimal with an optional sign, or hexadecimal written $1F or 0x1F.
int64_t ParseInteger(const std::string &text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    if (digits.starts_with('$')) {
        digits.remove_prefix(1);
        base = 16;
    } else if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    }
    uint64_t magnitude = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    // For an unsigned number from_chars takes no sign, and it stops at the first character it
    // cannot use, so "--5", "12x" and a bare "$" fail here.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        throw EConvertError("text is not an integer");
    }
    constexpr uint64_t limit = uint64_t{1} << 63;
    // The negative side reaches one further, to 2^63. Hexadecimal does not wrap either:
    // $FFFFFFFFFFFFFFFF is refused, not read as -1.
    if (magnitude > (negative ? limit : limit - 1)) {
        throw EConvertError("integer text out of range");
    }
    // Negated while still unsigned, since 2^63 has no positive int64_t to negate.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

} // namespace

TTaggedValue TTaggedValue::FromBoolean(bool value) {
    TTaggedValue result;
    result.SetBoolean(value);
    return result;
}

TTaggedValue TTaggedValue::FromInt32(int32_t value) {
    TTaggedValue result;
    result.SetInt32(value);
    return result;
}

TTaggedValue TTaggedValue::FromDouble(double value) {
    TTaggedValue result;
    result.SetDouble(value);
    return result;
}

TTaggedValue TTaggedValue::FromText(std::string_view text) {
    TTaggedValue result;
    result.SetText(text);
    return result;
}

void TTaggedValue::ReleaseText() { std::string().swap(text_); }

void TTaggedValue::SetText(std::string_view text) {
    kind_ = TValueKind::Text;
    text_.assign(text);
}

// Through a string of its own: moved onto a short string, a string keeps the memory it had.
void TTaggedValue::SetBytes(std::string &&bytes) {
    kind_ = TValueKind::Bytes;
    std::string(std::move(bytes)).swap(text_);
}

int64_t TTaggedValue::AsInt64() const {
    switch (kind_) {
    case TValueKind::Boolean:
        // True is -1, not 1.
        return u_.boolean ? -1 : 0;
    case TValueKind::Int32:
        return u_.i32;
    case TValueKind::UInt8:
    case TValueKind::UInt16:
    case TValueKind::UInt32:
        return u_.u32;
    case TValueKind::Double:
        return RoundToInteger<int64_t>(u_.dbl);
    case TValueKind::Text:
    case TValueKind::Bytes:
        return ParseInteger(text_);
    case TValueKind::Empty:
    case TValueKind::Null:
        break;
    }
    throw EConvertError("null cannot become an integer");
}

int32_t TTaggedValue::AsInt32() const {
    if (kind_ == TValueKind::Double) {
        return RoundToInteger<int32_t>(u_.dbl);
    }
    const int64_t value = AsInt64();
    if (value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        throw EConvertError("integer out of 32-bit range");
    }
    return static_cast<int32_t>(value);
}

} // namespace kelvax
