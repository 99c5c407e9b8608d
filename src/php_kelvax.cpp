// The library itself: start-up and unload, the export get_module with the module entry it hands the
// engine, and the engine callbacks that run the module through the engine's lifecycle.
#include <string>
#include <vector>

#include "dispatch.h"
#include "library_lifecycle.h"
#include "pack/errors.h"
#include "pack/format_settings.h"
#include "pack/php_application.h"
#include "phpport.h"
#include "platform/export.h"
#include "platform/fault_guard.h"

namespace kelvax {

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = -1;

// The module entry, all zero until get_module first fills it; its address never changes.
zend_module_entry g_module_entry;

// What the entry points at: the function list and its texts. The engine keeps pointing at the texts
// for the module's whole life, so they live in memory of the library's own (engine memory would be
// reclaimed at the end of the first request). Lives from the first get_module until unload.
struct TModuleTexts {
    std::string name;
    std::string version;
    std::vector<std::string> function_names;
    std::vector<zend_function_entry> functions;
};
TModuleTexts *g_module_texts = nullptr;

// Warns when the application object could not hand out an instance; other errors stay silent.
void ReportInstanceFailure(const TPHPApplication &application, const EPHPError &error) {
    if (application.Engine.zend_error != nullptr) {
        application.Engine.zend_error(E_WARNING, "%s", error.what());
    }
}

// Runs a module event on an instance of its own, given back also when the event fails.
int RunModuleEvent(TOnModuleEvent TPHPExtension::*event, tsrm_context tsrm_ls) {
    TPHPApplication *application = Application;
    if (application == nullptr) {
        return kFailure;
    }
    try {
        TInstanceLease instance(*application);
        instance->Raise((*instance).*event, application, tsrm_ls);
        return kSuccess;
    } catch (const EPHPError &error) {
        ReportInstanceFailure(*application, error);
    } catch (...) {
    }
    return kFailure;
}

int ModuleStartup(int /*type*/, int /*module_number*/, tsrm_context tsrm_ls) {
    TPHPApplication *application = Application;
    if (application == nullptr) {
        return kFailure;
    }
    try {
        application->ReserveThreadSlot();
    } catch (...) {
        return kFailure;
    }
    return RunModuleEvent(&TPHPExtension::OnModuleInit, tsrm_ls);
}

int ModuleShutdown(int /*type*/, int /*module_number*/, tsrm_context tsrm_ls) {
    TPHPApplication *application = Application;
    if (application == nullptr) {
        return kFailure;
    }
    try {
        application->FreeThreadSlot();
    } catch (...) {
    }
    return RunModuleEvent(&TPHPExtension::OnModuleShutdown, tsrm_ls);
}

// Always reports success: the engine ends its whole process when a request start fails. A request
// that got no instance finds null in its thread slot, and its calls return null.
int RequestStartup(int /*type*/, int /*module_number*/, tsrm_context tsrm_ls) {
    TPHPApplication *application = Application;
    if (application == nullptr) {
        return kSuccess;
    }
    try {
        TPHPExtension **slot = application->ThreadSlot();
        if (slot == nullptr) {
            return kSuccess;
        }
        *slot = nullptr;
        TPHPExtension &instance = application->AcquireInstance();
        try {
            instance.Raise(instance.OnRequestInit, application, tsrm_ls);
        } catch (...) {
            application->ReleaseInstance(&instance);
            throw;
        }
        // From here the instance belongs to the thread until request end gives it back.
        *slot = &instance;
    } catch (const EPHPError &error) {
        ReportInstanceFailure(*application, error);
    } catch (...) {
    }
    return kSuccess;
}

int RequestShutdown(int /*type*/, int /*module_number*/, tsrm_context tsrm_ls) {
    TPHPApplication *application = Application;
    if (application == nullptr) {
        return kSuccess;
    }
    try {
        TPHPExtension **slot = application->ThreadSlot();
        if (slot == nullptr || *slot == nullptr) {
            return kSuccess;
        }
        TPHPExtension *instance = *slot;
        // Cleared first, so no later call on this thread reaches an instance another request may
        // hold.
        *slot = nullptr;
        try {
            instance->Raise(instance->OnRequestShutdown, application, tsrm_ls);
        } catch (...) {
        }
        application->ReleaseInstance(instance);
    } catch (...) {
    }
    return kSuccess;
}

void ModuleInfo(zend_module_entry * /*module*/, tsrm_context tsrm_ls) {
    RunModuleEvent(&TPHPExtension::OnModuleInfo, tsrm_ls);
}

uint8_t ModuleTypeCode(TZendModuleType type) {
    return type == TZendModuleType::mtPersistent ? 1 : 2;
}

// Fills the entry from an instance's settings and function table. Rebuilding writes the same
// content into the same places.
void BuildModuleEntry(TPHPApplication &application) {
    if (!application.Engine.bound) {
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
    if (texts.function_names.size() != table.Count()) {
        texts.function_names.assign(table.Count(), std::string());
    }
    texts.functions.assign(table.Count() + 1, zend_function_entry{});
    for (size_t i = 0; i < table.Count(); ++i) {
        texts.function_names[i] = table[i].FunctionName;
        texts.functions[i].fname = texts.function_names[i].c_str();
        texts.functions[i].handler = PHPFunctionHandler;
    }

    zend_module_entry &entry = g_module_entry;
    entry.size = kModuleEntrySize;
    entry.zend_api = kZendModuleApi;
    entry.zend_debug = 0;
    entry.zts = 1;
    entry.name = texts.name.c_str();
    entry.version = texts.version.c_str();
    entry.module_startup_func = ModuleStartup;
    entry.module_shutdown_func = ModuleShutdown;
    entry.request_startup_func = RequestStartup;
    entry.request_shutdown_func = RequestShutdown;
    entry.info_func = ModuleInfo;
    entry.functions = texts.functions.data();
    entry.type = ModuleTypeCode(instance->ModuleType);
}

} // namespace

void LibraryAttach() noexcept {
    try {
        LoadFormatSettings();
        Application = new TPHPApplication(engine::Bind(engine::kEngineLibrary));
        Application->RegisterExtension(&TPortExtension::Create);
        platform::InstallFaultGuard();
    } catch (...) {
    }
}

void LibraryDetach() noexcept {
    try {
        platform::RemoveFaultGuard();
        TPHPApplication *application = Application;
        Application = nullptr;
        delete application;
        delete g_module_texts;
        g_module_texts = nullptr;
    } catch (...) {
    }
}

} // namespace kelvax

KELVAX_EXPORT zend_module_entry *get_module(void) {
    using namespace kelvax;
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
