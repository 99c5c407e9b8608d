#include "phpport.h"

#include <array>
#include <iterator>
#include <utility>

#include "call_path.h"
#include "engine_edge.h"
#include "handler_support.h"
#include "port_functions.h"
#include "pack/php_application.h"

namespace kelvax {

namespace {

// Each function's call path, specialised for its signature.
template <size_t... Positions>
constexpr std::array<TCallPath, sizeof...(Positions)>
MakeCallPaths(std::index_sequence<Positions...>) {
    return {&FixedCallPath<kPortFunctions, Positions>...};
}
constexpr auto kCallPaths = MakeCallPaths(std::make_index_sequence<std::size(kPortFunctions)>());

const TModuleDefinition kDefinition = {
    .ModuleName = "port",
    .Version = "0.3",
    .ModuleType = TZendModuleType::mtPersistent,
    .Functions = kPortFunctions,
    .CallPaths = kCallPaths,
    .OnModuleInit = nullptr,
    .OnModuleShutdown = static_cast<TOnModuleEvent>(&TPortExtension::php_module_close),
    .OnRequestInit = nullptr,
    .OnRequestShutdown = nullptr,
    .OnModuleInfo = static_cast<TOnModuleEvent>(&TPortExtension::php_module_info),
};

} // namespace

const TModuleDefinition &PortModuleDefinition() { return kDefinition; }

TPortExtension::TPortExtension() : TPHPExtension(kDefinition) {}

std::unique_ptr<TPHPExtension> TPortExtension::Create() {
    return std::make_unique<TPortExtension>();
}

void TPortExtension::php_module_info(TPHPApplication *Sender, tsrm_context) {
    TEngineEdge &engine = Sender->Engine;
    engine.InfoTableStart();
    engine.InfoTableRow("PORT.DLL Support", "enabled");
    engine.InfoTableEnd();
}

void TPortExtension::php_module_close(TPHPApplication *, tsrm_context) { GuardedCall(CLOSECOM); }

} // namespace kelvax
