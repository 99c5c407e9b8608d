#include "engine_callbacks.h"

#include "module_lifecycle.h"
#include "pack/php_application.h"
#include "php5_engine.h"

namespace kelvax::php5 {

namespace {
constexpr int kFailure = -1;
} // namespace

int ModuleStartup(int /*type*/, int /*module_number*/, tsrm_context tsrm_ls) {
    if (Application == nullptr || !g_engine.ReserveThreadSlot()) {
        return kFailure;
    }
    return kelvax::ModuleStartup(tsrm_ls);
}

int ModuleShutdown(int /*type*/, int /*module_number*/, tsrm_context tsrm_ls) {
    if (Application == nullptr) {
        return kFailure;
    }
    g_engine.FreeThreadSlot();
    return kelvax::ModuleShutdown(tsrm_ls);
}

int RequestStartup(int /*type*/, int /*module_number*/, tsrm_context tsrm_ls) {
    return kelvax::RequestStartup(tsrm_ls);
}

int RequestShutdown(int /*type*/, int /*module_number*/, tsrm_context tsrm_ls) {
    return kelvax::RequestShutdown(tsrm_ls);
}

void ModuleInfo(zend_module_entry * /*module*/, tsrm_context tsrm_ls) {
    kelvax::ModuleInfo(tsrm_ls);
}

} // namespace kelvax::php5
