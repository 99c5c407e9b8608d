// Timing: delays, the serial time-out, the two timers and the real-time switch.
#pragma once

#include "handler_support.h"

namespace kelvax {

PORT_HANDLER(port_timeout) { GuardedCall(TIMEOUT, Int32Param(Parameters, 0) & 0xFFFFu); }
PORT_HANDLER(port_delay) { GuardedCall(DELAY, Int32Param(Parameters, 0) & 0xFFFFu); }
PORT_HANDLER(port_delayus) { GuardedCall(DELAYUS, Int32Param(Parameters, 0) & 0xFFFFu); }

PORT_HANDLER(port_timeinit) { GuardedCall(TIMEINIT); }
PORT_HANDLER(port_timeinitus) { GuardedCall(TIMEINITUS); }
PORT_HANDLER(port_timeread) { ReturnValue.SetUInt32(GuardedCall(TIMEREAD)); }
PORT_HANDLER(port_timereadus) { ReturnValue.SetUInt32(GuardedCall(TIMEREADUS)); }

PORT_HANDLER(port_realtime) { GuardedCall(REALTIME, TruthParam(Parameters, 0)); }

} // namespace kelvax
