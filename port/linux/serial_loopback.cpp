// The loopback plug: what is written is read back. It behaves as a real port would with the plug
// in: DTR and RTS are raised on open, RTS drives CTS, DTR drives DSR and CD, a break reads as RI.
// It holds kQueueCapacity bytes that nobody read; a write waits for room until its deadline (the
// virtual port's SENDBYTE, whose deadline is now, drops what finds none, as a UART's receiver
// would). Its rate, frame and flow control are taken and change nothing.
#include <poll.h>

#include <algorithm>
#include <mutex>

#include "failure_reason.h"
#include "fork_generation.h"
#include "serial_device.h"
#include "serial_port.h"
#include "serial_port_device.h"

namespace port {

namespace {

constexpr size_t kQueueCapacity = 64 * 1024;

class LoopbackPort final : public SerialPort {
public:
    const std::string &Name() const override { return name_; }

    void Wake() override {
        SerialPort::Wake();
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

    ReadResult Read(uint8_t *buffer, size_t size, std::span<const uint8_t> eol,
                    Deadline deadline) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ReadResult result;
        for (;;) {
            const size_t before = queue_.Size();
            const bool complete = TakeFromQueue(queue_, buffer, result.count, size, eol);
            if (queue_.Size() != before) {
                changed_.notify_all(); // room for a writer
            }
            if (complete) {
                return result;
            }
            if (Closing()) {
                result.end = ReadEnd::Closing;
                return result;
            }
            if (!WaitForChange(lock, deadline.When())) {
                result.end = ReadEnd::TimedOut;
                return result;
            }
        }
    }

    size_t Write(const uint8_t *data, size_t size, Deadline deadline) override {
        std::unique_lock<std::mutex> lock(mutex_);
        size_t written = 0;
        for (;;) {
            const size_t count = std::min(size - written, kQueueCapacity - queue_.Size());
            if (count > 0) {
                queue_.Append(data + written, count);
                written += count;
                changed_.notify_all();
            }
            if (written == size) {
                return written;
            }
            if (Closing()) {
                SetFailureReason(FailureKind::NotOpen, "closed while sending");
                return written;
            }
            if (!WaitForChange(lock, deadline.When())) {
                SetFailureReason(FailureKind::TimedOut,
                                 "no room to send on the loopback plug (64 KiB held)");
                return written;
            }
        }
    }

    std::optional<size_t> Available() override {
        std::lock_guard lock(mutex_);
        return queue_.Size();
    }

    // What is written is there to read at once: nothing waits to be sent.
    bool Drain(Deadline) override { return true; }

    bool Discard(bool input, bool) override {
        std::lock_guard lock(mutex_);
        if (input) {
            queue_.Clear();
            changed_.notify_all();
        }
        return true;
    }

    bool SetLine(Line line, bool on) override {
        std::lock_guard lock(mutex_);
        switch (line) {
        case Line::Dtr:
            dtr_ = on;
            return true;
        case Line::Rts:
            rts_ = on;
            return true;
        case Line::Break:
            break_ = on;
            return true;
        default:
            return false;
        }
    }

    // The plug's wiring.
    int LineLevel(Line line) override {
        std::lock_guard lock(mutex_);
        switch (line) {
        case Line::Cts:
            return rts_ ? 1 : 0;
        case Line::Dsr:
        case Line::Cd:
            return dtr_ ? 1 : 0;
        case Line::Ri:
            return break_ ? 1 : 0;
        default:
            return -1;
        }
    }

    bool Reconfigure(const PortOptions &) override { return true; }

    void ShutDown() override {}

private:
    // Whether the port is being taken away; the caller holds mutex_.
    bool Closing() const {
        pollfd ready{closing.Get(), POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1;
    }

    // Waits for a read, a write, a discard or Wake; false once the deadline has passed.
    bool WaitForChange(std::unique_lock<std::mutex> &lock, Clock::time_point deadline) {
        if (deadline == kNever) {
            changed_.wait(lock);
            return true;
        }
        return changed_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    }

    const std::string name_{kLoopbackName};
    ForkSafeMutex mutex_; // guards the rest
    ForkSafeCondition changed_;
    ByteQueue queue_;
    bool dtr_ = true;
    bool rts_ = true;
    bool break_ = false;
};

} // namespace

std::unique_ptr<SerialPort> OpenLoopbackPort() { return std::make_unique<LoopbackPort>(); }

std::unique_ptr<SerialDevice> MakeLoopbackSerial() {
    // The device is not used, so PORT_COMn is not looked up.
    return MakePortSerial(
        [](const PortOptions &, std::chrono::milliseconds) { return OpenLoopbackPort(); },
        EnvLookup(), SendWait::None);
}

} // namespace port
