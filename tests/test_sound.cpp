// Sound functions: truths from the low byte, 16-bit settings, and the sound buffers.
#include <gtest/gtest.h>

#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#elif defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#endif

#include "engine_host.h"
#include "recorder_control.h"
#include "support/call_cases.h"
#include "support/under_valgrind.h"

using namespace harness;

TEST(Sound, TruthsLookAtTheLowestByteOnly) {
    for (const char *port_name : {"SOUNDIS", "SOUNDBUSY"}) {
        const std::string name = ScriptFunctionFor(port_name);
        const std::string call = std::string(port_name) + "()";
        SCOPED_TRACE(name);
        RunCases({
            {name, {}, {call}, "bool(true)", {}, port_name, 1},
            {name, {}, {call}, "bool(true)", {}, port_name, 255},
            {name, {}, {call}, "bool(false)", {}, port_name, 0},
            {name, {}, {call}, "bool(false)", {}, port_name, 256},
            {name, {Int(1)}, {}, "NULL", {CountWarning(name)}},
        });
    }
}

TEST(Sound, SettingsAreSixteenBitsWide) {
    RunCases({
        {"port_soundgetrate", {}, {"SOUNDGETRATE()"}, "int(44100)", {}, "SOUNDGETRATE", 44100},
        {"port_soundgetrate",
         {},
         {"SOUNDGETRATE()"},
         "int(65535)",
         {},
         "SOUNDGETRATE",
         0xFFFFFFFFu},
        {"port_soundgetbytes", {}, {"SOUNDGETBYTES()"}, "int(2)", {}, "SOUNDGETBYTES", 0x10002u},
        {"port_soundgetbytes", {}, {"SOUNDGETBYTES()"}, "int(65535)", {}, "SOUNDGETBYTES", 0xFFFFu},
        {"port_soundsetrate", {Int(65535)}, {"SOUNDSETRATE(65535)"}, "NULL"},
        {"port_soundsetrate", {Int(65536)}, {"SOUNDSETRATE(0)"}, "NULL"},
        {"port_soundsetrate", {Int(-1)}, {"SOUNDSETRATE(65535)"}, "NULL"},
        {"port_soundsetrate", {Bool(true)}, {"SOUNDSETRATE(65535)"}, "NULL"},
        {"port_soundsetrate", {Bool(false)}, {"SOUNDSETRATE(0)"}, "NULL"},
        {"port_soundsetrate", {Null()}, {}, "NULL"},
        {"port_soundsetrate", {Float(8000)}, {}, "NULL", {TypeWarning("port_soundsetrate")}},
        // SOUNDSETBYTES's whole 32-bit result comes back, 0 included.
        {"port_soundsetbytes", {Int(2)}, {"SOUNDSETBYTES(2)"}, "int(2)", {}, "SOUNDSETBYTES", 2},
        {"port_soundsetbytes", {Int(65537)}, {"SOUNDSETBYTES(1)"}, "int(0)"},
        {"port_soundsetbytes",
         {Int(-1)},
         {"SOUNDSETBYTES(65535)"},
         "int(-1)",
         {},
         "SOUNDSETBYTES",
         4294967295u},
        {"port_soundsetbytes", {Null()}, {}, "NULL"},
        {"port_soundcapin", {}, {"SOUNDCAPIN()"}, "NULL"},
        {"port_soundcapout", {}, {"SOUNDCAPOUT()"}, "NULL"},
    });
}

TEST(Sound, SoundoutHandsOverEveryByteUpToTheSize) {
    const std::string with_zero("ab\0c", 4);
    RunCases({
        {"port_soundout", {Str(with_zero), Int(4)}, {R"(SOUNDOUT("ab\x00c", 4))"}, "NULL"},
        {"port_soundout", {Str(with_zero), Int(2)}, {R"(SOUNDOUT("ab", 2))"}, "NULL"},
        {"port_soundout", {Str(with_zero), Int(0)}, {R"(SOUNDOUT("", 0))"}, "NULL"},
        // The size never exceeds the buffer: larger and negative sizes are clamped to its length.
        {"port_soundout", {Str(with_zero), Int(100)}, {R"(SOUNDOUT("ab\x00c", 4))"}, "NULL"},
        {"port_soundout", {Str(with_zero), Int(-1)}, {R"(SOUNDOUT("ab\x00c", 4))"}, "NULL"},
        {"port_soundout", {Str(""), Int(5)}, {R"(SOUNDOUT("", 0))"}, "NULL"},
        {"port_soundout", {Null(), Int(5)}, {R"(SOUNDOUT("", 0))"}, "NULL"},
        {"port_soundout", {Str("abc"), Bool(true)}, {R"(SOUNDOUT("abc", 3))"}, "NULL"},
        {"port_soundout", {Str("abc"), Null()}, {}, "NULL"},
        {"port_soundout", {Int(1), Int(1)}, {}, "NULL", {TypeWarning("port_soundout")}},
        {"port_soundout", {Str("abc"), Str("3")}, {}, "NULL", {TypeWarning("port_soundout")}},
        {"port_soundout", {Str("abc")}, {}, "NULL", {CountWarning("port_soundout")}},
    });
}

