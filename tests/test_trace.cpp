// The trace of the port calls (PORT_TRACE): a line for each call with its function, arguments,
// result and the library's reason, whole lines from many threads at once, and what happens when the
// trace cannot be opened or is not asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine_host.h"
#include "recorder_control.h"
#include "support/harness.h"
#include "support/rendezvous.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#endif

using namespace harness;
namespace fs = std::filesystem;

namespace {

// PORT_TRACE in the process's environment, unset again when the object goes. The module reads it
// as it loads: each test sets it back before its first call, so a module that read it later would
// find it unset.
class TraceVariable {
public:
    explicit TraceVariable(const char *value) { Set(value); }
    ~TraceVariable() { Set(nullptr); }
    TraceVariable(const TraceVariable &) = delete;
    TraceVariable &operator=(const TraceVariable &) = delete;

    static void Set(const char *value) {
#if defined(_WIN32)
        SetEnvironmentVariableA("PORT_TRACE", value);
#else
        if (value != nullptr) {
            setenv("PORT_TRACE", value, 1);
        } else {
            unsetenv("PORT_TRACE");
        }
#endif
    }
};

// A folder of the test's own, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder() {
        static std::atomic<int> made{0};
#if defined(_WIN32)
        const unsigned long process = GetCurrentProcessId();
#else
        const unsigned long process = static_cast<unsigned long>(getpid());
#endif
        path_ = fs::temp_directory_path() /
                ("kelvax-trace-" + std::to_string(process) + "-" + std::to_string(++made));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const fs::path &Path() const { return path_; }

private:
    fs::path path_;
};

