// One open serial port of any kind: a terminal device (serial_termios.cpp), a network port
// (serial_network.cpp) or a loopback plug (serial_loopback.cpp). The serial port objects of
// libport.h (serial_objects.cpp) and the port behind the 39 functions (serial_port_device.h) are
// both made of it, so that each kind has one implementation of each call.
//
// Calls may come from several threads at once: reads and writes in bulk, each in as few system
// calls as the port allows (one per chunk that is there, a poll only when nothing is). None holds
// a lock while it waits: waits poll the port's `closing` (WakeablePort) beside what they wait for,
// so whoever takes the port away (SharedPort::Take) ends them at once. A call that fails sets the
// calling thread's failure reason (failure_reason.h).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "serial_settings.h"
#include "shared_port.h"

namespace port {

using Clock = std::chrono::steady_clock;
inline constexpr Clock::time_point kNever = Clock::time_point::max();

// When a wait gives up. Made from a time-out, it is fixed at its first use, so that a call that
// finds at once what it wants reads no clock (a READBYTE of a byte in the buffer). A port's calls
// take it by value and hand its When() to their waits.
class Deadline {
public:
    static Deadline Never() { return Deadline(kNever); }
    static Deadline At(Clock::time_point when) { return Deadline(when); }
    static Deadline In(Clock::duration timeout) { return Deadline(timeout); }
    // 0 at once; negative (-1), or more than a century, never.
    static Deadline InMicroseconds(int64_t timeout_us);

    // The time it gives up at, kNever for none.
    Clock::time_point When() {
        if (!fixed_) {
            when_ = Clock::now() + timeout_;
            fixed_ = true;
        }
        return when_;
    }

private:
    explicit Deadline(Clock::time_point when) : when_(when), fixed_(true) {}
    explicit Deadline(Clock::duration timeout) : timeout_(timeout) {}

