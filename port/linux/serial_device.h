// The serial port behind OPENCOM, CLOSECOM, DTR, RTS, TXD, CTS, DSR, RI, DCD, SENDBYTE, READBYTE
// and TIMEOUT. Implementations are safe to call from several threads at once, and every call on a
// port that is not open returns at once with the result given here.
#pragma once

#include <cstdint>
#include <memory>

namespace port {

class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // Opens the port the settings text names ("COM1:9600,N,8,1" or "/dev/ttyUSB0:9600,N,8,1"),
    // closing an open one first. True on success; false for a bad text, no device or a busy one.
    virtual bool Open(const char *settings) = 0;
    // Drains what is still to be sent and closes the port; nothing when none is open.
    virtual void Close() = 0;

    virtual void SetDtr(bool on) = 0;
    virtual void SetRts(bool on) = 0;
    // TXD: true holds a break on the line, false ends it.
    virtual void SetBreak(bool on) = 0;

    // 1 or 0; -1 when no port is open or the device has no modem lines.
    virtual int Cts() = 0;
    virtual int Dsr() = 0;
    virtual int Ri() = 0;
    virtual int Dcd() = 0;

    virtual void SendByte(uint8_t byte) = 0;
    // The next byte received, 0 to 255, or -1 when none arrives within the time-out (or no port is
    // open).
    virtual int ReadByte() = 0;
    // The time-out of ReadByte in milliseconds; kDefaultReadTimeoutMs until set.
    virtual void SetTimeout(uint32_t milliseconds) = 0;

    static constexpr uint32_t kDefaultReadTimeoutMs = 1000;
};

// A real port: termios and modem-line ioctls on a terminal device.
std::unique_ptr<SerialDevice> MakeTermiosSerial();
// A port wired to a loopback plug: what is sent is read back, DTR drives DSR and DCD, RTS drives
// CTS, and a break reads as RI.
std::unique_ptr<SerialDevice> MakeLoopbackSerial();

} // namespace port