std::string ReadFile(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The process's standard error goes to a file while the object lives (the module writes to the
// system's handle, not through a C stream).
class CapturedStandardError {
public:
    explicit CapturedStandardError(fs::path file) : file_(std::move(file)) {
        std::fflush(stderr);
#if defined(_WIN32)
        saved_ = GetStdHandle(STD_ERROR_HANDLE);
        capture_ = CreateFileA(file_.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        SetStdHandle(STD_ERROR_HANDLE, capture_);
#else
        saved_ = dup(STDERR_FILENO);
        const int capture = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(capture, STDERR_FILENO);
        close(capture);
#endif
    }
    ~CapturedStandardError() { Restore(); }
    CapturedStandardError(const CapturedStandardError &) = delete;
    CapturedStandardError &operator=(const CapturedStandardError &) = delete;

    // What was written, with standard error given back.
    std::string Text() {
        Restore();
        return ReadFile(file_);
    }

private:
    void Restore() {
#if defined(_WIN32)
        if (capture_ != INVALID_HANDLE_VALUE) {
            SetStdHandle(STD_ERROR_HANDLE, saved_);
            CloseHandle(capture_);
            capture_ = INVALID_HANDLE_VALUE;
        }
#else
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
#endif
    }

    fs::path file_;
#if defined(_WIN32)
    HANDLE saved_ = nullptr;
    HANDLE capture_ = INVALID_HANDLE_VALUE;
#else
    int saved_ = -1;
#endif
};

// One line of the trace, taken apart:
// "<time> us  thread <n>  <call>  (<duration> us)[  reason: <text>]".
struct TraceLine {
    uint64_t nanoseconds = 0; // since the trace began
    int thread = 0;
    std::string call; // "NAME(arguments)" and " = result" when there is one
    std::optional<std::string> reason;
};

// Takes `expected` off the front of `text`.
bool Take(std::string_view &text, std::string_view expected) {
    if (text.substr(0, expected.size()) != expected) {
        return false;
    }
    text.remove_prefix(expected.size());
    return true;
}

// Takes a decimal number off the front of `text`.
bool TakeNumber(std::string_view &text, uint64_t &value) {
    size_t digits = 0;
    value = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        value = value * 10 + static_cast<uint64_t>(text[digits] - '0');
    }
    text.remove_prefix(digits);
    return digits > 0;
}

// Takes "<digits>.<3 digits> us" off the front of `text`, as nanoseconds.
bool TakeMicroseconds(std::string_view &text, uint64_t &nanoseconds) {
    uint64_t whole = 0;
    if (!TakeNumber(text, whole) || !Take(text, ".")) {
        return false;
    }
    const std::string_view fraction = text;
    uint64_t thousandths = 0;
    if (!TakeNumber(text, thousandths) || fraction.size() - text.size() != 3 ||
        !Take(text, " us")) {
        return false;
    }
    nanoseconds = whole * 1000 + thousandths;
    return true;
}

std::optional<TraceLine> Parse(std::string_view text) {
    TraceLine line;
    uint64_t thread = 0;
    while (Take(text, " ")) {
    }
    if (!TakeMicroseconds(text, line.nanoseconds) || !Take(text, "  thread ") ||
        !TakeNumber(text, thread) || !Take(text, "  ")) {
        return std::nullopt;
    }
    line.thread = static_cast<int>(thread);
    // The call runs to the duration, "  (<digits>.<3 digits> us)", which ends the line or comes
    // before the reason.
    for (size_t at = text.find("  ("); at != std::string_view::npos;
         at = text.find("  (", at + 1)) {
        std::string_view rest = text.substr(at + 3);
        uint64_t duration = 0;
        if (!TakeMicroseconds(rest, duration) || !Take(rest, ")")) {
            continue;
        }
        const bool ends = rest.empty();
        if (ends || Take(rest, "  reason: ")) {
            line.call = text.substr(0, at);
            if (!ends) {
                line.reason = std::string(rest);
            }
            break;
        }
    }
    // "NAME(arguments)", and " = result" when there is one.
    const size_t open = line.call.find('(');
    const bool named = open != std::string::npos && open > 0 &&
                       line.call.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == open;
    const size_t close = line.call.rfind(')');
    const bool ended = close != std::string::npos && (close + 1 == line.call.size() ||
                                                      line.call.compare(close + 1, 3, " = ") == 0);
    if (!named || !ended) {
        return std::nullopt;
    }
    return line;
}

// Every line of a trace file, each of which must be a trace line.
std::vector<TraceLine> ReadTrace(const fs::path &path) {
    std::vector<TraceLine> trace;
    for (const std::string &text : Lines(ReadFile(path))) {
        const std::optional<TraceLine> line = Parse(text);
        EXPECT_TRUE(line.has_value()) << "not a trace line: " << text;
        if (line) {
            trace.push_back(*line);
        }
    }
    return trace;
}

std::string Hex(const std::string &bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0x0f];
    }
    return hex;
}

std::string Ascending(size_t length) {
    std::string bytes;
    for (size_t i = 0; i < length; ++i) {
        bytes += static_cast<char>(i);
    }
    return bytes;
}

// A script call, the trace line its port call makes (empty: it makes none) and what the script
// receives, as without the trace.
struct TracedCall {
    std::string function;
    std::vector<Arg> args;
    std::string traced;
    std::string result;
};

// A module loaded with PORT_TRACE naming a file in a folder of the test's own.
class TraceTest : public ::testing::Test {
protected:
    fs::path TraceFile() const { return folder_.Path() / "trace.log"; }

    // A session of the module loaded with PORT_TRACE=`target`, set back to unset before any call.
    std::unique_ptr<ModuleSession> StartSession(const std::string &target) {
        TraceVariable variable(target.c_str());
        return std::make_unique<ModuleSession>();
    }

    ScratchFolder folder_;
};

