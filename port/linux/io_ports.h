// The x86 I/O port space behind INPORT and OUTPORT. Implementations are safe to call from several
// threads at once.
#pragma once

#include <cstdint>
#include <memory>

namespace port {

// What a read of a port with nothing behind it gives.
constexpr uint8_t kAbsentPortValue = 0xFF;

class IoPorts {
public:
    virtual ~IoPorts() = default;
    virtual uint8_t In(uint16_t port) = 0;
    virtual void Out(uint16_t port, uint8_t value) = 0;
};

// The machine's ports: ioperm or iopl with inb/outb where the process has the right, else
// /dev/port; without either, a read gives 0xFF (what an absent device reads) and a write does
// nothing.
std::unique_ptr<IoPorts> MakeHardwareIoPorts();
// A 64 KiB port space that keeps what is written; every port reads 0xFF until written.
std::unique_ptr<IoPorts> MakeVirtualIoPorts();

} // namespace port
