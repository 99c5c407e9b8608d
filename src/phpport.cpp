#include "phpport.h"

#include "engine_edge.h"
#include "handler_support.h"
#include "port_functions.h"
#include "pack/php_application.h"

namespace kelvax {

namespace {

const TModuleDefinition kDefinition = {
    .ModuleName = "port",
    .Version = "0.3",
    .ModuleType = TZendModuleType::mtPersistent,
    .Functions = kPortFunctions,
    .OnModuleInit = nullptr,
    .OnModuleShutdown = static_cast<TOnModuleEvent>(&TPortExtension::php_module_close),
    .OnRequestInit = nullptr,
    .OnRequestShutdown = nullptr,
    .OnModuleInfo = static_cast<TOnModuleEvent>(&TPortExtension::php_module_info),
};

} // namespace

const TModuleDefinition &PortModuleDefinition() { return kDefinition; }

// The base constructor copies names and parameters, so per-call state is not shared between
// instances.
TPortExtension::TPortExtension() : TPHPExtension(kDefinition) {}

// Matches TExtensionClass, the factory type RegisterExtension takes. The caller owns the result
// and can delete it through the base class, whose destructor is virtual.
std::unique_ptr<TPHPExtension> TPortExtension::Create() {
    return std::make_unique<TPortExtension>();
}

void TPortExtension::php_module_info(TPHPApplication *Sender, tsrm_context) {
    TEngineEdge &engine = Sender->Engine;
    engine.InfoTableStart();
    engine.InfoTableRow("PORT.DLL Support", "enabled");
    engine.InfoTableEnd();
}

// Bound as OnModuleShutdown, not as a request event, so the end of a request does not raise it.
void TPortExtension::php_module_close(TPHPApplication *, tsrm_context) { GuardedCall(CLOSECOM); }

} // namespace kelvax
