// Every kind of processor fault a port library call may raise ends the guarded call, not the
// process: an access violation (the module tests make those), an illegal or privileged
// instruction (a port instruction without the right to the port), a division by zero and, on
// POSIX, a bus error. Each twice in a row, so that the first leaves the next deliverable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fault_guard.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#endif

namespace {

using kelvax::platform::RunGuarded;

#if defined(__i386__) || defined(__x86_64__)
void IllegalInstruction(void *) { asm volatile("ud2"); }

// In assembly: a division by zero in C++ would be undefined, and the sanitizers would stop at it.
void DivisionByZero(void *) {
    asm volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\txorl %%edx, %%edx\n\tdivl %%ecx" ::
                     : "eax", "ecx", "edx");
}

// A port read without the right to the port, as a port library makes one.
void PortReadWithoutTheRight(void *) {
    asm volatile("movw $0x80, %%dx\n\tinb %%dx, %%al" ::: "eax", "edx");
}
#endif

#ifndef _WIN32
// Reads the first byte of a mapped page that lies past the end of its (empty) file.
void ReadPastTheEndOfAMappedFile(void *page) { *static_cast<volatile char *>(page); }
#endif

class FaultGuardKinds : public testing::Test {
protected:
    void SetUp() override { kelvax::platform::InstallFaultGuard(); }
    void TearDown() override { kelvax::platform::RemoveFaultGuard(); }
};

void NoFault(void *ran) { *static_cast<bool *>(ran) = true; }

void ExpectEachFaultEndsItsCall(void (*body)(void *), void *context) {
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(RunGuarded(body, context)) << "call " << i + 1;
    }
    bool ran = false;
    EXPECT_TRUE(RunGuarded(NoFault, &ran));
    EXPECT_TRUE(ran);
}

} // namespace

#if defined(__i386__) || defined(__x86_64__)
TEST_F(FaultGuardKinds, ProcessorFaultsOfEveryKindEndTheCall) {
    struct Case {
        const char *name;
        void (*body)(void *);
    };
    const Case cases[] = {
        {"illegal instruction", IllegalInstruction},
        {"division by zero", DivisionByZero},
        {"port read without the right", PortReadWithoutTheRight},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectEachFaultEndsItsCall(c.body, nullptr);
    }
}
#endif

#ifndef _WIN32
TEST_F(FaultGuardKinds, ABusErrorEndsTheCall) {
    char path[] = "/tmp/kelvax_fault_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    const long page_size = sysconf(_SC_PAGESIZE);
    void *page = mmap(nullptr, static_cast<size_t>(page_size), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(page, MAP_FAILED);
    ExpectEachFaultEndsItsCall(ReadPastTheEndOfAMappedFile, page);
    munmap(page, static_cast<size_t>(page_size));
}
#endif
