// libport.so: the 39 port functions, each forwarding to the device of its class that PORT_DEVICES
// chose. Devices are made on first use and live until the library is unloaded.
#include <cstdlib>
#include <iterator>
#include <memory>

#include "contained.h"
#include "device_config.h"
#include "failure_reason.h"
#include "io_ports.h"
#include "joystick.h"
#include "serial_device.h"
#include "serial_port_device.h"
#include "sound_device.h"
#include "timing.h"

#include "libport.h"
#include "portinc.h"

namespace port {

namespace {

// Each device is made on its class's first call, as PORT_DEVICES chose. The real serial port is
// a terminal device or a network port, as each OPENCOM's text names.
SerialDevice &Serial() {
    static const std::unique_ptr<SerialDevice> device =
        ProcessDeviceConfig().serial == DeviceKind::Virtual ? MakeLoopbackSerial()
                                                            : MakeRealSerial(ProcessEnvironment());
    return *device;
}

IoPorts &Io() {
    static const std::unique_ptr<IoPorts> device = ProcessDeviceConfig().io == DeviceKind::Virtual
                                                       ? MakeVirtualIoPorts()
                                                       : MakeHardwareIoPorts();
    return *device;
}

SoundDevice &Sound() {
    static const std::unique_ptr<SoundDevice> device =
        ProcessDeviceConfig().sound == DeviceKind::Virtual ? MakeVirtualSound() : MakeAlsaSound();
    return *device;
}

Joystick &Stick() {
    static const std::unique_ptr<Joystick> device = [] {
        if (ProcessDeviceConfig().joystick == DeviceKind::Virtual) {
            return MakeVirtualJoystick();
        }
        const char *path = std::getenv("PORT_JOYSTICK");
        return MakeLinuxJoystick(path != nullptr && *path != '\0' ? path : "/dev/input/js0");
    }();
    return *device;
}

} // namespace

// One axis of the joystick (0 to 5: X, Y, Z, R, U, V) as the JOY exports read it.
uint32_t StickAxis(size_t axis) noexcept {
    return Contained(0u, [axis] { return Stick().Read().axes[axis]; });
}

} // namespace port

using namespace port;

// Serial port. A line that cannot be read reads -1 ("not known"), as on a port without it.
// OPENCOM and SENDBYTE start with no reason; what fails inside them gives one.
PORTAPI int32_t PORTCALL OPENCOM(const char *settings) {
    ClearFailureReason();
    return Contained(0, [&] { return Serial().Open(settings != nullptr ? settings : "") ? 1 : 0; });
}
PORTAPI void PORTCALL CLOSECOM(void) {
    Contained([] { Serial().Close(); });
}
PORTAPI void PORTCALL DTR(uint32_t on) {
    Contained([&] { Serial().SetDtr(on != 0); });
}
PORTAPI void PORTCALL RTS(uint32_t on) {
    Contained([&] { Serial().SetRts(on != 0); });
}
PORTAPI void PORTCALL TXD(uint32_t on) {
    Contained([&] { Serial().SetBreak(on != 0); });
}
PORTAPI int32_t PORTCALL CTS(void) {
    return Contained(-1, [] { return Serial().Cts(); });
}
PORTAPI int32_t PORTCALL DSR(void) {
    return Contained(-1, [] { return Serial().Dsr(); });
}
PORTAPI int32_t PORTCALL RI(void) {
    return Contained(-1, [] { return Serial().Ri(); });
}
PORTAPI int32_t PORTCALL DCD(void) {
    return Contained(-1, [] { return Serial().Dcd(); });
}
PORTAPI void PORTCALL SENDBYTE(uint32_t byte) {
    ClearFailureReason();
    Contained([&] { Serial().SendByte(static_cast<uint8_t>(byte)); });
}
// -1: no byte, as after a time-out.
PORTAPI int32_t PORTCALL READBYTE(void) {
    return Contained(-1, [] { return Serial().ReadByte(); });
}
// The library's own: why the thread's last OPENCOM or SENDBYTE failed.
PORTAPI const char *port_last_error(void) { return FailureReason(); }

// I/O ports. A port that cannot be read reads 0xFF, as one with nothing behind it.
PORTAPI uint32_t PORTCALL INPORT(uint32_t port) {
    return Contained<uint32_t>(kAbsentPortValue,
                               [&] { return Io().In(static_cast<uint16_t>(port)); });
}
PORTAPI void PORTCALL OUTPORT(uint32_t port, uint32_t byte) {
    Contained([&] { Io().Out(static_cast<uint16_t>(port), static_cast<uint8_t>(byte)); });
}

