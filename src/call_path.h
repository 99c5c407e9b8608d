// The call path of one function, written once over its signature: the argument count, the
// argument match against the declared types, the handler and the return mapping of its result. The
// signature is read from the function's entry at run time (any module definition), or fixed at
// compile time from a constant definition table (RunCallPathAt): then the count and the types are
// constants, the match a few tests of the argument types, and the handler runs inline.
#pragma once

#include <cstddef>
#include <iterator>
#include <span>
#include <utility>

#include "dispatch.h"
#include "pack/name_folding.h"
#include "pack/php_application.h"
#include "pack/php_extension.h"

namespace kelvax {

namespace detail {
// The engine's count error, and the type warning naming the function as the engine calls it. Out
// of line: a refused call.
void RaiseWrongParameterCount(tsrm_context tsrm_ls);
void RaiseWrongParameterType(tsrm_context tsrm_ls);

// The handler's result into the return value, then captured bytes let go of: they are the
// script's now. Kept, they would stay with the instance (and outlive the request) as large as the
// script's buffer, outside the engine's memory limit.
inline void ReturnResult(TTaggedValue &result, zval &return_value) {
    // Read before the return value is written, which the compiler cannot tell from the slot.
    const bool bytes = result.Kind() == TValueKind::Bytes;
    MapReturnValue(result, return_value, Application->Engine);
    if (bytes) {
        result.ReleaseBytes();
    }
}

// Whether no two definitions of `definitions` have the same name, a to z folded: then the entry a
// call by a definition's name finds is the definition's own.
constexpr bool NamesAreDistinct(std::span<const TFunctionDefinition> definitions) {
    for (size_t i = 0; i < definitions.size(); ++i) {
        for (size_t j = i + 1; j < definitions.size(); ++j) {
            if (EqualsFolded(definitions[i].FunctionName, definitions[j].FunctionName)) {
                return false;
            }
        }
    }
    return true;
}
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

// The call path over `signature`, for `function`, an entry of `instance`'s table. Every error
// stays inside: the return value stays null, and the instance stays usable.
template <typename Signature>
[[gnu::always_inline]] inline void
RunCallPath(Signature signature, TPHPExtension &instance, TPHPFunction &function,
            TCallArguments arguments, zval &return_value, zval *this_ptr, tsrm_context tsrm_ls) {
    try {
        if (signature.Handler() == nullptr) {
            return;
        }
        const std::span<const TParamDefinition> declared = signature.Parameters();
        if (declared.size() != static_cast<size_t>(arguments.Count())) {
            detail::RaiseWrongParameterCount(tsrm_ls);
            return;
        }
        // Each argument's address read once.
        zval *values[kMaxParameters];
        for (size_t position = 0; position < declared.size(); ++position) {
            values[position] = arguments.At(position);
            if (!ParamTypeAccepts(declared[position].ParamType, values[position]->type)) {
                detail::RaiseWrongParameterType(tsrm_ls);
                return;
            }
        }
        TFunctionParams parameters(declared, values);
        (instance.*signature.Handler())(&instance, parameters, function.ResultSlot, this_ptr,
                                        tsrm_ls);
        // A slot holding nothing maps to the null the return value holds already.
        if (!function.ResultSlot.IsNullOrEmpty()) {
            detail::ReturnResult(function.ResultSlot, return_value);
        }
    } catch (...) {
        // Dropped without a trace.
    }
}

// The call path of definition `position` of the constant table `Definitions`, specialised for
// each signature of the table and run inline: a jump by the position to the specialised code. A
// position outside the table calls nothing and returns false.
template <const auto &Definitions, size_t... Positions>
[[gnu::always_inline]] inline bool
RunCallPathAt(size_t position, std::index_sequence<Positions...>, TPHPExtension &instance,
              TCallArguments arguments, zval &return_value, zval *this_ptr, tsrm_context tsrm_ls) {
    // So a definition's position is that of its entry (TPHPFunctions::ForDefinition).
    static_assert(detail::NamesAreDistinct(Definitions));
    return ((position == Positions ? (RunCallPath(TFixedSignature<Definitions, Positions>{},
                                                  instance, instance.Functions[Positions],
                                                  arguments, return_value, this_ptr, tsrm_ls),
                                      true)
                                   : false) ||
            ...);
}

template <const auto &Definitions>
[[gnu::always_inline]] inline bool RunCallPathAt(size_t position, TPHPExtension &instance,
                                                 TCallArguments arguments, zval &return_value,
                                                 zval *this_ptr, tsrm_context tsrm_ls) {
    return RunCallPathAt<Definitions>(position, std::make_index_sequence<std::size(Definitions)>(),
                                      instance, arguments, return_value, this_ptr, tsrm_ls);
}

} // namespace kelvax
