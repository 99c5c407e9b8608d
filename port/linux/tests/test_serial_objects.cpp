// libport.h's serial port objects, called as a program calls them: on loop://, on a pseudo-terminal
// whose master the test holds, and on network ports served by the test's fake device server. The
// calls every kind takes alike run on each kind; what only one kind has follows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "blocked_thread.h"
#include "child_verdict.h"
#include "failure_reason.h"
#include "fake_device_server.h"
#include "kernel_rates.h"
#include "libport.h"
#include "pseudo_terminal.h"
#include "rendezvous.h"
#include "serial_device.h"
#include "serial_settings.h"
#include "under_qemu.h"

using kelvax::test::FakeDeviceServer;
using kelvax::test::PseudoTerminal;
using kelvax::test::ThreadId;
using kelvax::test::VerdictOfAChild;
using kelvax::test::WaitUntilBlocked;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// A negative time-out sets no limit: the call waits until it can finish or the port closes or
// fails.
constexpr int64_t kForEver = -1;
// Time-outs of the port calls are in microseconds, so 5000000 is five seconds.
// port_serial_send_break differs: it takes its time in milliseconds.
constexpr int64_t kFiveSeconds = 5000000;

// Stop bits are counted in halves, so the 2 here is one stop bit, 3 is one and a half and 4 is
// two. Writing 1 for "one stop bit" is refused as "0.5".
const port_serial_settings k9600N81 = {9600, 'N', 8, 2, PORT_FLOW_NONE};

// The text belongs to the latest call, so it must be read straight after the call it is about. A
// call that succeeds, or a read that merely times out, leaves it empty.
std::string Reason() { return port::FailureReason(); }

Bytes Text(const std::string &text) { return Bytes(text.begin(), text.end()); }

// The i / 256 term shifts each block of 256 by one against the block before: index 255 gives 255,
// index 256 gives 1 and index 512 gives 2. A plain counter would repeat after 256 bytes, and a
// block lost or delivered twice would go unnoticed. With the shift, the pattern repeats after
// 65536 bytes.
Bytes EveryByteValue(size_t count = 256) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(i + i / 256);
    }
    return bytes;
}

// The object, freed with the test.
struct Freed {
    void operator()(port_serial *serial) const { port_serial_free(serial); }
};
using Object = std::unique_ptr<port_serial, Freed>;

// A refused open gives a null Object, and Reason() then says why. By default the port is asked for
// exclusively, so a test that opens the same device twice has to let the first object go or pass
// false.
Object Open(const std::string &name, const port_serial_settings &settings = k9600N81,
            bool exclusive = true) {
    return Object(port_serial_open(name.c_str(), &settings, exclusive ? 1 : 0));
}

// The vector is cut to the count that came. A failure (-1) and a time-out with nothing read (0)
// both give an empty vector, so tests that must tell them apart call port_serial_read themselves.
Bytes Read(port_serial *serial, size_t size, int64_t timeout_us = kFiveSeconds) {
    Bytes got(size);
    const int64_t count = port_serial_read(serial, got.data(), size, timeout_us);
    got.resize(count > 0 ? static_cast<size_t>(count) : 0);
    return got;
}

// The end of line is passed with its length rather than as a C string, and it is part of what is
// returned. As with Read, failure and nothing read both come back empty.
Bytes ReadUntil(port_serial *serial, const std::string &eol, size_t size = 4096,
                int64_t timeout_us = kFiveSeconds) {
    Bytes got(size);
    const int64_t count =
        port_serial_read_until(serial, got.data(), size, eol.data(), eol.size(), timeout_us);
    got.resize(count > 0 ? static_cast<size_t>(count) : 0);
    return got;
}

// Returns how many bytes went, which may be fewer than given when time runs out. A failed write
// gives 0 and not -1, so the reason has to be looked at to learn what happened.
int64_t Write(port_serial *serial, const Bytes &bytes, int64_t timeout_us = kFiveSeconds) {
    return port_serial_write(serial, bytes.data(), bytes.size(), timeout_us);
}

// Waits, yielding, until `count` bytes are there to read; false when they do not come in 10 s.
bool AvailableBecomes(port_serial *serial, int64_t count) {
    // The count has to match exactly: a port holding more than `count`, or one that answers -1,
    // runs into the deadline. Nothing is consumed by looking, so a test can follow this with a
    // read whose time-out is 0 and still find its bytes.
    const Clock::time_point deadline = Clock::now() + 10s;
    while (port_serial_available(serial) != count) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Writes all of `bytes` to the pty's master, waiting for room while the port's side takes them.
void WriteAll(const PseudoTerminal &pty, const Bytes &bytes) {
    // A write may take part of what is offered, so `sent` moves on by what was taken and the rest
    // is offered again. Only when nothing was taken does the loop wait for room, for at most 60000
    // ms.
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t count = ::write(pty.Master(), bytes.data() + sent, bytes.size() - sent);
        if (count > 0) {
            sent += static_cast<size_t>(count);
            continue;
        }
        pollfd room{pty.Master(), POLLOUT, 0};
        if (::poll(&room, 1, 60000) != 1) {
            ADD_FAILURE() << "the port's side took nothing for a minute";
            return;
        }
    }
}

// A reader on a thread of its own, whose call the test sees waiting before it acts.
class WaitingCall {
public:
    // The thread publishes its id before it makes the call, so IsWaiting() knows which thread to
    // watch. The lambda holds `this`, which is why the class cannot be copied.
    explicit WaitingCall(std::function<void()> call)
        : thread_([this, call = std::move(call)] {
              id_.Publish();
              call();
          }) {}
    // Destroying a std::thread that is still joinable ends the program, so the destructor joins,
    // also when an ASSERT leaves the test early. Variables the call captures by reference must be
    // declared before this object, so that they outlive the thread.
    ~WaitingCall() { Join(); }
    WaitingCall(const WaitingCall &) = delete;
    WaitingCall &operator=(const WaitingCall &) = delete;

    // Waits first for the id and then for that thread to block. A test that acts after this
    // returns true knows its call was already waiting, and is not merely finding data that came
    // before it.
    bool IsWaiting() { return WaitUntilBlocked(id_.Wait()); }
    // Tests join by hand before they read what the call stored, and the destructor joins again;
    // the joinable() check makes the second time do nothing. The join is also what makes the
    // thread's results visible to the test without a lock.
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    // Declared before thread_, so it is built before the thread that publishes into it starts, and
    // destroyed after that thread's object. Swapping the two would let the thread use an id that
    // does not exist yet.
    ThreadId id_;
    std::thread thread_;
};

// ---------------------------------------------------------------------------------------------
// What is at the other end of each kind of port.

