// A joystick that moves by itself, slowly enough to follow in a demo, and the same on every run.
#include <cmath>
#include <numbers>
#include <utility>

#include "joystick_internal.h"

namespace port {

namespace {

// X, R and V follow cosines, Y, Z and U sines: X and Y make the circle.
constexpr bool kCosine[6] = {true, false, false, true, false, true};

class VirtualJoystick final : public Joystick {
public:
    explicit VirtualJoystick(JoystickClock now) : now_(std::move(now)), made_(now_()) {}

    JoystickState Read() override { return VirtualJoystickAt(now_() - made_); }

private:
    const JoystickClock now_;
    const std::chrono::steady_clock::time_point made_;
};

} // namespace

JoystickState VirtualJoystickAt(std::chrono::nanoseconds since) {
    const double seconds = std::chrono::duration<double>(since).count();
    JoystickState state;
    for (int axis = 0; axis < 6; ++axis) {
        const double period = kVirtualAxisPeriods[axis];
        // fmod first, so that the phase keeps its precision however long the device has lived.
        const double phase = 2.0 * std::numbers::pi * (std::fmod(seconds, period) / period);
        const double wave = kCosine[axis] ? std::cos(phase) : std::sin(phase);
        state.axes[axis] = static_cast<uint32_t>(std::lround(32767.5 + 32767.5 * wave));
    }
    const auto step = static_cast<uint64_t>(std::floor(seconds));
    state.buttons = kVirtualButtonPattern[step % std::size(kVirtualButtonPattern)];
    return state;
}

std::unique_ptr<Joystick> MakeVirtualJoystick(JoystickClock now) {
    return std::make_unique<VirtualJoystick>(std::move(now));
}

std::unique_ptr<Joystick> MakeVirtualJoystick() {
    return MakeVirtualJoystick([] { return std::chrono::steady_clock::now(); });
}

} // namespace port
