// The recorder is what every module test trusts to tell it which port calls happened, so its own
// faults would hide the module's: check logging, programming, isolation and the call text.
#include "portinc.h"
#include "recorder_control.h"
#include "support/rendezvous.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <csetjmp>
#include <csignal>
#endif

namespace {

// Calls the port functions directly and reads back through the recorder_* calls what was logged,
// so the recorder is checked without the module in between. Most checks are tables that pair a
// label with a lambda making one port call, and a loop compares the log entry or the result. The
// log and everything programmed stay in force from call to call within a thread, so the fixture
// resets them before and after each test. Log positions count from the last reset, which means
// that one more port call in a test shifts the positions checked after it. Where POSIX signals
// exist, a handler that jumps back lets a test survive a programmed fault.
class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override { recorder_reset(); }
    void TearDown() override { recorder_reset(); }
};

// Returns the bytes logged with a call, using marker texts to keep a null pointer apart from empty
// data.
std::string Data(int index) {
    // Starts at a value other than 0, so that a query which returns null without setting the
    // length shows up as "<null with length>".
    uint32_t length = 12345;
    const uint8_t *bytes = recorder_call_data(index, &length);
    if (bytes == nullptr)
        return length == 0 ? std::string("<null>") : std::string("<null with length>");
    // The explicit length keeps zero bytes that a C string would end at.
    return std::string(reinterpret_cast<const char *>(bytes), length);
}

// The sizes passed with this buffer must stay within its 4 bytes. No capture is programmed when
// the table runs, so SOUNDIN leaves it as it is.
uint8_t g_buffer[4] = {'w', 'x', 'y', 'z'};
uint32_t g_joy[7];

// Only numbers count in argc: OPENCOM's text and the buffer and joystick pointers do not, so
// SOUNDIN has an argc of 1 and its size is arg0. Unused arguments must be 0 in the table.
struct CallCase {
    const char *name;
    std::function<void()> call;
    int argc;
    uint32_t arg0;
    uint32_t arg1;
};

// Every function with arguments distinct enough that a swapped or dropped one shows.
const std::vector<CallCase> kCallCases = {
    {"OPENCOM", [] { OPENCOM("COM2:4800"); }, 0, 0, 0},
    {"CLOSECOM", [] { CLOSECOM(); }, 0, 0, 0},
    {"DTR", [] { DTR(1); }, 1, 1, 0},
    {"RTS", [] { RTS(0x10002); }, 1, 0x10002, 0},
    {"TXD", [] { TXD(3); }, 1, 3, 0},
    {"CTS", [] { CTS(); }, 0, 0, 0},
    {"DSR", [] { DSR(); }, 0, 0, 0},
    {"RI", [] { RI(); }, 0, 0, 0},
    {"DCD", [] { DCD(); }, 0, 0, 0},
    {"SENDBYTE", [] { SENDBYTE(0xA5); }, 1, 0xA5, 0},
    {"READBYTE", [] { READBYTE(); }, 0, 0, 0},
    {"INPORT", [] { INPORT(0x3F8); }, 1, 0x3F8, 0},
    {"OUTPORT", [] { OUTPORT(888, 255); }, 2, 888, 255},
    {"DELAY", [] { DELAY(65535); }, 1, 65535, 0},
    {"TIMEOUT", [] { TIMEOUT(1000); }, 1, 1000, 0},
    {"DELAYUS", [] { DELAYUS(0xFFFFFFFFu); }, 1, 0xFFFFFFFFu, 0},
    {"TIMEINIT", [] { TIMEINIT(); }, 0, 0, 0},
    {"TIMEINITUS", [] { TIMEINITUS(); }, 0, 0, 0},
    {"TIMEREAD", [] { TIMEREAD(); }, 0, 0, 0},
    {"TIMEREADUS", [] { TIMEREADUS(); }, 0, 0, 0},
    {"REALTIME", [] { REALTIME(7); }, 1, 7, 0},
    {"SOUNDIS", [] { SOUNDIS(); }, 0, 0, 0},
    {"SOUNDCAPIN", [] { SOUNDCAPIN(); }, 0, 0, 0},
    {"SOUNDCAPOUT", [] { SOUNDCAPOUT(); }, 0, 0, 0},
    {"SOUNDIN", [] { SOUNDIN(g_buffer, 3); }, 1, 3, 0},
    {"SOUNDOUT", [] { SOUNDOUT(g_buffer, 2); }, 1, 2, 0},
    {"SOUNDGETRATE", [] { SOUNDGETRATE(); }, 0, 0, 0},
    {"SOUNDSETRATE", [] { SOUNDSETRATE(44100); }, 1, 44100, 0},
    {"SOUNDGETBYTES", [] { SOUNDGETBYTES(); }, 0, 0, 0},
    {"SOUNDSETBYTES", [] { SOUNDSETBYTES(2); }, 1, 2, 0},
    {"SOUNDBUSY", [] { SOUNDBUSY(); }, 0, 0, 0},
    {"JOYX", [] { JOYX(); }, 0, 0, 0},
    {"JOYY", [] { JOYY(); }, 0, 0, 0},
    {"JOYZ", [] { JOYZ(); }, 0, 0, 0},
    {"JOYR", [] { JOYR(); }, 0, 0, 0},
    {"JOYU", [] { JOYU(); }, 0, 0, 0},
    {"JOYV", [] { JOYV(); }, 0, 0, 0},
    {"JOYBUTTON", [] { JOYBUTTON(); }, 0, 0, 0},
    {"JOYSTICK",
     [] { JOYSTICK(&g_joy[0], &g_joy[1], &g_joy[2], &g_joy[3], &g_joy[4], &g_joy[5], &g_joy[6]); },
     0, 0, 0},
};

