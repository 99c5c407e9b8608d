// The engine's value record and its type codes, with no global names and no macros: a front end
// for another engine, whose own headers take the global names, can include this beside them and
// hand the module its records directly.
#pragma once

#include <cstdint>

namespace kelvax::engine {

// The type codes a record's `type` holds.
enum ValueType : uint8_t {
    kNull = 0,
    kLong = 1,
    kDouble = 2,
    kBool = 3,
    kArray = 4,
    kObject = 5,
    kString = 6,
    kResource = 7,
};

// The engine's zvalue_str, zend_object_value, zvalue_value and zval, laid out as the engine lays
// them out. `long` is the platform's: 32 bits on Win32, 64 bits on Linux x86_64.
struct StringContent {
    char *val;
    int len;
};

struct ObjectContent {
    uint32_t handle;
    const void *handlers;
};

union RecordContent {
    long lval;
    double dval;
    StringContent str;
    void *ht;
    ObjectContent obj;
};

struct ValueRecord {
    RecordContent value;
    uint32_t refcount;
    uint8_t type;
    uint8_t is_ref;
};

} // namespace kelvax::engine
