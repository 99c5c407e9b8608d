// The tagged value: one kind and its content. Handlers receive value views in it and store their
// results in it; the return mapping turns it into the script's return value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvax {

enum class TValueKind : uint8_t {
    Empty, // a result slot no handler has stored into
    Null,
    Boolean,
    Int32,
    UInt8,
    UInt16,
    UInt32,
    Double,
    Text,  // a byte string; reaches the script up to its first zero byte
    Bytes, // a binary byte string; reaches the script whole, zero bytes included
};

class TTaggedValue {
public:
    TTaggedValue() = default;

    static TTaggedValue Null() { return TTaggedValue(TValueKind::Null); }
    static TTaggedValue FromBoolean(bool value);
    static TTaggedValue FromInt32(int32_t value);
    static TTaggedValue FromDouble(double value);
    static TTaggedValue FromText(std::string_view text);

    TValueKind Kind() const { return kind_; }
    bool IsNullOrEmpty() const { return kind_ == TValueKind::Null || kind_ == TValueKind::Empty; }

    // Assignment releases the previous content (a scalar or bytes also the memory it took).
    void SetNull() { SetScalar(TValueKind::Null); }
    void SetBoolean(bool value) {
        SetScalar(TValueKind::Boolean);
        u_.boolean = value;
    }
    void SetInt32(int32_t value) {
        SetScalar(TValueKind::Int32);
        u_.i32 = value;
    }
    void SetUInt8(uint8_t value) {
        SetScalar(TValueKind::UInt8);
        u_.u32 = value;
    }
    void SetUInt16(uint16_t value) {
        SetScalar(TValueKind::UInt16);
        u_.u32 = value;
    }
    void SetUInt32(uint32_t value) {
        SetScalar(TValueKind::UInt32);
        u_.u32 = value;
    }
    void SetDouble(double value) {
        SetScalar(TValueKind::Double);
        u_.dbl = value;
    }
    void SetText(std::string_view text);
    void SetBytes(std::string &&bytes);

    // Lets go of bytes once they have been handed on, leaving the value empty; other kinds stay.
    void ReleaseBytes() {
        if (kind_ == TValueKind::Bytes) {
            SetScalar(TValueKind::Empty);
        }
    }

    // Content readers; each is valid only for its own kind.
    bool Boolean() const { return u_.boolean; }
    int32_t Int32() const { return u_.i32; }
    uint32_t Unsigned() const { return u_.u32; } // UInt8, UInt16 and UInt32
    double Double() const { return u_.dbl; }
    const std::string &Text() const { return text_; } // Text and Bytes

    // Signed conversions for narrowing. Raise EConvertError when the value cannot become an
    // integer.
    int32_t AsInt32() const;
    int64_t AsInt64() const;

private:
    explicit TTaggedValue(TValueKind kind) : kind_(kind) {}
    void SetScalar(TValueKind kind) {
        kind_ = kind;
        if (!text_.empty()) [[unlikely]] {
            ReleaseText();
        }
    }
    // Swapped with an empty string, not cleared: a cleared string keeps its memory.
    void ReleaseText();

    TValueKind kind_ = TValueKind::Empty;
    union {
        bool boolean;
        int32_t i32;
        uint32_t u32;
        double dbl;
    } u_{};
    std::string text_;
};

} // namespace kelvax
