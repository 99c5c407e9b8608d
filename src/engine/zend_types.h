// The engine's records for module interface 20050922, thread-safe build, declared as the engine
// lays them out. `long` is the platform's: 32 bits on Win32, 64 bits on Linux x86_64.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/value_record.h"

// The value record is shared with front ends that cannot see the names below.
using zval = kelvax::engine::ValueRecord;
struct zend_module_entry;

// The engine's per-thread context, passed last to everything that takes TSRMLS_DC.
using tsrm_context = void ***;

// The internal-function entry point every function entry names.
using zend_handler = void (*)(int ht, zval *return_value, zval **return_value_ptr, zval *this_ptr,
                              int return_value_used, tsrm_context tsrm_ls);
using zend_module_callback = int (*)(int type, int module_number, tsrm_context tsrm_ls);
using zend_info_callback = void (*)(zend_module_entry *module, tsrm_context tsrm_ls);
using ts_allocate_ctor = void (*)(void *storage, tsrm_context tsrm_ls);
using ts_allocate_dtor = void (*)(void *storage, tsrm_context tsrm_ls);

// Engine type codes.
enum : uint8_t {
    IS_NULL = kelvax::engine::kNull,
    IS_LONG = kelvax::engine::kLong,
    IS_DOUBLE = kelvax::engine::kDouble,
    IS_BOOL = kelvax::engine::kBool,
    IS_ARRAY = kelvax::engine::kArray,
    IS_OBJECT = kelvax::engine::kObject,
    IS_STRING = kelvax::engine::kString,
    IS_RESOURCE = kelvax::engine::kResource,
};

enum : int { E_WARNING = 2 };

struct zend_function_entry {
    const char *fname;
    zend_handler handler;
    const void *arg_info;
    uint32_t num_args;
    uint32_t flags;
};

struct zend_module_entry {
    uint16_t size;
    uint32_t zend_api;
    uint8_t zend_debug;
    uint8_t zts;
    const void *ini_entry;
    const void *deps;
    const char *name;
    const zend_function_entry *functions;
    zend_module_callback module_startup_func;
    zend_module_callback module_shutdown_func;
    zend_module_callback request_startup_func;
    zend_module_callback request_shutdown_func;
    zend_info_callback info_func;
    const char *version;
    size_t globals_size;
    int *globals_id_ptr;
    ts_allocate_ctor globals_ctor;
    ts_allocate_dtor globals_dtor;
    int (*post_deactivate_func)(void);
    int module_started;
    uint8_t type;
    void *handle;
    int module_number;
};

// What the engine of this interface checks a module entry against.
inline constexpr uint16_t kModuleEntrySize = 76;
inline constexpr uint32_t kZendModuleApi = 20050922;
// The entry's type field, and the type argument of the engine's module callbacks.
inline constexpr uint8_t kModulePersistent = 1;
inline constexpr uint8_t kModuleTemporary = 2;

// The layouts the engine was built with. On Win32 the entry is 88 bytes, though its size field
// holds 76 all the same.
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(zval) == 16);
static_assert(sizeof(zend_function_entry) == 20);
static_assert(sizeof(zend_module_entry) == 88);
static_assert(offsetof(zend_module_entry, module_started) == 72);
static_assert(offsetof(zend_module_entry, type) == 76);
#elif defined(__x86_64__) || defined(__aarch64__) // LP64: the same layouts on both
static_assert(sizeof(zval) == 24);
static_assert(sizeof(zend_function_entry) == 32);
static_assert(offsetof(zend_module_entry, module_started) == 136);
static_assert(offsetof(zend_module_entry, type) == 140);
#endif