TEST_F(RecorderTest, EveryFunctionRecordsItsNameAndArguments) {
    // Catches a row that gets lost from the table, which the loop alone would not notice.
    ASSERT_EQ(kCallCases.size(), 39u);
    for (size_t i = 0; i < kCallCases.size(); ++i) {
        const CallCase &c = kCallCases[i];
        SCOPED_TRACE(c.name);
        c.call();
        const int index = static_cast<int>(i);
        // The log is not cleared between rows, so row i must be entry i and bring the count to i +
        // 1. This holds only while each lambda makes exactly one port call.
        ASSERT_EQ(recorder_call_count(), index + 1);
        ASSERT_NE(recorder_call_name(index), nullptr);
        EXPECT_STREQ(recorder_call_name(index), c.name);
        ASSERT_EQ(recorder_call_argc(index), c.argc);
        // Arguments beyond argc read as 0, as do the unused slots of the table.
        EXPECT_EQ(recorder_call_arg(index, 0), c.arg0);
        EXPECT_EQ(recorder_call_arg(index, 1), c.arg1);
    }
}

TEST_F(RecorderTest, OutOfRangeQueriesGiveNothing) {
    // One entry makes 0 the only valid position, so 1 is the first one past the end.
    OUTPORT(1, 2);
    EXPECT_EQ(recorder_call_name(1), nullptr);
    EXPECT_EQ(recorder_call_name(-1), nullptr);
    EXPECT_EQ(recorder_call_text(1), nullptr);
    EXPECT_EQ(recorder_call_argc(1), 0);
    // OUTPORT's two arguments are at 0 and 1; 2 is the first one beyond them.
    EXPECT_EQ(recorder_call_arg(0, 2), 0u);
    EXPECT_EQ(Data(1), "<null>");
}

// The lambdas turn signed results into uint32_t, so one table can hold functions of both kinds.
struct ResultCase {
    const char *name;
    std::function<uint32_t()> call;
};

// Signed results are compared as the 32 bits they carry.
const std::vector<ResultCase> kResultCases = {
    {"OPENCOM", [] { return static_cast<uint32_t>(OPENCOM("COM1")); }},
    {"CTS", [] { return static_cast<uint32_t>(CTS()); }},
    {"DSR", [] { return static_cast<uint32_t>(DSR()); }},
    {"RI", [] { return static_cast<uint32_t>(RI()); }},
    {"DCD", [] { return static_cast<uint32_t>(DCD()); }},
    {"READBYTE", [] { return static_cast<uint32_t>(READBYTE()); }},
    {"INPORT", [] { return INPORT(888); }},
    {"TIMEREAD", [] { return TIMEREAD(); }},
    {"TIMEREADUS", [] { return TIMEREADUS(); }},
    {"SOUNDIS", [] { return SOUNDIS(); }},
    {"SOUNDGETRATE", [] { return SOUNDGETRATE(); }},
    {"SOUNDGETBYTES", [] { return SOUNDGETBYTES(); }},
    {"SOUNDSETBYTES", [] { return SOUNDSETBYTES(1); }},
    {"SOUNDBUSY", [] { return SOUNDBUSY(); }},
    {"JOYX", [] { return JOYX(); }},
    {"JOYY", [] { return JOYY(); }},
    {"JOYZ", [] { return JOYZ(); }},
    {"JOYR", [] { return JOYR(); }},
    {"JOYU", [] { return JOYU(); }},
    {"JOYV", [] { return JOYV(); }},
    {"JOYBUTTON", [] { return JOYBUTTON(); }},
};

