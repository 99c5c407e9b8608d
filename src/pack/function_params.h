// A function's declared parameters: each with its name, its declared type and the wrapper the
// dispatcher points at this call's argument.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/zend_variable.h"

namespace kelvax {

enum class TParamType : uint8_t { tpString, tpInteger, tpFloat, tpBoolean, tpArray, tpUnknown };

// Whether an argument of the engine type `type` suits a parameter declared `param`.
bool ParamTypeAccepts(TParamType param, uint8_t type);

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

    // Raises EListError for a position outside the collection.
    TFunctionParam &operator[](size_t position);
    const TFunctionParam &operator[](size_t position) const;

private:
    std::vector<TFunctionParam> items_;
};

} // namespace kelvax
