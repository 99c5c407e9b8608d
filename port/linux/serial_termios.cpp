// The real serial port: a terminal device in raw mode, used by this process alone.
//
// How calls share the port: Open and Close run one at a time. Every other call takes a hold on the
// open port for as long as it runs and gives it back at the end; ReadByte and SendByte may wait in
// poll while holding it. To take the port away, Close (and Open, which closes first) bars new
// holds, wakes the waiting ones through an eventfd that they poll beside the device, and waits for
// every hold to be given back: a waiting ReadByte then returns -1 at once, so CLOSECOM never waits
// for a time-out, however long, of a READBYTE in another thread.
//
// A child of a fork shares the open port's descriptors with its parent, whose port goes on: the
// child may use it, and its Close only lets go of its own descriptors (see TakeOverAfterFork).
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "fork_generation.h"
#include "serial_device.h"
#include "serial_settings.h"
#include "terminal_devices.h"
#include "unique_fd.h"

namespace port {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// SendByte waits this long at least for room in the output buffer, whatever the time-out: with
// TIMEOUT(0) for reads that do not wait, a script sending faster than the line runs would
// otherwise lose bytes. A line that runs frees room within a character time (0.22 s at 50 baud).
constexpr milliseconds kLeastSendWait{1000};
// Close lets the output drain for as long as it keeps draining, and gives up on the rest after this
// long without progress (a stuck adapter), so that CLOSECOM never hangs.
constexpr milliseconds kDrainStallLimit{2000};
constexpr milliseconds kDrainPollInterval{10};

struct OpenPort {
    UniqueFd device;
    // Readable once the port is being taken away: waiting calls poll it beside the device.
    UniqueFd closing;
    bool exclusive = false;
    // The fork generation of the process that opened the port: only that one acts on the device
    // when it lets go (ends TIOCEXCL and a break, drains); and the one whose calls `closing` wakes.
    const uint32_t opened_in = ForkGeneration();
    uint32_t waits_in = opened_in;

