#include "pack/php_application.h"

#include "pack/errors.h"

namespace kelvax {

TPHPApplication *Application = nullptr;

namespace {

// The engine mallocs a thread's storage for the slot when it is first asked for there and leaves
// it to this constructor: without it, a call on a thread that never started a request would take
// whatever the memory held for its instance. The engine calls it, so nothing may leave it.
void ClearThreadSlot(void *storage, tsrm_context /*tsrm_ls*/) noexcept {
    *static_cast<TPHPExtension **>(storage) = nullptr;
}

} // namespace

void TPHPApplication::RegisterExtension(TExtensionClass extension_class) {
    std::lock_guard guard(lock_);
    if (extension_class_ != nullptr) {
        throw EPHPError("Only one PHP extension allowed");
    }
    extension_class_ = extension_class;
}

TPHPExtension &TPHPApplication::AcquireInstance() {
    std::lock_guard guard(lock_);
    if (extension_class_ == nullptr) {
        throw EPHPError("No PHP extensions registered");
    }
    if (in_use_ >= kMaxInstances) {
        throw EPHPError("Too many active connections");
    }
    TPHPExtension *instance = nullptr;
    if (!free_.empty()) {
        instance = free_.back();
        free_.pop_back();
    } else {
        // Built under the lock: room for it is made first, so a failed build changes nothing.
        instances_.reserve(instances_.size() + 1);
        free_.reserve(instances_.size() + 1);
        instances_.push_back(extension_class_());
        instance = instances_.back().get();
    }
    instance->in_use_ = true;
    ++in_use_;
    return *instance;
}

void TPHPApplication::ReleaseInstance(TPHPExtension *instance) {
    std::lock_guard guard(lock_);
    if (instance == nullptr || !instance->in_use_) {
        return;
    }
    instance->in_use_ = false;
    --in_use_;
    free_.push_back(instance); // capacity reserved when the instance was built
}

void TPHPApplication::ReserveThreadSlot() {
    if (slot_id_ == 0) {
        Engine.ts_allocate_id(&slot_id_, sizeof(TPHPExtension *), ClearThreadSlot, nullptr);
        // The engine writes 0 when it has no room for the slot: without one, no request would
        // find its instance and every call would end with null, so the start fails instead.
        if (slot_id_ == 0) {
            throw EPHPError("no thread slot could be reserved");
        }
    }
}

void TPHPApplication::FreeThreadSlot() {
    if (slot_id_ != 0) {
        Engine.ts_free_id(slot_id_);
        // A later module start in the same process reserves a new slot instead of using a freed
        // one.
        slot_id_ = 0;
    }
}

} // namespace kelvax
