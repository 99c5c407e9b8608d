// The engine functions the stand-in engine exports: the part of the thread-safe engine a module
// binds by name at load. The module declares them for itself; this header exists so the stand-in's
// definitions and its own tests agree on every signature.
#pragma once

#include <cstddef>

#include "engine/zend_types.h"

#if defined(_WIN32)
#if defined(ENGINE_HOST_BUILD)
#define ENGINE_API extern "C" __declspec(dllexport)
#else
#define ENGINE_API extern "C" __declspec(dllimport)
#endif
#else
#define ENGINE_API extern "C" __attribute__((visibility("default")))
#endif

// Not on Win32, where the C runtime's own printf formats apply.
#if defined(__GNUC__) && !defined(_WIN32)
#define ENGINE_PRINTF_FORMAT(format_index, first_arg)                                              \
    __attribute__((format(printf, format_index, first_arg)))
#else
#define ENGINE_PRINTF_FORMAT(format_index, first_arg)
#endif

// Thread slots. An id gives every thread `size` bytes of its own, not zeroed (engine_host.h:
// kHostUnsetSlotByte), made on the thread's first ts_resource_ex for it; `ctor` (if any) runs on
// them then, `dtor` (if any) when they are released: at ts_free_id for every thread holding some,
// or at the end of the thread.
ENGINE_API int ts_allocate_id(int *id, size_t size, ts_allocate_ctor ctor, ts_allocate_dtor dtor);
ENGINE_API void ts_free_id(int id);
// `thread` must be null (the calling thread). Null for id 0, an unknown id or a freed one.
ENGINE_API void *ts_resource_ex(int id, void *thread);

// Per-request engine memory, owned by the calling thread until it is given back or the request
// ends. The engine's debug builds pass file and line arguments after the first; they are ignored.
ENGINE_API void *_emalloc(size_t size, ...);
ENGINE_API void _efree(void *p, ...);
ENGINE_API char *_estrndup(const char *s, unsigned len, const char *file, unsigned line,
                           const char *orig_file, unsigned orig_line);

// The running call. 0 is success, -1 failure.
ENGINE_API int _zend_get_parameters_array_ex(int count, zval ***args, tsrm_context tsrm_ls);
ENGINE_API const char *get_active_function_name(tsrm_context tsrm_ls);
ENGINE_API void zend_wrong_param_count(tsrm_context tsrm_ls);
ENGINE_API void zend_error(int type, const char *format, ...) ENGINE_PRINTF_FORMAT(2, 3);

// The information page. Each row takes `num_cols` columns, `const char *` each.
ENGINE_API void php_info_print_table_start(void);
ENGINE_API void php_info_print_table_row(int num_cols, ...);
ENGINE_API void php_info_print_table_end(void);