class Far {
public:
    // The fixture destroys the far ends through a pointer to this base, which needs the virtual
    // destructor.
    virtual ~Far() = default;
    virtual std::string Name() const = 0;
    // Bytes arriving at the object from the line.
    virtual void Send(port_serial *serial, const Bytes &bytes) = 0;
    // What the object sent: `count` bytes, or what came within 5 s.
    virtual Bytes Received(port_serial *serial, size_t count) = 0;
};

// The plug sends back what the object writes.
class LoopFar final : public Far {
public:
    std::string Name() const override { return "loop://"; }
    // The plug has no end of its own to write from, so bytes "from the line" are written through
    // the object under test; this is why the far end's methods take the port. The ASSERT leaves
    // only this function, and the test goes on with the failure recorded.
    void Send(port_serial *serial, const Bytes &bytes) override {
        ASSERT_EQ(Write(serial, bytes), static_cast<int64_t>(bytes.size()));
    }
    // Takes the bytes out of the same queue that Send fills, so a test has to collect what it
    // wrote before it sends the other way, or the two would run together.
    Bytes Received(port_serial *serial, size_t count) override { return Read(serial, count); }
};

// The object opens the slave by name while the test reads and writes the master, so neither method
// needs the port passed to it.
class PtyFar final : public Far {
public:
    std::string Name() const override { return pty_.Slave(); }
    void Send(port_serial *, const Bytes &bytes) override { pty_.Write(bytes); }
    Bytes Received(port_serial *, size_t count) override { return pty_.Read(count); }
    PseudoTerminal &Pty() { return pty_; }

private:
    PseudoTerminal pty_;
};

// Serves both network schemes. The scheme makes the name to open and also decides whether bytes
// sent to the object need escaping.
class NetworkFar final : public Far {
public:
    NetworkFar(FakeDeviceServer::Kind kind, std::string scheme)
        : server_(kind), scheme_(std::move(scheme)) {}
    std::string Name() const override {
        return scheme_ + "://127.0.0.1:" + std::to_string(server_.Port());
    }
    void Send(port_serial *, const Bytes &bytes) override {
        Bytes sent;
        for (const uint8_t byte : bytes) {
            if (byte == 255 && scheme_ == "rfc2217") {
                sent.push_back(255); // IAC doubled
            }
            sent.push_back(byte);
        }
        server_.Send(sent);
    }
    // The server records all of a connection's data: what came since the last look.
    Bytes Received(port_serial *, size_t count) override {
        // Data is asked for by the total since the connection began, not by what is new. After
        // 4096 bytes have been looked at, asking for 2000 more means asking for 6096.
        const Bytes all = server_.Data(seen_ + count);
        // The min keeps the start within the vector should fewer bytes be there than were seen
        // before; fresh is then empty.
        const Bytes fresh(all.begin() + static_cast<ptrdiff_t>(std::min(seen_, all.size())),
                          all.end());
        seen_ = all.size();
        return fresh;
    }
    FakeDeviceServer &Server() { return server_; }

private:
    FakeDeviceServer server_;
    const std::string scheme_;
    size_t seen_ = 0;
};

// `make` is a factory rather than a finished far end, so each test gets a new terminal, server or
// plug, and none is set up while the tests are merely being registered.
struct Kind {
    const char *name;
    std::function<std::unique_ptr<Far>()> make;
};

// GoogleTest finds this by argument lookup when it prints a parameter. Without it a Kind would be
// shown as its raw bytes.
void PrintTo(const Kind &kind, std::ostream *out) { *out << kind.name; }

class SerialObject : public testing::TestWithParam<Kind> {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can use Serial()
    // without checking it for null.
    void SetUp() override {
        serial_ = Open(far_->Name());
        ASSERT_TRUE(serial_) << Reason();
    }
    port_serial *Serial() const { return serial_.get(); }

    // The order of these two matters: far_ exists before SetUp asks it for a name, and as members
    // are destroyed in reverse, serial_ is freed while its far end is still there.
    std::unique_ptr<Far> far_ = GetParam().make();
    Object serial_;
};

} // namespace

// 4096 bytes hold each value 16 times, among them the ones a layer in between might act on: CR,
// LF, the XON and XOFF characters, and 255 on the Telnet connection. What was written is collected
// before anything is sent back, as the loopback needs.
TEST_P(SerialObject, CarriesEveryByteValueBothWays) {
    const Bytes bytes = EveryByteValue(4096);
    ASSERT_EQ(Write(Serial(), bytes), 4096);
    EXPECT_EQ(far_->Received(Serial(), bytes.size()), bytes);
    far_->Send(Serial(), bytes);
    EXPECT_EQ(Read(Serial(), bytes.size()), bytes);
}

// The wait for all ten bytes comes first because a time-out of 0 does not wait for bytes still on
// their way. The reads then take 4 and the remaining 6, and a third finds nothing without calling
// it a failure.
TEST_P(SerialObject, AReadReturnsWhatArrivedWhenItsTimeOutRunsOut) {
    far_->Send(Serial(), Text("0123456789"));
    ASSERT_TRUE(AvailableBecomes(Serial(), 10));
    // 0: what is there, at once.
    EXPECT_EQ(Read(Serial(), 4, 0), Text("0123"));
    EXPECT_EQ(Read(Serial(), 100, 0), Text("456789"));
    EXPECT_EQ(Read(Serial(), 100, 0), Bytes{});
    EXPECT_EQ(Reason(), "") << "a time-out is no failure";
    // A finite time-out: it waits that long at least, then returns what came.
    for (const int64_t timeout_us : {int64_t{1000}, int64_t{100000}}) {
        SCOPED_TRACE(timeout_us);
        const Clock::time_point start = Clock::now();
        // A read of no bytes returns 0 even with a null buffer, while a null buffer with a size is
        // refused. It is under the same clock as the read below, so the lower bound holds for the
        // two together. No upper bound is checked, since a busy machine may wake the thread late.
        EXPECT_EQ(port_serial_read(Serial(), nullptr, 0, timeout_us), 0) << "nothing asked";
        Bytes buffer(8);
        EXPECT_EQ(port_serial_read(Serial(), buffer.data(), buffer.size(), timeout_us), 0);
        EXPECT_GE(Clock::now() - start, std::chrono::microseconds(timeout_us));
    }
}

// The far end sends only after the reader is seen blocked. Sending earlier would let the read find
// its bytes at once and prove nothing about being woken.
TEST_P(SerialObject, AReadWaitingForEverReturnsOnceThePeerWrites) {
    Bytes got;
    WaitingCall reader([&] { got = Read(Serial(), 5, kForEver); });
    ASSERT_TRUE(reader.IsWaiting());
    far_->Send(Serial(), Text("later"));
    reader.Join();
    EXPECT_EQ(got, Text("later"));
}