    OpenPort() = default;
    OpenPort(const OpenPort &) = delete;
    OpenPort &operator=(const OpenPort &) = delete;
    // TIOCEXCL outlasts the descriptor while any other holds the device open, so it is ended here
    // on every path, failed opens too. The flock ends with the descriptor.
    ~OpenPort() {
        if (exclusive && opened_in == ForkGeneration()) {
            ::ioctl(device.Get(), TIOCNXCL);
        }
    }
};

enum class Wait { Ready, TimedOut, Ended };

// Waits until the device is ready for `events` or the deadline passes. Ended when the port is being
// closed or the device is gone (hung up, unplugged, the pty's master closed).
Wait WaitFor(const OpenPort &port, short events, Clock::time_point deadline) {
    for (;;) {
        const Clock::time_point now = Clock::now();
        int wait_ms = 0;
        if (deadline > now) {
            const auto left = std::chrono::ceil<milliseconds>(deadline - now).count();
            wait_ms = static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
        }
        pollfd fds[2] = {{port.device.Get(), events, 0}, {port.closing.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Wait::Ended;
        }
        if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return Wait::Ended;
        }
        if ((fds[0].revents & events) != 0) {
            return Wait::Ready;
        }
        if (wait_ms == 0 || Clock::now() >= deadline) {
            return Wait::TimedOut;
        }
    }
}

// Lets what is queued go out while it keeps going out, then throws away the rest: close() itself
// would otherwise wait for it (up to the driver's closing_wait, 30 s by default). What is left in
// the UART's own FIFO is sent by close().
void DrainBounded(int fd, const PortDriver &driver) {
    int queued = 0;
    if (driver.queued_output(fd, &queued) != 0) {
        ::tcflush(fd, TCOFLUSH);
        return;
    }
    Clock::time_point last_progress = Clock::now();
    while (queued > 0) {
        if (Clock::now() - last_progress >= kDrainStallLimit) {
            ::tcflush(fd, TCOFLUSH);
            return;
        }
        std::this_thread::sleep_for(kDrainPollInterval);
        int now_queued = 0;
        if (driver.queued_output(fd, &now_queued) != 0) {
            ::tcflush(fd, TCOFLUSH);
            return;
        }
        if (now_queued < queued) {
            last_progress = Clock::now();
        }
        queued = now_queued;
    }
}

// flock keeps out other processes that lock (and other ports of this one); TIOCEXCL keeps out
// those that do not, except root's. Not on a pseudo-terminal, which keeps the flag after its last
// close for as long as its master is open: a process that ended without closing the port (killed,
// or stopped by Ctrl-C) would leave it busy for every user but root until then.
bool TakeExclusiveUse(OpenPort &port, const PortDriver &driver) {
    const int fd = port.device.Get();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    // Root may open a port that a program which does not lock holds with TIOCEXCL: that flag is
    // the other program's, so it is left as it is, and not ended at close.
    int held_by_another = 0;
    if (!driver.is_pseudo_terminal(fd) &&
        (::ioctl(fd, TIOCGEXCL, &held_by_another) != 0 || held_by_another == 0)) {
        if (::ioctl(fd, TIOCEXCL) != 0) {
            return false;
        }
        port.exclusive = true;
    }
    return true;
}

// Sets the port's rate and frame; false when the settings cannot be had or the driver does not
// run the rate asked.
bool ApplySettings(int fd, const SerialSettings &settings, const PortDriver &driver) {
    termios current{};
    if (driver.get_settings(fd, &current) != 0) {
        return false;
    }
    const std::optional<termios> wanted = TermiosFor(settings, current);
    if (!wanted) {
        return false;
    }
    // glibc's tcsetattr reports EINVAL when the driver kept other data bits or parity than asked,
    // after the kernel took the rest; whether it does also depends on what the port was set to
    // before. The frame is not checked (a pty has none and reports 8 bits without parity whatever
    // was asked), so that is not a failure; a rate the driver cannot run is one.
    if (driver.set_settings(fd, &*wanted) != 0 && errno != EINVAL) {
        return false;
    }
    termios applied{};
    return driver.get_settings(fd, &applied) == 0 &&
           cfgetospeed(&applied) == cfgetospeed(&*wanted) &&
           cfgetispeed(&applied) == cfgetispeed(&*wanted);
}

// Whether the pinned file is a port OPENCOM may open. Opening acts on some devices (a watchdog
// starts counting down), so nothing that cannot be a terminal is opened; nor a terminal that stands
// for another, nor the process's own terminal: raw mode would be set on the user's terminal or a
// new pseudo-terminal. isatty after the open settles the rest.
bool IsPortToOpen(const PinnedFile &file) {
    return MayBeTerminal(file) && !IsTerminalAlias(file) && !IsOwnTerminal(file);
}

// A fresh port: nothing received before it was opened, DTR and RTS raised (ignored by a pty).
void StartAfresh(int fd, const PortDriver &driver) {
    ::tcflush(fd, TCIOFLUSH);
    driver.change_lines(fd, true, TIOCM_DTR | TIOCM_RTS);
}

std::unique_ptr<OpenPort> OpenDevice(const SerialSettings &settings, const PortDriver &driver) {
    // Checked and opened as one file, whatever the path leads to meanwhile.
    const std::optional<PinnedFile> file = PinFile(settings.device);
    if (!file || !IsPortToOpen(*file)) {
        return nullptr;
    }
    auto port = std::make_unique<OpenPort>();
    // O_NONBLOCK: open must not wait for carrier; reads and writes wait in poll instead.
    port->device = OpenPinned(*file, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int fd = port->device.Get();
    if (!port->device || !::isatty(fd) || !TakeExclusiveUse(*port, driver) ||
        !ApplySettings(fd, settings, driver)) {
        return nullptr;
    }
    StartAfresh(fd, driver);
    port->closing.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!port->closing) {
        return nullptr;
    }
    return port;
}

class TermiosSerial final : public SerialDevice {
public:
    TermiosSerial(EnvLookup env, PortDriver driver) : env_(std::move(env)), driver_(driver) {}
    ~TermiosSerial() override { Close(); }

