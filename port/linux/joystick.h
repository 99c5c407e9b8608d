// The joystick behind JOYX to JOYV, JOYBUTTON and JOYSTICK. Implementations are safe to call from
// several threads at once and never block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace port {

// X, Y, Z, R, U, V.
constexpr unsigned kJoystickAxes = 6;

struct JoystickState {
    // Each 0 to 65535 (the middle is 32767 or 32768).
    uint32_t axes[kJoystickAxes] = {};
    // Bit n set while button n is pressed.
    uint32_t buttons = 0;
};

class Joystick {
public:
    virtual ~Joystick() = default;
    // The current state; all zero when there is no joystick.
    virtual JoystickState Read() = 0;
};

// The Linux joystick interface at `path` (PORT_JOYSTICK, else /dev/input/js0).
std::unique_ptr<Joystick> MakeLinuxJoystick(const std::string &path);
// A joystick moving along a slow, deterministic path with a button pattern.
std::unique_ptr<Joystick> MakeVirtualJoystick();

} // namespace port
