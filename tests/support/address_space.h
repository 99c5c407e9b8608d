// For tests that make an allocation fail: a child process with little address space left. The
// sanitizers' runtimes and valgrind cannot run in that little, so such tests skip under them; and
// under qemu-user, which keeps an address space limit from the program (it would hold back the
// emulator's own memory).
#pragma once

#include <fstream>

#include <sys/resource.h>
#include <unistd.h>

#include "under_qemu.h"
#include "under_valgrind.h"

namespace address_space {

inline bool CannotBeLimited() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return UnderValgrind() || UnderQemu();
#endif
}

// Limits the process's address space to what it takes now and 64 MiB more.
inline bool LeaveLittle() {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                     (rlim_t{64} << 20);
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

} // namespace address_space

// Skips the test where the address space cannot be limited.
#define SKIP_WHERE_ADDRESS_SPACE_CANNOT_BE_LIMITED()                                               \
    if (address_space::CannotBeLimited())                                                          \
    GTEST_SKIP() << "the sanitizers and valgrind need more address space than the test leaves, "   \
                    "and qemu-user sets no limit on it"