    bool Open(const char *settings) override {
        std::lock_guard change(change_mutex_);
        // The port open so far is closed even when the new text turns out bad.
        if (std::unique_ptr<OpenPort> old = TakePort()) {
            ShutDown(*old);
        }
        const std::optional<SerialSettings> parsed =
            ParseSerialSettings(settings != nullptr ? settings : "", env_);
        if (!parsed) {
            return false;
        }
        std::unique_ptr<OpenPort> port = OpenDevice(*parsed, driver_);
        if (!port) {
            return false;
        }
        std::lock_guard lock(mutex_);
        port_ = std::move(port);
        return true;
    }

    void Close() override {
        std::lock_guard change(change_mutex_);
        if (std::unique_ptr<OpenPort> port = TakePort()) {
            ShutDown(*port);
        }
    }

    void SetDtr(bool on) override { SetLine(TIOCM_DTR, on); }
    void SetRts(bool on) override { SetLine(TIOCM_RTS, on); }

    void SetBreak(bool on) override {
        const Hold hold(*this);
        if (hold) {
            driver_.set_break(hold->device.Get(), on);
        }
    }

    int Cts() override { return Line(TIOCM_CTS); }
    int Dsr() override { return Line(TIOCM_DSR); }
    int Ri() override { return Line(TIOCM_RI); }
    int Dcd() override { return Line(TIOCM_CD); }

    void SendByte(uint8_t byte) override {
        const Hold hold(*this);
        if (!hold) {
            return;
        }
        const Clock::time_point deadline = Clock::now() + std::max(Timeout(), kLeastSendWait);
        for (;;) {
            const ssize_t written = ::write(hold->device.Get(), &byte, 1);
            if (written == 1) {
                return;
            }
            if (written < 0 && errno == EINTR) {
                continue;
            }
            // No room, or the device is gone: then the byte is dropped.
            if (written == 0 || errno != EAGAIN ||
                WaitFor(*hold, POLLOUT, deadline) != Wait::Ready) {
                return;
            }
        }
    }

    int ReadByte() override {
        const Hold hold(*this);
        if (!hold) {
            return -1;
        }
        const Clock::time_point deadline = Clock::now() + Timeout();
        for (;;) {
            uint8_t byte = 0;
            // With VMIN and VTIME 0 a read with nothing there returns 0 (or EAGAIN).
            const ssize_t got = ::read(hold->device.Get(), &byte, 1);
            if (got == 1) {
                return byte;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && errno != EAGAIN) {
                return -1;
            }
            if (WaitFor(*hold, POLLIN, deadline) != Wait::Ready) {
                return -1;
            }
        }
    }

    void SetTimeout(uint32_t milliseconds) override { timeout_ms_.store(milliseconds); }

private:
    // A call's hold on the open port; false when none is open or it is being taken away.
    class Hold {
    public:
        explicit Hold(TermiosSerial &serial) : serial_(serial), port_(serial.BeginUse()) {}
        ~Hold() {
            if (port_ != nullptr) {
                serial_.EndUse();
            }
        }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

        explicit operator bool() const { return port_ != nullptr; }
        const OpenPort *operator->() const { return port_; }
        const OpenPort &operator*() const { return *port_; }

    private:
        TermiosSerial &serial_;
        const OpenPort *port_;
    };

    const OpenPort *BeginUse() {
        std::lock_guard lock(mutex_);
        TakeOverAfterFork();
        if (!port_ || taking_) {
            return nullptr;
        }
        ++holds_;
        return port_.get();
    }

