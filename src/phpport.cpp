#include "phpport.h"

#include <array>
#include <iterator>
#include <utility>

#include "call_path.h"
#include "engine_edge.h"
#include "handler_support.h"
#include "pack/php_application.h"

namespace kelvax {

namespace {

using enum TParamType;

constexpr TParamDefinition kSettings[] = {{"Settings", tpString}};
constexpr TParamDefinition kValueTruth[] = {{"Value", tpBoolean}};
constexpr TParamDefinition kValueInteger[] = {{"Value", tpInteger}};
constexpr TParamDefinition kData[] = {{"Data", tpInteger}};
constexpr TParamDefinition kPort[] = {{"port", tpInteger}};
constexpr TParamDefinition kPortData[] = {{"port", tpInteger}, {"Data", tpInteger}};
constexpr TParamDefinition kBuffer[] = {{"Puffer", tpString}, {"size", tpInteger}};
constexpr TParamDefinition kMs[] = {{"ms", tpInteger}};
constexpr TParamDefinition kUs[] = {{"us", tpInteger}};
constexpr TParamDefinition kOn[] = {{"On", tpBoolean}};
constexpr std::span<const TParamDefinition> kNone;

// Each function is bound to the handler of its own name.
#define PORT_FUNCTION(name, parameters)                                                            \
    TFunctionDefinition { #name, parameters, static_cast < TPHPExecute>(&TPortExtension::name) }

// The 39 functions, in the order the engine receives them.
constexpr TFunctionDefinition kFunctions[] = {
    PORT_FUNCTION(port_opencom, kSettings),   PORT_FUNCTION(port_dtr, kValueTruth),
    PORT_FUNCTION(port_rts, kValueTruth),     PORT_FUNCTION(port_cts, kNone),
    PORT_FUNCTION(port_dsr, kNone),           PORT_FUNCTION(port_ri, kNone),
    PORT_FUNCTION(port_dcd, kNone),           PORT_FUNCTION(port_txd, kValueTruth),
    PORT_FUNCTION(port_sendbyte, kData),      PORT_FUNCTION(port_readbyte, kNone),
    PORT_FUNCTION(port_closecom, kNone),      PORT_FUNCTION(port_inport, kPort),
    PORT_FUNCTION(port_outport, kPortData),   PORT_FUNCTION(port_soundis, kNone),
    PORT_FUNCTION(port_soundcapin, kNone),    PORT_FUNCTION(port_soundcapout, kNone),
    PORT_FUNCTION(port_soundin, kBuffer),     PORT_FUNCTION(port_soundout, kBuffer),
    PORT_FUNCTION(port_soundgetrate, kNone),  PORT_FUNCTION(port_soundsetrate, kValueInteger),
    PORT_FUNCTION(port_soundgetbytes, kNone), PORT_FUNCTION(port_soundsetbytes, kValueInteger),
    PORT_FUNCTION(port_soundbusy, kNone),     PORT_FUNCTION(port_joyx, kNone),
    PORT_FUNCTION(port_joyy, kNone),          PORT_FUNCTION(port_joyz, kNone),
    PORT_FUNCTION(port_joyr, kNone),          PORT_FUNCTION(port_joyu, kNone),
    PORT_FUNCTION(port_joyv, kNone),          PORT_FUNCTION(port_joybutton, kNone),
    PORT_FUNCTION(port_joystick, kNone),      PORT_FUNCTION(port_timeout, kMs),
    PORT_FUNCTION(port_delay, kMs),           PORT_FUNCTION(port_delayus, kUs),
    PORT_FUNCTION(port_timeinitus, kNone),    PORT_FUNCTION(port_timereadus, kNone),
    PORT_FUNCTION(port_realtime, kOn),        PORT_FUNCTION(port_timeinit, kNone),
    PORT_FUNCTION(port_timeread, kNone),
};
#undef PORT_FUNCTION
static_assert(std::size(kFunctions) == kPortFunctionCount);

// Each function's call path, specialised for its signature.
template <size_t... Positions>
constexpr std::array<TCallPath, sizeof...(Positions)>
MakeCallPaths(std::index_sequence<Positions...>) {
    return {&FixedCallPath<kFunctions, Positions>...};
}
constexpr auto kCallPaths = MakeCallPaths(std::make_index_sequence<std::size(kFunctions)>());

const TModuleDefinition kDefinition = {
    .ModuleName = "port",
    .Version = "0.3",
    .ModuleType = TZendModuleType::mtPersistent,
    .Functions = kFunctions,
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
