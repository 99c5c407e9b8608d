// The Linux joystick, fed js_event records through a FIFO, and the virtual one at chosen times.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/joystick.h>
#include <sys/stat.h>
#include <unistd.h>

#include "joystick.h"
#include "joystick_internal.h"

namespace {

using port::JoystickState;
using port::ScaleJoystickAxis;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::steady_clock;

// The event time stays 0 in these helpers. `init` adds JS_EVENT_INIT to the type, the flag the
// kernel's joystick driver sets on the events that report the state at open.
js_event Axis(uint8_t number, int16_t value, bool init = false) {
    return js_event{0, value, static_cast<uint8_t>(JS_EVENT_AXIS | (init ? JS_EVENT_INIT : 0)),
                    number};
}

js_event Button(uint8_t number, bool pressed, bool init = false) {
    return js_event{0, static_cast<int16_t>(pressed ? 1 : 0),
                    static_cast<uint8_t>(JS_EVENT_BUTTON | (init ? JS_EVENT_INIT : 0)), number};
}

// The axes are compared one by one, so a failure names the axis and the remaining ones are still
// checked.
void ExpectState(const JoystickState &actual, const JoystickState &expected) {
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(actual.axes[i], expected.axes[i]) << "axis " << i;
    }
    EXPECT_EQ(actual.buttons, expected.buttons);
}

JoystickState Zero() { return JoystickState{}; }

