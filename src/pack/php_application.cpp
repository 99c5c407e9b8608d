#include "pack/php_application.h"

#include "pack/errors.h"

namespace kelvax {

TPHPApplication *Application = nullptr;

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

} // namespace kelvax
