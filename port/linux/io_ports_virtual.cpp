// A port space of memory: what is written stays, and a port never written reads 0xFF.
#include <array>
#include <atomic>

#include "io_ports.h"

namespace port {

namespace {

class VirtualIoPorts final : public IoPorts {
public:
    VirtualIoPorts() {
        for (std::atomic<uint8_t> &cell : space_) {
            cell.store(kAbsentPortValue, std::memory_order_relaxed);
        }
    }

    uint8_t In(uint16_t port) override { return space_[port].load(std::memory_order_acquire); }
    void Out(uint16_t port, uint8_t value) override {
        space_[port].store(value, std::memory_order_release);
    }

private:
    std::array<std::atomic<uint8_t>, 0x10000> space_;
};

} // namespace

std::unique_ptr<IoPorts> MakeVirtualIoPorts() { return std::make_unique<VirtualIoPorts>(); }

} // namespace port