// The three parts arrive as one stream, so the port has to keep what follows a line for the next
// call. The first two calls take "AT\r\n" and "OK\r\n" and leave "rest"; a size of 3 then stops at
// "res", and the last call gives "t" when its 1000 microseconds are over.
TEST_P(SerialObject, ReadUntilTakesALineAndLeavesWhatFollows) {
    far_->Send(Serial(), Text("AT\r\nOK\r\nrest"));
    EXPECT_EQ(ReadUntil(Serial(), "\r\n"), Text("AT\r\n"));
    EXPECT_EQ(ReadUntil(Serial(), "\r\n"), Text("OK\r\n"));
    ASSERT_TRUE(AvailableBecomes(Serial(), 4));
    // No end of line: what came by the time-out, or the most asked for.
    EXPECT_EQ(ReadUntil(Serial(), "\r\n", 3, 0), Text("res"));
    EXPECT_EQ(ReadUntil(Serial(), "\r\n", 100, 1000), Text("t"));
}

// The line's end arrives split: the read that took its first half waits for the second.
TEST_P(SerialObject, ReadUntilFindsAnEndOfLineSplitAcrossArrivals) {
    far_->Send(Serial(), Text("abc\r"));
    ASSERT_TRUE(AvailableBecomes(Serial(), 4));
    Bytes line;
    // It takes "abc\r" and waits (long, but not for ever: a read that missed the end would).
    WaitingCall reader([&] { line = ReadUntil(Serial(), "\r\n", 100, 30000000); });
    ASSERT_TRUE(reader.IsWaiting());
    // The "\n" completes a line end whose "\r" came in the earlier arrival, so the search has to
    // reach back over the join between the two. "xyz", which came with it, must stay for the next
    // read.
    far_->Send(Serial(), Text("\nxyz"));
    reader.Join();
    EXPECT_EQ(line, Text("abc\r\n"));
    EXPECT_EQ(Read(Serial(), 3), Text("xyz"));
}

// Closing and freeing are separate steps: after port_serial_close the object still exists and
// answers calls with a failure, which is what lets another thread be inside a read at that moment.
// The fixture frees it later, when no thread uses it.
TEST_P(SerialObject, CloseEndsAReadWaitingInAnotherThreadAndEveryLaterCall) {
    int64_t result = 0;
    std::string reason;
    WaitingCall reader([&] {
        uint8_t byte = 0;
        result = port_serial_read(Serial(), &byte, 1, kForEver);
        // Read on the thread that made the call and right after it, before another call can
        // replace it. The main thread looks at the copy once it has joined.
        reason = Reason();
    });
    ASSERT_TRUE(reader.IsWaiting());
    port_serial_close(Serial());
    reader.Join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(reason, "not open: closed while reading");

    uint8_t buffer[4] = {};
    // A call that was waiting says "closed while reading", but one begun after the close says
    // plainly "not open". The list holds the calls that answer -1; the write is checked on its own
    // below, because it answers 0. The index in the trace tells which entry failed.
    const std::vector<std::function<int64_t()>> calls = {
        [&] { return port_serial_read(Serial(), buffer, 4, 0); },
        [&] { return port_serial_read_until(Serial(), buffer, 4, "\n", 1, 0); },
        [&] { return port_serial_available(Serial()); },
        [&] { return port_serial_drain(Serial(), 0); },
        [&] { return port_serial_discard(Serial(), 1, 1); },
        [&] { return port_serial_set_line(Serial(), PORT_LINE_DTR, 1); },
        [&] { return port_serial_get_line(Serial(), PORT_LINE_CTS); },
        [&] { return port_serial_send_break(Serial(), 1); },
        [&] { return port_serial_reconfigure(Serial(), &k9600N81); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i](), -1);
        EXPECT_EQ(Reason(), "not open");
    }
    EXPECT_EQ(Write(Serial(), Text("x")), 0);
    EXPECT_EQ(Reason(), "not open");
    port_serial_close(Serial()); // again: nothing
    // The second close succeeds, and so it clears the reason the failed write left behind.
    EXPECT_EQ(Reason(), "");
}

TEST_P(SerialObject, DiscardThrowsAwayWhatArrivedAndNotWhatComesAfter) {
    far_->Send(Serial(), Text("stale"));
    ASSERT_TRUE(AvailableBecomes(Serial(), 5));
    // The first flag discards what has arrived and the second what is still to be sent. The five
    // bytes were waited for above, because a discard made earlier could miss those still
    // travelling, and they would then turn up in front of "fresh".
    EXPECT_EQ(port_serial_discard(Serial(), 1, 0), 0);
    EXPECT_EQ(port_serial_available(Serial()), 0);
    EXPECT_EQ(port_serial_discard(Serial(), 0, 1), 0);
    EXPECT_EQ(port_serial_discard(Serial(), 1, 1), 0);
    far_->Send(Serial(), Text("fresh"));
    EXPECT_EQ(Read(Serial(), 5), Text("fresh"));
}

// The far end is asked for the bytes only after the drain has returned, so 2000 bytes have to fit
// into what lies between the two ends. A much larger block could leave a pty's write waiting for a
// reader that comes later.
TEST_P(SerialObject, DrainReturnsOnceWhatWasWrittenHasGone) {
    const Bytes bytes = EveryByteValue(2000);
    ASSERT_EQ(Write(Serial(), bytes), 2000);
    // A pty's slave hands its bytes to the master's side at once; a socket's are acknowledged
    // by the server's kernel; the loopback has nothing in between.
    EXPECT_EQ(port_serial_drain(Serial(), kFiveSeconds), 0) << Reason();
    EXPECT_EQ(far_->Received(Serial(), bytes.size()), bytes);
}

