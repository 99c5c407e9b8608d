#include "pack/function_params.h"

#include "pack/errors.h"

namespace kelvax {

namespace {

constexpr uint32_t Bit(uint8_t type) { return uint32_t{1} << type; }

// The engine types each declared type admits. Null passes every declared type.
constexpr uint32_t kAccepted[] = {
    /* tpString  */ Bit(IS_NULL) | Bit(IS_STRING),
    /* tpInteger */ Bit(IS_NULL) | Bit(IS_LONG) | Bit(IS_BOOL) | Bit(IS_RESOURCE),
    /* tpFloat   */ Bit(IS_NULL) | Bit(IS_LONG) | Bit(IS_DOUBLE),
    /* tpBoolean */ Bit(IS_NULL) | Bit(IS_BOOL),
    /* tpArray   */ Bit(IS_NULL) | Bit(IS_ARRAY),
    /* tpUnknown */ ~uint32_t{0},
};

} // namespace

bool ParamTypeAccepts(TParamType param, uint8_t type) {
    if (param == TParamType::tpUnknown) {
        return true;
    }
    return type < 32 && (kAccepted[static_cast<size_t>(param)] & Bit(type)) != 0;
}

TFunctionParam &TFunctionParams::operator[](size_t position) {
    if (position >= items_.size()) {
        throw EListError("parameter position out of range");
    }
    return items_[position];
}

const TFunctionParam &TFunctionParams::operator[](size_t position) const {
    return const_cast<TFunctionParams &>(*this)[position];
}

} // namespace kelvax
