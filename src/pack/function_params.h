// A function's declared parameters: each with its name, its declared type and the wrapper the
// dispatcher points at this call's argument.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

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

class TFunctionParam {
public:
    TFunctionParam(std::string name, TParamType type) : Name(std::move(name)), ParamType(type) {}

    std::string Name;
    TParamType ParamType;
    // The parameter wrapper.
    TZendVariable Variable;
};

class TFunctionParams {
public:
    void Add(std::string name, TParamType type) { items_.emplace_back(std::move(name), type); }
    size_t Count() const { return items_.size(); }
    std::span<TFunctionParam> Items() { return items_; }

    // Raises EListError for a position outside the collection.
    TFunctionParam &operator[](size_t position) {
        if (position >= items_.size()) {
            detail::RaisePositionOutOfRange();
        }
        return items_[position];
    }

private:
    std::vector<TFunctionParam> items_;
};

} // namespace kelvax