// Every frame and flow control is taken by every kind (where it applies, it is applied: see the
// tests of each kind); a field out of range is refused by its name and changes nothing.
TEST_P(SerialObject, ReconfigureTakesEveryFrameAndRefusesAFieldOutOfRange) {
    // Between them the frames use data bits 5 to 8, parity even, odd, mark and space, and one, one
    // and a half and two stop bits (2, 3 and 4 halves). The small 'o' shows that the parity letter
    // is taken in either case.
    const port_serial_settings frames[] = {
        {19200, 'E', 7, 4, PORT_FLOW_NONE},
        {115200, 'o', 8, 2, PORT_FLOW_RTSCTS},
        {300, 'M', 5, 3, PORT_FLOW_XONXOFF},
        {9600, 'S', 6, 2, PORT_FLOW_NONE},
    };
    for (const port_serial_settings &frame : frames) {
        SCOPED_TRACE(frame.baud_rate);
        EXPECT_EQ(port_serial_reconfigure(Serial(), &frame), 0) << Reason();
    }
    struct Bad {
        port_serial_settings settings;
        const char *reason;
    };
    // Each entry breaks one field and leaves the others good, so the reason must name that field.
    // Data bits 4 and 9 lie just outside 5 to 8, and stop bits 1 and 5 just outside 2 to 4; the
    // reason gives those two as "0.5" and "2.5". A parity of zero is shown as \x00, so that the
    // text does not end there.
    const Bad bad[] = {
        {{0, 'N', 8, 2, PORT_FLOW_NONE}, "bad settings text: baud rate \"0\""},
        {{20000001, 'N', 8, 2, PORT_FLOW_NONE}, "bad settings text: baud rate \"20000001\""},
        {{9600, 'X', 8, 2, PORT_FLOW_NONE}, "bad settings text: parity \"X\""},
        {{9600, ',', 8, 2, PORT_FLOW_NONE}, "bad settings text: parity \",\""},
        {{9600, '\0', 8, 2, PORT_FLOW_NONE}, "bad settings text: parity \"\\x00\""},
        {{9600, 'N', 4, 2, PORT_FLOW_NONE}, "bad settings text: data bits \"4\""},
        {{9600, 'N', 9, 2, PORT_FLOW_NONE}, "bad settings text: data bits \"9\""},
        {{9600, 'N', 8, 1, PORT_FLOW_NONE}, "bad settings text: stop bits \"0.5\""},
        {{9600, 'N', 8, 5, PORT_FLOW_NONE}, "bad settings text: stop bits \"2.5\""},
        {{9600, 'N', 8, 2, 3}, "bad settings text: flow control \"3\""},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.reason);
        EXPECT_EQ(port_serial_reconfigure(Serial(), &b.settings), -1);
        EXPECT_EQ(Reason(), b.reason);
        // The fixture still holds the port, on the pty exclusively. Getting the settings' reason
        // here and not "busy" shows that the settings are checked before the device is claimed.
        EXPECT_EQ(port_serial_open(far_->Name().c_str(), &b.settings, 1), nullptr);
        EXPECT_EQ(Reason(), b.reason);
    }
    EXPECT_EQ(port_serial_reconfigure(Serial(), nullptr), -1);
    // The port works on.
    far_->Send(Serial(), Text("on"));
    EXPECT_EQ(Read(Serial(), 2), Text("on"));
}

// A size with no buffer is refused by the read, while the write returns 0 both for that and for
// nothing to send. Inputs such as CTS cannot be set and outputs such as DTR cannot be read. A line
// number outside the known ones is refused with the number in the reason.
TEST_P(SerialObject, BadArgumentsAreRefusedWithoutTouchingMemory) {
    EXPECT_EQ(port_serial_read(Serial(), nullptr, 10, 0), -1);
    EXPECT_EQ(Reason(), "bad settings text: no buffer");
    EXPECT_EQ(port_serial_write(Serial(), nullptr, 10, 0), 0);
    EXPECT_EQ(port_serial_write(Serial(), nullptr, 0, 0), 0);
    EXPECT_EQ(port_serial_set_line(Serial(), PORT_LINE_CTS, 1), -1);
    EXPECT_EQ(port_serial_get_line(Serial(), PORT_LINE_DTR), -1);
    EXPECT_EQ(port_serial_get_line(Serial(), 99), -1);
    EXPECT_EQ(Reason(), "bad settings text: line \"99\"");
    EXPECT_EQ(port_serial_set_line(Serial(), -1, 1), -1);
    EXPECT_EQ(Reason(), "bad settings text: line \"-1\"");
    // No end of line: a plain read.
    far_->Send(Serial(), Text("ab"));
    ASSERT_TRUE(AvailableBecomes(Serial(), 2));
    Bytes got(2);
    // With a null end of line the length 5 must be ignored, not used to read from the null
    // pointer. The call then acts as a plain read and returns the two bytes.
    EXPECT_EQ(port_serial_read_until(Serial(), got.data(), 2, nullptr, 5, 0), 2);
    EXPECT_EQ(got, Text("ab"));
    // No object: "not open", as for a closed one.
    EXPECT_EQ(port_serial_read(nullptr, got.data(), 2, 0), -1);
    EXPECT_EQ(Reason(), "not open: no port object");
    port_serial_close(nullptr);
    port_serial_free(nullptr);
    EXPECT_EQ(port_serial_open(far_->Name().c_str(), nullptr, 1), nullptr);
    EXPECT_EQ(Reason(), "bad settings text: no settings");
}

// The 30 is milliseconds, unlike the microseconds of the time-outs, and the call returns only when
// the break is over. So the elapsed time measured around it is at least 30 ms.
TEST_P(SerialObject, SendBreakHoldsTheBreakForItsTimeThenEndsIt) {
    if (UnderQemu()) {
        GTEST_SKIP() << "qemu-user has no TIOCSBRK and TIOCCBRK";
    }
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(port_serial_send_break(Serial(), 30), 0) << Reason();
    EXPECT_GE(Clock::now() - start, 30ms);
    // The port works on, without the break.
    far_->Send(Serial(), Text("b"));
    EXPECT_EQ(Read(Serial(), 1), Text("b"));
}

