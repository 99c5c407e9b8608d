// The library's exports as a program that calls them itself sees them: each argument is read at its
// width, whatever the rest of its 32-bit slot holds; the environment names the devices; the
// real-time switch and the sound rate do what they say; the timers count from the library's load.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/joystick.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libport.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Function> Function Export(void *library, const char *name) {
    return reinterpret_cast<Function>(dlsym(library, name));
}

// The library in a child of a test; the child ends with 2 when it cannot be loaded.
void *LoadTheLibrary() {
    void *library = dlopen(KELVAX_LINUX_PORT_PATH, RTLD_NOW);
    if (library == nullptr) {
        std::_Exit(2);
    }
    return library;
}

// Run in a child, on the virtual devices: the 16-bit arguments of the delays, the serial time-out
// and the sample size, with their upper halves set. Read whole, the delays and the time-out would
// last for days (the alarm ends the child then) and the sample size would be refused.
void SixteenBitArgumentsWithUpperHalvesSet() {
    setenv("PORT_DEVICES", "virtual", 1);
    void *library = LoadTheLibrary();
    using Take = void (*)(uint32_t);
    const auto delay = Export<Take>(library, "DELAY");
    const auto delayus = Export<Take>(library, "DELAYUS");
    const auto timeout = Export<Take>(library, "TIMEOUT");
    const auto opencom = Export<int32_t (*)(const char *)>(library, "OPENCOM");
    const auto readbyte = Export<int32_t (*)()>(library, "READBYTE");
    const auto setbytes = Export<uint32_t (*)(uint32_t)>(library, "SOUNDSETBYTES");
    const auto getbytes = Export<uint32_t (*)()>(library, "SOUNDGETBYTES");
    alarm(20);

    const Clock::time_point start = Clock::now();
    delay(0xFFFF0002u);
    if (Clock::now() - start < std::chrono::milliseconds(2)) {
        std::_Exit(3); // the low half, 2 ms, is waited
    }
    delayus(0xFFFF0000u);
    if (opencom("COM1:9600,N,8,1") == 0) {
        std::_Exit(4);
    }
    timeout(0xFFFF0000u); // no wait
    if (readbyte() != -1) {
        std::_Exit(5);
    }
    if (setbytes(0xFFFF0002u) != 2 || getbytes() != 2) {
        std::_Exit(6);
    }
    std::_Exit(0);
}

TEST(LibraryExports, SixteenBitArgumentsAreReadThroughTheirLowHalf) {
    EXPECT_EXIT(SixteenBitArgumentsWithUpperHalvesSet(), testing::ExitedWithCode(0), "");
}

// The pseudo-terminal's slave as PORT_COM20, a FIFO of joystick events as PORT_JOYSTICK, through
// the real devices (the sound virtual, for its rate). Each failure has an exit code of its own.
void DevicesNamedByTheEnvironment() {
    alarm(20);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::_Exit(2);
    }
    setenv("PORT_COM20", ptsname(master), 1);
    setenv("PORT_DEVICES", "real,sound=virtual", 1);
    void *library = LoadTheLibrary();

    if (Export<int32_t (*)(const char *)>(library, "OPENCOM")("COM20:9600,N,8,1") != 1) {
        std::_Exit(3);
    }
    Export<void (*)(uint32_t)>(library, "SENDBYTE")(0x41);
    pollfd ready{master, POLLIN, 0};
    char byte = 0;
    if (poll(&ready, 1, 5000) != 1 || read(master, &byte, 1) != 1 || byte != 0x41) {
        std::_Exit(4);
    }

    const std::string fifo = "/tmp/kelvax-js-" + std::to_string(getpid());
    const int stick =
        mkfifo(fifo.c_str(), 0600) == 0 ? open(fifo.c_str(), O_RDWR | O_NONBLOCK) : -1;
    if (stick < 0) {
        std::_Exit(2);
    }
    setenv("PORT_JOYSTICK", fifo.c_str(), 1);
    const js_event event{0, 32767, JS_EVENT_AXIS, 0}; // X at its end
    if (write(stick, &event, sizeof event) != sizeof event) {
        std::_Exit(2);
    }
    const uint32_t x = Export<uint32_t (*)()>(library, "JOYX")();
    unlink(fifo.c_str());
    if (x != 65535) {
        std::_Exit(5);
    }
    std::_Exit(0);
}

void SoundRateWiderThanSixteenBits() {
    setenv("PORT_DEVICES", "virtual", 1);
    void *library = LoadTheLibrary();
    Export<void (*)(uint32_t)>(library, "SOUNDSETRATE")(96000);
    std::_Exit(Export<uint32_t (*)()>(library, "SOUNDGETRATE")() == 96000 ? 0 : 3);
}

// REALTIME(1) gives the calling thread SCHED_FIFO at the top priority, and REALTIME(0) takes it
// back (run where a thread may take it).
void RealTimeSwitch() {
    void *library = LoadTheLibrary();
    const auto realtime = Export<void (*)(uint32_t)>(library, "REALTIME");
    sched_param param{};
    realtime(1);
    sched_getparam(0, &param);
    if ((sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) != SCHED_FIFO ||
        param.sched_priority != sched_get_priority_max(SCHED_FIFO)) {
        std::_Exit(3);
    }
    realtime(0);
    std::_Exit(sched_getscheduler(0) == SCHED_OTHER ? 0 : 4);
}