TEST_F(TraceTest, EachCallIsALineWithItsArgumentsAndResult) {
    const std::string long_text = std::string(64, 'x') + "yz";
    const std::string long_buffer = Ascending(100);
    const std::vector<TracedCall> calls = {
        {"port_opencom", {Str("COM1:9600,N,8,1")}, R"(OPENCOM("COM1:9600,N,8,1") = 1)", "int(1)"},
        // Non-printing bytes escaped; a text past 64 bytes cut, with its count.
        {"port_opencom",
         {Str("a\"b\\c\n\r\t\x01\x7f\xff")},
         R"(OPENCOM("a\"b\\c\n\r\t\x01\x7f\xff") = 1)",
         "int(1)"},
        {"port_opencom",
         {Str(long_text)},
         "OPENCOM(\"" + std::string(64, 'x') + "\"... (66 bytes)) = 1",
         "int(1)"},
        {"port_outport", {Int(888), Int(0x1FF)}, "OUTPORT(888, 255)", "NULL"},
        // The library's whole result, before the handler narrows it.
        {"port_inport", {Int(0x103F8)}, "INPORT(1016) = 511", "int(255)"},
        {"port_readbyte", {}, "READBYTE() = -1", "int(-1)"},
        {"port_timeread", {}, "TIMEREAD() = 4294967295", "int(-1)"},
        {"port_dtr", {Bool(true)}, "DTR(1)", "NULL"},
        {"port_soundsetbytes", {Int(2)}, "SOUNDSETBYTES(2) = 2", "int(2)"},
        // A buffer's bytes in hexadecimal; past 64 bytes cut, with their count.
        {"port_soundout",
         {Str(std::string("ab\0c", 4)), Int(4)},
         "SOUNDOUT(<61620063>, 4)",
         "NULL"},
        {"port_soundout",
         {Str(long_buffer), Int(100)},
         "SOUNDOUT(<" + Hex(long_buffer.substr(0, 64)) + ">... (100 bytes), 100)",
         "NULL"},
        // What SOUNDIN captured and JOYSTICK wrote, not what they were handed.
        {"port_soundin",
         {Str(std::string(5, '\0')), Int(99)},
         "SOUNDIN(<8081808180>, 5)",
         "string(5) \"\x80\x81\x80\x81\x80\""},
        {"port_joystick",
         {},
         "JOYSTICK(1, 2, 3, 4, 5, 6, 70000)",
         "string(17) \"1:2:3:4:5:6:70000\""},
        // A refused argument makes no port call, and so no line.
        {"port_outport", {Str("x"), Int(1)}, "", "NULL"},
        // A call ended by a fault.
        {"port_dcd", {}, "DCD() = fault", "NULL"},
        {"port_txd", {Bool(true)}, "TXD(1) = fault", "NULL"},
        {"port_closecom", {}, "CLOSECOM()", "NULL"},
    };

    std::vector<std::string> expected;
    {
        const auto session = StartSession(TraceFile().string());
        recorder_set_result("OPENCOM", 1);
        recorder_set_result("INPORT", 0x1FF);
        recorder_set_result("READBYTE", 0xFFFFFFFFu);
        recorder_set_result("TIMEREAD", 0xFFFFFFFFu);
        recorder_set_result("SOUNDSETBYTES", 2);
        recorder_set_capture("\x80\x81", 2);
        const uint32_t joystick[7] = {1, 2, 3, 4, 5, 6, 70000};
        recorder_set_joystick(joystick, 0x7F);
        recorder_set_fault("DCD", RECORDER_ACCESS_VIOLATION);
        recorder_set_fault("TXD", RECORDER_ACCESS_VIOLATION);
        for (const TracedCall &call : calls) {
            EXPECT_EQ(session->Call(call.function, call.args).result, call.result) << call.function;
            if (!call.traced.empty()) {
                expected.push_back(call.traced);
            }
        }
    }
    expected.push_back("CLOSECOM()"); // the module's shutdown

    const std::vector<TraceLine> trace = ReadTrace(TraceFile());
    ASSERT_EQ(trace.size(), expected.size());
    EXPECT_EQ(trace[0].nanoseconds, 0u); // the times count from the first call's start
    for (size_t i = 0; i < trace.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        EXPECT_EQ(trace[i].call, expected[i]);
        EXPECT_EQ(trace[i].thread, 1);
        EXPECT_FALSE(trace[i].reason.has_value());
        if (i > 0) {
            EXPECT_GE(trace[i].nanoseconds, trace[i - 1].nanoseconds);
        }
    }
}

