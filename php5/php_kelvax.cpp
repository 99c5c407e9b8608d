// The library for the thread-safe PHP 5 engine: start-up and unload (binding the engine by name),
// and the export get_module with the module entry it hands the engine.
#include <string>
#include <string_view>
#include <vector>

#include "engine_callbacks.h"
#include "entry_names.h"
#include "export.h"
#include "function_handler.h"
#include "library_lifecycle.h"
#include "module_lifecycle.h"
#include "pack/errors.h"
#include "pack/format_settings.h"
#include "pack/php_application.h"
#include "php5_engine.h"

namespace kelvax {

namespace {

// The module entry, all zero until get_module first fills it; its address never changes.
zend_module_entry g_module_entry;

// What the entry points at: the function list and its texts. The engine keeps pointing at the texts
// for the module's whole life, so they live in memory of the library's own (engine memory would be
// reclaimed at the end of the first request). Lives from the first get_module until unload.
struct TModuleTexts {
    std::string name;
    std::string version;
    php5::TEntryNames function_names;
    std::vector<zend_function_entry> functions;
};
TModuleTexts *g_module_texts = nullptr;

uint8_t ModuleTypeCode(TZendModuleType type) {
    return type == TZendModuleType::mtPersistent ? kModulePersistent : kModuleTemporary;
}

// Fills the entry from an instance's settings and function table. Rebuilding writes the same
// content into the same places.
void BuildModuleEntry(TPHPApplication &application) {
    if (!php5::g_engine.Functions().bound) {
        throw EModuleError("engine library not bound");
    }
    TInstanceLease instance(application);
    if (g_module_texts == nullptr) {
        g_module_texts = new TModuleTexts;
    }
    TModuleTexts &texts = *g_module_texts;
    const TPHPFunctions &table = instance->Functions;
    texts.name = instance->ModuleName;
    texts.version = instance->Version;
    std::vector<std::string_view> names;
    for (size_t i = 0; i < table.Count(); ++i) {
        names.push_back(table[i].FunctionName);
    }
    texts.function_names.Assign(names);
    php5::g_entry_names = texts.function_names.At(0);
    texts.functions.assign(table.Count() + 1, zend_function_entry{});
    for (size_t i = 0; i < table.Count(); ++i) {
        texts.functions[i].fname = texts.function_names.At(i);
        texts.functions[i].handler = php5::PHPFunctionHandler;
    }

    zend_module_entry &entry = g_module_entry;
    entry.size = kModuleEntrySize;
    entry.zend_api = kZendModuleApi;
    entry.zend_debug = 0;
    entry.zts = 1; // built for the thread-safe engine
    entry.name = texts.name.c_str();
    entry.version = texts.version.c_str();
    entry.module_startup_func = php5::ModuleStartup;
    entry.module_shutdown_func = php5::ModuleShutdown;
    entry.request_startup_func = php5::RequestStartup;
    entry.request_shutdown_func = php5::RequestShutdown;
    entry.info_func = php5::ModuleInfo;
    entry.functions = texts.functions.data();
    entry.type = ModuleTypeCode(instance->ModuleType);
}

} // namespace

void LibraryAttach() noexcept {
    LoadFormatSettings();
    php5::g_engine.Bind(engine::Bind(engine::kEngineLibrary));
    StartApplication(php5::g_engine);
}

void LibraryDetach() noexcept {
    StopApplication();
    php5::ForgetEntryNames();
    delete g_module_texts;
    g_module_texts = nullptr;
}

} // namespace kelvax

KELVAX_EXPORT zend_module_entry *get_module(void) {
    using namespace kelvax;
    // Once the engine has started the module it owns the entry (its number, its handle): it is
    // handed over as it stands, never written again.
    if (g_module_entry.module_started == 1) {
        return &g_module_entry;
    }
    TPHPApplication *application = Application;
    if (application == nullptr) {
        return nullptr;
    }
    try {
        BuildModuleEntry(*application);
        return &g_module_entry;
    } catch (...) {
        return nullptr;
    }
}
