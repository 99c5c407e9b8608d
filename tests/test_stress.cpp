// Every function from 32 requests at once, each with arguments and port results of its own thread,
// requests ending and starting again: every call must see its own thread's values only.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "engine_host.h"
#include "recorder_control.h"
#include "support/harness.h"
#include "support/rendezvous.h"

using namespace harness;

namespace {

// One call: what to program, what to pass, what the port library must see and the script get.
struct Expected {
    std::vector<Arg> args;
    std::string port_call;
    std::string result;
};

std::string Int32Result(uint32_t bits) {
    return "int(" + std::to_string(static_cast<int32_t>(bits)) + ")";
}

// Programs the recorder for a call of `function` with the thread's value `v` and says what to
// expect.
using Case = std::function<Expected(uint32_t v)>;

// A function whose port call takes nothing and whose result is programmed.
Case Programmed(const char *port, std::function<std::string(uint32_t)> result) {
    return [port, result](uint32_t v) {
        recorder_set_result(port, v);
        return Expected{{}, std::string(port) + "()", result(v)};
    };
}

Case NoArguments(const char *port) {
    return [port](uint32_t) { return Expected{{}, std::string(port) + "()", "NULL"}; };
}

Case Narrowed(const char *port, uint32_t mask) {
    return [port, mask](uint32_t v) {
        return Expected{{Int(static_cast<long>(v))},
                        std::string(port) + "(" + std::to_string(v & mask) + ")",
                        "NULL"};
    };
}

// One bit cannot be the thread's own: it alternates between neighbouring threads and rounds.
bool TruthOf(uint32_t v) { return ((v ^ (v >> 16)) & 1) != 0; }

Case Truth(const char *port) {
    return [port](uint32_t v) {
        const bool on = TruthOf(v);
        return Expected{{Bool(on)}, std::string(port) + (on ? "(1)" : "(0)"), "NULL"};
    };
}

const auto kSigned = [](uint32_t v) { return Int32Result(v); };
const auto kLow16 = [](uint32_t v) { return "int(" + std::to_string(v & 0xFFFF) + ")"; };

// A truth from the low byte of its result: half the time the low byte is cleared, to be false.
Case ProgrammedTruth(const char *port) {
    return [port](uint32_t v) {
        const uint32_t result = TruthOf(v) ? v : v & ~0xFFu;
        recorder_set_result(port, result);
        return Expected{
            {}, std::string(port) + "()", (result & 0xFF) != 0 ? "bool(true)" : "bool(false)"};
    };
}

const std::vector<std::pair<std::string, Case>> &AllFunctions() {
    static const std::vector<std::pair<std::string, Case>> cases = {
        {"port_opencom",
         [](uint32_t v) {
             recorder_set_result("OPENCOM", v);
             const std::string text = "COM" + std::to_string(v);
             return Expected{{Str(text)}, "OPENCOM(\"" + text + "\")", Int32Result(v)};
         }},
        {"port_dtr", Truth("DTR")},
        {"port_rts", Truth("RTS")},
        {"port_cts", Programmed("CTS", kSigned)},
        {"port_dsr", Programmed("DSR", kSigned)},
        {"port_ri", Programmed("RI", kSigned)},
        {"port_dcd", Programmed("DCD", kSigned)},
        {"port_txd", Truth("TXD")},
        {"port_sendbyte", Narrowed("SENDBYTE", 0xFF)},
        {"port_readbyte", Programmed("READBYTE", kSigned)},
        {"port_closecom", NoArguments("CLOSECOM")},
        {"port_inport",
         [](uint32_t v) {
             recorder_set_result("INPORT", v * 7);
             return Expected{{Int(static_cast<long>(v))},
                             "INPORT(" + std::to_string(v & 0xFFFF) + ")",
                             "int(" + std::to_string((v * 7) & 0xFF) + ")"};
         }},
        {"port_outport",
         [](uint32_t v) {
             return Expected{{Int(static_cast<long>(v)), Int(static_cast<long>(v >> 24))},
                             "OUTPORT(" + std::to_string(v & 0xFFFF) + ", " +
                                 std::to_string((v >> 24) & 0xFF) + ")",
                             "NULL"};
         }},
        {"port_soundis", ProgrammedTruth("SOUNDIS")},
        {"port_soundcapin", NoArguments("SOUNDCAPIN")},
        {"port_soundcapout", NoArguments("SOUNDCAPOUT")},
        {"port_soundin",
         [](uint32_t v) {
             // Nothing captured: the handler's copy of the buffer comes back as it went.
             recorder_set_capture(nullptr, 0);
             const std::string buffer = "in" + std::to_string(v);
             return Expected{{Str(buffer), Int(static_cast<long>(buffer.size()))},
                             "SOUNDIN(\"" + buffer + "\", " + std::to_string(buffer.size()) + ")",
                             "string(" + std::to_string(buffer.size()) + ") \"" + buffer + "\""};
         }},
        {"port_soundout",
         [](uint32_t v) {
             const std::string buffer = "out" + std::to_string(v);
             return Expected{{Str(buffer), Int(-1)},
                             "SOUNDOUT(\"" + buffer + "\", " + std::to_string(buffer.size()) + ")",
                             "NULL"};
         }},
        {"port_soundgetrate", Programmed("SOUNDGETRATE", kLow16)},
        {"port_soundsetrate", Narrowed("SOUNDSETRATE", 0xFFFF)},
        {"port_soundgetbytes", Programmed("SOUNDGETBYTES", kLow16)},
        {"port_soundsetbytes",
         [](uint32_t v) {
             recorder_set_result("SOUNDSETBYTES", v * 3);
             return Expected{{Int(static_cast<long>(v))},
                             "SOUNDSETBYTES(" + std::to_string(v & 0xFFFF) + ")",
                             Int32Result(v * 3)};
         }},
        {"port_soundbusy", ProgrammedTruth("SOUNDBUSY")},
        {"port_joyx", Programmed("JOYX", kSigned)},
        {"port_joyy", Programmed("JOYY", kSigned)},
        {"port_joyz", Programmed("JOYZ", kSigned)},
        {"port_joyr", Programmed("JOYR", kSigned)},
        {"port_joyu", Programmed("JOYU", kSigned)},
        {"port_joyv", Programmed("JOYV", kSigned)},
        {"port_joybutton", Programmed("JOYBUTTON", kSigned)},
        {"port_joystick",
         [](uint32_t v) {
             const uint32_t values[7] = {v, v + 1, v + 2, v + 3, v + 4, v + 5, ~v};
             recorder_set_joystick(values, 0x7F);
             std::string text;
             for (uint32_t value : values) {
                 text += (text.empty() ? "" : ":") + std::to_string(value);
             }
             return Expected{
                 {}, "JOYSTICK()", "string(" + std::to_string(text.size()) + ") \"" + text + "\""};
         }},
        {"port_timeout", Narrowed("TIMEOUT", 0xFFFF)},
        {"port_delay", Narrowed("DELAY", 0xFFFF)},
        {"port_delayus", Narrowed("DELAYUS", 0xFFFF)},
        {"port_timeinitus", NoArguments("TIMEINITUS")},
        {"port_timereadus", Programmed("TIMEREADUS", kSigned)},
        {"port_realtime", Truth("REALTIME")},
        {"port_timeinit", NoArguments("TIMEINIT")},
        {"port_timeread", Programmed("TIMEREAD", kSigned)},
    };
    return cases;
}

#if defined(_WIN32)
constexpr int kRounds = 4; // Wine's allocator makes many threads slow, not less right
constexpr int kRoundsPerRequest = 2;
#else
constexpr int kRounds = 60;
constexpr int kRoundsPerRequest = 20;
#endif

} // namespace

