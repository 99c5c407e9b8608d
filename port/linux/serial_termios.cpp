// The terminal device: termios and modem-line ioctls on a terminal in raw mode.
//
// Reads take what has arrived in one read, into the port's own buffer for a read of less than a
// chunk (READBYTE's byte: the next calls are served from there without a system call) or for a
// read up to an end of line (which must leave what follows in the buffer), straight into the
// caller's buffer otherwise. The buffer is guarded, and a read of the device is made holding it,
// so that threads reading at once each get bytes in order and every byte once. It goes with the
// port, so a close drops it, as the driver's own buffer is dropped.
//
// A child of a fork shares the open port's descriptors with its parent, whose port goes on: the
// child may use it, and its close only lets go of its own descriptors (shared_port.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "failure_reason.h"
#include "fork_generation.h"
#include "serial_device.h"
#include "serial_port.h"
#include "serial_port_device.h"
#include "serial_settings.h"
#include "terminal_devices.h"
#include "terminal_rate.h"
#include "unique_fd.h"

namespace port {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kDrainPollInterval{10};

// A read of less than this goes through the port's buffer: as much as the terminal's line
// discipline hands out in one read.
constexpr size_t kReceiveChunk = 4096;

// Closing: the port is being taken away; Gone: the device is (hung up, unplugged, the pty's master
// closed).
enum class Wait { Ready, TimedOut, Closing, Gone };

// Waits until the device is ready for `events`, or `closing` is readable, or the deadline passes.
Wait WaitFor(int device, int closing, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd fds[2] = {{device, events, 0}, {closing, POLLIN, 0}};
        const int wait_ms = PollMilliseconds(deadline);
        const int ready = ::poll(fds, 2, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Wait::Gone;
        }
        if (fds[1].revents != 0) {
            return Wait::Closing;
        }
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return Wait::Gone;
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

// The reasons an error of the device's open or of a request on it stands for. Any other names the
// device that could not be had, with the system's text for the error.
struct DeviceError {
    int error;
    FailureKind kind;
};
constexpr DeviceError kDeviceErrors[] = {
    {ENOENT, FailureKind::NoSuchDevice},
    {ENOTDIR, FailureKind::NoSuchDevice},
    {ENODEV, FailureKind::NoSuchDevice},
    {ENXIO, FailureKind::NoSuchDevice},
    {EACCES, FailureKind::PermissionDenied},
    {EPERM, FailureKind::PermissionDenied},
    {EBUSY, FailureKind::Busy},
    {EWOULDBLOCK, FailureKind::Busy},
    {ENOTTY, FailureKind::NotATerminal},
};

// The calling thread's reason for a step on the device at `path` that failed with `error`; `file`
// is the device pinned, null where the step came before it was. Permission denied names the
// device's group (serial ports are usually dialout's), busy the process that holds the device's
// lock where the kernel lists it.
void SetDeviceFailure(const std::string &path, int error, const PinnedFile *file) {
    const auto known =
        std::find_if(std::begin(kDeviceErrors), std::end(kDeviceErrors),
                     [error](const DeviceError &entry) { return entry.error == error; });
    if (known == std::end(kDeviceErrors)) {
        SetFailureReason(FailureKind::NoSuchDevice, path + " (" + ErrorText(error) + ")");
        return;
    }
    std::string detail = path;
    if (known->kind == FailureKind::PermissionDenied && file != nullptr) {
        detail += " (group " + GroupName(file->status.st_gid) + ")";
    }
    if (known->kind == FailureKind::Busy) {
        const std::optional<pid_t> holder = file != nullptr ? LockHolder(*file) : std::nullopt;
        detail += holder ? " is held by process " + std::to_string(*holder)
                         : " is held by another program";
    }
    SetFailureReason(known->kind, detail);
}

// flock keeps out other processes that lock (and other ports of this one); TIOCEXCL keeps out
// those that do not, except root's. Not on a pseudo-terminal, which keeps the flag after its last
// close for as long as its master is open: a process that ended without closing the port (killed,
// or stopped by Ctrl-C) would leave it busy for every user but root until then.
bool TakeExclusiveUse(int fd, const std::string &path, const PinnedFile &file,
                      const PortDriver &driver, bool &holds_exclusive_flag) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        SetDeviceFailure(path, errno, &file);
        return false;
    }
    // Root may open a port that a program which does not lock holds with TIOCEXCL: that flag is
    // the other program's, so it is left as it is, and not ended at close.
    int held_by_another = 0;
    if (!driver.is_pseudo_terminal(fd) &&
        (::ioctl(fd, TIOCGEXCL, &held_by_another) != 0 || held_by_another == 0)) {
        if (::ioctl(fd, TIOCEXCL) != 0) {
            SetDeviceFailure(path, errno, &file);
            return false;
        }
        holds_exclusive_flag = true;
    }
    return true;
}

