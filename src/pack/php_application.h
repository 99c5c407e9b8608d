// TPHPApplication: the one application object of the loaded library. It builds extension instances
// from the registered extension class, hands them to request threads through the thread slot its
// engine keeps for each thread and takes them back; at most 32 are in use at once, and given-back
// instances are reused.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "engine_edge.h"
#include "pack/php_extension.h"

namespace kelvax {

class TPHPApplication {
public:
    using TExtensionClass = std::unique_ptr<TPHPExtension> (*)();
    static constexpr size_t kMaxInstances = 32;

    explicit TPHPApplication(TEngineEdge &engine) : Engine(engine) {}
    TPHPApplication(const TPHPApplication &) = delete;
    TPHPApplication &operator=(const TPHPApplication &) = delete;

    // Makes `extension_class` the one extension class; a second registration raises
    // "Only one PHP extension allowed" and leaves the first registered.
    void RegisterExtension(TExtensionClass extension_class);

    // An instance counted as in use. Raises "Too many active connections" when 32 are in use and
    // "No PHP extensions registered" without a class; a failure changes nothing.
    TPHPExtension &AcquireInstance();
    // Ends an instance's use; one that is not in use is ignored.
    void ReleaseInstance(TPHPExtension *instance);

    // The calling thread's storage for its instance (TEngineEdge::ThreadSlot).
    TPHPExtension **ThreadSlot() const { return Engine.ThreadSlot(); }

    // The engine the library runs in, as its front adapts it.
    TEngineEdge &Engine;

private:
    std::mutex lock_;
    TExtensionClass extension_class_ = nullptr;
    std::vector<std::unique_ptr<TPHPExtension>> instances_; // every instance built
    std::vector<TPHPExtension *> free_;                     // built and held for reuse
    size_t in_use_ = 0;
};

// Takes an instance and gives it back when it leaves scope, also when an error travels out, unless
// it was kept.
class TInstanceLease {
public:
    explicit TInstanceLease(TPHPApplication &application)
        : application_(application), instance_(application.AcquireInstance()) {}
    ~TInstanceLease() {
        if (!kept_) {
            application_.ReleaseInstance(&instance_);
        }
    }
    TInstanceLease(const TInstanceLease &) = delete;
    TInstanceLease &operator=(const TInstanceLease &) = delete;

    TPHPExtension &operator*() const { return instance_; }
    TPHPExtension *operator->() const { return &instance_; }

    // The instance stays taken beyond the lease; whoever keeps it gives it back.
    TPHPExtension &Keep() {
        kept_ = true;
        return instance_;
    }

private:
    TPHPApplication &application_;
    TPHPExtension &instance_;
    bool kept_ = false;
};

// The application object of the loaded library; null before library load and after unload.
extern TPHPApplication *Application;

} // namespace kelvax
