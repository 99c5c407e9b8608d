// Between the PHP 8 extension and the port module: the module's definition, its course and its
// calls, with the module's own value records (those of the engine it was made for), which the PHP
// 8 side fills and reads itself. Neither side sees the other's global engine names.
#pragma once

#include <array>
#include <cstddef>

#include "engine/value_record.h"

namespace kelvax::php8 {

// The number of functions of the module's table (checked on the module side): the PHP 8 side has
// a handler for each.
inline constexpr size_t kFunctionCount = 39;

// The module's name and version, and its function table, as declared by the module definition.
const char *ModuleName();
const char *ModuleVersion();
const char *FunctionName(size_t function);
size_t ParameterCount(size_t function);
const char *ParameterName(size_t function, size_t parameter);

// The module's lifecycle on PHP 8's engine edge (php8_engine.h); 0 is success.
int ModuleStartup();
int ModuleShutdown();
int RequestStartup();
int RequestShutdown();
void ModuleInfo();

// One script call of a function of the function table, on the calling thread's instance. The
// arguments' strings are the caller's bytes, not copied; a string result's bytes are a PHP
// string's (TPHP8Engine::SetString), which the caller takes over.
using TCall = void (*)(int argc, engine::ValueRecord *args, engine::ValueRecord &result);
// The call of each function, by its position in the table: its call path specialised for it.
extern const std::array<TCall, kFunctionCount> kCalls;

} // namespace kelvax::php8