// Whether a driver that reports running `runs` runs the rate `asked`: within 2% of it, the kernel's
// own measure when it names the rate a driver runs by a Bxxx constant, and within what a UART's
// receiver takes.
bool RunsTheRate(uint32_t runs, uint32_t asked) {
    const uint64_t off = runs > asked ? runs - asked : asked - runs;
    return off * 50 <= asked;
}

// The flow control asked, on top of raw mode: CRTSCTS, or IXON and IXOFF with the usual XON and
// XOFF (DC1, DC3); nothing else of raw mode changes.
void SetFlowControl(termios &settings, FlowControl flow) {
    switch (flow) {
    case FlowControl::None:
        return;
    case FlowControl::RtsCts:
        settings.c_cflag |= CRTSCTS;
        return;
    case FlowControl::XonXoff:
        settings.c_iflag |= IXON | IXOFF;
        settings.c_cc[VSTART] = 0x11;
        settings.c_cc[VSTOP] = 0x13;
        return;
    }
}

// The rates the driver runs, as termios2 reports them. Where the kernel has no termios2 (qemu-user
// answers ENOSYS; some drivers ENOTTY), the rates are read through termios, which names a
// standard rate by its constant: a rate without one cannot have been set there anyway.
bool ReadRates(int fd, const PortDriver &driver, LineRates &rates) {
    if (driver.get_rates(fd, &rates) == 0) {
        return true;
    }
    if (errno != ENOSYS && errno != ENOTTY && errno != EINVAL) {
        return false;
    }
    termios applied{};
    if (driver.get_settings(fd, &applied) != 0) {
        return false;
    }
    const std::optional<uint32_t> output = TermiosBaud(cfgetospeed(&applied));
    // B0 as the input rate: the input follows the output.
    const speed_t input_speed = cfgetispeed(&applied);
    const std::optional<uint32_t> input = input_speed == B0 ? output : TermiosBaud(input_speed);
    if (!output || !input) {
        errno = EINVAL;
        return false;
    }
    rates = {*output, *input};
    return true;
}

// Sets the port's rate, frame and flow control; false, with the reason, when the settings cannot
// be had or the driver does not run the rate asked. A rate without a Bxxx constant is set through
// termios2 once termios has set the rest; either kind of rate is read back as the driver runs it.
bool ApplySettings(int fd, const std::string &path, const PortOptions &options,
                   const PortDriver &driver) {
    const SerialSettings &settings = options.settings;
    termios current{};
    if (driver.get_settings(fd, &current) != 0) {
        SetDeviceFailure(path, errno, nullptr);
        return false;
    }
    std::optional<termios> wanted = TermiosFor(settings, current);
    if (!wanted) {
        SetFailureReason(FailureKind::BadText,
                         "data bits \"" + std::to_string(settings.data_bits) + "\"");
        return false;
    }
    SetFlowControl(*wanted, options.flow);
    // glibc's tcsetattr reports EINVAL when the driver kept other data bits or parity than asked,
    // after the kernel took the rest; whether it does also depends on what the port was set to
    // before. The frame is not checked (a pty has none and reports 8 bits without parity whatever
    // was asked), so that is not a failure; a rate the driver cannot run is one.
    if (driver.set_settings(fd, &*wanted) != 0 && errno != EINVAL) {
        SetDeviceFailure(path, errno, nullptr);
        return false;
    }
    const std::string refused = std::to_string(settings.baud) + " baud on " + path;
    if (!TermiosSpeed(settings.baud) && driver.set_any_rate(fd, settings.baud) != 0) {
        SetFailureReason(FailureKind::RateRefused, refused + " (" + ErrorText(errno) + ")");
        return false;
    }
    LineRates rates;
    if (!ReadRates(fd, driver, rates)) {
        SetDeviceFailure(path, errno, nullptr);
        return false;
    }
    if (!RunsTheRate(rates.output, settings.baud) || !RunsTheRate(rates.input, settings.baud)) {
        const uint32_t kept = RunsTheRate(rates.output, settings.baud) ? rates.input : rates.output;
        SetFailureReason(FailureKind::RateRefused,
                         refused + " (it runs " + std::to_string(kept) + ")");
        return false;
    }
    return true;
}

