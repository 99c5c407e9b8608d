// The call path both fronts share: the argument count and match against the declared parameters,
// the handler, and the return mapping of its result. A front finds the calling thread's instance
// and the called function, and hands over the arguments as it holds them.
#pragma once

#include <cstddef>

#include "engine/zend_types.h"
#include "pack/function_params.h"

namespace kelvax {

class TEngineEdge;
class TPHPExtension;
class TPHPFunction;
class TTaggedValue;

// One script call of `function`, an entry of `instance`'s table. `return_value` is null on entry
// and stays null unless the handler gives a result. Every error stays inside: a refused call (the
// count error, the type warning) and any error of the handler end the call with a null result,
// and the instance stays usable.
void CallFunction(TEngineEdge &engine, TPHPExtension &instance, TPHPFunction &function,
                  TCallArguments arguments, zval &return_value, zval *this_ptr,
                  tsrm_context tsrm_ls);

// The same call of the function at position `definition` of the module definition: the entry a
// call by that function's name finds. A position outside the table leaves the return value null.
void CallFunctionAt(TEngineEdge &engine, TPHPExtension &instance, size_t definition,
                    TCallArguments arguments, zval &return_value);

// The return mapping: fills the engine's return value from a result slot. Texts are copied into
// engine memory.
void MapReturnValue(const TTaggedValue &result, zval &return_value, TEngineEdge &engine);

} // namespace kelvax
