#include "module_lifecycle.h"

#include <cstdio>
#include <utility>

#include "engine_edge.h"
#include "pack/errors.h"
#include "pack/php_application.h"
#include "phpport.h"
#include "platform/fault_guard.h"

namespace kelvax {

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = -1;

// The warning when the application object could not hand out an instance (other errors stay
// silent). Its text is taken in the catch handler and raised after it: the engine may jump out of
// the warning (a script's error handler that ends the script), and a jump out of a handler would
// leave its exception caught for good on the thread.
class TInstanceFailure {
public:
    void Take(const EPHPError &error) {
        std::snprintf(text_, sizeof text_, "%s", error.what());
        taken_ = true;
    }
    void Report(const TPHPApplication &application) const {
        if (taken_) {
            application.Engine.Warning("%s", text_);
        }
    }

private:
    char text_[128] = {};
    bool taken_ = false;
};

// The instances the module events running on this thread hold (an event's engine calls may run
// script code that raises another). The engine may jump out of an event (output that cannot be
// written, the memory limit), past the lease that would give its instance back: the thread's
// request end gives back what is left here. At most one per instance, so never more than 32.
thread_local TPHPExtension *t_event_instances[TPHPApplication::kMaxInstances] = {};
thread_local size_t t_event_depth = 0;

class TNotedEventInstance {
public:
    explicit TNotedEventInstance(TPHPExtension &instance) {
        t_event_instances[t_event_depth++] = &instance;
    }
    ~TNotedEventInstance() { t_event_instances[--t_event_depth] = nullptr; }
    TNotedEventInstance(const TNotedEventInstance &) = delete;
    TNotedEventInstance &operator=(const TNotedEventInstance &) = delete;
};

// What a jump out of module code on this thread left behind, set right at request start and end.
void RecoverFromAbandonedCalls(TPHPApplication &application) {
    platform::ForgetAbandonedGuards();
    for (; t_event_depth > 0; --t_event_depth) {
        application.ReleaseInstance(std::exchange(t_event_instances[t_event_depth - 1], nullptr));
    }
}

// Runs a module event on an instance of its own, given back also when the event fails.
int RunModuleEvent(TOnModuleEvent TPHPExtension::*event, tsrm_context tsrm_ls) {
    TPHPApplication *application = Application;
    if (application == nullptr) {
        return kFailure;
    }
    TInstanceFailure failure;
    try {
        TInstanceLease instance(*application);
        const TNotedEventInstance noted(*instance);
        instance->Raise((*instance).*event, application, tsrm_ls);
        return kSuccess;
    } catch (const EPHPError &error) {
        failure.Take(error);
    } catch (...) {
    }
    failure.Report(*application);
    return kFailure;
}

} // namespace

void StartApplication(TEngineEdge &engine) noexcept {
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

int ModuleStartup(tsrm_context tsrm_ls) {
    return RunModuleEvent(&TPHPExtension::OnModuleInit, tsrm_ls);
}

int ModuleShutdown(tsrm_context tsrm_ls) {
    return RunModuleEvent(&TPHPExtension::OnModuleShutdown, tsrm_ls);
}

// Always reports success: the engine ends its whole process when a request start fails. A request
// that got no instance finds null in its thread slot, and its calls return null.
int RequestStartup(tsrm_context tsrm_ls) {
    TPHPApplication *application = Application;
    if (application == nullptr) {
        return kSuccess;
    }
    TInstanceFailure failure;
    try {
        RecoverFromAbandonedCalls(*application);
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
        failure.Take(error);
    } catch (...) {
    }
    failure.Report(*application);
    return kSuccess;
}

int RequestShutdown(tsrm_context tsrm_ls) {
    TPHPApplication *application = Application;
    if (application == nullptr) {
        return kSuccess;
    }
    try {
        RecoverFromAbandonedCalls(*application);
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
        // A call the engine jumped out of while it copied a result (the memory limit) left the
        // captured bytes in the slot: they end with the request, as everything of its own does.
        instance->Functions.ReleaseCapturedBytes();
        application->ReleaseInstance(instance);
    } catch (...) {
    }
    return kSuccess;
}

void ModuleInfo(tsrm_context tsrm_ls) { RunModuleEvent(&TPHPExtension::OnModuleInfo, tsrm_ls); }

} // namespace kelvax