// Whether the pinned file is a port that may be opened; the reason when it is not. Opening acts on
// some devices (a watchdog starts counting down), so nothing that cannot be a terminal is opened;
// nor a terminal that stands for another, nor the process's own terminal: raw mode would be set on
// the user's terminal or a new pseudo-terminal. isatty after the open settles the rest.
bool IsPortToOpen(const PinnedFile &file, const std::string &path) {
    struct Refusal {
        bool (*applies)(const PinnedFile &file);
        FailureKind kind;
        const char *why;
    };
    static constexpr Refusal kRefusals[] = {
        {[](const PinnedFile &f) { return !MayBeTerminal(f); }, FailureKind::NotATerminal, ""},
        {IsTerminalAlias, FailureKind::OwnTerminal, " stands for another terminal"},
        {IsOwnTerminal, FailureKind::OwnTerminal, " is the process's own terminal"},
    };
    for (const Refusal &refusal : kRefusals) {
        if (refusal.applies(file)) {
            SetFailureReason(refusal.kind, path + refusal.why);
            return false;
        }
    }
    return true;
}

// A fresh port: nothing received before it was opened, DTR and RTS raised (ignored by a pty).
void StartAfresh(int fd, const PortDriver &driver) {
    ::tcflush(fd, TCIOFLUSH);
    driver.change_lines(fd, true, TIOCM_DTR | TIOCM_RTS);
}

// Whether a failed modem-line request means the device has no such lines (a pty refuses them),
// rather than that it is gone.
bool HasNoModemLines(int error) { return error == ENOTTY || error == EINVAL; }

int ModemBit(Line line) {
    switch (line) {
    case Line::Dtr:
        return TIOCM_DTR;
    case Line::Rts:
        return TIOCM_RTS;
    case Line::Cts:
        return TIOCM_CTS;
    case Line::Dsr:
        return TIOCM_DSR;
    case Line::Ri:
        return TIOCM_RI;
    case Line::Cd:
        return TIOCM_CD;
    case Line::Break:
        break;
    }
    return 0;
}

class TermiosPort final : public SerialPort {
public:
    TermiosPort(std::string path, const PortDriver &driver)
        : path_(std::move(path)), driver_(driver) {}

    TermiosPort(const TermiosPort &) = delete;
    TermiosPort &operator=(const TermiosPort &) = delete;
    // TIOCEXCL outlasts the descriptor while any other holds the device open, so it is ended here
    // on every path, failed opens too. The flock ends with the descriptor.
    ~TermiosPort() override {
        if (exclusive_flag_ && opened_in == ForkGeneration()) {
            ::ioctl(device_.Get(), TIOCNXCL);
        }
    }

