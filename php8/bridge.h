// Between the PHP 8 extension and the port module: calls, with the module's own value records
// (those of the engine it was made for), which the PHP 8 side fills and reads itself. Neither
// side sees the other's global engine names.
#pragma once

#include <cstddef>

#include "engine/value_record.h"

namespace kelvax::php8 {

// The engine services the module needs, as the PHP 8 side provides them.
struct EngineHooks {
    const char *(*active_function_name)();
    void (*wrong_parameter_count)();
    void (*warning)(const char *message);
    void (*info_table_start)();
    void (*info_table_row)(const char *first, const char *second);
    void (*info_table_end)();
    // A string of the engine's of `length` bytes copied from `bytes`: its bytes (zero-terminated),
    // which the PHP side takes back from a result as that string; null when it cannot be made.
    char *(*new_string)(const char *bytes, size_t length);
};

// The number of functions of the module's table (checked on the module side): the PHP 8 side has
// a handler for each.
inline constexpr size_t kFunctionCount = 39;

// The module's name and version, and its function table, as declared by the module definition.
const char *ModuleName();
const char *ModuleVersion();
const char *FunctionName(size_t function);
size_t ParameterCount(size_t function);
const char *ParameterName(size_t function, size_t parameter);

// The module's lifecycle; 0 is success.
int ModuleStartup(const EngineHooks &hooks);
int ModuleShutdown();
int RequestStartup();
int RequestShutdown();
void ModuleInfo();

// One script call of the function at position `function` of the function table. The arguments'
// strings are the caller's bytes, not copied; a string result's bytes are a string from
// EngineHooks::new_string, which the caller takes over.
void Call(size_t function, int argc, engine::ValueRecord *args, engine::ValueRecord &result);

} // namespace kelvax::php8
