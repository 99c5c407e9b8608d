// Whether the test program runs under qemu-user, as a cross build's tests do: its emulator,
// cmake/qemu-run.in, puts its own path in KELVAX_UNDER_QEMU. qemu-user does the system calls for
// the program, and leaves out or makes up a few things the kernel would give: the tests that need
// one of them skip there.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "shell_word.h"

inline bool UnderQemu() { return std::getenv("KELVAX_UNDER_QEMU") != nullptr; }

// What a shell command puts before another program of the build to start it: under qemu-user the
// emulator, so that it runs emulated too; nothing elsewhere.
inline std::string EmulatorPrefix() {
    const char *emulator = std::getenv("KELVAX_UNDER_QEMU");
    return emulator != nullptr ? harness::ShellWord(emulator) + " " : "";
}

// A program under qemu-user that starts another by itself (a death test's threadsafe style runs
// the test program again) needs the kernel's handler for arm64 programs (binfmt_misc), which
// Debian's qemu-user-static registers where systemd runs, and scripts/test.sh where it can.
inline bool StartsNoArm64Program() {
    if (!UnderQemu()) {
        return false;
    }
    std::ifstream handler("/proc/sys/fs/binfmt_misc/qemu-aarch64");
    std::string state;
    return !(handler >> state) || state != "enabled";
}

#define SKIP_WHERE_NO_ARM64_PROGRAM_STARTS()                                                       \
    if (StartsNoArm64Program())                                                                    \
    GTEST_SKIP() << "qemu-user starts no arm64 program without the kernel's handler for them "     \
                    "(binfmt_misc)"
