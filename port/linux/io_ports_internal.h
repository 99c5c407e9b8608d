// What the hardware port space asks of the system, kept apart so that the choice of access method
// can be exercised without the rights it needs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "io_ports.h"

namespace port {

// ioperm and iopl grant the calling thread only, so each grant is asked for on the thread that then
// calls `in` or `out`; those two are only ever called on a thread that was granted the port.
struct IoPortSystem {
    std::function<bool(uint16_t port)> grant_port; // ioperm(port, 1, 1), for ports below 0x400
    std::function<bool()> grant_all;               // iopl(3)
    std::function<uint8_t(uint16_t port)> in;      // inb
    std::function<void(uint16_t port, uint8_t value)> out; // outb
    // A descriptor read and written one byte at offset = port (/dev/port), or -1. Called at most
    // once; the port space owns the descriptor.
    std::function<int()> open_dev_port;
};

// The real thing: ioperm, iopl, inb and outb on x86 (never granted elsewhere), and /dev/port.
IoPortSystem RealIoPortSystem();
std::unique_ptr<IoPorts> MakeHardwareIoPorts(IoPortSystem system);

} // namespace port
