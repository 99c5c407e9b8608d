/*
 * Keeps the throw for a bad parameter position outside the inline accessor.
 */
#include "pack/function_params.h"

#include "pack/errors.h"

namespace kelvax::detail {

void RaisePositionOutOfRange() { throw EListError("parameter position out of range"); }

} // namespace kelvax::detail
