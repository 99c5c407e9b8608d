// The real serial port: a terminal device in raw mode, used by this process alone.
//
// How calls share the port: Open and Close run one at a time. Every other call takes a hold on the
// open port for as long as it runs and gives it back at the end; ReadByte and SendByte may wait in
// poll while holding it. To take the port away, Close (and Open, which closes first) bars new
// holds, wakes the waiting ones through an eventfd that they poll beside the device, and waits for
// every hold to be given back: a waiting ReadByte then returns -1 at once, so CLOSECOM never waits
// for a time-out, however long, of a READBYTE in another thread.
//
// ReadByte takes what has arrived, up to kReceiveChunk bytes, in one read into the open port's own
// buffer and serves the next calls from there without a system call; the buffer goes with the
// port, so Close and Open drop what it holds, as the driver's own buffer is dropped.
//
// A child of a fork shares the open port's descriptors with its parent, whose port goes on: the
// child may use it, and its Close only lets go of its own descriptors (see TakeOverAfterFork).
//
// A failed Open, and a SendByte that drops its byte, leave the calling thread's failure reason.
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
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "failure_reason.h"
#include "fork_generation.h"
#include "serial_device.h"
#include "serial_settings.h"
#include "terminal_devices.h"
#include "terminal_rate.h"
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

// The most ReadByte takes in one read: as much as the terminal's line discipline hands out in one.
constexpr size_t kReceiveChunk = 4096;

// What ReadByte took from the driver and has not handed out yet, in the order it arrived.
struct Received {
    ForkSafeMutex mutex; // guards the rest: one reader at a time takes a byte or reads more
    size_t next = 0;
    size_t end = 0;
    uint8_t bytes[kReceiveChunk];
};

