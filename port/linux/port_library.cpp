// libport.so: the 39 port functions, each forwarding to the device of its class that PORT_DEVICES
// chose. Devices are made on first use and live until the library is unloaded.
#include <cstdlib>
#include <memory>
#include <type_traits>

#include "device_config.h"
#include "io_ports.h"
#include "joystick.h"
#include "serial_device.h"
#include "sound_device.h"
#include "timing.h"

#define PORT_LIBRARY_BUILD
#include "portinc.h"

namespace port {

namespace {

// Each device is made on its class's first call, as PORT_DEVICES chose.
SerialDevice &Serial() {
    static const std::unique_ptr<SerialDevice> device =
        ProcessDeviceConfig().serial == DeviceKind::Virtual ? MakeLoopbackSerial()
                                                            : MakeTermiosSerial();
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

// Runs one port call; an error inside it (no memory for a sound, no thread) never leaves the
// library, whose callers are C: the call then does nothing and returns 0.
template <typename Body> auto Contained(Body body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        if constexpr (!std::is_void_v<decltype(body())>) {
            return 0;
        }
    }
}

} // namespace port

using namespace port;

// Serial port.
PORTAPI int32_t PORTCALL OPENCOM(const char *settings) {
    return Serial().Open(settings != nullptr ? settings : "") ? 1 : 0;
}
PORTAPI void PORTCALL CLOSECOM(void) { Serial().Close(); }
PORTAPI void PORTCALL DTR(uint32_t on) { Serial().SetDtr(on != 0); }
PORTAPI void PORTCALL RTS(uint32_t on) { Serial().SetRts(on != 0); }
PORTAPI void PORTCALL TXD(uint32_t on) { Serial().SetBreak(on != 0); }
PORTAPI int32_t PORTCALL CTS(void) { return Serial().Cts(); }
PORTAPI int32_t PORTCALL DSR(void) { return Serial().Dsr(); }
PORTAPI int32_t PORTCALL RI(void) { return Serial().Ri(); }
PORTAPI int32_t PORTCALL DCD(void) { return Serial().Dcd(); }
PORTAPI void PORTCALL SENDBYTE(uint32_t byte) { Serial().SendByte(static_cast<uint8_t>(byte)); }
PORTAPI int32_t PORTCALL READBYTE(void) { return Serial().ReadByte(); }

// I/O ports.
PORTAPI uint32_t PORTCALL INPORT(uint32_t port) { return Io().In(static_cast<uint16_t>(port)); }
PORTAPI void PORTCALL OUTPORT(uint32_t port, uint32_t byte) {
    Io().Out(static_cast<uint16_t>(port), static_cast<uint8_t>(byte));
}

// Timing; TIMEOUT is the serial port's.
PORTAPI void PORTCALL DELAY(uint32_t ms) { DelayMilliseconds(ms); }
PORTAPI void PORTCALL TIMEOUT(uint32_t ms) { Serial().SetTimeout(ms); }
PORTAPI void PORTCALL DELAYUS(uint32_t us) { DelayMicroseconds(us); }
PORTAPI void PORTCALL TIMEINIT(void) { TimerInit(); }
PORTAPI void PORTCALL TIMEINITUS(void) { TimerInitUs(); }
PORTAPI uint32_t PORTCALL TIMEREAD(void) { return TimerRead(); }
PORTAPI uint32_t PORTCALL TIMEREADUS(void) { return TimerReadUs(); }
PORTAPI void PORTCALL REALTIME(uint32_t on) { RealTime(on != 0); }

// Sound.
PORTAPI uint32_t PORTCALL SOUNDIS(void) {
    return Contained([&] { return Sound().Available() ? 1 : 0; });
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
    return Contained([&] { return Sound().Rate(); });
}
PORTAPI void PORTCALL SOUNDSETRATE(uint32_t rate) {
    Contained([&] { Sound().SetRate(rate); });
}
PORTAPI uint32_t PORTCALL SOUNDGETBYTES(void) {
    return Contained([&] { return Sound().BytesPerSample(); });
}
PORTAPI uint32_t PORTCALL SOUNDSETBYTES(uint32_t bytes) {
    return Contained([&] { return Sound().SetBytesPerSample(bytes); });
}
PORTAPI uint32_t PORTCALL SOUNDBUSY(void) {
    return Contained([&] { return Sound().Busy() ? 1 : 0; });
}

// Joystick.
PORTAPI uint32_t PORTCALL JOYX(void) {
    return Contained([&] { return Stick().Read().axes[0]; });
}
PORTAPI uint32_t PORTCALL JOYY(void) {
    return Contained([&] { return Stick().Read().axes[1]; });
}
PORTAPI uint32_t PORTCALL JOYZ(void) {
    return Contained([&] { return Stick().Read().axes[2]; });
}
PORTAPI uint32_t PORTCALL JOYR(void) {
    return Contained([&] { return Stick().Read().axes[3]; });
}
PORTAPI uint32_t PORTCALL JOYU(void) {
    return Contained([&] { return Stick().Read().axes[4]; });
}
PORTAPI uint32_t PORTCALL JOYV(void) {
    return Contained([&] { return Stick().Read().axes[5]; });
}
PORTAPI uint32_t PORTCALL JOYBUTTON(void) {
    return Contained([&] { return Stick().Read().buttons; });
}
PORTAPI void PORTCALL JOYSTICK(uint32_t *v1, uint32_t *v2, uint32_t *v3, uint32_t *v4, uint32_t *v5,
                               uint32_t *v6, uint32_t *v7) {
    Contained([&] {
        const JoystickState state = Stick().Read();
        uint32_t *const out[7] = {v1, v2, v3, v4, v5, v6, v7};
        for (int i = 0; i < 7; ++i) {
            if (out[i] != nullptr) {
                *out[i] = i < 6 ? state.axes[i] : state.buttons;
            }
        }
    });
}