// The reason follows OPENCOM and SENDBYTE, the two calls the library explains, when they end with
// one: never another function, a call that faulted, or an empty reason.
TEST_F(TraceTest, TheLibrarysReasonFollowsOpencomAndSendbyte) {
    struct ReasonCase {
        std::string reason;
        std::string function;
        std::vector<Arg> args;
        std::string traced;
        std::optional<std::string> shown;
    };
    const std::vector<ReasonCase> cases = {
        {"no such device: /dev/ttyS0",
         "port_opencom",
         {Str("COM1")},
         R"(OPENCOM("COM1") = 0)",
         "no such device: /dev/ttyS0"},
        {"output stalled", "port_sendbyte", {Int(65)}, "SENDBYTE(65)", "output stalled"},
        {"output stalled", "port_dtr", {Bool(true)}, "DTR(1)", std::nullopt},
        {"output stalled", "port_readbyte", {}, "READBYTE() = 0", std::nullopt},
        // Escaped like a text, so the line stays one line; unquoted, it keeps its quotes.
        {"two\nlines\x01", "port_sendbyte", {Int(1)}, "SENDBYTE(1)", R"(two\nlines\x01)"},
        {"parity \"X\" in C:\\x",
         "port_opencom",
         {Str("COM1:9600,X,8,1")},
         R"(OPENCOM("COM1:9600,X,8,1") = 0)",
         R"(parity "X" in C:\\x)"},
        {"", "port_opencom", {Str("COM1")}, R"(OPENCOM("COM1") = 0)", std::nullopt},
        {"", "port_sendbyte", {Int(2)}, "SENDBYTE(2)", std::nullopt},
    };
    {
        const auto session = StartSession(TraceFile().string());
        for (const ReasonCase &c : cases) {
            recorder_set_last_error(c.reason.c_str());
            session->Call(c.function, c.args);
        }
        recorder_set_last_error("busy");
        recorder_set_fault("OPENCOM", RECORDER_ACCESS_VIOLATION);
        session->Call("port_opencom", {Str("COM2")});
    }
    const std::vector<TraceLine> trace = ReadTrace(TraceFile());
    ASSERT_EQ(trace.size(), cases.size() + 2);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].traced + " after \"" + cases[i].reason + "\"");
        EXPECT_EQ(trace[i].call, cases[i].traced);
        EXPECT_EQ(trace[i].reason, cases[i].shown);
    }
    EXPECT_EQ(trace[cases.size()].call, R"(OPENCOM("COM2") = fault)");
    EXPECT_FALSE(trace[cases.size()].reason.has_value());
}