// A folder of our own for the FIFO, removed with what is in it.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/joystick_XXXXXX";
        EXPECT_NE(mkdtemp(name), nullptr);
        path_ = name;
    }
    // rmdir removes only an empty folder, so the FIFO goes first. Where a test never made one,
    // unlink fails and that is ignored. Declare the folder before the devices and joysticks that
    // use its path, so that it is destroyed last.
    ~TempDir() {
        unlink(File("js0").c_str());
        rmdir(path_.c_str());
    }
    const std::string &path() const { return path_; }
    std::string File(const char *name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The driver's end of a FIFO standing for a joystick device. Opened read-write and non-blocking, so
// that neither end waits for the other to open.
class FakeDevice {
public:
    explicit FakeDevice(const std::string &path) {
        // A FIFO left by an earlier FakeDevice is used again: Unplug closes the descriptor but
        // leaves the node, which is how a test plugs a device back in at the same path.
        if (access(path.c_str(), F_OK) != 0) {
            EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
        }
        // Read-write also makes this descriptor a reader of its own FIFO, so a write before the
        // joystick has opened it neither fails nor raises SIGPIPE, and the bytes wait there.
        fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd_, 0) << std::strerror(errno);
    }
    ~FakeDevice() { Unplug(); }

    // Writes the whole block, going on after a partial write. A block larger than the room in the
    // FIFO needs another thread reading meanwhile, since a full FIFO is retried without limit.
    // With size 0 nothing is written and `data` is not touched.
    void SendBytes(const void *data, size_t size) {
        const auto *bytes = static_cast<const unsigned char *>(data);
        while (size > 0) {
            const ssize_t n = write(fd_, bytes, size);
            if (n < 0 && errno == EAGAIN) {
                std::this_thread::yield(); // the FIFO is full until the joystick reads
                continue;
            }
            ASSERT_GT(n, 0) << std::strerror(errno);
            bytes += n;
            size -= static_cast<size_t>(n);
        }
    }
    void Send(const std::vector<js_event> &events) {
        SendBytes(events.data(), events.size() * sizeof(js_event));
    }
    // The last writer gone: the joystick reads the end of the stream.
    void Unplug() {
        // Setting fd_ to -1 makes a second call do nothing, so the destructor may follow an
        // explicit Unplug.
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

// A steady clock that moves only when told.
class FakeClock {
public:
    // The returned function holds a pointer to this object, so the FakeClock must outlive the
    // joystick that is given it.
    port::JoystickClock Make() {
        return [this] { return base_ + nanoseconds(offset_.load()); };
    }
    void Advance(nanoseconds by) { offset_ += by.count(); }

private:
    const steady_clock::time_point base_ = steady_clock::now();
    // Atomic, so one thread may advance the clock while another reads it.
    std::atomic<int64_t> offset_{0};
};

TEST(JoystickScale, MapsTheEndsAndTheMiddleAndRisesEvenly) {
    // int16_t has one more value below zero than above, so -32768 and -32767 share the scaled
    // value 0.
    const struct {
        int16_t value;
        uint32_t scaled;
    } ends[] = {{-32768, 0}, {-32767, 0}, {0, 32768}, {32767, 65535}};
    for (const auto &c : ends) {
        EXPECT_EQ(ScaleJoystickAxis(c.value), c.scaled) << c.value;
    }
    uint32_t previous = ScaleJoystickAxis(-32767);
    for (int v = -32766; v <= 32767; ++v) {
        const uint32_t scaled = ScaleJoystickAxis(static_cast<int16_t>(v));
        ASSERT_GE(scaled, previous) << v;
        // From -32767 to 32767 there are 65534 steps, which together climb 65535. With no step
        // above 2, at least one has to be exactly 2, so a limit of 1 would fail.
        ASSERT_LE(scaled - previous, 2u) << v;
        previous = scaled;
        // Mirror images sum to the full range; only 0 itself, exactly halfway, rounds up.
        if (v > 0) {
            ASSERT_EQ(scaled + ScaleJoystickAxis(static_cast<int16_t>(-v)), 65535u) << v;
        }
    }
}

TEST(JoystickLinux, TakesAxesAndButtonsFromTheEventsOfEachRead) {
    TempDir dir;
    FakeDevice device(dir.File("js0"));
    const auto joystick = port::MakeLinuxJoystick(dir.File("js0"));
    ExpectState(joystick->Read(), Zero());

    // Fills the axes in order and leaves the buttons at 0. The list may hold at most six values,
    // the size of the axes array.
    auto scaled = [](std::initializer_list<int16_t> values) {
        JoystickState s;
        int i = 0;
        for (const int16_t v : values) {
            s.axes[i++] = ScaleJoystickAxis(v);
        }
        return s;
    };
    // The steps run in order on one joystick, so each expected state carries over whatever its own
    // events do not change.
    struct Step {
        const char *name;
        std::vector<js_event> events;
        JoystickState expected;
    };
    std::vector<js_event> sweep;
    // Axis 0 goes from -25000 to 24900 in 500 events, of which only the last may show in the
    // state.
    for (int i = 0; i < 500; ++i) {
        sweep.push_back(Axis(0, static_cast<int16_t>(i * 100 - 25000)));
    }
    // Last in the queue, so its value appears only if the one Read went through all 500 events
    // before it.
    sweep.push_back(Axis(1, 1234));
    JoystickState after_init = scaled({-32767, 32767, 0, -100, 100, -32768});
    // Buttons 0 and 2 are down and button 1 is reported up. The events for axes 6 and 7 in this
    // step have no place in the state and must leave no trace.
    after_init.buttons = 0b101;
    JoystickState after_buttons = after_init;
    // Button 31 sets the top bit, button 0 is released and button 2 stays down from the step
    // before. Button 40, if its number wrapped round at 32, would show up as bit 8.
    after_buttons.buttons = 0x80000004;
    JoystickState after_sweep = after_buttons;
    after_sweep.axes[0] = ScaleJoystickAxis(499 * 100 - 25000);
    after_sweep.axes[1] = ScaleJoystickAxis(1234);
    const Step steps[] = {
        {"the driver's initial state, as sent on open",
         {Axis(0, -32767, true), Axis(1, 32767, true), Axis(2, 0, true), Axis(3, -100, true),
          Axis(4, 100, true), Axis(5, -32768, true), Axis(6, 5, true), Axis(7, -5, true),
          Button(0, true, true), Button(1, false, true), Button(2, true, true)},
         after_init},
        {"buttons 0 to 31 only",
         {Button(31, true), Button(32, true), Button(40, true), Button(0, false)},
         after_buttons},
        {"a queue of several hundred events, drained in one read", sweep, after_sweep},
        {"nothing new: the state stays", {}, after_sweep},
        {"unknown types are ignored",
         {js_event{0, 77, 0x10, 0}, js_event{0, 1, 0x10, 3}},
         after_sweep},
        {"back to the middle",
         {Axis(0, 0), Axis(1, 0), Button(2, false), Button(31, false)},
         [&] {
             JoystickState s = after_sweep;
             // Only X and Y return to the middle; axes 2 to 5 still hold what the first step gave
             // them.
             s.axes[0] = s.axes[1] = ScaleJoystickAxis(0);
             s.buttons = 0;
             return s;
         }()},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        device.Send(step.events);
        ExpectState(joystick->Read(), step.expected);
    }
}

TEST(JoystickLinux, AnEventSplitAcrossReadsCountsOnceComplete) {
    TempDir dir;
    FakeDevice device(dir.File("js0"));
    const auto joystick = port::MakeLinuxJoystick(dir.File("js0"));
    const js_event events[] = {Axis(2, 20000), Button(5, true)};
    const auto *bytes = reinterpret_cast<const unsigned char *>(events);
    // An event is 8 bytes, and the 16 bytes of the two go out as 5, 10 and 1. The first read finds
    // 5 bytes of the axis event, the second completes it and takes 7 bytes of the button event,
    // and the third gets the last byte. The joystick has to keep the incomplete bytes from one
    // Read to the next.
    device.SendBytes(bytes, 5);
    ExpectState(joystick->Read(), Zero());
    device.SendBytes(bytes + 5, sizeof(js_event) + 2);
    JoystickState expected;
    expected.axes[2] = ScaleJoystickAxis(20000);
    ExpectState(joystick->Read(), expected);
    device.SendBytes(bytes + 5 + sizeof(js_event) + 2, sizeof events - 5 - sizeof(js_event) - 2);
    expected.buttons = 1u << 5;
    ExpectState(joystick->Read(), expected);
}

TEST(JoystickLinux, NoDeviceReadsZeroUntilOneAppearsAndIsLookedForAtMostOnceASecond) {
    TempDir dir;
    FakeClock clock;
    const auto joystick = port::MakeLinuxJoystick(dir.File("js0"), clock.Make());
    // This look fails because there is no FIFO yet, and it starts the interval. The next look is
    // due when the clock stands 1000 ms later, reached below as 999 + 1.
    ExpectState(joystick->Read(), Zero());

    FakeDevice device(dir.File("js0"));
    device.Send({Axis(0, 32767, true), Button(1, true, true)});
    JoystickState present;
    present.axes[0] = 65535;
    present.buttons = 0b10;
    // Within the second the last failed look stands, however often Read is called.
    clock.Advance(milliseconds(999));
    for (int i = 0; i < 100; ++i) {
        ExpectState(joystick->Read(), Zero());
    }
    clock.Advance(milliseconds(1));
    ExpectState(joystick->Read(), present);
}

TEST(JoystickLinux, ALostDeviceReadsZeroAndIsReopenedAfterTheInterval) {
    TempDir dir;
    FakeClock clock;
    const auto joystick = port::MakeLinuxJoystick(dir.File("js0"), clock.Make());
    auto device = std::make_unique<FakeDevice>(dir.File("js0"));
    device->Send({Axis(1, -32767), Button(3, true)});
    JoystickState present;
    // -32767 scales to 0, which is also the value of an untouched axis, so it is button 3 that
    // shows the events were read.
    present.axes[1] = 0;
    present.buttons = 0b1000;
    ExpectState(joystick->Read(), present);
    // Long after the open, so that only the loss itself can hold the next open back.
    clock.Advance(5 * port::kJoystickReopenInterval);
    ExpectState(joystick->Read(), present);

    // FakeDevice held the only writing end, so with it closed the joystick's next read of the FIFO
    // returns 0 bytes, the end of the stream.
    device->Unplug();
    ExpectState(joystick->Read(), Zero());
    device = std::make_unique<FakeDevice>(dir.File("js0"));
    // The event waits in the FIFO through the first half interval, when Read must still give zero,
    // and is found after the second half. Button 3, down before the loss, must be up in the
    // reopened state.
    device->Send({Axis(1, 32767, true)});
    clock.Advance(port::kJoystickReopenInterval / 2);
    ExpectState(joystick->Read(), Zero());
    clock.Advance(port::kJoystickReopenInterval / 2);
    // A fresh open starts from nothing: only what the device sends now counts.
    JoystickState reopened;
    reopened.axes[1] = 65535;
    ExpectState(joystick->Read(), reopened);
}

TEST(JoystickLinux, PathsThatAreNoJoystickReadZero) {
    TempDir dir;
    // A folder opens but fails to read (EISDIR); the others do not open.
    for (const std::string &path : {dir.path(), dir.File("absent"), std::string()}) {
        SCOPED_TRACE(path);
        FakeClock clock;
        const auto joystick = port::MakeLinuxJoystick(path, clock.Make());
        // The clock moves a full interval between rounds, so each Read is free to try the path
        // again instead of repeating the result of the first failure.
        for (int i = 0; i < 3; ++i) {
            ExpectState(joystick->Read(), Zero());
            clock.Advance(port::kJoystickReopenInterval);
        }
    }
}

TEST(JoystickLinux, ConcurrentReadsSeeTheStateOnlyMoveForward) {
    TempDir dir;
    FakeDevice device(dir.File("js0"));
    const auto joystick = port::MakeLinuxJoystick(dir.File("js0"));
    constexpr int kEvents = 3000;
    std::atomic<bool> done{false};
    std::atomic<int> backwards{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            // Each reader compares only with its own previous reading, as readings of different
            // threads have no fixed order between them. Zero is the lowest value, so the first
            // comparison cannot count as a step back.
            uint32_t last_x = 0;
            uint32_t last_buttons = 0;
            while (!done) {
                const JoystickState s = joystick->Read();
                // X only ever rises, and button 0, once down, stays down.
                backwards += s.axes[0] < last_x;
                // Comparing the masks as numbers works because button 0 is the only one sent, so
                // the mask can only go from 0 to 1.
                backwards += s.buttons < last_buttons;
                last_x = s.axes[0];
                last_buttons = s.buttons;
            }
        });
    }
    for (int i = 1; i <= kEvents; ++i) {
        // The values rise from -32746 at i = 1 to exactly 32767 at i = 3000, which scales to the
        // 65535 awaited below. The largest product, 3000 * 65534, still fits in an int.
        device.Send({Axis(0, static_cast<int16_t>(-32767 + i * 65534 / kEvents))});
        if (i == kEvents / 2) {
            device.Send({Button(0, true)});
        }
    }
    // Let the readers catch up with the last event before stopping them.
    while (joystick->Read().axes[0] != 65535) {
        std::this_thread::yield();
    }
    done = true;
    // The readers use the joystick and the counters by reference, so they must be joined before
    // these go out of scope and before the count is checked.
    for (std::thread &reader : readers) {
        reader.join();
    }
    EXPECT_EQ(backwards, 0);
}

