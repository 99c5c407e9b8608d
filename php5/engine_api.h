// The engine functions the module calls, bound by name from the engine library at library load.
#pragma once

#include <cstddef>

#include "engine/zend_types.h"

namespace kelvax::engine {

struct Functions {
    int (*ts_allocate_id)(int *id, size_t size, ts_allocate_ctor ctor,
                          ts_allocate_dtor dtor) = nullptr;
    void (*ts_free_id)(int id) = nullptr;
    void *(*ts_resource_ex)(int id, void *thread) = nullptr;
    void *(*_emalloc)(size_t size, ...) = nullptr;
    void (*_efree)(void *block, ...) = nullptr;
    char *(*_estrndup)(const char *text, unsigned length, const char *, unsigned, const char *,
                       unsigned) = nullptr;
    int (*_zend_get_parameters_array_ex)(int count, zval ***args, tsrm_context tsrm_ls) = nullptr;
    const char *(*get_active_function_name)(tsrm_context tsrm_ls) = nullptr;
    void (*zend_wrong_param_count)(tsrm_context tsrm_ls) = nullptr;
    void (*zend_error)(int type, const char *format, ...) = nullptr;
    void (*php_info_print_table_start)(void) = nullptr;
    void (*php_info_print_table_row)(int num_cols, ...) = nullptr;
    void (*php_info_print_table_end)(void) = nullptr;

    // True once every function is bound.
    bool bound = false;
};

// The engine library's name on this platform.
extern const char *const kEngineLibrary;

// Loads the engine library by name and binds every function. When the library or any function is
// missing, nothing is bound. The library is never released.
Functions Bind(const char *library_name);

} // namespace kelvax::engine
