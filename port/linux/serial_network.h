// A serial port on the network: a port of a device server that speaks RFC 2217
// (rfc2217://HOST:PORT), or a plain TCP byte stream (socket://HOST:PORT) whose settings are taken
// and not sent and whose modem lines read -1. The settings text is the usual one with the network
// port as its port part, given directly or through PORT_COMn.
//
// Open connects, giving up after the time-out (at least 1 s), and over RFC 2217 offers the Com
// Port Control Option and, where the server takes it, sends the rate and the frame and waits for
// each answer as long again; a server that refuses the option gives a plain byte stream. DTR, RTS
// and the break are sent as SET-CONTROL, and CTS, DSR, RI and DCD are the server's last
// NOTIFY-MODEMSTATE (-1 until it sent one). Each byte is sent at once, in a segment of its own.
// A connection the server ended is an unplugged port: ReadByte returns -1 at once, the lines -1.
#pragma once

#include <memory>

#include "serial_device.h"
#include "serial_settings.h"

namespace port {

// PORT_COMn read through `env`.
std::unique_ptr<SerialDevice> MakeNetworkSerial(EnvLookup env);
std::unique_ptr<SerialDevice> MakeNetworkSerial();

} // namespace port