TEST(Stress, ThirtyTwoRequestsCallEveryFunctionWithTheirOwnValues) {
    ASSERT_EQ(AllFunctions().size(), 39u);
    LoadedModule module;
    zend_module_entry *entry = module.Entry();
    ASSERT_EQ(host_module_startup(entry), 0);

    constexpr int kThreads = 32;
    kelvax::test::Rendezvous all_in_request(kThreads + 1);
    kelvax::test::Rendezvous refused_checked(kThreads + 1);
    std::atomic<int> wrong{0};
    std::vector<std::string> first_wrong(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            recorder_reset();
            host_request_startup(entry);
            all_in_request.ArriveAndWait();
            refused_checked.ArriveAndWait();
            for (int round = 0; round < kRounds; ++round) {
                // Requests end and start again; the instance that comes back may be another's.
                if (round % kRoundsPerRequest == kRoundsPerRequest - 1) {
                    host_request_shutdown(entry);
                    host_request_startup(entry);
                }
                uint32_t f = 0;
                for (const auto &[name, make] : AllFunctions()) {
                    // The thread in the top and the low byte, so that it survives every
                    // narrowing a function makes (a byte, 16 bits).
                    const uint32_t v = (static_cast<uint32_t>(t) << 24) |
                                       (static_cast<uint32_t>(round) << 16) | (f++ << 8) |
                                       static_cast<uint32_t>(t);
                    const Expected expected = make(v);
                    const Outcome outcome = CallOn(entry, name, expected.args);
                    const bool right =
                        outcome.result == expected.result &&
                        outcome.port_calls == std::vector<std::string>{expected.port_call} &&
                        outcome.warnings.empty() && outcome.live_blocks_after == 0;
                    if (!right && wrong++ == 0) {
                        first_wrong[t] =
                            name + ": got " + outcome.result + " expected " + expected.result;
                    }
                }
                recorder_reset(); // keep the log short
            }
            host_request_shutdown(entry);
        });
    }
    all_in_request.ArriveAndWait();

    // All 32 hold an instance: a 33rd request gets none, and its calls return null.
    std::thread([&] {
        recorder_reset();
        EXPECT_EQ(host_request_startup(entry), 0);
        EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"2: Too many active connections"});
        for (const auto &[name, make] : AllFunctions()) {
            const Outcome outcome = CallOn(entry, name, make(0xABCDEF).args);
            EXPECT_EQ(outcome.result, "NULL") << name;
            EXPECT_TRUE(outcome.port_calls.empty()) << name;
        }
        host_request_shutdown(entry);
    }).join();
    refused_checked.ArriveAndWait();

    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    for (const std::string &message : first_wrong) {
        EXPECT_TRUE(message.empty()) << message;
    }
    EXPECT_EQ(host_context_errors(), 0);
    EXPECT_EQ(host_module_shutdown(entry), 0);
}
