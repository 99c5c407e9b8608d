// A function's declared parameters and the arguments of one call: what each declared type admits,
// and the view a handler reads the call's arguments through. Nothing of a call is kept: the view
// lives as long as the call.
#pragma once

#include <cstdint>
#include <span>

#include "pack/zend_variable.h"

namespace kelvax {

enum class TParamType : uint8_t { tpString, tpInteger, tpFloat, tpBoolean, tpArray, tpUnknown };

namespace detail {
constexpr uint32_t TypeBit(uint8_t type) { return uint32_t{1} << type; }
// The engine types each declared type admits. Null passes every declared type.
inline constexpr uint32_t kAccepted[] = {
    /* tpString  */ TypeBit(IS_NULL) | TypeBit(IS_STRING),
    /* tpInteger */ TypeBit(IS_NULL) | TypeBit(IS_LONG) | TypeBit(IS_BOOL) | TypeBit(IS_RESOURCE),
    /* tpFloat   */ TypeBit(IS_NULL) | TypeBit(IS_LONG) | TypeBit(IS_DOUBLE),
    /* tpBoolean */ TypeBit(IS_NULL) | TypeBit(IS_BOOL),
    /* tpArray   */ TypeBit(IS_NULL) | TypeBit(IS_ARRAY),
    /* tpUnknown */ ~uint32_t{0},
};
// Raises EListError. Out of line: no call ever takes this way.
[[noreturn]] void RaisePositionOutOfRange();
} // namespace detail

// Whether an argument of the engine type `type` suits a parameter declared `param`.
inline bool ParamTypeAccepts(TParamType param, uint8_t type) {
    if (type >= 32) [[unlikely]] {
        return param == TParamType::tpUnknown;
    }
    return (detail::kAccepted[static_cast<size_t>(param)] & detail::TypeBit(type)) != 0;
}

// A declared parameter, as fixed data.
struct TParamDefinition {
    const char *Name;
    TParamType ParamType;
};

// The arguments of one call, as its front holds them, read in place: the PHP 5 engine's argument
// array (argument i is **references[i]) or records side by side. Two words, passed in registers.
class TCallArguments {
public:
    TCallArguments(zval ***references, int count)
        : base_(references), count_(count), references_(true) {}
    TCallArguments(zval *records, int count) : base_(records), count_(count), references_(false) {}

    int Count() const { return count_; }
    // Argument `position`, which must be below Count().
    zval *At(size_t position) const {
        return references_ ? *static_cast<zval ***>(base_)[position]
                           : &static_cast<zval *>(base_)[position];
    }

private:
    void *base_;
    int count_;
    bool references_;
};

// One parameter of a call: its declaration and the view of its argument.
struct TFunctionParam {
    const char *Name;
    TParamType ParamType;
    TZendVariable Variable;
};

// A call's parameters: the declared ones, each with the call's argument at its position (the
// argument match has made their counts equal).
class TFunctionParams {
public:
    TFunctionParams(std::span<const TParamDefinition> declared, TCallArguments arguments)
        : declared_(declared), arguments_(arguments) {}

    size_t Count() const { return declared_.size(); }

    // Raises EListError for a position outside the parameters.
    TFunctionParam operator[](size_t position) const {
        if (position >= declared_.size()) [[unlikely]] {
            detail::RaisePositionOutOfRange();
        }
        const TParamDefinition &declared = declared_[position];
        return {declared.Name, declared.ParamType, TZendVariable(arguments_.At(position))};
    }

private:
    std::span<const TParamDefinition> declared_;
    TCallArguments arguments_;
};

} // namespace kelvax
