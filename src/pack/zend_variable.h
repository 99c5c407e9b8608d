// TZendVariable wraps one engine value it does not own, and offers the three parameter views a
// handler reads an argument through.
#pragma once

#include <string>

#include "engine/zend_types.h"
#include "tagged_value.h"

namespace kelvax {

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

private:
    zval *value_ = nullptr;
};

// The engine's integer as the module reads it: the low 32 bits of `lval`, signed.
inline int32_t EngineInteger(const zval &value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value.value.lval));
}

} // namespace kelvax