// Each TEST_P above runs once for each of these kinds, and the lambda at the end puts the kind's
// name into the test's name. A new kind of port needs a Far of its own and one more entry here.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SerialObject,
    testing::Values(
        Kind{"Loop", []() -> std::unique_ptr<Far> { return std::make_unique<LoopFar>(); }},
        Kind{"Pty", []() -> std::unique_ptr<Far> { return std::make_unique<PtyFar>(); }},
        Kind{"Socket",
             []() -> std::unique_ptr<Far> {
                 return std::make_unique<NetworkFar>(FakeDeviceServer::Kind::Plain, "socket");
             }},
        Kind{"Rfc2217",
             []() -> std::unique_ptr<Far> {
                 return std::make_unique<NetworkFar>(FakeDeviceServer::Kind::Agreeing, "rfc2217");
             }}),
    [](const testing::TestParamInfo<Kind> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The lines of each kind.

TEST(SerialObjectLines, TheLoopbackPlugsWiringDrivesItsInputs) {
    const Object serial = Open("loop://");
    ASSERT_TRUE(serial);
    struct Case {
        int dtr, rts, brk;
        int cts, dsr, ri, cd;
    };
    // The wiring behind the table: CTS follows RTS, DSR and CD follow DTR, and RI follows the
    // break. In the second row DTR is off and RTS on, which gives CTS 1 and DSR, RI and CD 0. In
    // the last row only the break is on, and only RI reads 1.
    const Case cases[] = {
        {1, 1, 0, 1, 1, 0, 1}, // as opened
        {0, 1, 0, 1, 0, 0, 0},
        {1, 0, 0, 0, 1, 0, 1},
        {0, 0, 1, 0, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dtr << c.rts << c.brk);
        EXPECT_EQ(port_serial_set_line(serial.get(), PORT_LINE_DTR, c.dtr), 0);
        EXPECT_EQ(port_serial_set_line(serial.get(), PORT_LINE_RTS, c.rts), 0);
        EXPECT_EQ(port_serial_set_line(serial.get(), PORT_LINE_BREAK, c.brk), 0);
        EXPECT_EQ(port_serial_get_line(serial.get(), PORT_LINE_CTS), c.cts);
        EXPECT_EQ(port_serial_get_line(serial.get(), PORT_LINE_DSR), c.dsr);
        EXPECT_EQ(port_serial_get_line(serial.get(), PORT_LINE_RI), c.ri);
        EXPECT_EQ(port_serial_get_line(serial.get(), PORT_LINE_CD), c.cd);
    }
}

// A pty and a plain socket have no modem lines: they read -1 without a failure, and setting one
// does nothing and fails nothing.
TEST(SerialObjectLines, APtyAndASocketHaveNone) {
    if (UnderQemu()) {
        GTEST_SKIP() << "qemu-user has no TIOCSBRK and TIOCCBRK";
    }
    PseudoTerminal pty;
    FakeDeviceServer server(FakeDeviceServer::Kind::Plain);
    for (const std::string &name :
         {pty.Slave(), "socket://127.0.0.1:" + std::to_string(server.Port())}) {
        SCOPED_TRACE(name);
        const Object serial = Open(name);
        ASSERT_TRUE(serial) << Reason();
        for (const port_serial_line line : {PORT_LINE_DTR, PORT_LINE_RTS, PORT_LINE_BREAK}) {
            EXPECT_EQ(port_serial_set_line(serial.get(), line, 0), 0) << Reason();
        }
        for (const port_serial_line line :
             {PORT_LINE_CTS, PORT_LINE_DSR, PORT_LINE_RI, PORT_LINE_CD}) {
            // Here -1 means "not known" and comes with an empty reason; on a closed port or for a
            // bad line the same -1 comes with a reason. A caller has to look at both to tell them
            // apart.
            EXPECT_EQ(port_serial_get_line(serial.get(), line), -1);
            EXPECT_EQ(Reason(), "");
        }
    }
}

TEST(SerialObjectLines, OverRfc2217TheyAreSetControlAndTheServersNotices) {
    FakeDeviceServer server(FakeDeviceServer::Kind::Agreeing);
    const Object serial = Open("rfc2217://127.0.0.1:" + std::to_string(server.Port()));
    ASSERT_TRUE(serial) << Reason();
    // On opening: the rate, the frame, every line change asked for, no flow control, DTR, RTS.
    const std::vector<Bytes> opened = {
        {1, 0, 0, 0x25, 0x80}, {2, 8}, {3, 1}, {4, 1}, {11, 0xFF}, {5, 1}, {5, 8}, {5, 11}};
    // The first byte of an entry is the RFC 2217 command and the rest is its value; the rate is
    // four bytes, highest first, so 0x2580 is 9600. This is an ASSERT because the lists checked
    // further down are built on this one.
    ASSERT_EQ(server.Commands(opened.size()), opened);
    // Before the server's first notice the inputs are not known.
    EXPECT_EQ(port_serial_get_line(serial.get(), PORT_LINE_CTS), -1);
    EXPECT_EQ(port_serial_set_line(serial.get(), PORT_LINE_DTR, 0), 0);
    EXPECT_EQ(port_serial_set_line(serial.get(), PORT_LINE_RTS, 0), 0);
    EXPECT_EQ(port_serial_set_line(serial.get(), PORT_LINE_BREAK, 1), 0);
    EXPECT_EQ(port_serial_set_line(serial.get(), PORT_LINE_BREAK, 0), 0);
    std::vector<Bytes> lines = opened;
    // The server's list holds the commands since the connection began, so what is expected grows
    // by appending. The four new entries are DTR off, RTS off, break on and break off, in the
    // order of the calls above.
    lines.insert(lines.end(), {{5, 9}, {5, 12}, {5, 5}, {5, 6}});
    EXPECT_EQ(server.Commands(lines.size()), lines);
    // NOTIFY-MODEMSTATE with CTS and CD.
    server.Send({255, 250, 44, 107, 0x90, 255, 240});
    const Clock::time_point deadline = Clock::now() + 10s;
    // The notice comes in on its own time, so CTS is polled for up to 10 s. The other inputs came
    // in the same byte and need no wait of their own once CTS reads 1.
    while (port_serial_get_line(serial.get(), PORT_LINE_CTS) != 1 && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(port_serial_get_line(serial.get(), PORT_LINE_CTS), 1);
    EXPECT_EQ(port_serial_get_line(serial.get(), PORT_LINE_CD), 1);
    EXPECT_EQ(port_serial_get_line(serial.get(), PORT_LINE_DSR), 0);
    EXPECT_EQ(port_serial_get_line(serial.get(), PORT_LINE_RI), 0);
}

// ---------------------------------------------------------------------------------------------
// A network port's settings.

TEST(SerialObjectNetwork, Rfc2217SendsTheFlowControlTheReconfiguredFrameAndThePurges) {
    FakeDeviceServer server(FakeDeviceServer::Kind::Agreeing);
    const port_serial_settings hardware = {57600, 'E', 7, 4, PORT_FLOW_RTSCTS};
    const Object serial = Open("rfc2217://127.0.0.1:" + std::to_string(server.Port()), hardware);
    ASSERT_TRUE(serial) << Reason();
    // No flow control first: some servers only add the one asked to what they had.
    std::vector<Bytes> commands = {
        {1, 0, 0, 0xE1, 0x00}, {2, 7}, {3, 3}, {4, 2}, {11, 0xFF}, {5, 1}, {5, 3}, {5, 8}, {5, 11}};
    // 0xE100 is 57600. The stop bits are not passed on as halves: RFC 2217 writes two stop bits as
    // 2 and one and a half as 3, so the port's 4 becomes 2 here, and its 3 stays 3 in the
    // reconfigure below.
    ASSERT_EQ(server.Commands(commands.size()), commands);
    const port_serial_settings software = {1200, 'N', 8, 3, PORT_FLOW_XONXOFF};
    ASSERT_EQ(port_serial_reconfigure(serial.get(), &software), 0) << Reason();
    // A reconfigure sends the rate (0x04B0 is 1200), the frame and the flow control. The request
    // for line changes and the commands that raise DTR and RTS belong to opening and are not sent
    // again, so lines the program has set since are left as they are.
    commands.insert(commands.end(),
                    {{1, 0, 0, 0x04, 0xB0}, {2, 8}, {3, 1}, {4, 3}, {5, 1}, {5, 2}});
    ASSERT_EQ(server.Commands(commands.size()), commands);
    ASSERT_EQ(port_serial_discard(serial.get(), 1, 0), 0);
    ASSERT_EQ(port_serial_discard(serial.get(), 0, 1), 0);
    ASSERT_EQ(port_serial_discard(serial.get(), 1, 1), 0);
    // The purge's value combines the two flags of the discard: 1 for what has arrived, 2 for what
    // is to be sent, and 3 for both.
    commands.insert(commands.end(), {{12, 1}, {12, 2}, {12, 3}});
    EXPECT_EQ(server.Commands(commands.size()), commands);
}

TEST(SerialObjectNetwork, AServerThatRefusesARateFailsTheReconfigureWithItsAnswer) {
    // Opening at 9600 works because that is the rate this server answers with. Asked for 115200 it
    // still answers 9600, and the port compares that answer with its request instead of taking a
    // reply as consent. Reconfiguring and opening anew both fail with the same reason.
    FakeDeviceServer server(FakeDeviceServer::Kind::KeepsItsRate);
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(server.Port());
    const Object serial = Open(name);
    ASSERT_TRUE(serial) << Reason();
    const port_serial_settings faster = {115200, 'N', 8, 2, PORT_FLOW_NONE};
    EXPECT_EQ(port_serial_reconfigure(serial.get(), &faster), -1);
    EXPECT_EQ(Reason(), "option refused: baud rate 115200 answered 9600 by 127.0.0.1:" +
                            std::to_string(server.Port()));
    EXPECT_EQ(port_serial_open(name.c_str(), &faster, 1), nullptr);
    EXPECT_EQ(Reason(), "option refused: baud rate 115200 answered 9600 by 127.0.0.1:" +
                            std::to_string(server.Port()));
}

TEST(SerialObjectNetwork, ADroppedConnectionIsAPortGone) {
    FakeDeviceServer server(FakeDeviceServer::Kind::Plain);
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    const Object serial = Open("socket://" + address);
    ASSERT_TRUE(serial) << Reason();
    server.Send(Text("last"));
    ASSERT_TRUE(AvailableBecomes(serial.get(), 4));
    server.Drop();
    // What came before the end is read; then the read fails at once.
    EXPECT_EQ(Read(serial.get(), 10, kForEver), Text("last"));
    uint8_t byte = 0;
    EXPECT_EQ(port_serial_read(serial.get(), &byte, 1, kForEver), -1);
    EXPECT_EQ(Reason(), "connection lost: " + address);
    EXPECT_EQ(port_serial_available(serial.get()), -1);
    EXPECT_EQ(Write(serial.get(), Text("x")), 0);
    EXPECT_EQ(Reason(), "connection lost: " + address);
}

// ---------------------------------------------------------------------------------------------
// The loopback plug.

TEST(SerialObjectLoop, AWriteWaitsForRoomAndSaysHowManyWentWhenThereIsNone) {
    const Object serial = Open("loop://");
    ASSERT_TRUE(serial);
    const Bytes bytes = EveryByteValue(64 * 1024 + 10);
    // The plug holds 65536 bytes and 65546 are offered. With a time-out of 0 the write puts in
    // what fits and returns, leaving the last ten for the write below.
    EXPECT_EQ(Write(serial.get(), bytes, 0), 64 * 1024);
    EXPECT_EQ(Reason(), "timed out: no room to send on the loopback plug (64 KiB held)");
    // A reader on another thread makes room for a write that waits.
    Bytes got;
    std::thread reader([&] { got = Read(serial.get(), bytes.size()); });
    // The plug is full, so these ten can go in only once the reader has taken something. The
    // reader asks for the whole 65546 in one call, so its result also shows that the two writes
    // join up in order.
    EXPECT_EQ(Write(serial.get(), Bytes(bytes.end() - 10, bytes.end()), kForEver), 10);
    reader.join();
    EXPECT_EQ(got, bytes);
}

// Each loop:// is a plug of its own.
TEST(SerialObjectLoop, EachIsAPlugOfItsOwn) {
    const Object first = Open("loop://");
    // The name in any case, with spaces round it as a settings text may have them.
    const Object second = Open(" LOOP:// ");
    ASSERT_TRUE(first && second);
    ASSERT_EQ(Write(first.get(), Text("one")), 3);
    EXPECT_EQ(port_serial_available(second.get()), 0);
    EXPECT_EQ(Read(first.get(), 3), Text("one"));
}

// ---------------------------------------------------------------------------------------------
// The terminal device, on a pseudo-terminal.

TEST(SerialObjectPty, CarriesAMebibyteOfEveryByteValueEachWay) {
    PseudoTerminal pty;
    const Object serial = Open(pty.Slave());
    ASSERT_TRUE(serial) << Reason();
    // A mebibyte is more than the terminal's buffers hold, so both ends have to work at once, and
    // each direction has a thread for the master's side. On a single thread the write would wait
    // for a reader that never starts.
    const Bytes bytes = EveryByteValue(1 << 20);
    Bytes from_master;
    std::thread master([&] { from_master = pty.Read(bytes.size(), 120s); });
    EXPECT_EQ(Write(serial.get(), bytes, kForEver), static_cast<int64_t>(bytes.size()));
    master.join();
    // Compared inside EXPECT_TRUE and not with EXPECT_EQ, so that a failure prints the size and
    // not the contents.
    EXPECT_TRUE(from_master == bytes) << "the master got " << from_master.size() << " bytes";

    std::thread writer([&] { WriteAll(pty, bytes); });
    const Bytes got = Read(serial.get(), bytes.size(), kForEver);
    writer.join();
    EXPECT_TRUE(got == bytes) << "the object read " << got.size() << " bytes";
}

// A line longer than the chunks the device is read in, and lines many to a chunk.
TEST(SerialObjectPty, ReadUntilFindsTheEndOfLinesLongerAndShorterThanAChunk) {
    PseudoTerminal pty;
    const Object serial = Open(pty.Slave());
    ASSERT_TRUE(serial) << Reason();
    Bytes long_line = EveryByteValue(10000);
    // The pattern contains newlines, which would end the line early. They are replaced so that the
    // one added next is the first, and the long line is 10001 bytes including it.
    std::replace(long_line.begin(), long_line.end(), uint8_t{'\n'}, uint8_t{'.'});
    long_line.push_back('\n');
    Bytes text = long_line;
    for (int i = 0; i < 500; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    std::thread master([&] { WriteAll(pty, text); });
    EXPECT_EQ(ReadUntil(serial.get(), "\n", 20000), long_line);
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(ReadUntil(serial.get(), "\n"), Text("line " + std::to_string(i) + "\n"));
    }
    master.join();
}

TEST(SerialObjectPty, AWriteNobodyTakesTimesOutSayingHowManyWentAndLosesNone) {
    PseudoTerminal pty;
    const Object serial = Open(pty.Slave());
    ASSERT_TRUE(serial) << Reason();
    const Bytes bytes = EveryByteValue(1 << 20);
    // Nobody reads the master, so the buffers fill and the 50 ms run out with part of the mebibyte
    // gone. How much depends on the kernel, so the test asks only for more than nothing and less
    // than everything.
    const int64_t went = Write(serial.get(), bytes, 50000);
    EXPECT_GT(went, 0);
    EXPECT_LT(went, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(Reason(), "timed out: no room to send on " + pty.Slave());
    const Bytes got = pty.Read(static_cast<size_t>(went));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin())) << "the first bytes, in order";
    EXPECT_EQ(got.size(), static_cast<size_t>(went));
    // The count has to be exact in both directions. A byte taken but not counted would show up
    // here, and a program that sends the rest after a time-out would send it twice.
    EXPECT_EQ(pty.Read(1, 100ms), Bytes{}) << "no more than it said";
}

TEST(SerialObjectPty, APeerThatGoesAwayIsAPortGone) {
    PseudoTerminal pty;
    const Object serial = Open(pty.Slave());
    ASSERT_TRUE(serial) << Reason();
    int64_t result = 0;
    std::string reason;
    WaitingCall reader([&] {
        uint8_t byte = 0;
        result = port_serial_read(serial.get(), &byte, 1, kForEver);
        reason = Reason();
    });
    ASSERT_TRUE(reader.IsWaiting());
    pty.CloseMaster();
    reader.Join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(reason, "connection lost: " + pty.Slave());
    // Even with no time limit the write has to come back, since a peer that has gone will not make
    // room again.
    EXPECT_LT(Write(serial.get(), Text("x"), kForEver), 1);
}

TEST(SerialObjectPty, OpensTheFrameRateAndFlowControlAskedAndReconfiguresThem) {
    if (UnderQemu()) {
        GTEST_SKIP() << "qemu-user has no termios2, which any other rate needs";
    }
    PseudoTerminal pty;
    struct Case {
        port_serial_settings settings;
        uint32_t rate;
        tcflag_t cflag_set;
        tcflag_t iflag_set;
    };
    // The rates 31250 and 250000 have no constant in termios, so they go by another way than 9600
    // and 115200. The 4 in the second entry is two stop bits, which is why CSTOPB is expected
    // there.
    const Case cases[] = {
        {{9600, 'N', 8, 2, PORT_FLOW_NONE}, 9600, 0, 0},
        {{115200, 'N', 8, 4, PORT_FLOW_RTSCTS}, 115200, CRTSCTS | CSTOPB, 0},
        {{31250, 'N', 8, 2, PORT_FLOW_XONXOFF}, 31250, 0, IXON | IXOFF},
        {{250000, 'N', 8, 2, PORT_FLOW_NONE}, 250000, 0, 0},
    };
    const auto expect_applied = [&](const Case &c) {
        const termios t = pty.SlaveTermios();
        EXPECT_EQ(t.c_cflag & (CRTSCTS | CSTOPB), c.cflag_set);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), c.iflag_set);
        // Raw otherwise: no echo, no line editing, no output processing.
        EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // The rates are asked for separately because the termios flags cannot express the odd
        // ones. An ASSERT in this lambda leaves the lambda only, and the loop goes on with the
        // next case.
        const std::optional<kelvax::test::KernelRates> rates =
            kelvax::test::SlaveRates(pty.Master());
        ASSERT_TRUE(rates);
        EXPECT_EQ(rates->output, c.rate);
        EXPECT_EQ(rates->input, c.rate);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "opened at " << c.rate);
        // The object is freed at the end of each turn, which the next turn's exclusive open
        // depends on.
        const Object serial = Open(pty.Slave(), c.settings);
        ASSERT_TRUE(serial) << Reason();
        expect_applied(c);
    }
    const Object serial = Open(pty.Slave());
    ASSERT_TRUE(serial) << Reason();
    // One object goes through all the cases, so each has to clear what the one before set: going
    // from 115200 to 31250, CRTSCTS and CSTOPB must go off while IXON and IXOFF come on.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "reconfigured to " << c.rate);
        ASSERT_EQ(port_serial_reconfigure(serial.get(), &c.settings), 0) << Reason();
        expect_applied(c);
    }
}

