// Serial line: open and close the port, set DTR, RTS and TXD, read CTS, DSR, RI and DCD, send and
// read bytes.
#pragma once

#include "handler_support.h"

namespace kelvax {

PORT_HANDLER(port_opencom) {
    const TZendVariable settings = Parameters.Argument(0);
    int32_t opened = 0;
    if (const char *text = settings.InPlaceZeroTerminatedText()) [[likely]] {
        opened = GuardedCall(OPENCOM, text);
    } else {
        const std::string copy = settings.AsText();
        opened = GuardedCall(OPENCOM, copy.c_str());
    }
    ReturnValue.SetInt32(opened);
}

PORT_HANDLER(port_closecom) { GuardedCall(CLOSECOM); }

PORT_HANDLER(port_dtr) { GuardedCall(DTR, TruthParam(Parameters, 0)); }
PORT_HANDLER(port_rts) { GuardedCall(RTS, TruthParam(Parameters, 0)); }
PORT_HANDLER(port_txd) { GuardedCall(TXD, TruthParam(Parameters, 0)); }

PORT_HANDLER(port_cts) { ReturnValue.SetInt32(GuardedCall(CTS)); }
PORT_HANDLER(port_dsr) { ReturnValue.SetInt32(GuardedCall(DSR)); }
PORT_HANDLER(port_ri) { ReturnValue.SetInt32(GuardedCall(RI)); }
PORT_HANDLER(port_dcd) { ReturnValue.SetInt32(GuardedCall(DCD)); }

PORT_HANDLER(port_sendbyte) { GuardedCall(SENDBYTE, Int32Param(Parameters, 0) & 0xFFu); }

PORT_HANDLER(port_readbyte) { ReturnValue.SetInt32(GuardedCall(READBYTE)); }

} // namespace kelvax
