// Every kind of processor fault a port library call may raise ends the guarded call, not the
// process: an access violation (the module tests make those), an illegal or privileged
// instruction (on x86 a port instruction without the right to the port, on AArch64 a system
// register of the kernel's), on x86 a division by zero and an SSE trap, on AArch64 an unaligned
// exclusive access (its integer division does not trap, its floating-point traps are optional and
// most cores have none) and, on POSIX, a bus error; on Win32 also an error the library raises
// itself and a stack overflow. Each twice in a row, so that the first leaves the next deliverable.
// And a fault leaves the floating-point unit as the caller had it.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "platform/fault_guard.h"
#include "support/under_valgrind.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>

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

// An SSE division by zero with that trap unmasked, as a library may set it.
[[gnu::target("sse")]] void SseDivisionByZero(void *) {
    uint32_t control = 0;
    asm volatile("stmxcsr %0" : "=m"(control));
    control &= ~uint32_t{0x200}; // the divide-by-zero mask
    const float one = 1, zero = 0;
    asm volatile("ldmxcsr %0\n\tmovss %1, %%xmm0\n\tdivss %2, %%xmm0"
                 :
                 : "m"(control), "m"(one), "m"(zero)
                 : "xmm0");
}

// Leaves three values on the x87 register stack, then faults.
void FaultWithValuesOnTheX87Stack(void *) { asm volatile("fld1\n\tfld1\n\tfld1\n\tud2"); }

uint16_t X87ControlWord() {
    uint16_t control = 0;
    asm volatile("fnstcw %0" : "=m"(control));
    return control;
}

uint16_t X87TagWord() {
    uint16_t environment[14] = {}; // fnstenv's 28 bytes: control, status, tags, ...
    asm volatile("fnstenv %0\n\tfldenv %0" : "+m"(environment));
    return environment[4]; // the tag word, 0xFFFF when every register is empty
}
#endif

#if defined(__aarch64__)
void IllegalInstruction(void *) { asm volatile("udf #0"); }

// A read of a system register that only the kernel may read.
void SystemRegisterReadAtUserLevel(void *) {
    uint64_t value = 0;
    asm volatile("mrs %0, sctlr_el1" : "=r"(value));
}

// An exclusive load, which must be aligned whatever the alignment checking of other loads.
void UnalignedExclusiveLoad(void *) {
    alignas(16) static uint64_t words[2] = {};
    const uintptr_t unaligned = reinterpret_cast<uintptr_t>(words) + 1;
    uint64_t value = 0;
    asm volatile("ldxr %0, [%1]\n\tclrex" : "=r"(value) : "r"(unaligned) : "memory");
}

uint64_t FloatingPointControl() {
    uint64_t control = 0;
    asm volatile("mrs %0, fpcr" : "=r"(control));
    return control;
}

uint64_t FloatingPointStatus() {
    uint64_t status = 0;
    asm volatile("mrs %0, fpsr" : "=r"(status));
    return status;
}

void SetFloatingPoint(uint64_t control, uint64_t status) {
    asm volatile("msr fpcr, %0\n\tmsr fpsr, %1" : : "r"(control), "r"(status) : "memory");
}

constexpr uint64_t kFlushToZero = uint64_t{1} << 24;
constexpr uint64_t kRoundTowardZero = uint64_t{3} << 22;
constexpr uint64_t kDivisionByZeroFlag = uint64_t{1} << 1;

// Sets round toward zero, raises the division-by-zero flag, then faults.
void FaultWithTheRoundingModeChanged(void *) {
    volatile double one = 1, zero = 0;
    SetFloatingPoint(kRoundTowardZero, 0);
    volatile double infinite = one / zero;
    (void)infinite;
    asm volatile("udf #0");
}
#endif

#ifdef _WIN32
// Errors a port library raises itself, which no handler of its own takes: a Delphi exception, a
// C++ exception of Microsoft's compiler, any other code.
template <DWORD Code> void RaiseSoftwareException(void *) { RaiseException(Code, 0, 0, nullptr); }

// Recursion, a frame of half a kilobyte at a time, until the stack overflows long before the
// depth where it would end.
volatile int g_end_of_recursion = 1 << 30;

[[gnu::noinline]] int Recurse(int depth) {
    if (depth == g_end_of_recursion) {
        return 0;
    }
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return Recurse(depth + 1) + frame[0];
}

void OverflowTheStack(void *) { Recurse(0); }
#else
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

// A kind of fault, by name, and a call body that raises it.
struct FaultCase {
    const char *name;
    void (*body)(void *);
};

} // namespace

#if defined(__i386__) || defined(__x86_64__) || defined(__aarch64__)
void ThrowOutOfTheCall(void *) { throw std::runtime_error("out of the library"); }

// Inside a guarded call: a guarded call that throws, then a fault, which must end the outer call
// (with the inner guard left active, it would resume a frame that is gone).
void FaultAfterAThrowingCall(void *thrown) {
    try {
        RunGuarded(ThrowOutOfTheCall, nullptr);
    } catch (const std::runtime_error &) {
        *static_cast<bool *>(thrown) = true;
    }
    IllegalInstruction(nullptr);
}