    Clock::duration timeout_{};
    Clock::time_point when_{};
    bool fixed_ = false;
};

// The milliseconds left until `when` for poll: 0 once it has passed, -1 for kNever.
int PollMilliseconds(Clock::time_point when);

enum class FlowControl {
    None,
    RtsCts,  // hardware: CRTSCTS, or SET-CONTROL 3 over RFC 2217
    XonXoff, // software: IXON and IXOFF, or SET-CONTROL 2
};

// What a port is opened with. The device is a path, a network port's name (net_address.h) or
// kLoopbackName.
struct PortOptions {
    SerialSettings settings;
    FlowControl flow = FlowControl::None;
    // Other openers kept out: flock (and TIOCEXCL) on a terminal device.
    bool exclusive = true;
};

// The name of a loopback plug: what is written is read back.
inline constexpr std::string_view kLoopbackName = "loop://";
bool IsLoopbackName(std::string_view name);

enum class Line { Dtr, Rts, Break, Cts, Dsr, Ri, Cd };

// Why a read ended. It sets no reason itself, so that READBYTE, which has none to give, costs
// nothing for one: its caller does (SetReadFailure).
enum class ReadEnd {
    Complete, // all that was asked, or the end of line
    TimedOut, // the deadline passed first
    Lost,     // the port is gone (unplugged, hung up, the connection ended)
    Closing,  // the port is being closed
};

struct ReadResult {
    size_t count = 0;
    ReadEnd end = ReadEnd::Complete;
};

class SerialPort : public WakeablePort {
public:
    // The port as the reasons name it: its device, HOST:PORT, or loop://.
    virtual const std::string &Name() const = 0;
    // Reads into `buffer` until `size` bytes have come, or, with an `eol`, until what was read
    // ends with it (nothing after it is taken), or the deadline passes.
    virtual ReadResult Read(uint8_t *buffer, size_t size, std::span<const uint8_t> eol,
                            Deadline deadline) = 0;
    // Writes until all `size` bytes have gone, waiting for room until the deadline: the count that
    // went, with the reason when it is short.
    virtual size_t Write(const uint8_t *data, size_t size, Deadline deadline) = 0;
    // The bytes a read takes at once; nullopt when the port is gone.
    virtual std::optional<size_t> Available() = 0;
    // Waits until what was written has been sent; false when the deadline passes first.
    virtual bool Drain(Deadline deadline) = 0;
    // Throws away what was received and not read, what was written and not sent, or both.
    virtual bool Discard(bool input, bool output) = 0;
    // DTR, RTS or the break. A port without modem lines (a pseudo-terminal, a plain socket) takes
    // it and does nothing, as its lines read -1.
    virtual bool SetLine(Line line, bool on) = 0;
    // CTS, DSR, RI or CD: 1 or 0; -1 where the port has no such line or it cannot be read.
    virtual int LineLevel(Line line) = 0;
    // The rate, frame and flow control of `options` (not its device) applied to the open port.
    virtual bool Reconfigure(const PortOptions &options) = 0;
    // Lets go as a close does: ends a held break and lets the output drain while it drains, giving
    // up after kDrainStallLimit without progress. In a child of a fork nothing: the port is the
    // parent's still, and the descriptors go with the port.
    virtual void ShutDown() = 0;
};

// The calling thread's reason for a read of `port` that ended Lost or Closing.
void SetReadFailure(const SerialPort &port, ReadEnd end);

// Close lets the output drain for as long as it keeps draining, and gives up on the rest after
// this long without progress (a stuck adapter, a server that stopped reading), so that a close
// never hangs.
inline constexpr std::chrono::milliseconds kDrainStallLimit{2000};

// Each kind's open: nullptr, with the reason, when the port cannot be had. `wait` bounds
// connecting to a network port and each of its server's answers.
std::unique_ptr<SerialPort> OpenTermiosPort(const PortOptions &options, const PortDriver &driver);
std::unique_ptr<SerialPort> OpenNetworkPort(const PortOptions &options,
                                            std::chrono::milliseconds wait);
std::unique_ptr<SerialPort> OpenLoopbackPort();
// The network port or the terminal device that the options' device names (a loopback is opened
// by name only where the caller says so: the 39 functions have none).
std::unique_ptr<SerialPort> OpenNamedPort(const PortOptions &options,
                                          std::chrono::milliseconds wait);

// Bytes in the order they came, taken from the front. They lie in one piece, so that a read
// copies or searches them in place, and a read from a descriptor fills Room directly.
class ByteQueue {
public:
    size_t Size() const { return end_ - begin_; }
    bool Empty() const { return end_ == begin_; }
    const uint8_t *Data() const { return storage_.get() + begin_; }
    void Append(const uint8_t *bytes, size_t count);
    // Room for `count` more bytes at the end, to be filled and then committed.
    uint8_t *Room(size_t count);
    void Commit(size_t count) { end_ += count; }
    void Consume(size_t count) {
        begin_ += count;
        if (begin_ == end_) {
            begin_ = end_ = 0;
        }
    }
    void Clear() { begin_ = end_ = 0; }

private:
    std::unique_ptr<uint8_t[]> storage_;
    size_t capacity_ = 0;
    size_t begin_ = 0;
    size_t end_ = 0;
};

// TakeFromQueue with an end of line.
bool TakeUpToEol(ByteQueue &queue, uint8_t *buffer, size_t &got, size_t size,
                 std::span<const uint8_t> eol);

// Moves bytes from the front of `queue` to `buffer`, which holds `got` of the `size` a read
// wants: up to the first end of `eol` in what the read has taken, when there is an `eol`. True
// once the read is complete: `size` bytes, or the `eol` taken. Inline, for READBYTE's byte.
inline bool TakeFromQueue(ByteQueue &queue, uint8_t *buffer, size_t &got, size_t size,
                          std::span<const uint8_t> eol) {
    if (!eol.empty()) {
        return TakeUpToEol(queue, buffer, got, size, eol);
    }
    const size_t count = std::min(queue.Size(), size - got);
    if (count == 1) {
        buffer[got] = *queue.Data();
    } else if (count > 1) {
        std::memcpy(buffer + got, queue.Data(), count);
    }
    got += count;
    queue.Consume(count);
    return got == size;
}

} // namespace port
