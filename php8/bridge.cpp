// The module side of the PHP 8 bridge: the module's definition, its course and the calls by
// position, on PHP 8's engine edge.
#include "bridge.h"

#include <array>
#include <utility>

#include "call_path.h"
#include "module_lifecycle.h"
#include "pack/format_settings.h"
#include "pack/php_application.h"
#include "php8_engine.h"
#include "phpport.h"
#include "port_functions.h"

namespace kelvax::php8 {

namespace {

static_assert(kFunctionCount == kPortFunctionCount, "the PHP 8 side has a handler per function");

const TFunctionDefinition &Definition(size_t function) {
    return PortModuleDefinition().Functions[function];
}

// The call of the function at position `Function`: its call path specialised for it (the
// module's instances are made of the module definition, whose table is kPortFunctions).
template <size_t Function>
void CallFunction(int argc, engine::ValueRecord *args, engine::ValueRecord &result) {
    result.type = engine::kNull;
    TPHPExtension *instance = t_instance;
    if (instance != nullptr) [[likely]] {
        RunCallPathAt<kPortFunctions>(Function, *instance, TCallArguments(args, argc), result,
                                      nullptr, nullptr);
    }
}

template <size_t... Functions>
constexpr std::array<TCall, sizeof...(Functions)> MakeCalls(std::index_sequence<Functions...>) {
    return {&CallFunction<Functions>...};
}

} // namespace

constinit const std::array<TCall, kFunctionCount> kCalls =
    MakeCalls(std::make_index_sequence<kFunctionCount>());

const char *ModuleName() { return PortModuleDefinition().ModuleName; }
const char *ModuleVersion() { return PortModuleDefinition().Version; }
const char *FunctionName(size_t function) { return Definition(function).FunctionName; }
size_t ParameterCount(size_t function) { return Definition(function).Parameters.size(); }
const char *ParameterName(size_t function, size_t parameter) {
    return Definition(function).Parameters[parameter].Name;
}

int ModuleStartup() {
    LoadFormatSettings();
    StartApplication(g_engine);
    const int result = kelvax::ModuleStartup(nullptr);
    if (result != 0) {
        // The engine unloads an extension whose start failed without shutting it down: nothing of
        // the module may stay behind, least of all the fault guard's signal handlers.
        StopApplication();
    }
    return result;
}

int ModuleShutdown() {
    const int result = kelvax::ModuleShutdown(nullptr);
    StopApplication();
    t_instance = nullptr;
    return result;
}

int RequestStartup() { return kelvax::RequestStartup(nullptr); }
int RequestShutdown() { return kelvax::RequestShutdown(nullptr); }
void ModuleInfo() { kelvax::ModuleInfo(nullptr); }

} // namespace kelvax::php8
