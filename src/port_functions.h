// The port module's definition table: its 39 functions in the order the engine receives them, each
// with its declared parameters and its handler. Constant, and seen with the handlers' bodies
// (handlers/) wherever a call path is specialised for a function of it, so that the call path runs
// the handler inline.
#pragma once

#include <iterator>
#include <span>

#include "handlers/io_ports.h"
#include "handlers/joystick.h"
#include "handlers/serial.h"
#include "handlers/sound.h"
#include "handlers/timing.h"
#include "phpport.h"

namespace kelvax {

// The declared parameters the functions share.
namespace port_parameters {
using enum TParamType;

inline constexpr TParamDefinition kSettings[] = {{"Settings", tpString}};
inline constexpr TParamDefinition kValueTruth[] = {{"Value", tpBoolean}};
inline constexpr TParamDefinition kValueInteger[] = {{"Value", tpInteger}};
inline constexpr TParamDefinition kData[] = {{"Data", tpInteger}};
inline constexpr TParamDefinition kPort[] = {{"port", tpInteger}};
inline constexpr TParamDefinition kPortData[] = {{"port", tpInteger}, {"Data", tpInteger}};
inline constexpr TParamDefinition kBuffer[] = {{"Puffer", tpString}, {"size", tpInteger}};
inline constexpr TParamDefinition kMs[] = {{"ms", tpInteger}};
inline constexpr TParamDefinition kUs[] = {{"us", tpInteger}};
inline constexpr TParamDefinition kOn[] = {{"On", tpBoolean}};
inline constexpr std::span<const TParamDefinition> kNone;

} // namespace port_parameters

// Each function is bound to the handler of its own name.
#define PORT_FUNCTION(name, parameters)                                                            \
    TFunctionDefinition {                                                                          \
#name, port_parameters::parameters, static_cast < TPHPExecute>(&TPortExtension::name)      \
    }

// The 39 functions, in the order the engine receives them.
inline constexpr TFunctionDefinition kPortFunctions[] = {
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
static_assert(std::size(kPortFunctions) == kPortFunctionCount);

} // namespace kelvax
