// The module side of the PHP 8 bridge: the engine functions the module calls, made of the PHP 8
// side's hooks, and the translation of each call's values into the module's engine records.
#include "bridge.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dispatch.h"
#include "engine/engine_api.h"
#include "module_lifecycle.h"
#include "pack/format_settings.h"
#include "phpport.h"

namespace kelvax::php8 {

namespace {

static_assert(kFunctionCount == kPortFunctionCount, "the PHP 8 side has a handler per function");

EngineHooks g_hooks;

// The engine this build runs in has no threads of its own (not thread-safe), but a slot per thread
// costs nothing and keeps the module's rules. Initial-exec: every call reads it, and this model
// reads it without a call into the dynamic linker.
__attribute__((tls_model("initial-exec"))) thread_local void *t_thread_slot = nullptr;
constexpr int kThreadSlotId = 1;

int AllocateId(int *id, size_t, ts_allocate_ctor, ts_allocate_dtor) {
    *id = kThreadSlotId;
    return kThreadSlotId;
}

void FreeId(int) { t_thread_slot = nullptr; }

void *Resource(int id, void *) { return id == kThreadSlotId ? &t_thread_slot : nullptr; }

void *Allocate(size_t size, ...) { return g_hooks.allocate(size); }

void Free(void *block, ...) { g_hooks.free(block); }

char *CopyText(const char *text, unsigned length, const char *, unsigned, const char *, unsigned) {
    char *copy = static_cast<char *>(g_hooks.allocate(size_t{length} + 1));
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Calls come with their arguments (Call below), so there is nothing to fetch.
int GetArguments(int, zval ***, tsrm_context) { return -1; }

const char *ActiveFunctionName(tsrm_context) { return g_hooks.active_function_name(); }

void WrongParameterCount(tsrm_context) { g_hooks.wrong_parameter_count(); }

void Error(int, const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        std::vsnprintf(message.data(), message.size() + 1, format, args);
    }
    va_end(args);
    g_hooks.warning(message.c_str());
}

void TableStart() { g_hooks.info_table_start(); }

void TableRow(int columns, ...) {
    va_list args;
    va_start(args, columns);
    const char *first = columns > 0 ? va_arg(args, const char *) : "";
    const char *second = columns > 1 ? va_arg(args, const char *) : "";
    va_end(args);
    g_hooks.info_table_row(first, second);
}

void TableEnd() { g_hooks.info_table_end(); }

engine::Functions EngineFunctions() {
    engine::Functions functions;
    functions.ts_allocate_id = AllocateId;
    functions.ts_free_id = FreeId;
    functions.ts_resource_ex = Resource;
    functions._emalloc = Allocate;
    functions._efree = Free;
    functions._estrndup = CopyText;
    functions._zend_get_parameters_array_ex = GetArguments;
    functions.get_active_function_name = ActiveFunctionName;
    functions.zend_wrong_param_count = WrongParameterCount;
    functions.zend_error = Error;
    functions.php_info_print_table_start = TableStart;
    functions.php_info_print_table_row = TableRow;
    functions.php_info_print_table_end = TableEnd;
    functions.bound = true;
    return functions;
}

// The bridge's type codes are the module's.
constexpr bool SameCode(ValueType bridge_type, int module_type) {
    return static_cast<int>(bridge_type) == module_type;
}
static_assert(SameCode(kNull, IS_NULL) && SameCode(kInteger, IS_LONG) &&
              SameCode(kFloat, IS_DOUBLE) && SameCode(kBoolean, IS_BOOL) &&
              SameCode(kArray, IS_ARRAY) && SameCode(kObject, IS_OBJECT) &&
              SameCode(kString, IS_STRING) && SameCode(kResource, IS_RESOURCE));

// A value's content is one word wherever it crosses, whatever its type: it is copied as that word,
// and each member is read as wide as it was written (a copy of a whole record would read across
// several narrower writes, which the processor cannot forward and waits for).
static_assert(sizeof(Value::content) == sizeof(zval{}.value.lval) &&
              offsetof(zval, value.lval) == offsetof(zval, value.dval) &&
              offsetof(zval, value.lval) == offsetof(zval, value.str.val));

void ToRecord(const Value &argument, zval &record) {
    std::memcpy(&record.value, &argument.content, sizeof argument.content);
    // The module's lengths are 32-bit: a longer string is seen up to that length.
    record.value.str.len =
        argument.type == kString ? static_cast<int>(std::min<size_t>(argument.length, INT_MAX)) : 0;
    record.refcount = 1;
    record.type = argument.type;
    record.is_ref = 0;
}

void FromRecord(const zval &record, Value &result) {
    switch (record.type) {
    case IS_STRING:
        result.length = static_cast<size_t>(record.value.str.len);
        [[fallthrough]];
    case IS_LONG:
    case IS_BOOL:
    case IS_DOUBLE:
        result.type = record.type;
        std::memcpy(&result.content, &record.value, sizeof result.content);
        break;
    default:
        result.type = kNull;
        break;
    }
}

const TFunctionDefinition &Definition(size_t function) {
    return PortModuleDefinition().Functions[function];
}

} // namespace

const char *ModuleName() { return PortModuleDefinition().ModuleName; }
const char *ModuleVersion() { return PortModuleDefinition().Version; }
const char *FunctionName(size_t function) { return Definition(function).FunctionName; }
size_t ParameterCount(size_t function) { return Definition(function).Parameters.size(); }
const char *ParameterName(size_t function, size_t parameter) {
    return Definition(function).Parameters[parameter].Name;
}

int ModuleStartup(const EngineHooks &hooks) {
    g_hooks = hooks;
    LoadFormatSettings();
    StartApplication(EngineFunctions());
    const int result = kelvax::ModuleStartup(1, 0, nullptr);
    if (result != 0) {
        // The engine unloads an extension whose start failed without shutting it down: nothing of
        // the module may stay behind, least of all the fault guard's signal handlers.
        StopApplication();
    }
    return result;
}

int ModuleShutdown() {
    const int result = kelvax::ModuleShutdown(1, 0, nullptr);
    StopApplication();
    return result;
}

int RequestStartup() { return kelvax::RequestStartup(1, 0, nullptr); }
int RequestShutdown() { return kelvax::RequestShutdown(1, 0, nullptr); }
void ModuleInfo() { kelvax::ModuleInfo(nullptr, nullptr); }

namespace {

// A call with more arguments than fit on the stack.
[[gnu::noinline]] void CallWithManyArguments(size_t function, int argc, const Value *args,
                                             Value &result) {
    std::vector<zval> records(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        ToRecord(args[i], records[static_cast<size_t>(i)]);
    }
    zval record;
    CallFunctionAt(function, argc, records.data(), &record);
    FromRecord(record, result);
}

} // namespace

void Call(size_t function, int argc, const Value *args, Value &result) {
    constexpr int kInline = 4;
    if (argc > kInline) [[unlikely]] {
        CallWithManyArguments(function, argc, args, result);
        return;
    }
    zval records[kInline];
    for (int i = 0; i < argc; ++i) {
        ToRecord(args[i], records[i]);
    }
    zval record;
    CallFunctionAt(function, argc, records, &record);
    FromRecord(record, result);
}

} // namespace kelvax::php8
