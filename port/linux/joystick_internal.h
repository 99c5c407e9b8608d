// The joysticks' clocks and arithmetic, kept apart so that tests can drive them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "joystick.h"

namespace port {

using JoystickClock = std::function<std::chrono::steady_clock::time_point()>;

// An axis of the Linux interface (-32767 to 32767; -32768 counts as -32767) on 0 to 65535, rounded:
// the ends map to 0 and 65535 and the middle to 32768.
uint32_t ScaleJoystickAxis(int16_t value);

// How long a joystick that could not be opened, or was lost, waits before the next open.
inline constexpr std::chrono::milliseconds kJoystickReopenInterval{1000};

std::unique_ptr<Joystick> MakeLinuxJoystick(const std::string &path, JoystickClock now);

// The virtual joystick's path, `since` after it was made. X and Y go round a circle once every
// kVirtualAxisPeriods[0] seconds, starting at X 65535 and Y in the middle, Y rising first; Z, R, U
// and V follow sines (Z and U) and cosines (R and V) of the slower periods. Each axis is
// 32767.5 + 32767.5 * wave, rounded. The buttons take the next step of kVirtualButtonPattern every
// second.
inline constexpr double kVirtualAxisPeriods[6] = {8.0, 8.0, 13.0, 17.0, 23.0, 29.0};
inline constexpr uint32_t kVirtualButtonPattern[8] = {0x1, 0x2, 0x4, 0x8, 0x3, 0xC, 0xF, 0x0};
JoystickState VirtualJoystickAt(std::chrono::nanoseconds since);

std::unique_ptr<Joystick> MakeVirtualJoystick(JoystickClock now);

} // namespace port