    // Checked and opened as one file, whatever the path leads to meanwhile; false with the reason.
    bool Open(const PortOptions &options) {
        if (!closing) {
            SetDeviceFailure(path_, errno, nullptr);
            return false;
        }
        const std::optional<PinnedFile> file = PinFile(path_);
        if (!file) {
            SetDeviceFailure(path_, errno, nullptr);
            return false;
        }
        if (!IsPortToOpen(*file, path_)) {
            return false;
        }
        // O_NONBLOCK: open must not wait for carrier; reads and writes wait in poll instead.
        device_ = OpenPinned(*file, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (!device_) {
            SetDeviceFailure(path_, errno, &*file);
            return false;
        }
        const int fd = device_.Get();
        if (!::isatty(fd)) {
            SetFailureReason(FailureKind::NotATerminal, path_);
            return false;
        }
        if ((options.exclusive && !TakeExclusiveUse(fd, path_, *file, driver_, exclusive_flag_)) ||
            !ApplySettings(fd, path_, options, driver_)) {
            return false;
        }
        StartAfresh(fd, driver_);
        return true;
    }

    const std::string &Name() const override { return path_; }

    void RenewAfterFork() override {
        SerialPort::RenewAfterFork();
        received_.Clear();
    }

    ReadResult Read(uint8_t *buffer, size_t size, std::span<const uint8_t> eol,
                    Deadline deadline) override {
        ReadResult result;
        for (;;) {
            bool gone = false;
            if (TakeReceived(buffer, result.count, size, eol, gone)) {
                return result;
            }
            const Wait wait =
                gone ? Wait::Gone : WaitFor(device_.Get(), closing.Get(), POLLIN, deadline.When());
            if (wait == Wait::Ready) {
                continue;
            }
            result.end = wait == Wait::TimedOut  ? ReadEnd::TimedOut
                         : wait == Wait::Closing ? ReadEnd::Closing
                                                 : ReadEnd::Lost;
            return result;
        }
    }

    size_t Write(const uint8_t *data, size_t size, Deadline deadline) override {
        size_t written = 0;
        while (written < size) {
            const ssize_t count = ::write(device_.Get(), data + written, size - written);
            if (count > 0) {
                written += static_cast<size_t>(count);
                continue;
            }
            if (count < 0 && errno == EINTR) {
                continue;
            }
            // No room, or the device is gone: then what is left does not go.
            const Wait wait = count == 0 || errno != EAGAIN
                                  ? Wait::Gone
                                  : WaitFor(device_.Get(), closing.Get(), POLLOUT, deadline.When());
            if (wait != Wait::Ready) {
                SetWaitFailure(wait, "sending");
                break;
            }
        }
        return written;
    }

    std::optional<size_t> Available() override {
        std::lock_guard lock(receive_mutex_);
        int waiting = 0;
        if (::ioctl(device_.Get(), FIONREAD, &waiting) != 0) {
            SetDeviceFailure(path_, errno, nullptr);
            return std::nullopt;
        }
        return received_.Size() + static_cast<size_t>(std::max(waiting, 0));
    }

    // Until the driver's queue is empty, then tcdrain for what is left in the UART's own FIFO
    // (which waits a few character times at most once the queue is empty).
    bool Drain(Deadline until) override {
        const Clock::time_point deadline = until.When();
        for (;;) {
            int queued = 0;
            if (driver_.queued_output(device_.Get(), &queued) != 0) {
                SetDeviceFailure(path_, errno, nullptr);
                return false;
            }
            if (queued == 0) {
                ::tcdrain(device_.Get());
                return true;
            }
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                SetFailureReason(FailureKind::TimedOut, "draining " + path_ + " (" +
                                                            std::to_string(queued) +
                                                            " bytes left)");
                return false;
            }
            pollfd woken{closing.Get(), POLLIN, 0};
            if (::poll(&woken, 1, PollMilliseconds(std::min(deadline, now + kDrainPollInterval))) ==
                1) {
                SetWaitFailure(Wait::Closing, "draining");
                return false;
            }
        }
    }

    bool Discard(bool input, bool output) override {
        std::lock_guard lock(receive_mutex_);
        if (input) {
            received_.Clear();
        }
        const int queue = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
        if ((input || output) && ::tcflush(device_.Get(), queue) != 0) {
            SetDeviceFailure(path_, errno, nullptr);
            return false;
        }
        return true;
    }

