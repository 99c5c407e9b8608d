#include "dispatch.h"

#include "call_path.h"
#include "engine_edge.h"
#include "pack/php_application.h"
#include "pack/php_extension.h"

namespace kelvax {

namespace detail {

void RaiseWrongParameterCount(tsrm_context tsrm_ls) {
    Application->Engine.WrongParameterCount(tsrm_ls);
}

// The engine formats the text: a fatal error that a script's error handler raises on this warning
// jumps out of the call, past anything of the module's own still alive here.
void RaiseWrongParameterType(tsrm_context tsrm_ls) {
    TEngineEdge &engine = Application->Engine;
    const char *function_name = engine.ActiveFunctionName(tsrm_ls);
    engine.Warning("Wrong parameter type for %s()", function_name != nullptr ? function_name : "");
}

} // namespace detail

void CallFunction(TPHPExtension &instance, TPHPFunction &function, const TCallArguments &arguments,
                  zval &return_value, zval *this_ptr, tsrm_context tsrm_ls) {
    RunCallPath(TEntrySignature{function}, instance, function, arguments, return_value, this_ptr,
                tsrm_ls);
}

void CallFunctionAt(TPHPExtension &instance, size_t definition, TCallArguments arguments,
                    zval &return_value) {
    if (definition >= instance.Functions.Count()) {
        return;
    }
    CallFunction(instance, instance.Functions.ForDefinition(definition), arguments, return_value,
                 nullptr, nullptr);
}

} // namespace kelvax
