// The fault guard hands a signal it does not take to the handler installed before it as the kernel
// would have delivered it: with that handler's flags (SA_RESETHAND, SA_SIGINFO) and whatever
// member holds SIG_IGN or SIG_DFL; and a restart of the guard never makes a chain that loops.
// After a fault the thread has its signal mask back as it was when the fault was raised, however
// wide the mask of whoever handed the fault to the guard. Each case runs in a child process.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/fault_guard.h"
#include "support/under_qemu.h"

namespace {

using kelvax::platform::InstallFaultGuard;
using kelvax::platform::RemoveFaultGuard;
using kelvax::platform::RunGuarded;

volatile sig_atomic_t g_deliveries = 0;

// A crash reporter's kind of handler: it notes the fault (also on standard error) and returns,
// counting on SA_RESETHAND for the default action when the instruction faults again.
void NoteAndReturn(int) {
    g_deliveries = g_deliveries + 1;
    constexpr char kNoted[] = "noted\n";
    [[maybe_unused]] const ssize_t written = write(2, kNoted, sizeof kNoted - 1);
}

void ExitWithZero(int) { _exit(0); }

struct sigaction g_before_x {};

// A handler installed after the guard that hands every signal on to the one it replaced.
void HandOnToTheOneBefore(int signal, siginfo_t *info, void *context) {
    g_before_x.sa_sigaction(signal, info, context);
}

#if defined(__i386__) || defined(__x86_64__)
void IllegalInstruction() { asm volatile("ud2"); }
#endif

// The action before the guard: `handler` (or SIG_IGN, SIG_DFL) with `flags`, blocking `also`
// (when not 0) while it runs.
void SetAction(int signal, void (*handler)(int), int flags, int also = 0) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    if (also != 0) {
        sigaddset(&action.sa_mask, also);
    }
    sigaction(signal, &action, nullptr);
}

// A handler that ends the process with 0 when it runs with the mask the kernel would give it: its
// action's mask (SIGUSR1), and the signal itself blocked unless SA_NODEFER.
template <bool SignalBlocked> void ExpectItsMask(int signal) {
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    const bool blocked = sigismember(&now, signal) == 1;
    _exit(sigismember(&now, SIGUSR1) == 1 && blocked == SignalBlocked ? 0 : 3);
}

// The guard, then a later handler that hands signals on to it; the guard stopped.
void StopUnderALaterHandler() {
    InstallFaultGuard();
    struct sigaction x {};
    x.sa_sigaction = HandOnToTheOneBefore;
    x.sa_flags = SA_SIGINFO;
    sigemptyset(&x.sa_mask);
    sigaction(SIGSEGV, &x, &g_before_x);
    RemoveFaultGuard();
}

// The same, and the guard started again.
void RestartUnderALaterHandler() {
    StopUnderALaterHandler();
    InstallFaultGuard();
}

// A handler installed after the guard that hands a fault on without its context, as one that
// only forwards the signal number and information may.
void HandOnWithoutTheContext(int signal, siginfo_t *info, void *) {
    g_before_x.sa_sigaction(signal, info, nullptr);
}

void InstallAHandlerThatDropsTheContext() {
    struct sigaction x {};
    x.sa_sigaction = HandOnWithoutTheContext;
    x.sa_flags = SA_SIGINFO;
    sigemptyset(&x.sa_mask);
    sigaction(SIGSEGV, &x, &g_before_x);
}

// A handler installed after the guard that blocks every signal while it runs, as a port library's
// or a crash reporter's may, and hands the fault on.
void InstallAHandlerThatBlocksEverySignal() {
    struct sigaction x {};
    x.sa_sigaction = HandOnToTheOneBefore;
    x.sa_flags = SA_SIGINFO;
    sigfillset(&x.sa_mask);
    sigaction(SIGSEGV, &x, &g_before_x);
}

// A write to a page without access: a processor fault on every processor.
void WriteToAPageWithoutAccess(void *page) { *static_cast<volatile char *>(page) = 1; }

// A guarded call that writes to a page without access; exits with 2 unless its fault is caught.
// The page, for a fault of the caller's own.
void *FaultInAGuardedCall() {
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED || RunGuarded(WriteToAPageWithoutAccess, page)) {
        _exit(2);
    }
    return page;
}

// Blocks SIGUSR1 as the caller's own choice, makes a guarded call fault, and exits with 0 when the
// thread's mask is as before the call, 3 when not.
[[noreturn]] void FaultAndCompareTheMask() {
    sigset_t callers;
    sigemptyset(&callers);
    sigaddset(&callers, SIGUSR1);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &callers, &before);
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    FaultInAGuardedCall();
    sigset_t after;
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&before, signal) != sigismember(&after, signal)) {
            _exit(3);
        }
    }
    _exit(0);
}

struct Case {
    const char *name;
    void (*run)();
    std::function<bool(int)> ends;
    const char *says = ""; // what standard error must hold, a death test's pattern
};

// The test's last step: under qemu-user without a handler for arm64 programs it skips the test.
template <size_t N> void ExpectEachEnds(const Case (&cases)[N]) {
    SKIP_WHERE_NO_ARM64_PROGRAM_STARTS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                alarm(20); // a signal handed round for ever ends here, and fails the test
                c.run();
                _exit(0);
            },
            c.ends, c.says);
    }
}

} // namespace

