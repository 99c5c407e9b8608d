// TPortExtension: the port module's definition (name, version, the 39 script functions with their
// declared parameters) and its handlers, each forwarding to one port library function.
#pragma once

#include <memory>

#include "pack/php_extension.h"

namespace kelvax {

class TPortExtension : public TPHPExtension {
public:
    TPortExtension();

    // The extension class the application object builds instances of.
    static std::unique_ptr<TPHPExtension> Create();

    // Module events.
    void php_module_info(TPHPApplication *Sender, tsrm_context tsrm_ls);
    void php_module_close(TPHPApplication *Sender, tsrm_context tsrm_ls);

// A handler's parameters, as TPHPExecute has them; not every handler reads every argument.
#define KELVAX_HANDLER_PARAMETERS                                                                  \
    [[maybe_unused]] TPHPExtension *Sender, [[maybe_unused]] TFunctionParams &Parameters,          \
        [[maybe_unused]] TTaggedValue &ReturnValue, [[maybe_unused]] zval *ThisPtr,                \
        [[maybe_unused]] tsrm_context tsrm_ls
#define KELVAX_HANDLER(name) void name(KELVAX_HANDLER_PARAMETERS)
    // Serial line.
    KELVAX_HANDLER(port_opencom);
    KELVAX_HANDLER(port_closecom);
    KELVAX_HANDLER(port_dtr);
    KELVAX_HANDLER(port_rts);
    KELVAX_HANDLER(port_txd);
    KELVAX_HANDLER(port_cts);
    KELVAX_HANDLER(port_dsr);
    KELVAX_HANDLER(port_ri);
    KELVAX_HANDLER(port_dcd);
    KELVAX_HANDLER(port_sendbyte);
    KELVAX_HANDLER(port_readbyte);
    // I/O ports.
    KELVAX_HANDLER(port_inport);
    KELVAX_HANDLER(port_outport);
    // Sound.
    KELVAX_HANDLER(port_soundis);
    KELVAX_HANDLER(port_soundcapin);
    KELVAX_HANDLER(port_soundcapout);
    KELVAX_HANDLER(port_soundin);
    KELVAX_HANDLER(port_soundout);
    KELVAX_HANDLER(port_soundgetrate);
    KELVAX_HANDLER(port_soundsetrate);
    KELVAX_HANDLER(port_soundgetbytes);
    KELVAX_HANDLER(port_soundsetbytes);
    KELVAX_HANDLER(port_soundbusy);
    // Joystick.
    KELVAX_HANDLER(port_joyx);
    KELVAX_HANDLER(port_joyy);
    KELVAX_HANDLER(port_joyz);
    KELVAX_HANDLER(port_joyr);
    KELVAX_HANDLER(port_joyu);
    KELVAX_HANDLER(port_joyv);
    KELVAX_HANDLER(port_joybutton);
    KELVAX_HANDLER(port_joystick);
    // Timing.
    KELVAX_HANDLER(port_timeout);
    KELVAX_HANDLER(port_delay);
    KELVAX_HANDLER(port_delayus);
    KELVAX_HANDLER(port_timeinitus);
    KELVAX_HANDLER(port_timereadus);
    KELVAX_HANDLER(port_realtime);
    KELVAX_HANDLER(port_timeinit);
    KELVAX_HANDLER(port_timeread);
#undef KELVAX_HANDLER
};

// The number of script functions of the module definition.
inline constexpr size_t kPortFunctionCount = 39;

// The module definition every instance is built from.
const TModuleDefinition &PortModuleDefinition();

} // namespace kelvax
