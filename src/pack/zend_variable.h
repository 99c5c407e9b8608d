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

class TZendVariable {
public:
    void Bind(zval *value) { value_ = value; }
    zval *Value() const { return value_; }

    // Text view: a new text owned by the caller.
    std::string AsText() const;
    // Truth view.
    bool AsTruth() const;
    // Value view.
    TTaggedValue AsValue() const;
    // AsValue().AsInt32() and AsValue().AsInt64(), without building the tagged value when the
    // argument is an integer.
    int32_t ValueAsInt32() const {
        return value_ != nullptr && value_->type == IS_LONG ? EngineInteger(*value_)
                                                            : AsValue().AsInt32();
    }
    int64_t ValueAsInt64() const {
        return value_ != nullptr && value_->type == IS_LONG ? EngineInteger(*value_)
                                                            : AsValue().AsInt64();
    }

private:
    zval *value_ = nullptr;
};

} // namespace kelvax