// Run in a child: both timers count from the library's load until a first init. Each is checked
// against the clock read around the load and around its reading.
void TimersCountFromTheLoadBeforeAnyInit() {
    alarm(20);
    const Clock::time_point before_load = Clock::now();
    void *library = LoadTheLibrary();
    const Clock::time_point after_load = Clock::now();
    const auto timeread = Export<uint32_t (*)()>(library, "TIMEREAD");
    const auto timereadus = Export<uint32_t (*)()>(library, "TIMEREADUS");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const struct {
        uint32_t (*read)();
        std::chrono::nanoseconds tick;
        int failure;
    } timers[] = {{timeread, std::chrono::milliseconds(1), 3},
                  {timereadus, std::chrono::microseconds(1), 4}};
    for (const auto &timer : timers) {
        const Clock::time_point before_read = Clock::now();
        const uint32_t ticks = timer.read();
        const Clock::time_point after_read = Clock::now();
        // The load lies between before_load and after_load; the reading between the other two.
        const int64_t least = (before_read - after_load) / timer.tick;
        const int64_t most = (after_read - before_load) / timer.tick + 1;
        if (ticks < least || ticks > most) {
            std::_Exit(timer.failure);
        }
    }
    std::_Exit(0);
}

// Run in a child on the real devices: the serial port objects are the library's exports, their
// reasons are port_last_error's, and a device an object holds is busy for OPENCOM, and the other
// way round.
void SerialObjectsBesideOpencom() {
    alarm(20);
    setenv("PORT_DEVICES", "real", 1);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::_Exit(2);
    }
    const std::string slave = ptsname(master);
    void *library = LoadTheLibrary();
    const auto open = Export<decltype(&port_serial_open)>(library, "port_serial_open");
    const auto write = Export<decltype(&port_serial_write)>(library, "port_serial_write");
    const auto read = Export<decltype(&port_serial_read)>(library, "port_serial_read");
    const auto free = Export<decltype(&port_serial_free)>(library, "port_serial_free");
    const auto opencom = Export<decltype(&OPENCOM)>(library, "OPENCOM");
    const auto closecom = Export<decltype(&CLOSECOM)>(library, "CLOSECOM");
    const auto last_error = Export<decltype(&port_last_error)>(library, "port_last_error");
    const port_serial_settings settings = {9600, 'N', 8, 2, PORT_FLOW_NONE};

    port_serial *loop = open("loop://", &settings, 1);
    char echoed[3] = {};
    if (loop == nullptr || write(loop, "abc", 3, 0) != 3 || read(loop, echoed, 3, 0) != 3 ||
        std::string(echoed, 3) != "abc") {
        std::_Exit(3);
    }
    free(loop);
    const std::string busy = "busy: " + slave + " is held by process " + std::to_string(getpid());
    port_serial *device = open(slave.c_str(), &settings, 1);
    const std::string text = slave + ":9600,N,8,1";
    if (device == nullptr || opencom(text.c_str()) != 0 || last_error() != busy) {
        std::_Exit(4);
    }
    free(device);
    if (opencom(text.c_str()) != 1 || open(slave.c_str(), &settings, 1) != nullptr ||
        last_error() != busy) {
        std::_Exit(5);
    }
    closecom();
    const port_serial_settings bad = {9600, 'Q', 8, 2, PORT_FLOW_NONE};
    if (open("loop://", &bad, 1) != nullptr ||
        std::string(last_error()) != "bad settings text: parity \"Q\"") {
        std::_Exit(6);
    }
    std::_Exit(0);
}

} // namespace

TEST(LibraryExports, SerialObjectsAreExportedAndHoldTheirDevicesAgainstOpencom) {
    EXPECT_EXIT(SerialObjectsBesideOpencom(), testing::ExitedWithCode(0), "");
}

TEST(LibraryExports, TimersCountFromTheLibrarysLoadUntilAnInit) {
    EXPECT_EXIT(TimersCountFromTheLoadBeforeAnyInit(), testing::ExitedWithCode(0), "");
}

TEST(LibraryExports, TheEnvironmentNamesTheSerialPortAndTheJoystick) {
    EXPECT_EXIT(DevicesNamedByTheEnvironment(), testing::ExitedWithCode(0), "");
}

TEST(LibraryExports, TheSoundRateMayBeWiderThanSixteenBits) {
    EXPECT_EXIT(SoundRateWiderThanSixteenBits(), testing::ExitedWithCode(0), "");
}

TEST(LibraryExports, RealTimeRaisesTheThreadAndLowersItAgain) {
    bool may = false;
    std::thread([&may] {
        sched_param top{};
        top.sched_priority = sched_get_priority_max(SCHED_FIFO);
        may = sched_setscheduler(0, SCHED_FIFO, &top) == 0;
    }).join();
    if (!may) {
        GTEST_SKIP() << "no thread here may take SCHED_FIFO";
    }
    EXPECT_EXIT(RealTimeSwitch(), testing::ExitedWithCode(0), "");
}
