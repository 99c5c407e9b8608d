// The generic function handler: the one entry point every function of the function list names. It
// finds the calling thread's instance, fetches the arguments, finds the called function by its
// active name and hands the call to the call path the fronts share.
#pragma once

#include "engine/zend_types.h"

namespace kelvax::php5 {

void PHPFunctionHandler(int ht, zval *return_value, zval **return_value_ptr, zval *this_ptr,
                        int return_value_used, tsrm_context tsrm_ls);

} // namespace kelvax::php5
