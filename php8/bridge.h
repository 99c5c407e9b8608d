// Between the PHP 8 extension and the port module: plain values and calls, so that neither side
// sees the other's engine records (the module's are those of the engine it was made for).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvax::php8 {

// The module's engine type codes.
enum ValueType : uint8_t {
    kNull = 0,
    kInteger = 1,
    kFloat = 2,
    kBoolean = 3,
    kArray = 4,
    kObject = 5,
    kString = 6,
    kResource = 7,
    kOther = 0xFF,
};

// One engine value: its type, the content of that type and, for strings, their length.
struct Value {
    uint8_t type;
    union {
        int64_t integer; // integers, booleans (0 or 1), resource numbers
        double real;
        // Arguments: the engine's own bytes, not copied. Results: a block from
        // EngineHooks::allocate, the receiver's to free.
        const char *bytes;
    } content;
    size_t length; // strings only
};

// The engine services the module needs, as the PHP 8 side provides them.
struct EngineHooks {
    void *(*allocate)(size_t size);
    void (*free)(void *block);
    const char *(*active_function_name)();
    void (*wrong_parameter_count)();
    void (*warning)(const char *message);
    void (*info_table_start)();
    void (*info_table_row)(const char *first, const char *second);
    void (*info_table_end)();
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

// One script call of the function at position `function` of the function table.
void Call(size_t function, int argc, const Value *args, Value &result);

} // namespace kelvax::php8