// High bits set and different for each function, so masking or a mixed-up slot shows.
uint32_t ProgrammedValue(size_t i) {
    // The row number sits from bit 20 upwards, between the top bit and the nine low ones: row 1
    // gives 0x801001FF and row 20 gives 0x814001FF. A result cut to one byte would come back as
    // 0xFF.
    return 0x80000000u | (static_cast<uint32_t>(i) << 20) | 0x1FFu;
}

TEST_F(RecorderTest, ResultsDefaultToZero) {
    for (const ResultCase &c : kResultCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), 0u);
    }
}

TEST_F(RecorderTest, EachFunctionReturnsItsOwnFullProgrammedValue) {
    // All values are set before the first call, so two functions sharing a slot would both return
    // the later value.
    for (size_t i = 0; i < kResultCases.size(); ++i)
        ASSERT_EQ(recorder_set_result(kResultCases[i].name, ProgrammedValue(i)), 0);
    // Twice: a result stays programmed until changed.
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < kResultCases.size(); ++i) {
            SCOPED_TRACE(kResultCases[i].name);
            EXPECT_EQ(kResultCases[i].call(), ProgrammedValue(i));
        }
    }
    // Changing one function must leave the others alone. CTS is row 1 of kResultCases, which is
    // why ProgrammedValue(1) is expected below; a row inserted above it would change that number.
    ASSERT_EQ(recorder_set_result("INPORT", 0xFFFFFF00u), 0);
    EXPECT_EQ(INPORT(1), 0xFFFFFF00u);
    EXPECT_EQ(CTS(), static_cast<int32_t>(ProgrammedValue(1)));
}

TEST_F(RecorderTest, UnknownNamesAreRejected) {
    EXPECT_EQ(recorder_set_result("inport", 1), -1); // names are upper case, as exported
    EXPECT_EQ(recorder_set_result("INPORTX", 1), -1);
    EXPECT_EQ(recorder_set_result("", 1), -1);
    EXPECT_EQ(recorder_set_result(nullptr, 1), -1);
    EXPECT_EQ(recorder_set_fault("NOPE", 1), -1);
    EXPECT_EQ(recorder_set_fault(nullptr, 1), -1);
    // Shows that none of the rejected names, the lower-case one included, reached INPORT's slot.
    EXPECT_EQ(INPORT(1), 0u);
}

TEST_F(RecorderTest, ResetClearsLogAndProgramming) {
    // Sets a result, all seven joystick values, a capture and a log entry, so that the reset has
    // something of each to clear.
    ASSERT_EQ(recorder_set_result("JOYX", 5), 0);
    const uint32_t values[7] = {1, 2, 3, 4, 5, 6, 7};
    recorder_set_joystick(values, 0x7F);
    recorder_set_capture("q", 1);
    OUTPORT(1, 2);
    recorder_reset();

    EXPECT_EQ(recorder_call_count(), 0);
    EXPECT_EQ(JOYX(), 0u);
    // 99 differs from the programmed 1 to 7 and from 0, so both a value that survived the reset
    // and a cleared one written out would show.
    uint32_t joy[7] = {99, 99, 99, 99, 99, 99, 99};
    JOYSTICK(&joy[0], &joy[1], &joy[2], &joy[3], &joy[4], &joy[5], &joy[6]);
    for (uint32_t v : joy)
        EXPECT_EQ(v, 99u);
    uint8_t buffer[2] = {'a', 'b'};
    SOUNDIN(buffer, 2);
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(buffer[1], 'b');
}

struct TextCase {
    const char *label;
    std::function<void()> call;
    std::string expected;
};

