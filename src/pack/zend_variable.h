// TZendVariable wraps one engine value it does not own, and offers the three parameter views a
// handler reads an argument through.
#pragma once

#include <string>

#include "engine/zend_types.h"
#include "tagged_value.h"

namespace kelvax {

// The engine's integer as the module reads it: the low 32 bits of `lval`, signed.
inline int32_t EngineInteger(const zval &value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value.value.lval));
}

// The engine's boolean as the value view reads it: true when any of the low 8 bits is set.
inline bool EngineBoolean(const zval &value) { return (value.value.lval & 0xFF) != 0; }

class TZendVariable {
public:
    TZendVariable() = default;
    explicit TZendVariable(zval *value) : value_(value) {}

    void Bind(zval *value) { value_ = value; }
    zval *Value() const { return value_; }

    // Text view: a new text owned by the caller.
    std::string AsText() const;
    // The text view up to its first zero byte, read in place: an engine string's own bytes where
    // they end in a zero byte at their length, as every engine string does (read up to their first
    // zero byte, they are the text view's); "" for null or an empty string. Null where the text
    // view must be made (AsText).
    const char *InPlaceZeroTerminatedText() const {
        if (value_ == nullptr) {
            return nullptr;
        }
        if (value_->type == IS_STRING) [[likely]] {
            const engine::StringContent &text = value_->value.str;
            if (text.val == nullptr || text.len <= 0) {
                return "";
            }
            return text.val[text.len] == '\0' ? text.val : nullptr;
        }
        return value_->type == IS_NULL ? "" : nullptr;
    }
    // Truth view.
    bool AsTruth() const;
    // Value view.
    TTaggedValue AsValue() const;
    // AsValue().AsInt32() and AsValue().AsInt64(), without a tagged value for an integer or a
    // boolean (-1 or 0, as the tagged value converts a boolean).
    int32_t ValueAsInt32() const {
        if (value_ != nullptr) [[likely]] {
            if (value_->type == IS_LONG) [[likely]] {
                return EngineInteger(*value_);
            }
            if (value_->type == IS_BOOL) {
                return EngineBoolean(*value_) ? -1 : 0;
            }
        }
        return ConvertedInt32();
    }
    int64_t ValueAsInt64() const {
        if (value_ != nullptr) [[likely]] {
            if (value_->type == IS_LONG) [[likely]] {
                return EngineInteger(*value_);
            }
            if (value_->type == IS_BOOL) {
                return EngineBoolean(*value_) ? -1 : 0;
            }
        }
        return ConvertedInt64();
    }

private:
    // The text view, kept in `copy`, or an empty text. Out of line: no engine string takes this
    // way.
    const char *ZeroTerminatedCopy(std::string &copy) const;
    // Through the tagged value. Out of line: no integer argument takes this way.
    int32_t ConvertedInt32() const;
    int64_t ConvertedInt64() const;

    zval *value_ = nullptr;
};

} // namespace kelvax