// Each of the 39 script functions' lines names the port function the recorder saw called.
TEST_F(TraceTest, EveryPortFunctionIsNamed) {
    const char *const kPortFunctions[] = {
        "OPENCOM",   "CLOSECOM",   "DTR",          "RTS",          "TXD",           "CTS",
        "DSR",       "RI",         "DCD",          "SENDBYTE",     "READBYTE",      "INPORT",
        "OUTPORT",   "DELAY",      "TIMEOUT",      "DELAYUS",      "TIMEINIT",      "TIMEINITUS",
        "TIMEREAD",  "TIMEREADUS", "REALTIME",     "SOUNDIS",      "SOUNDCAPIN",    "SOUNDCAPOUT",
        "SOUNDIN",   "SOUNDOUT",   "SOUNDGETRATE", "SOUNDSETRATE", "SOUNDGETBYTES", "SOUNDSETBYTES",
        "SOUNDBUSY", "JOYX",       "JOYY",         "JOYZ",         "JOYR",          "JOYU",
        "JOYV",      "JOYBUTTON",  "JOYSTICK",
    };
    static_assert(std::size(kPortFunctions) == 39);
    // Arguments by what each function takes; the rest take none.
    const std::map<std::string, std::vector<Arg>> kArguments = {
        {"OPENCOM", {Str("COM1")}},
        {"DTR", {Bool(false)}},
        {"RTS", {Bool(false)}},
        {"TXD", {Bool(false)}},
        {"REALTIME", {Bool(false)}},
        {"SENDBYTE", {Int(1)}},
        {"INPORT", {Int(1)}},
        {"OUTPORT", {Int(1), Int(2)}},
        {"DELAY", {Int(1)}},
        {"TIMEOUT", {Int(1)}},
        {"DELAYUS", {Int(1)}},
        {"SOUNDSETRATE", {Int(1)}},
        {"SOUNDSETBYTES", {Int(1)}},
        {"SOUNDIN", {Str("ab"), Int(2)}},
        {"SOUNDOUT", {Str("ab"), Int(2)}},
    };
    std::vector<std::string> called;
    {
        const auto session = StartSession(TraceFile().string());
        for (const char *port_function : kPortFunctions) {
            const auto arguments = kArguments.find(port_function);
            const Outcome outcome = session->Call(
                ScriptFunctionFor(port_function),
                arguments != kArguments.end() ? arguments->second : std::vector<Arg>{});
            ASSERT_EQ(outcome.port_calls.size(), 1u) << port_function;
            called.push_back(outcome.port_calls[0].substr(0, outcome.port_calls[0].find('(')));
        }
    }
    const std::vector<TraceLine> trace = ReadTrace(TraceFile());
    ASSERT_EQ(trace.size(), called.size() + 1);
    std::set<std::string> named;
    for (size_t i = 0; i < called.size(); ++i) {
        EXPECT_EQ(called[i], kPortFunctions[i]);
        const std::string name = trace[i].call.substr(0, trace[i].call.find('('));
        EXPECT_EQ(name, called[i]);
        named.insert(name);
    }
    EXPECT_EQ(named.size(), 39u);
}

// Threads calling at once: every line whole, none lost, each thread under a number of its own
// with its calls in their order.
TEST_F(TraceTest, ManyThreadsWriteWholeLines) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 100;
    {
        TraceVariable variable(TraceFile().string().c_str());
        LoadedModule module;
        TraceVariable::Set(nullptr);
        zend_module_entry *entry = module.Entry();
        ASSERT_EQ(host_module_startup(entry), 0);
        kelvax::test::Rendezvous start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                host_request_startup(entry);
                // Long lines, which a write in pieces would split.
                const std::string bytes(200, static_cast<char>('a' + t));
                start.ArriveAndWait();
                for (int i = 0; i < kCalls; ++i) {
                    CallOn(entry, "port_outport", {Int(t), Int(i)});
                    CallOn(entry, "port_soundout", {Str(bytes), Int(200)});
                }
                host_request_shutdown(entry);
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        EXPECT_EQ(host_module_shutdown(entry), 0);
    }

    const std::vector<TraceLine> trace = ReadTrace(TraceFile());
    ASSERT_EQ(trace.size(), static_cast<size_t>(kThreads * kCalls * 2 + 1));
    std::map<int, int> thread_of_number; // trace thread number -> test thread
    std::map<int, int> next_call;        // test thread -> the call its next line must be
    for (size_t i = 0; i + 1 < trace.size(); ++i) {
        const TraceLine &line = trace[i];
        std::string_view call = line.call;
        uint64_t t = 0;
        uint64_t call_number = 0;
        if (Take(call, "OUTPORT(") && TakeNumber(call, t) && Take(call, ", ") &&
            TakeNumber(call, call_number) && call == ")") {
            const auto [known, first] = thread_of_number.emplace(line.thread, static_cast<int>(t));
            ASSERT_EQ(known->second, static_cast<int>(t))
                << "thread number " << line.thread << " for two threads";
            EXPECT_EQ(static_cast<int>(call_number), next_call[static_cast<int>(t)]++)
                << "thread " << t;
        } else {
            const auto known = thread_of_number.find(line.thread);
            ASSERT_NE(known, thread_of_number.end()) << line.call;
            const std::string hex = Hex(std::string(64, static_cast<char>('a' + known->second)));
            EXPECT_EQ(line.call, "SOUNDOUT(<" + hex + ">... (200 bytes), 200)");
        }
    }
    EXPECT_EQ(thread_of_number.size(), static_cast<size_t>(kThreads));
    for (const auto &[number, t] : thread_of_number) {
        EXPECT_GE(number, 1);
        EXPECT_LE(number, kThreads);
        EXPECT_EQ(next_call[t], kCalls);
    }
    EXPECT_EQ(trace.back().call, "CLOSECOM()");
    EXPECT_EQ(trace.back().thread, kThreads + 1);
}