TEST(JoystickVirtual, XAndYGoRoundTheCircle) {
    const double period = port::kVirtualAxisPeriods[0];
    // With different periods X and Y would not trace a circle, and the checks below would mean
    // nothing.
    ASSERT_EQ(port::kVirtualAxisPeriods[1], period);
    // At each quarter turn one of X and Y is at an end and the other in the middle.
    const struct {
        // Quarters 4 and 9 lie past the first full turn: 9 is two turns and one quarter, so it
        // must match quarter 1.
        int quarter;
        int x, y; // -1, 0 (the middle) or +1
    } quarters[] = {{0, 1, 0}, {1, 0, 1}, {2, -1, 0}, {3, 0, -1}, {4, 1, 0}, {9, 0, 1}};
    auto expect_at = [](uint32_t value, int where) {
        if (where == 0) {
            // The exact middle, 32767.5, is no whole number, so both 32767 and 32768 are accepted.
            EXPECT_NEAR(value, 32767.5, 0.5);
        } else {
            EXPECT_EQ(value, where > 0 ? 65535u : 0u);
        }
    };
    for (const auto &q : quarters) {
        SCOPED_TRACE(q.quarter);
        const auto at = std::chrono::duration_cast<nanoseconds>(
            std::chrono::duration<double>(q.quarter * period / 4));
        const JoystickState s = port::VirtualJoystickAt(at);
        expect_at(s.axes[0], q.x);
        expect_at(s.axes[1], q.y);
    }
    // In between, on the circle's rim, in the right quadrant.
    for (int ms = 0; ms < 20000; ms += 137) {
        SCOPED_TRACE(ms);
        const JoystickState s = port::VirtualJoystickAt(milliseconds(ms));
        const double dx = s.axes[0] - 32767.5;
        const double dy = s.axes[1] - 32767.5;
        // X and Y are whole numbers, each up to 0.5 off the true point when rounded to the
        // nearest, which moves the distance from the centre by at most about 0.71.
        EXPECT_NEAR(std::hypot(dx, dy), 32767.5, 1.0);
        const double turn = std::fmod(ms / 1000.0, period) / period;
        const double angle = std::atan2(dy, dx) / (2 * M_PI);
        // atan2 gives -0.5 to 0.5 of a turn while `turn` runs from 0 to 1. At three quarters they
        // are -0.25 and 0.75; the remainder takes away the whole turn between them and leaves 0.
        EXPECT_NEAR(std::remainder(angle - turn, 1.0), 0.0, 1e-4);
    }
}

