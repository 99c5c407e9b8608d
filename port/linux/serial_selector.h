// The serial port of the real devices: each Open goes to the terminal device or to the network
// port, as the settings text's port names (after COMn is resolved through PORT_COMn), and every
// other call to the one opened last. A second Open closes the first, whichever kind; the time-out
// applies to both.
#pragma once

#include <memory>

#include "serial_device.h"
#include "serial_settings.h"

namespace port {

std::unique_ptr<SerialDevice> MakeSelectingSerial(std::unique_ptr<SerialDevice> device,
                                                  std::unique_ptr<SerialDevice> network,
                                                  EnvLookup env);

} // namespace port