const uint8_t kMixed[] = {'a', 'b', 0, 'c'};
// Covers both edges of the printable range: 0x1F is escaped and the space after it is not, ~ is
// shown and 0x7F after it is escaped. The bytes from 0x80 up would print wrongly if they were
// treated as negative characters.
const uint8_t kEscapes[] = {'"', '\\', '\n', '\r', '\t', 0x1F, ' ', '~', 0x7F, 0x80, 0xFF};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// At most 64 bytes of data are shown. With 65, the dots follow the closing quote and the size is
// still given in full.
const std::vector<TextCase> kTextCases = {
    {"two arguments", [] { OUTPORT(888, 255); }, "OUTPORT(888, 255)"},
    {"no arguments", [] { CTS(); }, "CTS()"},
    {"unsigned argument", [] { DELAY(0xFFFFFFFFu); }, "DELAY(4294967295)"},
    {"settings text", [] { OPENCOM("COM1:9600,N,8,1"); }, "OPENCOM(\"COM1:9600,N,8,1\")"},
    {"null text: not the empty one", [] { OPENCOM(nullptr); }, "OPENCOM(NULL)"},
    {"null buffer", [] { SOUNDOUT(nullptr, 0); }, "SOUNDOUT(NULL, 0)"},
    {"zero byte in buffer", [] { SOUNDOUT(const_cast<uint8_t *>(kMixed), 4); },
     "SOUNDOUT(\"ab\\x00c\", 4)"},
    {"escapes", [] { SOUNDOUT(const_cast<uint8_t *>(kEscapes), sizeof kEscapes); },
     "SOUNDOUT(\"\\\"\\\\\\n\\r\\t\\x1f ~\\x7f\\x80\\xff\", 11)"},
    {"empty buffer", [] { SOUNDOUT(const_cast<uint8_t *>(kMixed), 0); }, "SOUNDOUT(\"\", 0)"},
    {"64 bytes shown whole",
     [] {
         static std::string s = Repeat('x', 64);
         SOUNDOUT(reinterpret_cast<uint8_t *>(s.data()), 64);
     },
     "SOUNDOUT(\"" + Repeat('x', 64) + "\", 64)"},
    {"65 bytes cut",
     [] {
         static std::string s = Repeat('y', 64) + "Z";
         SOUNDOUT(reinterpret_cast<uint8_t *>(s.data()), 65);
     },
     "SOUNDOUT(\"" + Repeat('y', 64) + "\"..., 65)"},
    {"input buffer as passed",
     [] {
         // This array is gone by the time the test reads the text, so the recorder has to copy the
         // bytes during the call.
         uint8_t b[3] = {'i', 'n', '\n'};
         SOUNDIN(b, 3);
     },
     "SOUNDIN(\"in\\n\", 3)"},
    {"joystick", [] { JOYSTICK(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
     "JOYSTICK()"},
};

TEST_F(RecorderTest, CallTextIsReadableAndEscaped) {
    for (const TextCase &c : kTextCases) {
        SCOPED_TRACE(c.label);
        // Clears the previous row's entry, so each text is at position 0.
        recorder_reset();
        c.call();
        ASSERT_EQ(recorder_call_count(), 1);
        // Has to stop the test on null, because the std::string built below needs a valid pointer.
        ASSERT_NE(recorder_call_text(0), nullptr);
        EXPECT_EQ(std::string(recorder_call_text(0)), c.expected);
    }
}

// The programmed result reaches the caller, but the text holds only the name and the arguments.
TEST_F(RecorderTest, CallTextLeavesOutTheResult) {
    ASSERT_EQ(recorder_set_result("INPORT", 77), 0);
    EXPECT_EQ(INPORT(5), 77u);
    EXPECT_STREQ(recorder_call_text(0), "INPORT(5)");
}

TEST_F(RecorderTest, DataIsWhatTheCallReceived) {
    OPENCOM("COM3:19200");
    uint8_t out[5] = {1, 0, 2, 0, 3};
    SOUNDOUT(out, 5);
    INPORT(1);
    OPENCOM("");
    OPENCOM(nullptr);

    // Positions follow the order of the calls above. INPORT carries no data and gives null; the
    // empty text gives a pointer with length 0, which Data turns into "".
    EXPECT_EQ(Data(0), "COM3:19200");
    EXPECT_EQ(Data(1), std::string("\1\0\2\0\3", 5));
    EXPECT_EQ(Data(2), "<null>");
    EXPECT_EQ(Data(3), "");
    EXPECT_EQ(Data(4), "<null>") << "a null text is not an empty one";
}

TEST_F(RecorderTest, SoundInRepeatsTheCapturePatternOverSizeBytes) {
    // Three bytes repeated over a size of 8 give abcabcab, the last round being cut short. The two
    // bytes beyond the size keep their dots, which shows that the size passed is the limit.
    recorder_set_capture("abc", 3);
    uint8_t buffer[10];
    std::memset(buffer, '.', sizeof buffer);
    // Makes the first byte differ from the rest, so the logged copy is plainly the buffer as it
    // was before the pattern went in.
    buffer[0] = 'P';
    SOUNDIN(buffer, 8);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 10), "abcabcab..");
    // The log keeps the buffer as it came in, not as it went out.
    EXPECT_EQ(Data(0), "P.......");
    EXPECT_EQ(recorder_call_arg(0, 0), 8u);

    // A pattern longer than the buffer is cut at the size.
    recorder_set_capture("0123456789", 10);
    uint8_t small[4] = {'-', '-', '-', '-'};
    SOUNDIN(small, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(small), 4), "012-");
}