    bool SetLine(Line line, bool on) override {
        const int fd = device_.Get();
        if (line == Line::Break) {
            if (driver_.set_break(fd, on) != 0 && !HasNoModemLines(errno)) {
                SetDeviceFailure(path_, errno, nullptr);
                return false;
            }
            return true;
        }
        const int bit = ModemBit(line);
        if (driver_.change_lines(fd, on, bit) != 0 && !HasNoModemLines(errno)) {
            SetDeviceFailure(path_, errno, nullptr);
            return false;
        }
        return true;
    }

    int LineLevel(Line line) override {
        int lines = 0;
        if (driver_.get_lines(device_.Get(), &lines) != 0) {
            if (!HasNoModemLines(errno)) {
                SetDeviceFailure(path_, errno, nullptr);
            }
            return -1;
        }
        return (lines & ModemBit(line)) != 0 ? 1 : 0;
    }

    bool Reconfigure(const PortOptions &options) override {
        return ApplySettings(device_.Get(), path_, options, driver_);
    }

    // In a child of a fork the device is the parent's still: closing the descriptors is all.
    void ShutDown() override {
        if (opened_in != ForkGeneration()) {
            return;
        }
        const int fd = device_.Get();
        driver_.set_break(fd, false);
        DrainBounded(fd, driver_);
        // ~TermiosPort ends TIOCEXCL, closing the descriptor ends the flock.
    }

private:
    // Takes what the buffer holds and what has arrived, reading the device without waiting: true
    // once the read is complete. `gone` when the device is. A read of a chunk or more without an
    // end of line goes straight into `buffer`.
    bool TakeReceived(uint8_t *buffer, size_t &got, size_t size, std::span<const uint8_t> eol,
                      bool &gone) {
        std::lock_guard lock(receive_mutex_);
        for (;;) {
            if (TakeFromQueue(received_, buffer, got, size, eol)) {
                return true;
            }
            const bool straight = eol.empty() && size - got >= kReceiveChunk;
            uint8_t *into = straight ? buffer + got : received_.Room(kReceiveChunk);
            // With VMIN and VTIME 0 a read with nothing there returns 0 (or EAGAIN).
            const ssize_t count =
                ::read(device_.Get(), into, straight ? size - got : kReceiveChunk);
            if (count > 0) {
                if (straight) {
                    got += static_cast<size_t>(count);
                } else {
                    received_.Commit(static_cast<size_t>(count));
                }
                continue;
            }
            if (count < 0 && errno == EINTR) {
                continue;
            }
            gone = count < 0 && errno != EAGAIN;
            return false;
        }
    }

    // The reason a read, a send or a drain (`doing`) stopped short.
    void SetWaitFailure(Wait wait, const char *doing) const {
        switch (wait) {
        case Wait::TimedOut:
            SetFailureReason(FailureKind::TimedOut, "no room to send on " + path_);
            return;
        case Wait::Closing:
            SetFailureReason(FailureKind::NotOpen, std::string("closed while ") + doing);
            return;
        case Wait::Ready:
        case Wait::Gone:
            SetFailureReason(FailureKind::ConnectionLost, path_);
            return;
        }
    }

    // The device as the options named it, for the reasons.
    const std::string path_;
    const PortDriver driver_;
    UniqueFd device_;
    // This port set TIOCEXCL, and ends it.
    bool exclusive_flag_ = false;
    // Guards received_: one reader at a time takes bytes or reads more.
    ForkSafeMutex receive_mutex_;
    ByteQueue received_;
};

} // namespace

std::unique_ptr<SerialPort> OpenTermiosPort(const PortOptions &options, const PortDriver &driver) {
    auto port = std::make_unique<TermiosPort>(options.settings.device, driver);
    if (!port->Open(options)) {
        return nullptr;
    }
    return port;
}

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
        SetTerminalRate,
        GetTerminalRates,
    };
}

std::unique_ptr<SerialDevice> MakeTermiosSerial(EnvLookup env, PortDriver driver) {
    return MakePortSerial([driver](const PortOptions &options,
                                   milliseconds) { return OpenTermiosPort(options, driver); },
                          std::move(env), SendWait::AtLeastASecond);
}

std::unique_ptr<SerialDevice> MakeTermiosSerial() {
    return MakeTermiosSerial(ProcessEnvironment());
}

} // namespace port