// ---------------------------------------------------------------------------------------------
// Names: a link, COMn through PORT_COMn, and what OPENCOM refuses.

TEST(SerialObjectNames, ALinkAndComNLeadToTheDeviceAndTheChecksAreOpencomsOwn) {
    PseudoTerminal pty;
    // The process id keeps test processes running side by side from using the same link, and the
    // remove clears one left over from a run that had this id. The link is under /dev because a
    // name such as /etc/passwd is refused.
    const std::string link = "/dev/shm/kelvax-objects-" + std::to_string(::getpid());
    std::filesystem::remove(link);
    if (::symlink(pty.Slave().c_str(), link.c_str()) != 0) {
        GTEST_SKIP() << "no /dev/shm to put a link in";
    }
    ::setenv("PORT_COM57", link.c_str(), 1);
    // Three names for one device: the link itself, and COM57 in either case, both found through
    // PORT_COM57. Each object is freed before the next name is opened, or the device would be
    // busy.
    for (const std::string &name : {link, std::string("COM57"), std::string("com57")}) {
        SCOPED_TRACE(name);
        const Object serial = Open(name);
        ASSERT_TRUE(serial) << Reason();
        ASSERT_EQ(Write(serial.get(), Text("via")), 3);
        EXPECT_EQ(pty.Read(3), Text("via"));
    }
    ::unsetenv("PORT_COM57");
    std::filesystem::remove(link);
    struct Refused {
        std::string name;
        std::string reason;
    };
    // The names fail at different stages. "/dev/../etc/passwd" starts like a device but is refused
    // for its text, as "/etc/passwd" is, while /dev/null passes that check and is refused for not
    // being a terminal.
    const Refused refused[] = {
        {"/dev/null", "not a terminal: /dev/null"},
        {"/dev/tty", "own terminal: /dev/tty stands for another terminal"},
        {"/dev/no-such-port", "no such device: /dev/no-such-port"},
        {"/etc/passwd", "bad settings text: port \"/etc/passwd\""},
        {"/dev/../etc/passwd", "bad settings text: port \"/dev/../etc/passwd\""},
        {"", "bad settings text: port \"\""},
        {"loop:/", "bad settings text: port \"loop:/\""},
        {"socket://no host:1", "bad settings text: host \"no host\""},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Open(r.name), nullptr);
        EXPECT_EQ(Reason(), r.reason);
    }
}

