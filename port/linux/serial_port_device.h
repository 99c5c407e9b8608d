// The serial port of the 39 functions (SerialDevice) made of the port type (serial_port.h): Open
// parses the settings text and opens a port through `open`, which the other calls then share as
// shared_port.h says. READBYTE is a 1-byte read within the time-out (served from the port's own
// buffer where it has one), SENDBYTE a 1-byte write.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "serial_device.h"
#include "serial_port.h"
#include "serial_settings.h"

namespace port {

// Opens the port a parsed settings text names; `wait` is the time-out, at least 1 s (a network
// port's connecting and its server's answers).
using PortOpener =
    std::function<std::unique_ptr<SerialPort>(const PortOptions &, std::chrono::milliseconds)>;

// How long SendByte waits for room. AtLeastASecond: the longer of the time-out and 1 s, so that a
// script sending faster than the line runs, with TIMEOUT(0) for reads that do not wait, loses no
// bytes (a line that runs frees room within a character time, 0.22 s at 50 baud). None: not at
// all, as a loopback plug's receiver drops what finds no room.
enum class SendWait { AtLeastASecond, None };

// PORT_COMn is looked up through `env` (empty: not at all).
std::unique_ptr<SerialDevice> MakePortSerial(PortOpener open, EnvLookup env, SendWait send_wait);

// The real serial port of the 39 functions: a terminal device or a network port, as each Open's
// text names (PORT_COMn through `env`).
std::unique_ptr<SerialDevice> MakeRealSerial(EnvLookup env);

} // namespace port