    void EndUse() {
        std::lock_guard lock(mutex_);
        if (--holds_ == 0) {
            released_.notify_all();
        }
    }

    // The open port, once no call holds it any more; nullptr when none is open. The caller holds
    // change_mutex_.
    std::unique_ptr<OpenPort> TakePort() {
        std::unique_lock<std::mutex> lock(mutex_);
        TakeOverAfterFork();
        if (!port_) {
            return nullptr;
        }
        taking_ = true;
        const uint64_t one = 1;
        // Cannot fail short of a broken descriptor: the counter is far from full.
        [[maybe_unused]] const ssize_t written = ::write(port_->closing.Get(), &one, sizeof one);
        released_.wait(lock, [this] { return holds_ == 0; });
        taking_ = false;
        return std::move(port_);
    }

    // In a child of a fork the device is the parent's still: closing the descriptors is all.
    void ShutDown(OpenPort &port) const {
        if (port.opened_in != ForkGeneration()) {
            return;
        }
        const int fd = port.device.Get();
        driver_.set_break(fd, false);
        DrainBounded(fd, driver_);
        // ~OpenPort ends TIOCEXCL, closing the descriptor ends the flock.
    }

    // In the first call of a child of a fork: the port's `closing` is its parent's too, and
    // writing it would end the parent's waits for good, so the child makes one of its own (without
    // one its waits run to their time-outs); the holds and a taking-away under way are the
    // parent's threads', which the child does not have. The caller holds mutex_.
    void TakeOverAfterFork() {
        const uint32_t generation = ForkGeneration();
        if (!port_ || port_->waits_in == generation) {
            return;
        }
        port_->waits_in = generation;
        port_->closing.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        holds_ = 0;
        taking_ = false;
    }

    void SetLine(int line, bool on) {
        const Hold hold(*this);
        if (hold) {
            // A pty has no modem lines and refuses: nothing to do about it.
            driver_.change_lines(hold->device.Get(), on, line);
        }
    }

    int Line(int line) {
        const Hold hold(*this);
        if (!hold) {
            return -1;
        }
        int lines = 0;
        if (driver_.get_lines(hold->device.Get(), &lines) != 0) {
            return -1;
        }
        return (lines & line) != 0 ? 1 : 0;
    }

    milliseconds Timeout() const { return milliseconds(timeout_ms_.load()); }

    const EnvLookup env_;
    const PortDriver driver_;
    std::atomic<uint32_t> timeout_ms_{kDefaultReadTimeoutMs};
    // One Open or Close at a time.
    ForkSafeMutex change_mutex_;
    // Guards port_, holds_ and taking_.
    ForkSafeMutex mutex_;
    ForkSafeCondition released_;
    std::unique_ptr<OpenPort> port_;
    int holds_ = 0;
    bool taking_ = false;
};

} // namespace

PortDriver SystemPortDriver() {
    return {
        [](int fd, termios *settings) { return ::tcgetattr(fd, settings); },
        [](int fd, const termios *settings) { return ::tcsetattr(fd, TCSANOW, settings); },
        [](int fd, int *lines) { return ::ioctl(fd, TIOCMGET, lines) == 0 ? 0 : -1; },
        [](int fd, bool on, int lines) {
            return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines) == 0 ? 0 : -1;
        },
        [](int fd, bool on) { return ::ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0 ? 0 : -1; },
        [](int fd, int *bytes) { return ::ioctl(fd, TIOCOUTQ, bytes) == 0 ? 0 : -1; },
        IsPseudoTerminal,
    };
}

std::unique_ptr<SerialDevice> MakeTermiosSerial(EnvLookup env, PortDriver driver) {
    return std::make_unique<TermiosSerial>(std::move(env), driver);
}

std::unique_ptr<SerialDevice> MakeTermiosSerial() {
    return MakeTermiosSerial(ProcessEnvironment());
}

} // namespace port
