// I/O ports: read and write one byte at a 16-bit port number.
#pragma once

#include "handler_support.h"

namespace kelvax {

PORT_HANDLER(port_inport) {
    const uint32_t port = Int32Param(Parameters, 0) & 0xFFFFu;
    ReturnValue.SetUInt8(static_cast<uint8_t>(GuardedCall(INPORT, port) & 0xFFu));
}

PORT_HANDLER(port_outport) {
    // Both are converted before the call, so a failing one writes nothing.
    const uint32_t port = Int32Param(Parameters, 0) & 0xFFFFu;
    const uint32_t data = Int32Param(Parameters, 1) & 0xFFu;
    GuardedCall(OUTPORT, port, data);
}

} // namespace kelvax