TEST_F(TraceTest, AFileThatCannotBeOpenedIsReportedOnceAndTheCallsGoOn) {
    const fs::path unopenable = folder_.Path() / "no such folder" / "trace.log";
    CapturedStandardError error(folder_.Path() / "stderr.txt");
    {
        const auto session = StartSession(unopenable.string());
        recorder_set_result("INPORT", 7);
        for (int i = 0; i < 3; ++i) {
            const Outcome outcome = session->Call("port_inport", {Int(i)});
            EXPECT_EQ(outcome.result, "int(7)");
            EXPECT_EQ(outcome.port_calls,
                      std::vector<std::string>{"INPORT(" + std::to_string(i) + ")"});
        }
    }
    const std::string message = error.Text();
    const std::string start = "port: PORT_TRACE: cannot open " + unopenable.string() + ": ";
    EXPECT_EQ(message.substr(0, start.size()), start) << message;
    EXPECT_GT(message.size(), start.size() + 1) << "no reason: " << message;
    EXPECT_EQ(Lines(message).size(), 1u) << message;
    EXPECT_EQ(message.back(), '\n');
    EXPECT_FALSE(fs::exists(unopenable.parent_path()));
}

TEST_F(TraceTest, StandardErrorTakesTheLines) {
    CapturedStandardError error(folder_.Path() / "stderr.txt");
    {
        const auto session = StartSession("stderr");
        session->Call("port_outport", {Int(1), Int(2)});
    }
    std::vector<std::string> calls;
    for (const std::string &text : Lines(error.Text())) {
        const std::optional<TraceLine> line = Parse(text);
        ASSERT_TRUE(line.has_value()) << text;
        calls.push_back(line->call);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"OUTPORT(1, 2)", "CLOSECOM()"}));
}

TEST_F(TraceTest, AnExistingFileIsAppendedTo) {
    std::ofstream(TraceFile(), std::ios::binary) << "an earlier line\n";
    {
        const auto session = StartSession(TraceFile().string());
        session->Call("port_timeinit");
    }
    const std::vector<std::string> lines = Lines(ReadFile(TraceFile()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "an earlier line");
    EXPECT_EQ(Parse(lines[1]).value_or(TraceLine{}).call, "TIMEINIT()");
    EXPECT_EQ(Parse(lines[2]).value_or(TraceLine{}).call, "CLOSECOM()");
}

// Unset or empty: no line anywhere, no file made (in the working folder or elsewhere the module
// might pick), nothing on standard error.
TEST_F(TraceTest, WithoutPortTraceNothingIsTraced) {
    for (const char *value : {static_cast<const char *>(nullptr), ""}) {
        SCOPED_TRACE(value == nullptr ? "unset" : "empty");
        const fs::path working = folder_.Path() / (value == nullptr ? "unset" : "empty");
        fs::create_directories(working);
        const fs::path previous = fs::current_path();
        fs::current_path(working);
        CapturedStandardError error(folder_.Path() / "stderr.txt");
        {
            TraceVariable variable(value);
            ModuleSession session;
            const Outcome outcome = session.Call("port_outport", {Int(1), Int(2)});
            EXPECT_EQ(outcome.port_calls, std::vector<std::string>{"OUTPORT(1, 2)"});
        }
        EXPECT_EQ(error.Text(), "");
        fs::current_path(previous);
        EXPECT_TRUE(fs::is_empty(working));
    }
}

} // namespace
