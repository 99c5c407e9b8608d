// The fault guard's signal handler: faults outside a guarded call reach the handler installed
// before the module, and unloading the module puts that handler back.
#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <functional>

#include <unistd.h>

#include "engine_host.h"
#include "portinc.h"
#include "recorder_control.h"
#include "support/harness.h"
#include "support/under_qemu.h"

using namespace harness;

namespace {
sigjmp_buf g_test_resume;
volatile sig_atomic_t g_test_handler_ran = 0;
void TestHandler(int) {
    g_test_handler_ran = 1;
    siglongjmp(g_test_resume, 1);
}

// Makes TestHandler the SIGSEGV handler, as one installed before the module; the one before it.
struct sigaction InstallTestHandler() {
    struct sigaction mine {};
    mine.sa_handler = TestHandler;
    sigemptyset(&mine.sa_mask);
    mine.sa_flags = SA_NODEFER;
    struct sigaction before {};
    sigaction(SIGSEGV, &mine, &before);
    return before;
}

// Overwrites the stack below the caller's frame, where the frames of a call that was jumped out
// of lay: a jump back into one of them then fails for certain, not only when the stack has changed
// since.
[[gnu::noinline]] void ScrubTheStackBelow() {
    volatile unsigned char scrub[256 * 1024];
    for (volatile unsigned char &byte : scrub) {
        byte = 0xA5;
    }
}
} // namespace

TEST(FaultGuardPosix, FaultsOutsideAGuardedCallReachThePreviousHandler) {
    const struct sigaction saved = InstallTestHandler();
    {
        ModuleSession session; // installs the module's guard over ours
        recorder_set_fault("INPORT", 1);
        g_test_handler_ran = 0;
        if (sigsetjmp(g_test_resume, 1) == 0) {
            INPORT(1); // a fault with no guard active
        }
        EXPECT_EQ(g_test_handler_ran, 1);
        recorder_set_fault("INPORT", 0);
        // The module's own guard still works afterwards.
        recorder_set_fault("JOYX", 1);
        EXPECT_EQ(session.Call("port_joyx").result, "NULL");
        recorder_set_fault("JOYX", 0);
    }
    sigaction(SIGSEGV, &saved, nullptr);
}

// On Unix the engine's execution time limit jumps out of whatever code runs when it strikes, a
// port call too: its signal handler raises a fatal error, whose bailout ends the request. The
// guard of a call left that way must not outlive the request: a later fault outside any port
// call goes on to the handler installed before the module, not into the abandoned call's frame.
TEST(FaultGuardPosix, AGuardLeftBehindByAJumpOutOfItsCallEndsWithTheRequest) {
    EXPECT_EXIT(
        {
            alarm(20);
            InstallTestHandler();
            ModuleSession session;
            // A sent SIGSEGV goes on to the test's handler, which jumps out of the call as the
            // engine's bailout does. The engine is called directly: a jump out of the harness's
            // call would leave its own memory behind, which valgrind would report.
            recorder_set_fault("JOYX", RECORDER_SEND_SEGV);
            zval result;
            if (sigsetjmp(g_test_resume, 1) == 0) {
                host_call(session.Entry(), "port_joyx", 0, nullptr, &result);
                _exit(4); // the call was not left
            }
            host_request_shutdown(session.Entry());
            host_request_startup(session.Entry());
            recorder_set_fault("INPORT", RECORDER_ACCESS_VIOLATION);
            g_test_handler_ran = 0;
            ScrubTheStackBelow();
            if (sigsetjmp(g_test_resume, 1) == 0) {
                INPORT(1); // a fault outside any port call
            }
            _exit(g_test_handler_ran == 1 ? 0 : 5);
        },
        testing::ExitedWithCode(0), "");
}

// Where the program ignored SIGSEGV, a fault outside a guarded call still ends the process, as it
// would without the module (it would otherwise fault again at once, for ever); a SIGSEGV that is
// only sent is still ignored.
TEST(FaultGuardPosix, WhereSigsegvWasIgnoredOnlyASentOneIsIgnored) {
    SKIP_WHERE_NO_ARM64_PROGRAM_STARTS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *name;
        void (*raise_it)();
        std::function<bool(int)> ends;
    };
    const Case cases[] = {
        {"a fault", [] { INPORT(1); }, testing::KilledBySignal(SIGSEGV)},
        {"a sent signal", [] { raise(SIGSEGV); }, testing::ExitedWithCode(0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                alarm(20); // a fault that repeats for ever ends here, and fails the test
                signal(SIGSEGV, SIG_IGN);
                ModuleSession session;
                recorder_set_fault("INPORT", 1);
                c.raise_it();
                _exit(0);
            },
            c.ends, "");
    }
}

TEST(FaultGuardPosix, UnloadPutsThePreviousHandlerBack) {
    struct sigaction before {};
    sigaction(SIGSEGV, nullptr, &before);
    {
        ModuleSession session;
        struct sigaction during {};
        sigaction(SIGSEGV, nullptr, &during);
        EXPECT_NE(during.sa_sigaction, before.sa_sigaction) << "the module guards port calls";
    }
    struct sigaction after {};
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
    EXPECT_EQ(after.sa_flags & SA_SIGINFO, before.sa_flags & SA_SIGINFO);
}

// A SIGSEGV that another process sends (kill) while a port call runs is no fault of the call: it
// takes the action it would take without the module, here the default (the process ends) or
// "ignore" (the call goes on and returns its result).
TEST(FaultGuardPosix, ASignalSentDuringAPortCallIsNotTheCallsFault) {
    SKIP_WHERE_NO_ARM64_PROGRAM_STARTS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *name;
        void (*action)(int);
        std::function<bool(int)> ends;
    };
    const Case cases[] = {
        {"default action", SIG_DFL, testing::KilledBySignal(SIGSEGV)},
        {"ignored", SIG_IGN, testing::ExitedWithCode(0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                alarm(20);
                signal(SIGSEGV, c.action);
                ModuleSession session;
                recorder_set_result("INPORT", 0x42);
                recorder_set_fault("INPORT", RECORDER_SEND_SEGV);
                _exit(session.Call("port_inport", {Int(1)}).result == "int(66)" ? 0 : 3);
            },
            c.ends, "");
    }
}

// A port library that throws a C++ exception out of a call (one standing in for the port library,
// built by a C++ compiler): the call ends with null and no message, like any error inside a
// function, and both the guard and the instance work on. (On Windows such an exception cannot
// leave a DLL built by GCC, which carries its own unwinder: the process ends inside it.)
TEST(FaultGuardPosix, AnExceptionOutOfAPortCallReturnsNullAndEverythingGoesOn) {
    ModuleSession session;
    recorder_set_result("JOYX", 7);
    recorder_set_fault("JOYX", RECORDER_THROW);
    for (int i = 0; i < 2; ++i) {
        const Outcome outcome = session.Call("port_joyx");
        EXPECT_EQ(outcome.port_calls, std::vector<std::string>{"JOYX()"});
        EXPECT_EQ(outcome.result, "NULL");
        EXPECT_TRUE(outcome.warnings.empty());
        EXPECT_EQ(outcome.live_blocks_after, 0);
    }
    recorder_set_fault("JOYX", 0);
    EXPECT_EQ(session.Call("port_joyx").result, "int(7)");
    // The guard is no longer the thrown call's: a fault in the next call ends that call.
    recorder_set_fault("JOYY", RECORDER_ACCESS_VIOLATION);
    EXPECT_EQ(session.Call("port_joyy").result, "NULL");
    recorder_set_fault("JOYY", 0);
}
