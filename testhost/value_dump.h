// An engine value as PHP's var_dump shows it, for the programs that host a module on the stand-in
// engine: NULL, bool(true), int(5), float(1.5), string(3) "abc" (the bytes as they are).
#pragma once

#include <string>

#include "engine/zend_types.h"

namespace host {

std::string DumpValue(const zval &value);

} // namespace host
