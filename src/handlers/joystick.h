// Joystick: the six axes and the buttons one by one, or all seven at once as "x:y:z:r:u:v:buttons".
#pragma once

#include <charconv>
#include <iterator>

#include "handler_support.h"

namespace kelvax {

PORT_HANDLER(port_joyx) { ReturnValue.SetUInt32(GuardedCall(JOYX)); }
PORT_HANDLER(port_joyy) { ReturnValue.SetUInt32(GuardedCall(JOYY)); }
PORT_HANDLER(port_joyz) { ReturnValue.SetUInt32(GuardedCall(JOYZ)); }
PORT_HANDLER(port_joyr) { ReturnValue.SetUInt32(GuardedCall(JOYR)); }
PORT_HANDLER(port_joyu) { ReturnValue.SetUInt32(GuardedCall(JOYU)); }
PORT_HANDLER(port_joyv) { ReturnValue.SetUInt32(GuardedCall(JOYV)); }
PORT_HANDLER(port_joybutton) { ReturnValue.SetUInt32(GuardedCall(JOYBUTTON)); }

PORT_HANDLER(port_joystick) {
    uint32_t v[7] = {}; // the six axes, then the buttons
    GuardedCall(JOYSTICK, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
    // Seven unsigned numbers of at most 10 digits and six colons: 76 characters at most.
    char text[80];
    char *end = text;
    for (size_t i = 0; i < std::size(v); ++i) {
        if (i > 0) {
            *end++ = ':';
        }
        end = std::to_chars(end, text + sizeof text, v[i]).ptr;
    }
    ReturnValue.SetText(std::string_view(text, static_cast<size_t>(end - text)));
}

} // namespace kelvax
