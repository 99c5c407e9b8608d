// The port library's serial port objects (libport.h) as the class Port\Serial calls them. They are
// looked up in the libport.so the process loaded rather than linked, so that port.so still loads
// beside a port library without them (the recorder that tests put in its place, an older one
// installed on the system): the class then says so when it is used.
#pragma once

// libport.h lies beside this folder's sources in both builds (CMake and phpize).
#include "../port/include/libport.h"

namespace kelvax::php8 {

struct SerialLibrary {
    decltype(&port_serial_open) open;
    decltype(&port_serial_close) close;
    decltype(&port_serial_free) free;
    decltype(&port_serial_reconfigure) reconfigure;
    decltype(&port_serial_read) read;
    decltype(&port_serial_read_until) read_until;
    decltype(&port_serial_write) write;
    decltype(&port_serial_available) available;
    decltype(&port_serial_drain) drain;
    decltype(&port_serial_discard) discard;
    decltype(&port_serial_set_line) set_line;
    decltype(&port_serial_get_line) get_line;
    decltype(&port_serial_send_break) send_break;
    decltype(&port_serial_list) list;
    decltype(&port_serial_free_list) free_list;
    decltype(&port_last_error) last_error;
};

// The loaded port library's functions, looked up once; null when it lacks any of them.
const SerialLibrary *FindSerialLibrary();

// Why FindSerialLibrary found none, for the class's messages.
inline constexpr const char kNoSerialLibrary[] =
    "the port library has no serial port objects (port_serial_open is missing)";

} // namespace kelvax::php8