// ---------------------------------------------------------------------------------------------
// Exclusive use, between objects and with the 39 functions' port, in one process.

TEST(SerialObjectExclusive, ASecondOpenOfTheDeviceIsBusyUntilTheFirstCloses) {
    PseudoTerminal pty;
    const std::string busy =
        "busy: " + pty.Slave() + " is held by process " + std::to_string(::getpid());
    Object first = Open(pty.Slave());
    ASSERT_TRUE(first) << Reason();
    EXPECT_EQ(Open(pty.Slave()), nullptr);
    EXPECT_EQ(Reason(), busy);
    // The older device class and the port objects have to respect each other's hold, even though
    // both live in this process. The reason therefore names the test's own process id.
    const std::unique_ptr<port::SerialDevice> legacy = port::MakeTermiosSerial(port::EnvLookup());
    EXPECT_FALSE(legacy->Open(pty.Settings().c_str()));
    EXPECT_EQ(Reason(), busy);
    // One that does not ask for it is let in, and keeps no one out.
    const Object shared = Open(pty.Slave(), k9600N81, false);
    EXPECT_TRUE(shared) << Reason();
    // `shared` stays open from here to the end. That the older device can now open exclusively
    // shows that an object opened without exclusive use does not stand in its way.
    port_serial_close(first.get());
    ASSERT_TRUE(legacy->Open(pty.Settings().c_str())) << Reason();
    EXPECT_EQ(Open(pty.Slave()), nullptr);
    EXPECT_EQ(Reason(), busy);
    legacy->Close();
    const Object again = Open(pty.Slave());
    EXPECT_TRUE(again) << Reason();
}

