// Showing calls and values, for the trace and for a violation's report.
#pragma once

#include <string>
#include <string_view>

#include "call_decoder.h"
#include "engine/zend_types.h"

namespace fuzz {

std::string Quoted(std::string_view bytes);

std::string Show(const Argument &arg);
std::string Show(const zval &value);

std::string ShowInvocation(const Call &call);

std::string Show(const Call &call);

} // namespace fuzz