// Timing; TIMEOUT is the serial port's. Their values are 16-bit: the rest of the slot is not
// theirs (read whole, a caller's -1 would wait for 49 days).
PORTAPI void PORTCALL DELAY(uint32_t ms) {
    Contained([&] { DelayMilliseconds(static_cast<uint16_t>(ms)); });
}
PORTAPI void PORTCALL TIMEOUT(uint32_t ms) {
    Contained([&] { Serial().SetTimeout(static_cast<uint16_t>(ms)); });
}
PORTAPI void PORTCALL DELAYUS(uint32_t us) {
    Contained([&] { DelayMicroseconds(static_cast<uint16_t>(us)); });
}
PORTAPI void PORTCALL TIMEINIT(void) {
    Contained([] { TimerInit(); });
}
PORTAPI void PORTCALL TIMEINITUS(void) {
    Contained([] { TimerInitUs(); });
}
PORTAPI uint32_t PORTCALL TIMEREAD(void) {
    return Contained(0u, [] { return TimerRead(); });
}
PORTAPI uint32_t PORTCALL TIMEREADUS(void) {
    return Contained(0u, [] { return TimerReadUs(); });
}
PORTAPI void PORTCALL REALTIME(uint32_t on) {
    Contained([&] { RealTime(on != 0); });
}

// Sound.
PORTAPI uint32_t PORTCALL SOUNDIS(void) {
    return Contained(0u, [&] { return Sound().Available() ? 1 : 0; });
}
PORTAPI void PORTCALL SOUNDCAPIN(void) {
    Contained([&] { Sound().ReportCapture(); });
}
PORTAPI void PORTCALL SOUNDCAPOUT(void) {
    Contained([&] { Sound().ReportPlayback(); });
}
PORTAPI void PORTCALL SOUNDIN(uint8_t *buffer, uint32_t size) {
    if (buffer != nullptr) {
        Contained([&] { Sound().Capture(buffer, size); });
    }
}
PORTAPI void PORTCALL SOUNDOUT(uint8_t *buffer, uint32_t size) {
    if (buffer != nullptr) {
        Contained([&] { Sound().Play(buffer, size); });
    }
}
PORTAPI uint32_t PORTCALL SOUNDGETRATE(void) {
    return Contained(0u, [&] { return Sound().Rate(); });
}
// The one wider than the module's 16 bits: a program that calls the library itself may ask for
// rates up to the device's highest.
PORTAPI void PORTCALL SOUNDSETRATE(uint32_t rate) {
    Contained([&] { Sound().SetRate(rate); });
}
PORTAPI uint32_t PORTCALL SOUNDGETBYTES(void) {
    return Contained(0u, [&] { return Sound().BytesPerSample(); });
}
PORTAPI uint32_t PORTCALL SOUNDSETBYTES(uint32_t bytes) {
    return Contained(0u, [&] { return Sound().SetBytesPerSample(static_cast<uint16_t>(bytes)); });
}
PORTAPI uint32_t PORTCALL SOUNDBUSY(void) {
    return Contained(0u, [&] { return Sound().Busy() ? 1 : 0; });
}

// Joystick.
PORTAPI uint32_t PORTCALL JOYX(void) { return StickAxis(0); }
PORTAPI uint32_t PORTCALL JOYY(void) { return StickAxis(1); }
PORTAPI uint32_t PORTCALL JOYZ(void) { return StickAxis(2); }
PORTAPI uint32_t PORTCALL JOYR(void) { return StickAxis(3); }
PORTAPI uint32_t PORTCALL JOYU(void) { return StickAxis(4); }
PORTAPI uint32_t PORTCALL JOYV(void) { return StickAxis(5); }
PORTAPI uint32_t PORTCALL JOYBUTTON(void) {
    return Contained(0u, [&] { return Stick().Read().buttons; });
}
PORTAPI void PORTCALL JOYSTICK(uint32_t *v1, uint32_t *v2, uint32_t *v3, uint32_t *v4, uint32_t *v5,
                               uint32_t *v6, uint32_t *v7) {
    Contained([&] {
        const JoystickState state = Stick().Read();
        // The six axes, then the buttons.
        uint32_t *const out[kJoystickAxes + 1] = {v1, v2, v3, v4, v5, v6, v7};
        for (unsigned i = 0; i < std::size(out); ++i) {
            if (out[i] != nullptr) {
                *out[i] = i < kJoystickAxes ? state.axes[i] : state.buttons;
            }
        }
    });
}
