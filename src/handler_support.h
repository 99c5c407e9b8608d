// What the handlers share: reading a parameter through a view and narrowing it, and calling the
// port library under the fault guard, traced when PORT_TRACE asks for it.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "pack/function_params.h"
#include "phpport.h"
#include "platform/fault_guard.h"
#include "portinc.h"
#include "trace.h"

namespace kelvax {

namespace detail {
// The traced call, its arguments in one tuple (which a call passes by its address): a handler's
// call passes none on the stack, whatever the port function takes.
template <typename Function, typename... Arguments>
[[gnu::noinline, gnu::cold]] auto TracedCallOf(Function *function,
                                               std::tuple<Arguments...> arguments) {
    return std::apply(
        [function](Arguments... each) { return trace::TracedCall(function, each...); }, arguments);
}
} // namespace detail

// Calls `function(arguments...)` of the port library under the fault guard and returns its result;
// a fault raises EPortFault. Every port call of the module goes through here.
template <typename Function, typename... Arguments>
auto GuardedCall(Function *function, Arguments... arguments) {
    if (trace::g_tracing) [[unlikely]] {
        return detail::TracedCallOf(function, std::tuple<Arguments...>(arguments...));
    }
    return platform::GuardedCall(function, arguments...);
}

// Value view of a parameter, converted to a signed 32-bit integer and handed on as its bits, as the
// port library's 32-bit slot carries it (the handler masks a narrower argument).
inline uint32_t Int32Param(const TFunctionParams &parameters, size_t position) {
    return static_cast<uint32_t>(parameters.Argument(position).ValueAsInt32());
}

inline int64_t Int64Param(const TFunctionParams &parameters, size_t position) {
    return parameters.Argument(position).ValueAsInt64();
}

// Truth view of a parameter, as the port library takes a truth: 1 or 0.
inline uint32_t TruthParam(const TFunctionParams &parameters, size_t position) {
    return parameters.Argument(position).AsTruth() ? 1u : 0u;
}

// Text view of a parameter: the handler's own copy.
inline std::string TextParam(const TFunctionParams &parameters, size_t position) {
    return parameters.Argument(position).AsText();
}

} // namespace kelvax

// A handler's definition, in a header of its family (handlers/): the call paths specialised for its
// function run it inline.
#define PORT_HANDLER(name) inline void TPortExtension::name(KELVAX_HANDLER_PARAMETERS)