TEST_F(RecorderTest, SoundInWithoutCaptureLeavesTheBuffer) {
    uint8_t buffer[3] = {'k', 'e', 'p'};
    SOUNDIN(buffer, 3);
    recorder_set_capture("zz", 2);
    // A length of 0 switches the earlier capture off again, so the second SOUNDIN leaves the
    // buffer alone just like the first.
    recorder_set_capture("zz", 0);
    SOUNDIN(buffer, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 3), "kep");
    // Only the two SOUNDIN calls are logged; programming the recorder adds no entry.
    EXPECT_EQ(recorder_call_count(), 2);
}

TEST_F(RecorderTest, JoystickWritesOnlyTheMaskedValues) {
    const uint32_t values[7] = {0xFFFFFFF0u, 11, 12, 13, 14, 15, 16};
    // Bit n stands for value n: 0x01 and 0x40 pick the first and the last, 0x55 picks 0, 2, 4 and
    // 6, and 0x2A picks 1, 3 and 5.
    for (uint32_t mask : {0x00u, 0x01u, 0x40u, 0x55u, 0x2Au, 0x7Fu}) {
        SCOPED_TRACE(mask);
        recorder_set_joystick(values, mask);
        uint32_t joy[7];
        // Refilled for every mask with a number that is not among the values; otherwise one
        // written under an earlier mask could pass for a new one.
        for (uint32_t &v : joy)
            v = 0xABCD;
        JOYSTICK(&joy[0], &joy[1], &joy[2], &joy[3], &joy[4], &joy[5], &joy[6]);
        for (int n = 0; n < 7; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(joy[n], (mask & (1u << n)) != 0 ? values[n] : 0xABCDu);
        }
    }
}

TEST_F(RecorderTest, JoystickWritesNothingByDefault) {
    uint32_t joy[7] = {5, 5, 5, 5, 5, 5, 5};
    JOYSTICK(&joy[0], &joy[1], &joy[2], &joy[3], &joy[4], &joy[5], &joy[6]);
    for (uint32_t v : joy)
        EXPECT_EQ(v, 5u);
}

TEST_F(RecorderTest, EachThreadHasItsOwnLogAndResults) {
    // Result, fault, capture and log entry all belong to this thread. Were the fault shared, the
    // OUTPORT in the other thread would end the whole process.
    ASSERT_EQ(recorder_set_result("INPORT", 7), 0);
    ASSERT_EQ(recorder_set_fault("OUTPORT", 1), 0);
    recorder_set_capture("m", 1);
    DELAY(1);

    // Each starting value differs from the one expected later, so an assignment that never
    // happened would be noticed.
    int other_count_at_start = -1;
    uint32_t other_default = 1;
    uint32_t other_programmed = 0;
    uint8_t other_buffer[1] = {'t'};
    std::thread other([&] {
        other_count_at_start = recorder_call_count();
        other_default = INPORT(2);
        OUTPORT(3, 4); // faults only on the thread that asked for it
        SOUNDIN(other_buffer, 1);
        recorder_set_result("INPORT", 9);
        other_programmed = INPORT(2);
    });
    // The variables are plain ones shared by reference; joining first is what allows them to be
    // read below.
    other.join();

    EXPECT_EQ(other_count_at_start, 0);
    EXPECT_EQ(other_default, 0u);
    EXPECT_EQ(other_programmed, 9u);
    EXPECT_EQ(other_buffer[0], 't');
    ASSERT_EQ(recorder_call_count(), 1);
    EXPECT_STREQ(recorder_call_text(0), "DELAY(1)");
    // The 9 programmed in the other thread must not have replaced this thread's 7.
    EXPECT_EQ(INPORT(2), 7u);
}

