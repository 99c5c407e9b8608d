// The call path both fronts share: the argument count and match against the declared parameters,
// the handler, and the return mapping of its result. A front finds the calling thread's instance
// and the called function, and hands over the arguments as it holds them; the call reaches the
// engine through the application's engine edge.
#pragma once

#include <cstddef>
#include <cstring>

#include "engine/zend_types.h"
#include "engine_edge.h"
#include "pack/function_params.h"
#include "pack/php_extension.h"

namespace kelvax {

// One script call of `function`, an entry of `instance`'s table, on the application's engine, its
// signature read from the entry (a front that knows the function's position at compile time runs
// its call path specialised for it: call_path.h). `return_value` is null on entry and stays null
// unless the handler gives a result. Every error stays inside: a refused call (the count error,
// the type warning) and any error of the handler end the call with a null result, and the
// instance stays usable.
void CallFunction(TPHPExtension &instance, TPHPFunction &function, const TCallArguments &arguments,
                  zval &return_value, zval *this_ptr, tsrm_context tsrm_ls);

// The same call of the function at position `definition` of the module definition: the entry a
// call by that function's name finds. A position outside the table leaves the return value null.
void CallFunctionAt(TPHPExtension &instance, size_t definition, TCallArguments arguments,
                    zval &return_value);

// The return mapping: fills the engine's return value from a result slot. Texts are copied into
// engine memory.
inline void MapReturnValue(const TTaggedValue &result, zval &return_value, TEngineEdge &engine) {
    const auto integer = [&return_value](long value) {
        return_value.value.lval = value;
        return_value.type = IS_LONG;
    };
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
        integer(result.Int32());
        return;
    case TValueKind::UInt8:
    case TValueKind::UInt16:
        integer(static_cast<long>(result.Unsigned()));
        return;
    case TValueKind::UInt32:
        // The same 32 bits: from 2147483648 up the value arrives less 4294967296.
        integer(static_cast<int32_t>(result.Unsigned()));
        return;
    case TValueKind::Double:
        return_value.value.dval = result.Double();
        return_value.type = IS_DOUBLE;
        return;
    case TValueKind::Text:
        engine.SetString(return_value, result.Text().c_str(), std::strlen(result.Text().c_str()));
        return;
    case TValueKind::Bytes:
        engine.SetString(return_value, result.Text().data(), result.Text().size());
        return;
    }
}

} // namespace kelvax
