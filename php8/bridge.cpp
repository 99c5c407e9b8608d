// The module side of the PHP 8 bridge: the engine functions the module calls, made of the PHP 8
// side's hooks, and the calls by position.
#include "bridge.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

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

char *CopyText(const char *text, unsigned length, const char *, unsigned, const char *, unsigned) {
    return g_hooks.new_string(text, length);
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

// Calls come by position with their arguments (Call below): the engine functions of a call by
// name, which fetch the arguments into an array of engine memory, stay null.
engine::Functions EngineFunctions() {
    engine::Functions functions;
    functions.ts_allocate_id = AllocateId;
    functions.ts_free_id = FreeId;
    functions.ts_resource_ex = Resource;
    functions._estrndup = CopyText;
    functions.get_active_function_name = ActiveFunctionName;
    functions.zend_wrong_param_count = WrongParameterCount;
    functions.zend_error = Error;
    functions.php_info_print_table_start = TableStart;
    functions.php_info_print_table_row = TableRow;
    functions.php_info_print_table_end = TableEnd;
    functions.bound = true;
    return functions;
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
    const int result = kelvax::ModuleStartup(kModulePersistent, 0, nullptr);
    if (result != 0) {
        // The engine unloads an extension whose start failed without shutting it down: nothing of
        // the module may stay behind, least of all the fault guard's signal handlers.
        StopApplication();
    }
    return result;
}

int ModuleShutdown() {
    const int result = kelvax::ModuleShutdown(kModulePersistent, 0, nullptr);
    StopApplication();
    return result;
}

int RequestStartup() { return kelvax::RequestStartup(kModulePersistent, 0, nullptr); }
int RequestShutdown() { return kelvax::RequestShutdown(kModulePersistent, 0, nullptr); }
void ModuleInfo() { kelvax::ModuleInfo(nullptr, nullptr); }

void Call(size_t function, int argc, engine::ValueRecord *args, engine::ValueRecord &result) {
    CallFunctionAt(function, argc, args, &result);
}

} // namespace kelvax::php8
