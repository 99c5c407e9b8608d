// Whether the test program runs under qemu-user, as a cross build's tests do (its emulator,
// cmake/qemu-run.in, says so). qemu-user does the system calls for the program, and leaves out or
// makes up a few things the kernel would give: the tests that need one of them skip there.
#pragma once

#include <cstdlib>

inline bool UnderQemu() { return std::getenv("KELVAX_UNDER_QEMU") != nullptr; }