TEST(JoystickVirtual, TheOtherAxesFollowSlowerWaves) {
    // Z and U are sines, R and V cosines.
    const bool cosine[6] = {true, false, false, true, false, true};
    for (int axis = 2; axis < 6; ++axis) {
        SCOPED_TRACE(axis);
        const double period = port::kVirtualAxisPeriods[axis];
        EXPECT_GT(period, port::kVirtualAxisPeriods[0]);
        auto at = [](double seconds) {
            return port::VirtualJoystickAt(
                std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(seconds)));
        };
        for (double t = 0; t < 2 * period; t += 0.731) {
            const double phase = 2 * M_PI * t / period;
            const double wave = cosine[axis] ? std::cos(phase) : std::sin(phase);
            EXPECT_NEAR(at(t).axes[axis], 32767.5 + 32767.5 * wave, 1.0) << t;
        }
        // A cosine is at its top at time 0 and a sine a quarter period later; both reach the
        // bottom half a period after that.
        const double top = cosine[axis] ? 0 : period / 4;
        EXPECT_EQ(at(top).axes[axis], 65535u);
        EXPECT_EQ(at(top + period / 2).axes[axis], 0u);
    }
}

TEST(JoystickVirtual, ButtonsTakeTheNextStepOfThePatternEverySecond) {
    constexpr size_t steps = std::size(port::kVirtualButtonPattern);
    // Goes through the pattern twice and one second into a third round, so the wrap from the last
    // step to the first is seen two times.
    for (int second = 0; second < 2 * static_cast<int>(steps) + 1; ++second) {
        // The start, the inside and the last millisecond of a second must all give the same step,
        // so a change may fall only on a whole second.
        for (const int ms : {0, 250, 999}) {
            SCOPED_TRACE(second * 1000 + ms);
            const JoystickState s = port::VirtualJoystickAt(milliseconds(second * 1000 + ms));
            EXPECT_EQ(s.buttons, port::kVirtualButtonPattern[second % steps]);
        }
    }
}

