// The generic function handler: the one entry point every function of the function list names. It
// finds the calling thread's extension instance and the called function, matches the arguments
// against the declared parameters, runs the handler and maps its result to the return value.
#pragma once

#include <cstddef>

#include "engine/zend_types.h"

namespace kelvax {

class TTaggedValue;
namespace engine {
struct Functions;
}

void PHPFunctionHandler(int ht, zval *return_value, zval **return_value_ptr, zval *this_ptr,
                        int return_value_used, tsrm_context tsrm_ls);

// The same call for a front end that knows the function by its position in the module definition
// and holds the arguments as engine values: no name lookup and no argument fetch. A position
// outside the table leaves the return value null.
void CallFunctionAt(size_t definition, int argc, zval *args, zval *return_value);

// The return mapping: fills the engine's return value from a result slot. Texts are copied into
// engine memory.
void MapReturnValue(const TTaggedValue &result, zval &return_value,
                    const engine::Functions &engine);

} // namespace kelvax
