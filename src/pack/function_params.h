// A function's declared parameters and the arguments of one call: what each declared type admits,
// and the view a handler reads the call's arguments through. Nothing of a call is kept: the view
// lives as long as the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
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
inline constexpr size_t kParamTypes = std::size(kAccepted);

// The same as a table by declared type and engine type code: a type code the engine does not
// have (32 and up) suits only tpUnknown.
struct TAcceptance {
    bool accepts[kParamTypes][256];
};
constexpr TAcceptance MakeAcceptance() {
    TAcceptance table{};
    for (size_t param = 0; param < kParamTypes; ++param) {
        for (size_t type = 0; type < 256; ++type) {
            table.accepts[param][type] =
                type < 32 ? (kAccepted[param] & TypeBit(static_cast<uint8_t>(type))) != 0
                          : param == static_cast<size_t>(TParamType::tpUnknown);
        }
    }
    return table;
}
inline constexpr TAcceptance kAcceptance = MakeAcceptance();

// Raises EListError. Out of line: no call ever takes this way.
[[noreturn]] void RaisePositionOutOfRange();
} // namespace detail

// Whether an argument of the engine type `type` suits a parameter declared `param`.
inline bool ParamTypeAccepts(TParamType param, uint8_t type) {
    return detail::kAcceptance.accepts[static_cast<size_t>(param)][type];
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
    // Argument `position`, which must be below Count(); never null.
    zval *At(size_t position) const {
        zval *argument = references_ ? *static_cast<zval ***>(base_)[position]
                                     : &static_cast<zval *>(base_)[position];
        if (argument == nullptr) {
            __builtin_unreachable();
        }
        return argument;
    }

private:
    void *base_;
    int count_;
    bool references_;
};

// The most parameters a function may declare (TPHPFunctions checks): a call holds its arguments'
// views in an array of this size.
inline constexpr size_t kMaxParameters = 16;

// One parameter of a call: its declaration and the view of its argument.
struct TFunctionParam {
    const char *Name;
    TParamType ParamType;
    TZendVariable Variable;
};

// A call's parameters: the declared ones, each with the call's argument at its position (the
// argument match has made their counts equal), the arguments given as their values' addresses.
class TFunctionParams {
public:
    TFunctionParams(std::span<const TParamDefinition> declared, zval *const *arguments)
        : declared_(declared), arguments_(arguments) {}

    size_t Count() const { return declared_.size(); }

    // Raises EListError for a position outside the parameters.
    TFunctionParam operator[](size_t position) const {
        return {declared_[Checked(position)].Name, declared_[position].ParamType,
                TZendVariable(arguments_[position])};
    }
    // The view of the argument at `position` alone; raises EListError as above.
    TZendVariable Argument(size_t position) const {
        return TZendVariable(arguments_[Checked(position)]);
    }

private:
    size_t Checked(size_t position) const {
        if (position >= declared_.size()) [[unlikely]] {
            detail::RaisePositionOutOfRange();
        }
        return position;
    }

    std::span<const TParamDefinition> declared_;
    zval *const *arguments_;
};

} // namespace kelvax
