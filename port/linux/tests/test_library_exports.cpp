// The library's exports as a program that calls them itself sees them: each argument is read at its
// width, whatever the rest of its 32-bit slot holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include <dlfcn.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

template <typename Function> Function Export(void *library, const char *name) {
    return reinterpret_cast<Function>(dlsym(library, name));
}

// Run in a child, on the virtual devices: the 16-bit arguments of the delays, the serial time-out
// and the sample size, with their upper halves set. Read whole, the delays and the time-out would
// last for days (the alarm ends the child then) and the sample size would be refused.
void SixteenBitArgumentsWithUpperHalvesSet() {
    setenv("PORT_DEVICES", "virtual", 1);
    void *library = dlopen(KELVAX_LINUX_PORT_PATH, RTLD_NOW);
    if (library == nullptr) {
        std::_Exit(2);
    }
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

} // namespace