// ---------------------------------------------------------------------------------------------
// Threads.

// Each thread its own objects, a loopback and a pty, all at once.
TEST(SerialObjectThreads, SeveralObjectsOnSeveralThreadsEachCarryTheirOwnBytes) {
    constexpr int kThreads = 4;
    std::vector<std::unique_ptr<PseudoTerminal>> ptys;
    for (int t = 0; t < kThreads; ++t) {
        ptys.push_back(std::make_unique<PseudoTerminal>());
    }
    kelvax::test::Rendezvous start(kThreads);
    // Each thread writes only to its own entry, so no lock is needed, and the main thread looks at
    // them after the joins.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const Object loop = Open("loop://");
            const Object device = Open(ptys[t]->Slave());
            if (!loop || !device) {
                failures[t] = "open: " + Reason();
                return;
            }
            // 32 KiB fits into the 64 KiB a loopback holds, so this thread can write it all and
            // read it back afterwards without a second thread to make room.
            Bytes bytes = EveryByteValue(32 * 1024);
            // The first four bytes carry the thread's letter. Without them the threads would all
            // send the same pattern, and bytes that strayed from one object to another could not
            // be noticed.
            std::fill_n(bytes.begin(), 4, static_cast<uint8_t>('A' + t));
            start.ArriveAndWait();
            std::thread master([&] { WriteAll(*ptys[t], bytes); });
            if (Write(loop.get(), bytes) != static_cast<int64_t>(bytes.size()) ||
                Read(loop.get(), bytes.size()) != bytes) {
                failures[t] += "loop ";
            }
            if (Read(device.get(), bytes.size(), 60000000) != bytes) {
                failures[t] += "pty ";
            }
            master.join();
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
    }
}

// A reader and a writer on one object, with the far end sending back what it gets: the reader
// reads exactly what the writer wrote.
TEST(SerialObjectThreads, OneObjectSharedByAReaderAndAWriterThread) {
    PseudoTerminal pty;
    const Object serial = Open(pty.Slave());
    ASSERT_TRUE(serial) << Reason();
    const Bytes bytes = EveryByteValue(256 * 1024);
    std::thread echo([&] {
        for (size_t echoed = 0; echoed < bytes.size();) {
            // Asks for no more than is still missing, so the last read does not wait for bytes
            // that will not come.
            const Bytes got = pty.Read(std::min<size_t>(4096, bytes.size() - echoed), 60s);
            if (got.empty()) {
                return;
            }
            WriteAll(pty, got);
            echoed += got.size();
        }
    });
    Bytes got;
    // A single read covers the whole transfer, so it stays inside the object while the writer
    // makes its many calls: 262144 bytes in pieces of 1000 make 262 full writes and a last one of
    // 144 bytes.
    std::thread reader([&] { got = Read(serial.get(), bytes.size(), 120000000); });
    std::thread writer([&] {
        for (size_t i = 0; i < bytes.size(); i += 1000) {
            const Bytes piece(bytes.begin() + static_cast<ptrdiff_t>(i),
                              bytes.begin() +
                                  static_cast<ptrdiff_t>(std::min(i + 1000, bytes.size())));
            if (Write(serial.get(), piece, kForEver) != static_cast<int64_t>(piece.size())) {
                return;
            }
        }
    });
    writer.join();
    reader.join();
    echo.join();
    EXPECT_TRUE(got == bytes) << "the reader got " << got.size() << " bytes";
}

// ---------------------------------------------------------------------------------------------
// A child of a fork.

// The child uses the object and frees it; the parent's object goes on, exclusive use included.
// The bytes the parent's port took into its buffer stay the parent's.
TEST(SerialObjectFork, AChildUsesTheObjectAndLetsGoOfItsOwnDescriptorsOnly) {
    PseudoTerminal pty;
    // Held as a plain pointer because the child and the parent each free their own copy, the child
    // before it gives its verdict and the parent at the end of the test.
    port_serial *serial = port_serial_open(pty.Slave().c_str(), &k9600N81, 1);
    ASSERT_NE(serial, nullptr) << Reason();
    pty.Write(Text("abcdef"));
    // "def" stays in the port's buffer.
    ASSERT_EQ(ReadUntil(serial, "c"), Text("abc"));
    const std::optional<char> verdict = VerdictOfAChild(
        [&] {
            // A time-out of 0 tells at once whether the child sees "def". The fork copied the
            // buffer along with the rest of memory, so without care both processes would hand out
            // the same bytes.
            if (!Read(serial, 3, 0).empty()) {
                return 'b'; // the parent's buffered bytes, read twice
            }
            if (Write(serial, Text("child")) != 5) {
                return 'w';
            }
            port_serial_free(serial);
            return 'y';
        },
        20s);
    EXPECT_EQ(verdict, 'y');
    EXPECT_EQ(pty.Read(5), Text("child"));
    // "def" was already in the parent's buffer before the fork, so this shows that neither the
    // child's read nor its free took it away. The checks below do the same for writing and for the
    // exclusive hold.
    EXPECT_EQ(Read(serial, 3), Text("def"));
    ASSERT_EQ(Write(serial, Text("parent")), 6);
    EXPECT_EQ(pty.Read(6), Text("parent"));
    EXPECT_EQ(Open(pty.Slave()), nullptr) << "the parent holds it still";
    port_serial_free(serial);
}
