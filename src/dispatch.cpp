#include "dispatch.h"

#include <cstring>
#include <string>

#include "call_path.h"
#include "engine_edge.h"
#include "pack/php_extension.h"

namespace kelvax {

namespace {

void SetInteger(zval &value, long integer) {
    value.value.lval = integer;
    value.type = IS_LONG;
}

} // namespace

namespace detail {

// The engine formats the text: a fatal error that a script's error handler raises on this warning
// jumps out of the call, past anything of the module's own still alive here.
void RaiseWrongParameterType(TEngineEdge &engine, tsrm_context tsrm_ls) {
    const char *function_name = engine.ActiveFunctionName(tsrm_ls);
    engine.Warning("Wrong parameter type for %s()", function_name != nullptr ? function_name : "");
}

void ReturnResult(TTaggedValue &result, zval &return_value, TEngineEdge &engine) {
    MapReturnValue(result, return_value, engine);
    // Captured bytes are the script's now. Kept, they would stay with the instance (and outlive the
    // request) as large as the script's buffer, outside the engine's memory limit.
    result.ReleaseBytes();
}

} // namespace detail

void MapReturnValue(const TTaggedValue &result, zval &return_value, TEngineEdge &engine) {
    switch (result.Kind()) {
    case TValueKind::Empty:
    case TValueKind::Null:
        return_value.type = IS_NULL;
        return;
    case TValueKind::Boolean:
        return_value.value.lval = result.Boolean() ? 1 : 0;
        return_value.type = IS_BOOL;
        return;
    case TValueKind::Int32:
        SetInteger(return_value, result.Int32());
        return;
    case TValueKind::UInt8:
    case TValueKind::UInt16:
        SetInteger(return_value, static_cast<long>(result.Unsigned()));
        return;
    case TValueKind::UInt32:
        // The same 32 bits: from 2147483648 up the value arrives less 4294967296.
        SetInteger(return_value, static_cast<int32_t>(result.Unsigned()));
        return;
    case TValueKind::Double:
        return_value.value.dval = result.Double();
        return_value.type = IS_DOUBLE;
        return;
    case TValueKind::Text: {
        const std::string &text = result.Text();
        engine.SetString(return_value, text.c_str(), std::strlen(text.c_str()));
        return;
    }
    case TValueKind::Bytes:
        engine.SetString(return_value, result.Text().data(), result.Text().size());
        return;
    }
}

void CallFunction(TEngineEdge &engine, TPHPExtension &instance, TPHPFunction &function,
                  TCallArguments arguments, zval &return_value, zval *this_ptr,
                  tsrm_context tsrm_ls) {
    if (function.CallPath != nullptr) [[likely]] {
        function.CallPath(engine, instance, function, arguments, return_value, this_ptr, tsrm_ls);
        return;
    }
    RunCallPath(TEntrySignature{function}, engine, instance, function, arguments, return_value,
                this_ptr, tsrm_ls);
}

void CallFunctionAt(TEngineEdge &engine, TPHPExtension &instance, size_t definition,
                    TCallArguments arguments, zval &return_value) {
    if (definition >= instance.Functions.Count()) {
        return;
    }
    CallFunction(engine, instance, instance.Functions.ForDefinition(definition), arguments,
                 return_value, nullptr, nullptr);
}

} // namespace kelvax