TEST(JoystickVirtual, ReadsTheClockFromWhenItWasMade) {
    FakeClock clock;
    clock.Advance(std::chrono::hours(5)); // the clock's own start is of no account
    const auto joystick = port::MakeVirtualJoystick(clock.Make());
    milliseconds since{0};
    for (const auto step :
         {milliseconds(0), milliseconds(1500), milliseconds(2500), milliseconds(61234)}) {
        clock.Advance(step);
        // The steps add up to 0, 1500, 4000 and 65234 ms since the joystick was made. The clock
        // moves only here, so the two states can be compared exactly.
        since += step;
        SCOPED_TRACE(since.count());
        ExpectState(joystick->Read(), port::VirtualJoystickAt(since));
    }
}

TEST(JoystickVirtual, MovesLiveAndReadsFromManyThreads) {
    const auto joystick = port::MakeVirtualJoystick();
    const JoystickState first = joystick->Read();
    std::vector<std::thread> readers;
    std::atomic<int> off_rim{0};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                const JoystickState s = joystick->Read();
                // X and Y of one reading must belong to the same instant: a pair mixed from two
                // distant moments would lie off the circle.
                off_rim +=
                    std::abs(std::hypot(s.axes[0] - 32767.5, s.axes[1] - 32767.5) - 32767.5) > 1.0;
            }
        });
    }
    std::this_thread::sleep_for(milliseconds(300));
    for (std::thread &reader : readers) {
        reader.join();
    }
    // 300 ms of 8 s is 13.5 degrees, a straight distance of about 7700 on a circle of radius
    // 32767.5, which leaves room above the limit of 5000.
    const JoystickState later = joystick->Read();
    EXPECT_EQ(off_rim, 0);
    // 300 ms or more of an 8 s circle moves the point by several thousand.
    EXPECT_GT(
        std::hypot(double(later.axes[0]) - first.axes[0], double(later.axes[1]) - first.axes[1]),
        5000.0);
}

} // namespace
