// The call path of one function, written once over its signature: the argument count, the
// argument match against the declared types, the handler and the return mapping of its result. The
// signature is read from the function's entry at run time (any module definition), or fixed at
// compile time from a constant definition table (FixedCallPath): then the count and the types are
// constants, the match a few tests of the argument types, and the handler a direct call.
#pragma once

#include <cstddef>
#include <span>

#include "engine_edge.h"
#include "pack/php_extension.h"

namespace kelvax {

namespace detail {
// The type warning, naming the function as the engine calls it. Out of line: a refused call.
void RaiseWrongParameterType(TEngineEdge &engine, tsrm_context tsrm_ls);
// The handler's result into the return value (MapReturnValue), then captured bytes let go of.
void ReturnResult(TTaggedValue &result, zval &return_value, TEngineEdge &engine);
} // namespace detail

// The signature of a function entry, as the entry has it.
struct TEntrySignature {
    const TPHPFunction &function;
    std::span<const TParamDefinition> Parameters() const { return function.Parameters; }
    TPHPExecute Handler() const { return function.OnExecute; }
};

// The signature of definition `Position` of the constant table `Definitions`.
template <const auto &Definitions, size_t Position> struct TFixedSignature {
    static constexpr std::span<const TParamDefinition> Parameters() {
        return Definitions[Position].Parameters;
    }
    static constexpr TPHPExecute Handler() { return Definitions[Position].OnExecute; }
};

// The call path over `signature`. Every error stays inside: the return value stays null, and the
// instance stays usable.
template <typename Signature>
[[gnu::always_inline]] inline void RunCallPath(Signature signature, TEngineEdge &engine,
                                               TPHPExtension &instance, TPHPFunction &function,
                                               TCallArguments arguments, zval &return_value,
                                               zval *this_ptr, tsrm_context tsrm_ls) {
    try {
        if (signature.Handler() == nullptr) {
            return;
        }
        const std::span<const TParamDefinition> declared = signature.Parameters();
        if (declared.size() != static_cast<size_t>(arguments.Count())) {
            engine.WrongParameterCount(tsrm_ls);
            return;
        }
        for (size_t position = 0; position < declared.size(); ++position) {
            if (!ParamTypeAccepts(declared[position].ParamType, arguments.At(position)->type)) {
                detail::RaiseWrongParameterType(engine, tsrm_ls);
                return;
            }
        }
        TFunctionParams parameters(declared, arguments);
        (instance.*signature.Handler())(&instance, parameters, function.ResultSlot, this_ptr,
                                        tsrm_ls);
        // A slot holding nothing maps to the null the return value holds already.
        if (!function.ResultSlot.IsNullOrEmpty()) {
            detail::ReturnResult(function.ResultSlot, return_value, engine);
        }
    } catch (...) {
        // Dropped without a trace.
    }
}

// The call path of definition `Position` of the constant table `Definitions`, specialised for its
// signature.
template <const auto &Definitions, size_t Position>
void FixedCallPath(TEngineEdge &engine, TPHPExtension &instance, TPHPFunction &function,
                   TCallArguments arguments, zval &return_value, zval *this_ptr,
                   tsrm_context tsrm_ls) {
    RunCallPath(TFixedSignature<Definitions, Position>{}, engine, instance, function, arguments,
                return_value, this_ptr, tsrm_ls);
}

} // namespace kelvax