// An exception thrown inside a guarded call (a port library made by a C++ compiler) goes on to
// the caller, and the guard is the caller's again.
TEST_F(FaultGuardKinds, AnExceptionGoesOnToTheCallerAndLeavesTheGuard) {
    EXPECT_THROW(RunGuarded(ThrowOutOfTheCall, nullptr), std::runtime_error);
    bool thrown = false;
    EXPECT_FALSE(RunGuarded(FaultAfterAThrowingCall, &thrown));
    EXPECT_TRUE(thrown);
    ExpectEachFaultEndsItsCall(IllegalInstruction, nullptr);
}

#endif

#if defined(__i386__) || defined(__x86_64__)
TEST_F(FaultGuardKinds, ProcessorFaultsOfEveryKindEndTheCall) {
    const FaultCase cases[] = {
        {"illegal instruction", IllegalInstruction},
        {"division by zero", DivisionByZero},
        {"port read without the right", PortReadWithoutTheRight},
        {"SSE division by zero", SseDivisionByZero},
    };
    for (const FaultCase &c : cases) {
        if (c.body == SseDivisionByZero && UnderValgrind()) {
            continue; // valgrind's processor never traps on SSE arithmetic
        }
        SCOPED_TRACE(c.name);
        ExpectEachFaultEndsItsCall(c.body, nullptr);
    }
}

// The floating-point unit after a fault: no value left on the x87 stack to spoil later results,
// and, on Win32, where the fault leaves the control words as the library set them, the caller's
// own (here double precision, which PHP sets there). POSIX starts a signal handler with a fresh
// unit, whose control words the caller here has too.
TEST_F(FaultGuardKinds, AFaultLeavesTheFloatingPointUnitClean) {
    if (UnderValgrind()) {
        GTEST_SKIP() << "valgrind neither traps on SSE arithmetic nor starts a signal handler "
                        "with a fresh floating-point unit";
    }
#ifdef _WIN32
    const uint16_t caller_control = 0x027F;
    asm volatile("fldcw %0" : : "m"(caller_control));
#endif
    const uint16_t control = X87ControlWord();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(RunGuarded(FaultWithValuesOnTheX87Stack, nullptr));
    }
    EXPECT_EQ(X87TagWord(), 0xFFFF) << "values left on the x87 register stack";
    EXPECT_EQ(X87ControlWord(), control);
    volatile long double three = 3;
    EXPECT_EQ(three * 2 + 1, 7.0L);
    EXPECT_FALSE(RunGuarded(SseDivisionByZero, nullptr));
    uint32_t sse_control = 0;
    asm volatile("stmxcsr %0" : "=m"(sse_control));
    EXPECT_NE(sse_control & 0x200, 0u) << "the divide-by-zero trap is still unmasked";
#ifdef _WIN32
    const uint16_t default_control = 0x037F;
    asm volatile("fldcw %0" : : "m"(default_control));
#endif
}
#endif

#if defined(__aarch64__)
TEST_F(FaultGuardKinds, ProcessorFaultsOfEveryKindEndTheCall) {
    const FaultCase cases[] = {
        {"illegal instruction", IllegalInstruction},
        {"system register read at user level", SystemRegisterReadAtUserLevel},
        {"unaligned exclusive load", UnalignedExclusiveLoad},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectEachFaultEndsItsCall(c.body, nullptr);
    }
}

// The floating-point state after a fault: a signal handler on AArch64 goes on with the faulting
// code's control and status registers, and the jump back restores neither. The caller's own come
// back: here flush-to-zero with nearest rounding (not the defaults), and no flags.
TEST_F(FaultGuardKinds, AFaultLeavesTheFloatingPointStateAsTheCallerHadIt) {
    SetFloatingPoint(kFlushToZero, 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(RunGuarded(FaultWithTheRoundingModeChanged, nullptr));
        EXPECT_EQ(FloatingPointControl(), kFlushToZero) << "call " << i + 1;
        EXPECT_EQ(FloatingPointStatus() & kDivisionByZeroFlag, 0u) << "call " << i + 1;
    }
    // Rounded to nearest, the last bit of two thirds goes up.
    volatile double two = 2, three = 3;
    EXPECT_EQ(two / three, 2.0 / 3.0);
    SetFloatingPoint(0, 0);
}
#endif

#ifdef _WIN32
TEST_F(FaultGuardKinds, ErrorsTheLibraryRaisesItselfEndTheCall) {
    const FaultCase cases[] = {
        {"a Delphi exception", RaiseSoftwareException<0x0EEDFADE>},
        {"a Microsoft C++ exception", RaiseSoftwareException<0xE06D7363>},
        {"any other code", RaiseSoftwareException<0x20001234>},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectEachFaultEndsItsCall(c.body, nullptr);
    }
}

// The first overflow leaves the thread's stack able to overflow again and be taken again.
TEST_F(FaultGuardKinds, AStackOverflowEndsTheCall) {
    ExpectEachFaultEndsItsCall(OverflowTheStack, nullptr);
}
#else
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
