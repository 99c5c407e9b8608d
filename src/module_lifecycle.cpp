#include "module_lifecycle.h"

#include "pack/errors.h"
#include "pack/php_application.h"
#include "phpport.h"
#include "platform/fault_guard.h"

namespace kelvax {

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = -1;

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

} // namespace

void StartApplication(const engine::Functions &engine) noexcept {
    try {
        Application = new TPHPApplication(engine);
        Application->RegisterExtension(&TPortExtension::Create);
        platform::InstallFaultGuard();
    } catch (...) {
    }
}

void StopApplication() noexcept {
    try {
        platform::RemoveFaultGuard();
        TPHPApplication *application = Application;
        Application = nullptr;
        delete application;
    } catch (...) {
    }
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
    platform::ForgetAbandonedGuards();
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
        TInstanceLease instance(*application);
        instance->Raise(instance->OnRequestInit, application, tsrm_ls);
        // From here the instance belongs to the thread until request end gives it back.
        *slot = &instance.Keep();
    } catch (const EPHPError &error) {
        ReportInstanceFailure(*application, error);
    } catch (...) {
    }
    return kSuccess;
}

int RequestShutdown(int /*type*/, int /*module_number*/, tsrm_context tsrm_ls) {
    platform::ForgetAbandonedGuards();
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

} // namespace kelvax