struct OpenPort {
    UniqueFd device;
    // Readable once the port is being taken away: waiting calls poll it beside the device.
    UniqueFd closing;
    // The device as the settings named it, for the reasons.
    std::string path;
    bool exclusive = false;
    Received received;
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

// Closing: the port is being taken away; Gone: the device is (hung up, unplugged, the pty's master
// closed).
enum class Wait { Ready, TimedOut, Closing, Gone };

// Waits until the device is ready for `events` or the deadline passes.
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

// The system's text for an error, lower case as the reasons are.
std::string ErrorText(int error) {
    char buffer[128];
    std::string text = ::strerror_r(error, buffer, sizeof buffer);
    if (!text.empty() && text.front() >= 'A' && text.front() <= 'Z') {
        text.front() = static_cast<char>(text.front() - 'A' + 'a');
    }
    return text;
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
bool TakeExclusiveUse(OpenPort &port, const PinnedFile &file, const PortDriver &driver) {
    const int fd = port.device.Get();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        SetDeviceFailure(port.path, errno, &file);
        return false;
    }
    // Root may open a port that a program which does not lock holds with TIOCEXCL: that flag is
    // the other program's, so it is left as it is, and not ended at close.
    int held_by_another = 0;
    if (!driver.is_pseudo_terminal(fd) &&
        (::ioctl(fd, TIOCGEXCL, &held_by_another) != 0 || held_by_another == 0)) {
        if (::ioctl(fd, TIOCEXCL) != 0) {
            SetDeviceFailure(port.path, errno, &file);
            return false;
        }
        port.exclusive = true;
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

// Sets the port's rate and frame; false, with the reason, when the settings cannot be had or the
// driver does not run the rate asked. A rate without a Bxxx constant is set through termios2 once
// termios has set the rest; either kind of rate is read back as the driver runs it.
bool ApplySettings(const OpenPort &port, const SerialSettings &settings, const PortDriver &driver) {
    const int fd = port.device.Get();
    termios current{};
    if (driver.get_settings(fd, &current) != 0) {
        SetDeviceFailure(port.path, errno, nullptr);
        return false;
    }
    const std::optional<termios> wanted = TermiosFor(settings, current);
    if (!wanted) {
        SetFailureReason(FailureKind::BadText,
                         "data bits \"" + std::to_string(settings.data_bits) + "\"");
        return false;
    }
    // glibc's tcsetattr reports EINVAL when the driver kept other data bits or parity than asked,
    // after the kernel took the rest; whether it does also depends on what the port was set to
    // before. The frame is not checked (a pty has none and reports 8 bits without parity whatever
    // was asked), so that is not a failure; a rate the driver cannot run is one.
    if (driver.set_settings(fd, &*wanted) != 0 && errno != EINVAL) {
        SetDeviceFailure(port.path, errno, nullptr);
        return false;
    }
    const std::string refused = std::to_string(settings.baud) + " baud on " + port.path;
    if (!TermiosSpeed(settings.baud) && driver.set_any_rate(fd, settings.baud) != 0) {
        SetFailureReason(FailureKind::RateRefused, refused + " (" + ErrorText(errno) + ")");
        return false;
    }
    LineRates rates;
    if (driver.get_rates(fd, &rates) != 0) {
        SetDeviceFailure(port.path, errno, nullptr);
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

// Whether the pinned file is a port OPENCOM may open; the reason when it is not. Opening acts on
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

std::unique_ptr<OpenPort> OpenDevice(const SerialSettings &settings, const PortDriver &driver) {
    const std::string &path = settings.device;
    // Checked and opened as one file, whatever the path leads to meanwhile.
    const std::optional<PinnedFile> file = PinFile(path);
    if (!file) {
        SetDeviceFailure(path, errno, nullptr);
        return nullptr;
    }
    if (!IsPortToOpen(*file, path)) {
        return nullptr;
    }
    auto port = std::make_unique<OpenPort>();
    port->path = path;
    // O_NONBLOCK: open must not wait for carrier; reads and writes wait in poll instead.
    port->device = OpenPinned(*file, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (!port->device) {
        SetDeviceFailure(path, errno, &*file);
        return nullptr;
    }
    const int fd = port->device.Get();
    if (!::isatty(fd)) {
        SetFailureReason(FailureKind::NotATerminal, path);
        return nullptr;
    }
    if (!TakeExclusiveUse(*port, *file, driver) || !ApplySettings(*port, settings, driver)) {
        return nullptr;
    }
    StartAfresh(fd, driver);
    port->closing.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!port->closing) {
        SetDeviceFailure(path, errno, &*file);
        return nullptr;
    }
    return port;
}

// Why SendByte dropped its byte, by what its wait for room ended in.
void SetSendFailure(Wait wait, const std::string &path) {
    switch (wait) {
    case Wait::TimedOut:
        SetFailureReason(FailureKind::TimedOut, "no room to send on " + path);
        return;
    case Wait::Closing:
        SetFailureReason(FailureKind::NotOpen, "closed while sending");
        return;
    case Wait::Ready:
    case Wait::Gone:
        SetFailureReason(FailureKind::ConnectionLost, path);
        return;
    }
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
            SetFailureReason(FailureKind::NotOpen, "");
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
            if (written == 0 || errno != EAGAIN) {
                SetSendFailure(Wait::Gone, hold->path);
                return;
            }
            const Wait wait = WaitFor(*hold, POLLOUT, deadline);
            if (wait != Wait::Ready) {
                SetSendFailure(wait, hold->path);
                return;
            }
        }
    }

    int ReadByte() override {
        const Hold hold(*this);
        if (!hold) {
            return -1;
        }
        // Set at the first wait: a byte that is there costs no look at the clock.
        std::optional<Clock::time_point> deadline;
        for (;;) {
            bool gone = false;
            if (const std::optional<uint8_t> byte = TakeReceived(*hold, gone)) {
                return *byte;
            }
            if (!deadline) {
                deadline = Clock::now() + Timeout();
            }
            if (gone || WaitFor(*hold, POLLIN, *deadline) != Wait::Ready) {
                return -1;
            }
        }
    }

    void SetTimeout(uint32_t milliseconds) override { timeout_ms_.store(milliseconds); }

private:
    // The next byte received, from the port's buffer, or from one read of what has arrived into
    // it: the read is made holding the buffer, so that bytes are handed out in the order they
    // arrived and each once, whichever threads read. nullopt when nothing has arrived; `gone` then
    // when the device is gone.
    static std::optional<uint8_t> TakeReceived(OpenPort &port, bool &gone) {
        Received &received = port.received;
        std::lock_guard lock(received.mutex);
        if (received.next == received.end) {
            ssize_t got = 0;
            do {
                // With VMIN and VTIME 0 a read with nothing there returns 0 (or EAGAIN).
                got = ::read(port.device.Get(), received.bytes, sizeof received.bytes);
            } while (got < 0 && errno == EINTR);
            if (got <= 0) {
                gone = got < 0 && errno != EAGAIN;
                return std::nullopt;
            }
            received.next = 0;
            received.end = static_cast<size_t>(got);
        }
        return received.bytes[received.next++];
    }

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
        OpenPort *operator->() const { return port_; }
        OpenPort &operator*() const { return *port_; }

    private:
        TermiosSerial &serial_;
        OpenPort *const port_;
    };

    OpenPort *BeginUse() {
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
        // Only a taking-away waits for the holds to end.
        if (--holds_ == 0 && taking_) {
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
    // parent's threads', which the child does not have. The bytes in the child's copy of the
    // buffer are the parent's too, who read them from the device and will hand them out: the child
    // drops its copy, so that each byte received is read once, as without a buffer, rather than
    // once in each process. The caller holds mutex_; no call of the child holds the port yet.
    void TakeOverAfterFork() {
        const uint32_t generation = ForkGeneration();
        if (!port_ || port_->waits_in == generation) {
            return;
        }
        port_->waits_in = generation;
        port_->closing.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        port_->received.next = port_->received.end = 0;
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
        SetTerminalRate,
        GetTerminalRates,
    };
}

std::unique_ptr<SerialDevice> MakeTermiosSerial(EnvLookup env, PortDriver driver) {
    return std::make_unique<TermiosSerial>(std::move(env), driver);
}

std::unique_ptr<SerialDevice> MakeTermiosSerial() {
    return MakeTermiosSerial(ProcessEnvironment());
}

} // namespace port