TEST(Sound, SoundinReturnsTheCapturedBytesWhole) {
    ModuleSession session;
    const std::string capture("\x01\x00\xff", 3);
    recorder_set_capture(capture.data(), static_cast<uint32_t>(capture.size()));

    struct Case {
        Arg buffer;
        Arg size;
        std::string port_call;
        std::string result;
    };
    const std::string six_captured = capture + capture;
    const Case cases[] = {
        {Str("abcdef"), Int(6), R"(SOUNDIN("abcdef", 6))", "string(6) \"" + six_captured + "\""},
        {Str("abcdef"), Int(2), R"(SOUNDIN("ab", 2))",
         "string(2) \"" + capture.substr(0, 2) + "\""},
        {Str("abcdef"), Int(0), R"(SOUNDIN("", 0))", "string(0) \"\""},
        {Str("abcdef"), Int(1000), R"(SOUNDIN("abcdef", 6))", "string(6) \"" + six_captured + "\""},
        {Str("abcdef"), Int(-5), R"(SOUNDIN("abcdef", 6))", "string(6) \"" + six_captured + "\""},
        {Null(), Int(10), R"(SOUNDIN("", 0))", "string(0) \"\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port_call);
        const Outcome outcome = session.Call("port_soundin", {c.buffer, c.size});
        EXPECT_EQ(outcome.port_calls, std::vector<std::string>{c.port_call});
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_TRUE(outcome.warnings.empty());
    }

    // Nothing captured: the script's own bytes come back, as the buffer was a copy of them.
    recorder_set_capture(nullptr, 0);
    EXPECT_EQ(session.Call("port_soundin", {Str("xyz"), Int(3)}).result, "string(3) \"xyz\"");
    EXPECT_EQ(session.Call("port_soundin", {Str("xyz"), Null()}).port_calls.size(), 0u);
}

#if defined(__GLIBC__)
// What the program's heap holds, large blocks (mapped of their own) included.
[[maybe_unused]] static size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}
#elif defined(_WIN32)
// The process's private memory: the heap maps blocks as large as these of their own and gives
// them back when they are freed.
static size_t HeapInUse() {
    PROCESS_MEMORY_COUNTERS counters{};
    K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage;
}
#endif

// The memory limit strikes while the module copies a captured result into the engine: the engine
// jumps out and ends the request, and the captured bytes end with it, where the module would
// otherwise keep them, outside the engine's limit, until the next capture.
TEST(Sound, CapturedBytesCutShortByTheMemoryLimitEndWithTheRequest) {
#if !(defined(__GLIBC__) || defined(_WIN32)) || defined(__SANITIZE_ADDRESS__) ||                   \
    defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the heap is measured with glibc's or Windows' own allocator";
#else
    if (UnderValgrind()) {
        GTEST_SKIP() << "the heap is measured with glibc's own allocator";
    }
    ModuleSession session;
    zend_module_entry *entry = session.Entry();
    constexpr size_t kSize = 16 << 20;
    std::string buffer(kSize, 'b');
    recorder_set_capture("c", 1);
    const size_t before = HeapInUse();

    zval text{};
    text.type = IS_STRING;
    text.value.str.val = buffer.data();
    text.value.str.len = static_cast<int>(kSize);
    zval size{};
    size.type = IS_LONG;
    size.value.lval = static_cast<long>(kSize);
    zval *args[] = {&text, &size};
    zval result{};
    const int bailouts = host_bailouts();
    host_set_memory_limit(1 << 20);
    host_call(entry, "port_soundin", 2, args, &result);
    host_set_memory_limit(0);
    ASSERT_EQ(host_bailouts(), bailouts + 1);
    recorder_reset(); // the recorder's log holds the buffer as it was passed
    host_request_shutdown(entry);

    EXPECT_LT(HeapInUse(), before + kSize / 4) << "the captured bytes are still held";
    host_request_startup(entry);
#endif
}
