// A joystick of the Linux joystick interface (linux/joystick.h). Every Read drains what the driver
// has queued without blocking, so the values are those of the moment. A joystick that cannot be
// opened, or that is lost (unplugged: ENODEV, or end of stream), reads all zero and is looked for
// again at most once per kJoystickReopenInterval.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <linux/joystick.h>
#include <unistd.h>

#include "fork_generation.h"
#include "joystick_internal.h"
#include "unique_fd.h"

namespace port {

namespace {

constexpr size_t kEventSize = sizeof(js_event);
// Reads per Read at most, so that a flood of events cannot hold a caller.
constexpr int kMaxReadsPerCall = 16;
constexpr size_t kEventsPerRead = 64;

class LinuxJoystick final : public Joystick {
public:
    LinuxJoystick(std::string path, JoystickClock now)
        : path_(std::move(path)), now_(std::move(now)) {}

    JoystickState Read() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!fd_ && !TryOpen()) {
            return {};
        }
        Drain();
        return state_;
    }

private:
    bool TryOpen() {
        const auto now = now_();
        if (tried_ && now - last_try_ < kJoystickReopenInterval) {
            return false;
        }
        tried_ = true;
        last_try_ = now;
        fd_.Reset(open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        state_ = {};
        pending_size_ = 0;
        return static_cast<bool>(fd_);
    }

    void Lose() {
        fd_.Reset();
        state_ = {};
        pending_size_ = 0;
        last_try_ = now_();
    }

    void Drain() {
        unsigned char buffer[kEventSize * kEventsPerRead];
        for (int reads = 0; reads < kMaxReadsPerCall; ++reads) {
            // A stream may split an event; its start waits in pending_ for the rest.
            std::memcpy(buffer, pending_, pending_size_);
            const size_t wanted = sizeof buffer - pending_size_;
            const ssize_t n = read(fd_.Get(), buffer + pending_size_, wanted);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            if (n <= 0) {
                Lose();
                return;
            }
            const size_t total = pending_size_ + static_cast<size_t>(n);
            const size_t whole = total - total % kEventSize;
            for (size_t offset = 0; offset < whole; offset += kEventSize) {
                js_event event;
                std::memcpy(&event, buffer + offset, kEventSize);
                Apply(event);
            }
            pending_size_ = total - whole;
            std::memcpy(pending_, buffer + whole, pending_size_);
            if (static_cast<size_t>(n) < wanted) {
                return; // the queue is empty
            }
        }
    }

    void Apply(const js_event &event) {
        // The driver replays the current state flagged JS_EVENT_INIT on open; it counts the same.
        const unsigned type = event.type & ~JS_EVENT_INIT;
        if (type == JS_EVENT_AXIS && event.number < kJoystickAxes) {
            state_.axes[event.number] = ScaleJoystickAxis(event.value);
        } else if (type == JS_EVENT_BUTTON && event.number < 32) {
            const uint32_t bit = uint32_t{1} << event.number;
            state_.buttons = event.value != 0 ? state_.buttons | bit : state_.buttons & ~bit;
        }
    }

    const std::string path_;
    const JoystickClock now_;
    ForkSafeMutex mutex_;
    UniqueFd fd_;
    bool tried_ = false;
    std::chrono::steady_clock::time_point last_try_{};
    JoystickState state_;
    unsigned char pending_[kEventSize] = {};
    size_t pending_size_ = 0;
};

} // namespace

uint32_t ScaleJoystickAxis(int16_t value) {
    const int64_t from_bottom = (value < -32767 ? -32767 : value) + 32767; // 0 to 65534
    return static_cast<uint32_t>((from_bottom * 65535 + 32767) / 65534);
}

std::unique_ptr<Joystick> MakeLinuxJoystick(const std::string &path, JoystickClock now) {
    return std::make_unique<LinuxJoystick>(path, std::move(now));
}

std::unique_ptr<Joystick> MakeLinuxJoystick(const std::string &path) {
    return MakeLinuxJoystick(path, [] { return std::chrono::steady_clock::now(); });
}

} // namespace port
