/* Compiled as C, pedantically: libport.h is a C header. (port_library.cpp includes it beside the
 * definitions, so C++ checks that its prototypes are the library's.) */
#include "libport.h"

const char *(*const libport_last_error)(void) = port_last_error;

/* The serial port objects' types as C sees them. */
static const struct port_serial_settings libport_settings = {9600, 'N', 8, 2, PORT_FLOW_NONE};
const struct port_serial_settings *const libport_some_settings = &libport_settings;
port_serial *(*const libport_serial_open)(const char *, const struct port_serial_settings *,
                                          int) = port_serial_open;
int (*const libport_serial_get_line)(port_serial *, int) = port_serial_get_line;
const enum port_serial_line libport_line = PORT_LINE_CD;
int32_t (*const libport_serial_list)(struct port_serial_info **) = port_serial_list;
