/* Compiled as C, pedantically: libport.h is a C header. (port_library.cpp includes it beside the
 * definitions, so C++ checks that its prototypes are the library's.) */
#include "libport.h"

const char *(*const libport_last_error)(void) = port_last_error;
