// Which device each class uses: PORT_DEVICES is "real" (the default) or "virtual", optionally
// followed or replaced by per-class choices, as in "virtual,io=real" or
// "serial=virtual,sound=virtual". The classes are serial, io, sound and joystick. Words it does not
// know are ignored.
#pragma once

#include <string_view>

namespace port {

enum class DeviceKind { Real, Virtual };

struct DeviceConfig {
    DeviceKind serial = DeviceKind::Real;
    DeviceKind io = DeviceKind::Real;
    DeviceKind sound = DeviceKind::Real;
    DeviceKind joystick = DeviceKind::Real;
};

DeviceConfig ParseDeviceConfig(std::string_view text);
// PORT_DEVICES of the process, read once.
const DeviceConfig &ProcessDeviceConfig();

} // namespace port
