// The machine's I/O ports. Direct access (inb/outb) needs a grant from ioperm or iopl, and both
// grant only the calling thread: an inb on a thread without one kills the process. So grants are
// cached per thread, each asked for at most once per thread, and /dev/port (opened once) serves
// whatever is not granted. Without either, reads give 0xFF and writes go nowhere.
#include <atomic>
#include <bitset>
#include <cerrno>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define PORT_HAVE_PORT_INSTRUCTIONS 1
#endif

#include "io_ports_internal.h"
#include "unique_fd.h"

namespace port {

namespace {

// ioperm's historical reach; ports above it need iopl.
constexpr unsigned kIopermLimit = 0x400;

// The grants the calling thread holds, as seen by one port space (`owner`); a thread that turns to
// another port space starts afresh, which at worst asks again for a grant it already has.
struct ThreadGrants {
    uint64_t owner = 0;
    std::bitset<kIopermLimit> port_asked;
    std::bitset<kIopermLimit> port_granted;
    bool all_asked = false;
    bool all_granted = false;
};

thread_local ThreadGrants t_grants;
std::atomic<uint64_t> g_next_owner{1};

class HardwareIoPorts final : public IoPorts {
public:
    explicit HardwareIoPorts(IoPortSystem system) : system_(std::move(system)) {}

    uint8_t In(uint16_t port) override {
        if (ThreadMayAccess(port)) {
            return system_.in(port);
        }
        const int fd = DevPort();
        uint8_t value = kAbsentPortValue;
        if (fd < 0) {
            return kAbsentPortValue;
        }
        ssize_t n;
        do {
            n = pread(fd, &value, 1, port);
        } while (n < 0 && errno == EINTR);
        return n == 1 ? value : kAbsentPortValue;
    }

    void Out(uint16_t port, uint8_t value) override {
        if (ThreadMayAccess(port)) {
            system_.out(port, value);
            return;
        }
        const int fd = DevPort();
        if (fd < 0) {
            return;
        }
        ssize_t n;
        do {
            n = pwrite(fd, &value, 1, port);
        } while (n < 0 && errno == EINTR);
    }

private:
    // Whether the calling thread holds a grant for `port`, asking for one the first time.
    bool ThreadMayAccess(uint16_t port) {
        ThreadGrants &grants = t_grants;
        if (grants.owner != owner_) {
            grants = ThreadGrants{};
            grants.owner = owner_;
        }
        if (grants.all_granted) {
            return true;
        }
        if (port < kIopermLimit) {
            if (grants.port_granted[port]) {
                return true;
            }
            if (!grants.port_asked[port]) {
                grants.port_asked[port] = true;
                if (system_.grant_port && system_.grant_port(port)) {
                    grants.port_granted[port] = true;
                    return true;
                }
            }
        }
        if (!grants.all_asked) {
            grants.all_asked = true;
            grants.all_granted = system_.grant_all && system_.grant_all();
        }
        return grants.all_granted;
    }

    int DevPort() {
        std::call_once(dev_port_once_, [this] {
            if (system_.open_dev_port) {
                dev_port_.Reset(system_.open_dev_port());
            }
        });
        return dev_port_.Get();
    }

    const IoPortSystem system_;
    const uint64_t owner_ = g_next_owner.fetch_add(1, std::memory_order_relaxed);
    std::once_flag dev_port_once_;
    UniqueFd dev_port_;
};

} // namespace

IoPortSystem RealIoPortSystem() {
    IoPortSystem system;
#ifdef PORT_HAVE_PORT_INSTRUCTIONS
    system.grant_port = [](uint16_t port) { return ioperm(port, 1, 1) == 0; };
    system.grant_all = [] { return iopl(3) == 0; };
    system.in = [](uint16_t port) { return static_cast<uint8_t>(inb(port)); };
    system.out = [](uint16_t port, uint8_t value) { outb(value, port); };
#else
    // No port instructions here: nothing is ever granted, so in and out are never called.
    system.grant_port = [](uint16_t) { return false; };
    system.grant_all = [] { return false; };
    system.in = [](uint16_t) { return kAbsentPortValue; };
    system.out = [](uint16_t, uint8_t) {};
#endif
    system.open_dev_port = [] { return open("/dev/port", O_RDWR | O_CLOEXEC); };
    return system;
}

std::unique_ptr<IoPorts> MakeHardwareIoPorts(IoPortSystem system) {
    return std::make_unique<HardwareIoPorts>(std::move(system));
}

std::unique_ptr<IoPorts> MakeHardwareIoPorts() { return MakeHardwareIoPorts(RealIoPortSystem()); }

} // namespace port