// port_last_error says what the calling thread programmed, until reset, and is no port call.
TEST_F(RecorderTest, LastErrorIsTheThreadsOwnAndNotLogged) {
    EXPECT_STREQ(port_last_error(), "");
    recorder_set_last_error("no such device: /dev/ttyS0");
    EXPECT_STREQ(port_last_error(), "no such device: /dev/ttyS0");
    EXPECT_STREQ(port_last_error(), "no such device: /dev/ttyS0");
    std::string other = "(not run)";
    std::thread([&] { other = port_last_error(); }).join();
    EXPECT_EQ(other, "");
    EXPECT_EQ(recorder_call_count(), 0);
    recorder_set_last_error(nullptr);
    EXPECT_STREQ(port_last_error(), "");
    recorder_set_last_error("busy");
    recorder_reset();
    EXPECT_STREQ(port_last_error(), "");
}

TEST_F(RecorderTest, ConcurrentThreadsNeverSeeEachOther) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    // All start their calls together, so that they overlap.
    kelvax::test::Rendezvous all_started(kThreads);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const uint32_t id = 0x1000u + static_cast<uint32_t>(t);
            all_started.ArriveAndWait();
            for (int r = 0; r < kRounds; ++r) {
                recorder_set_result("INPORT", id + static_cast<uint32_t>(r));
                const uint32_t got = INPORT(id);
                const int last = recorder_call_count() - 1;
                if (got != id + static_cast<uint32_t>(r) || last != r ||
                    recorder_call_arg(last, 0) != id)
                    ++mismatches;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(recorder_call_count(), 0);
}

#if !defined(_WIN32)
sigjmp_buf g_fault_jump;

// Must not simply return: the faulting instruction would run again and raise the same signal.
void OnFault(int) { siglongjmp(g_fault_jump, 1); }

// Runs `call` and tells whether it raised a segmentation fault.
bool Faults(const std::function<void()> &call) {
    struct sigaction action = {};
    // The earlier handlers are kept and put back on both ways out, so a fault outside `call` is
    // handled as it was before.
    struct sigaction previous_segv = {};
    struct sigaction previous_bus = {};
    action.sa_handler = OnFault;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previous_segv);
    // Some systems report a bad memory access as SIGBUS instead of SIGSEGV.
    sigaction(SIGBUS, &action, &previous_bus);
    volatile bool faulted = true; // read again after the jump back
    // Returns 0 the first time and 1 after the jump from OnFault, which skips the block and leaves
    // `faulted` true. The second argument saves the signal mask; without it SIGSEGV would stay
    // blocked after the jump and the next fault would end the process. The jump runs no
    // destructors, so `call` should hold no object that needs one when it faults.
    if (sigsetjmp(g_fault_jump, 1) == 0) {
        call();
        faulted = false;
    }
    sigaction(SIGSEGV, &previous_segv, nullptr);
    sigaction(SIGBUS, &previous_bus, nullptr);
    return faulted;
}
#endif

// Caught here with POSIX signals; on Windows the fault guard's tests catch the recorder's access
// violations through the module.
#if !defined(_WIN32)
TEST_F(RecorderTest, ProgrammedFaultIsARealAccessViolationAfterTheCallIsRecorded) {
    ASSERT_EQ(recorder_set_fault("INPORT", 1), 0);
    // Programmed along with the fault, to be seen once the fault is switched off: switching it off
    // must not clear the result.
    ASSERT_EQ(recorder_set_result("INPORT", 3), 0);
    EXPECT_TRUE(Faults([] { INPORT(0x378); }));
    // The call never returned, so its entry must have been written before the fault was raised.
    ASSERT_EQ(recorder_call_count(), 1);
    EXPECT_STREQ(recorder_call_text(0), "INPORT(888)");

    // Only the named function faults, and only while switched on.
    EXPECT_FALSE(Faults([] { OUTPORT(1, 1); }));
    ASSERT_EQ(recorder_set_fault("INPORT", 0), 0);
    EXPECT_FALSE(Faults([] { EXPECT_EQ(INPORT(1), 3u); }));

    ASSERT_EQ(recorder_set_fault("SOUNDOUT", 1), 0);
    uint8_t b[2] = {'o', 'k'};
    EXPECT_TRUE(Faults([&] { SOUNDOUT(b, 2); }));
    // Faulting calls count as well: INPORT is at 0, OUTPORT at 1, the second INPORT at 2 and
    // SOUNDOUT at 3.
    EXPECT_STREQ(recorder_call_text(3), "SOUNDOUT(\"ok\", 2)");
    EXPECT_EQ(recorder_call_count(), 4);
}
#endif

} // namespace
