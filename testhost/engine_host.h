// The stand-in engine's own interface, for the programs that host a module on it (porthost, the
// tests). It runs a module through the engine's lifecycle as the thread-safe engine does and
// records what the module tells the engine: warnings, information-page rows, engine memory in use.
#pragma once

#include "engine/zend_types.h"

#if defined(_WIN32)
#if defined(ENGINE_HOST_BUILD)
#define ENGINE_HOST_API extern "C" __declspec(dllexport)
#else
#define ENGINE_HOST_API extern "C" __declspec(dllimport)
#endif
#else
#define ENGINE_HOST_API extern "C" __attribute__((visibility("default")))
#endif

// Lifecycle. Each runs the module entry's callback on the calling thread with that thread's context
// and returns the callback's result (0 when the entry has no such callback). Module start sets
// module_started to 1 when the callback returns 0; module shutdown sets it to 0.
ENGINE_HOST_API int host_module_startup(zend_module_entry *module);
ENGINE_HOST_API int host_module_shutdown(zend_module_entry *module);
ENGINE_HOST_API int host_request_startup(zend_module_entry *module);
// Runs the request end callback, then reclaims every block of engine memory the calling thread
// allocated since its last reclaim (as the engine does at the end of a request).
ENGINE_HOST_API int host_request_shutdown(zend_module_entry *module);
// Runs the information callback; the rows it prints are recorded (host_info_text).
ENGINE_HOST_API void host_module_info(zend_module_entry *module);

// A script call. Finds `name` in the entry's function list (compared without regard to ASCII case,
// as the engine looks up functions), makes its fname the active function name and calls its handler
// with `argc` arguments. `ret` receives the return value; give a string result back with
// host_zval_dtor. Returns 0, or -1 when the list has no such function.
ENGINE_HOST_API int host_call(zend_module_entry *module, const char *name, int argc, zval **argv,
                              zval *ret);
// The same with a given handler and active function name, which need not be in any list.
ENGINE_HOST_API void host_call_handler(zend_handler handler, const char *active_name, int argc,
                                       zval **argv, zval *ret);
// Gives back the engine memory a value holds (a string's bytes) and makes it null.
ENGINE_HOST_API void host_zval_dtor(zval *value);
// The calling thread's engine context, as the engine passes it to the module.
ENGINE_HOST_API tsrm_context host_tsrm_ls(void);

// Warnings raised on the calling thread, in order: level and formatted text.
ENGINE_HOST_API int host_warning_count(void);
ENGINE_HOST_API int host_warning_level(int index);
ENGINE_HOST_API const char *host_warning_text(int index);
ENGINE_HOST_API void host_clear_warnings(void);

// The information page as printed so far (process-wide), one line per event:
// "table start", "row: <col1> | <col2>", "table end". Cleared by host_clear_info. The text is the
// calling thread's copy, good until its next host_info_text.
ENGINE_HOST_API const char *host_info_text(void);
ENGINE_HOST_API void host_clear_info(void);

// Engine memory: blocks the calling thread holds now, and process-wide count of frees of a block
// the engine did not hand out (or gave back already).
ENGINE_HOST_API int host_live_blocks(void);
ENGINE_HOST_API int host_bad_frees(void);

// Thread slots: how many ids are reserved and not freed, and the size asked for the last
// reservation. A thread's storage for a slot starts out as the engine's does, not zeroed: here
// every byte is kHostUnsetSlotByte until a constructor or the module writes it.
inline constexpr unsigned char kHostUnsetSlotByte = 0xDD;
ENGINE_HOST_API int host_live_slot_ids(void);
ENGINE_HOST_API size_t host_last_slot_size(void);
// Makes the next `count` slot reservations in the process fail as the engine's do when it has no
// memory for the slot: the id written and returned is 0.
ENGINE_HOST_API void host_fail_slot_reservation(int count);

// Engine calls from the module that passed another thread's context (or none): process-wide count.
ENGINE_HOST_API int host_context_errors(void);

// The engine's bailout (zend_bailout), on the calling thread: a fatal error (E_ERROR, also a copy
// above the memory limit) jumps back into the host call that runs, past whatever the module has
// alive, as the engine jumps to the request's zend_try. From now on, a warning or an information
// row whose text contains `text` jumps too (a script's error handler that ends the script; output
// that cannot be written); null or "" for none. The memory limit is in bytes, 0 for none.
ENGINE_HOST_API void host_bail_out_at(const char *text);
ENGINE_HOST_API void host_set_memory_limit(size_t bytes);
// How many bailouts the calling thread has taken.
ENGINE_HOST_API int host_bailouts(void);

// Makes the next `count` argument fetches on the calling thread fail.
ENGINE_HOST_API void host_fail_argument_fetch(int count);
