// The module side of the PHP 8 bridge: the engine functions the module calls, made of the PHP 8
// side's hooks, and the translation of each call's values into the module's engine records.
#include "bridge.h"

#include <cstdarg>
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

EngineHooks g_hooks;

// The engine this build runs in has no threads of its own (not thread-safe), but a slot per thread
// costs nothing and keeps the module's rules.
thread_local void *t_thread_slot = nullptr;
constexpr int kThreadSlotId = 1;

// The call being dispatched on this thread: its arguments as the module's records.
struct CurrentCall {
    int argc = 0;
    zval **argv = nullptr;
};
thread_local CurrentCall t_call;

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

int GetArguments(int count, zval ***args, tsrm_context) {
    if (count > t_call.argc) {
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        args[i] = &t_call.argv[i];
    }
    return 0;
}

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

void ToRecord(const Argument &argument, zval &record) {
    record = {};
    record.refcount = 1;
    record.type = argument.type;
    switch (argument.type) {
    case kFloat:
        record.value.dval = argument.real;
        break;
    case kString:
        record.value.str.val = const_cast<char *>(argument.bytes);
        record.value.str.len = static_cast<int>(argument.length);
        break;
    default:
        record.value.lval = static_cast<long>(argument.integer);
        break;
    }
}

void FromRecord(const zval &record, Result &result) {
    result = {};
    result.type = record.type;
    switch (record.type) {
    case IS_LONG:
    case IS_BOOL:
        result.integer = record.value.lval;
        break;
    case IS_DOUBLE:
        result.real = record.value.dval;
        break;
    case IS_STRING:
        result.bytes = record.value.str.val;
        result.length = static_cast<size_t>(record.value.str.len);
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
size_t FunctionCount() { return PortModuleDefinition().Functions.size(); }
const char *FunctionName(size_t function) { return Definition(function).FunctionName; }
size_t ParameterCount(size_t function) { return Definition(function).Parameters.size(); }
const char *ParameterName(size_t function, size_t parameter) {
    return Definition(function).Parameters[parameter].Name;
}

int ModuleStartup(const EngineHooks &hooks) {
    g_hooks = hooks;
    LoadFormatSettings();
    StartApplication(EngineFunctions());
    return kelvax::ModuleStartup(1, 0, nullptr);
}

int ModuleShutdown() {
    const int result = kelvax::ModuleShutdown(1, 0, nullptr);
    StopApplication();
    return result;
}

int RequestStartup() { return kelvax::RequestStartup(1, 0, nullptr); }
int RequestShutdown() { return kelvax::RequestShutdown(1, 0, nullptr); }
void ModuleInfo() { kelvax::ModuleInfo(nullptr, nullptr); }

void Call(int argc, const Argument *args, Result &result) {
    // Few arguments: on the stack, no allocation.
    constexpr int kInline = 4;
    zval inline_records[kInline];
    zval *inline_pointers[kInline];
    std::vector<zval> more_records;
    std::vector<zval *> more_pointers;
    zval *records = inline_records;
    zval **pointers = inline_pointers;
    if (argc > kInline) {
        more_records.resize(static_cast<size_t>(argc));
        more_pointers.resize(static_cast<size_t>(argc));
        records = more_records.data();
        pointers = more_pointers.data();
    }
    for (int i = 0; i < argc; ++i) {
        ToRecord(args[i], records[i]);
        pointers[i] = &records[i];
    }
    const CurrentCall outer = t_call;
    t_call = {argc, pointers};
    zval record{};
    PHPFunctionHandler(argc, &record, nullptr, nullptr, 1, nullptr);
    t_call = outer;
    FromRecord(record, result);
}

} // namespace kelvax::php8
