#include "pack/zend_variable.h"

#include <cstring>
#include <new>

#include "pack/format_settings.h"
#include "pack/name_folding.h"

namespace kelvax {

namespace {

std::string_view EngineString(const zval &value) {
    // Testing the length before the cast keeps a negative one from becoming a huge size.
    if (value.value.str.val == nullptr || value.value.str.len <= 0) {
        return {};
    }
    return {value.value.str.val, static_cast<size_t>(value.value.str.len)};
}

} // namespace

std::string TZendVariable::AsText() const {
    if (value_ == nullptr) {
        return {};
    }
    switch (value_->type) {
    case IS_LONG:
    case IS_RESOURCE:
        return std::to_string(EngineInteger(*value_));
    case IS_DOUBLE:
        return FormatFloatGeneral(value_->value.dval, DecimalSeparator());
    case IS_BOOL:
        return EngineInteger(*value_) == 1 ? "True" : "False";
    case IS_STRING:
        try {
            // Copies the full length, zero bytes included, whereas AsValue stops at the first one.
            return std::string(EngineString(*value_));
        } catch (const std::bad_alloc &) {
            return {}; // no room for the copy: the handler goes on with an empty text
        }
    default:
        return {};
    }
}

bool TZendVariable::AsTruth() const {
    if (value_ == nullptr) {
        return false;
    }
    switch (value_->type) {
    case IS_LONG:
    case IS_BOOL:
    case IS_RESOURCE:
        return EngineInteger(*value_) == 1;
    case IS_STRING:
        // "true" and "True" count as true; "1" and "yes" do not.
        return EqualsFolded(EngineString(*value_), "TRUE");
    default:
        return false;
    }
}

TTaggedValue TZendVariable::AsValue() const {
    if (value_ == nullptr) {
        return TTaggedValue::Null();
    }
    switch (value_->type) {
    case IS_LONG:
        return TTaggedValue::FromInt32(EngineInteger(*value_));
    case IS_DOUBLE:
        return TTaggedValue::FromDouble(value_->value.dval);
    case IS_BOOL:
        return TTaggedValue::FromBoolean(EngineBoolean(*value_));
    case IS_STRING: {
        // The bytes before the first zero byte, looked for within the string's own bytes only.
        const std::string_view bytes = EngineString(*value_);
        if (bytes.empty()) {
            return TTaggedValue::FromText({});
        }
        const void *zero = std::memchr(bytes.data(), 0, bytes.size());
        const size_t length =
            zero ? static_cast<size_t>(static_cast<const char *>(zero) - bytes.data())
                 : bytes.size();
        return TTaggedValue::FromText(bytes.substr(0, length));
    }
    default:
        return TTaggedValue::Null();
    }
}

int32_t TZendVariable::ConvertedInt32() const { return AsValue().AsInt32(); }

int64_t TZendVariable::ConvertedInt64() const { return AsValue().AsInt64(); }

} // namespace kelvax