#if defined(__i386__) || defined(__x86_64__)
TEST(FaultGuardChain, ThePreviousHandlerIsCalledAsTheKernelWouldCallIt) {
    const Case cases[] = {
        {"SA_RESETHAND: one delivery, then the default action",
         [] {
             SetAction(SIGILL, NoteAndReturn, SA_RESETHAND);
             InstallFaultGuard();
             IllegalInstruction();
         },
         testing::KilledBySignal(SIGILL), "noted"},
        {"SIG_IGN stored with SA_SIGINFO: a sent signal is ignored",
         [] {
             SetAction(SIGFPE, SIG_IGN, SA_SIGINFO);
             InstallFaultGuard();
             kill(getpid(), SIGFPE);
         },
         testing::ExitedWithCode(0)},
        {"SIG_DFL stored with SA_SIGINFO: a fault ends the process by its own signal",
         [] {
             SetAction(SIGILL, SIG_DFL, SA_SIGINFO);
             InstallFaultGuard();
             IllegalInstruction();
         },
         testing::KilledBySignal(SIGILL)},
    };
    ExpectEachEnds(cases);
}
#endif

TEST(FaultGuardChain, ThePreviousHandlerRunsWithItsOwnMask) {
    const Case cases[] = {
        {"its mask and the signal",
         [] {
             SetAction(SIGSEGV, ExpectItsMask<true>, 0, SIGUSR1);
             InstallFaultGuard();
             kill(getpid(), SIGSEGV);
             _exit(4); // not handed on
         },
         testing::ExitedWithCode(0)},
        {"SA_NODEFER: its mask without the signal",
         [] {
             SetAction(SIGSEGV, ExpectItsMask<false>, SA_NODEFER, SIGUSR1);
             InstallFaultGuard();
             kill(getpid(), SIGSEGV);
             _exit(4);
         },
         testing::ExitedWithCode(0)},
    };
    ExpectEachEnds(cases);
}

// A handler installed after the guard that hands signals on to it: removing the guard leaves it
// in that chain, and installing it again neither takes the later handler for the one before it
// nor loses the first one.
TEST(FaultGuardChain, ARestartUnderALaterHandlerMakesNoLoop) {
    const Case cases[] = {
        {"ignored before the guard: a sent signal is still ignored",
         [] {
             signal(SIGSEGV, SIG_IGN);
             RestartUnderALaterHandler();
             kill(getpid(), SIGSEGV);
             RemoveFaultGuard();
         },
         testing::ExitedWithCode(0)},
        {"a handler before the guard: it gets the signal once",
         [] {
             signal(SIGSEGV, NoteAndReturn);
             RestartUnderALaterHandler();
             kill(getpid(), SIGSEGV);
             _exit(g_deliveries == 1 ? 0 : 3);
         },
         testing::ExitedWithCode(0)},
        {"a later handler stays in place when the guard stops",
         [] {
             StopUnderALaterHandler();
             struct sigaction now {};
             sigaction(SIGSEGV, nullptr, &now);
             _exit(now.sa_sigaction == HandOnToTheOneBefore ? 0 : 3);
         },
         testing::ExitedWithCode(0)},
        {"no later handler: removal puts the first one back",
         [] {
             signal(SIGSEGV, NoteAndReturn);
             InstallFaultGuard();
             RemoveFaultGuard();
             InstallFaultGuard();
             RemoveFaultGuard();
             struct sigaction now {};
             sigaction(SIGSEGV, nullptr, &now);
             _exit(now.sa_handler == NoteAndReturn ? 0 : 3);
         },
         testing::ExitedWithCode(0)},
    };
    ExpectEachEnds(cases);
}

TEST(FaultGuardChain, AFaultLeavesTheThreadsSignalMaskAsItWas) {
    const Case cases[] = {
        {"the kernel's delivery",
         [] {
             InstallFaultGuard();
             FaultAndCompareTheMask();
         },
         testing::ExitedWithCode(0)},
        {"handed on by a later handler that blocks every signal",
         [] {
             InstallFaultGuard();
             InstallAHandlerThatBlocksEverySignal();
             FaultAndCompareTheMask();
         },
         testing::ExitedWithCode(0)},
    };
    ExpectEachEnds(cases);
}

// Without the fault's context there is no mask to give back, and the handler's own stays (the
// kernel's, or a sanitizer's that blocks every signal); but the fault signals, blocked by the
// delivery, are made deliverable again, or the next fault would end the process.
TEST(FaultGuardChain, AFaultHandedOnWithoutItsContextLeavesTheFaultSignalsDeliverable) {
    const Case cases[] = {
        {"handed on without its context by a later handler",
         [] {
             InstallFaultGuard();
             InstallAHandlerThatDropsTheContext();
             FaultInAGuardedCall();
             sigset_t after;
             pthread_sigmask(SIG_BLOCK, nullptr, &after);
             for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
                 if (sigismember(&after, signal) == 1) {
                     _exit(3);
                 }
             }
         },
         testing::ExitedWithCode(0)},
    };
    ExpectEachEnds(cases);
}

// A guarded call whose fault was caught leaves no guard behind: a later fault outside any call
// goes on to the handler installed before the guard, not back into the call's frame.
TEST(FaultGuardChain, AFaultAfterACaughtOneOutsideAnyCallReachesTheHandlerBefore) {
    const Case cases[] = {
        {"after a caught fault",
         [] {
             signal(SIGSEGV, ExitWithZero);
             InstallFaultGuard();
             WriteToAPageWithoutAccess(FaultInAGuardedCall()); // outside any call
             _exit(3);
         },
         testing::ExitedWithCode(0)},
    };
    ExpectEachEnds(cases);
}
