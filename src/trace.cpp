/*
 * Writes a line of text for a traced port call: when it began, its thread, arguments, result and
 * duration, and for some functions the library's reason for a failure. g_trace settles the output
 * once, from PORT_TRACE, and g_tracing says whether there is one. A TCallTrace finds its
 * function's table entry when made, Start takes the time, and the Write functions end in
 * WriteLine, which builds the line in a TTraceLine and hands it over in a single write. Start must
 * come first, since both printed times are worked out from its reading.
 */
#include "trace.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "platform/trace_output.h"
#include "portinc.h"

namespace kelvax::trace {

struct TPortFunctionTrace {
    TAnyFunction function;
    const char *name;
    // See TCallTrace::ShowsArgumentsAfter.
    bool shows_arguments_after = false;
    // The port library's port_last_error says why its last call of this function failed.
    bool has_reason = false;
};

namespace {

// The name is the argument as spelled in the table. Extra arguments are designated initialisers
// and must follow the order of the fields; __VA_OPT__ adds their comma only when there are some.
#define TRACED(port_function, ...)                                                                 \
    TPortFunctionTrace {                                                                           \
        .function = reinterpret_cast<TAnyFunction>(&port_function),                                \
        .name = #port_function __VA_OPT__(, ) __VA_ARGS__                                          \
    }

// The 39 port functions, by address.
const TPortFunctionTrace kPortFunctions[] = {
    TRACED(OPENCOM, .has_reason = true),
    TRACED(CLOSECOM),
    TRACED(DTR),
    TRACED(RTS),
    TRACED(TXD),
    TRACED(CTS),
    TRACED(DSR),
    TRACED(RI),
    TRACED(DCD),
    TRACED(SENDBYTE, .has_reason = true),
    TRACED(READBYTE),
    TRACED(INPORT),
    TRACED(OUTPORT),
    TRACED(DELAY),
    TRACED(TIMEOUT),
    TRACED(DELAYUS),
    TRACED(TIMEINIT),
    TRACED(TIMEINITUS),
    TRACED(TIMEREAD),
    TRACED(TIMEREADUS),
    TRACED(REALTIME),
    TRACED(SOUNDIS),
    TRACED(SOUNDCAPIN),
    TRACED(SOUNDCAPOUT),
    TRACED(SOUNDIN, .shows_arguments_after = true),
    TRACED(SOUNDOUT),
    TRACED(SOUNDGETRATE),
    TRACED(SOUNDSETRATE),
    TRACED(SOUNDGETBYTES),
    TRACED(SOUNDSETBYTES),
    TRACED(SOUNDBUSY),
    TRACED(JOYX),
    TRACED(JOYY),
    TRACED(JOYZ),
    TRACED(JOYR),
    TRACED(JOYU),
    TRACED(JOYV),
    TRACED(JOYBUTTON),
    TRACED(JOYSTICK, .shows_arguments_after = true),
};
#undef TRACED
// Catches an entry left out or added, but not one function listed twice in place of another.
static_assert(std::size(kPortFunctions) == 39);

// Never used: every port function is in the table. A function missing from it still gets a line.
const TPortFunctionTrace kUnknownFunction = {.function = nullptr, .name = "?"};

const TPortFunctionTrace &TraceOf(TAnyFunction function) {
    const auto found = std::find_if(std::begin(kPortFunctions), std::end(kPortFunctions),
                                    [&](const auto &entry) { return entry.function == function; });
    return found != std::end(kPortFunctions) ? *found : kUnknownFunction;
}

using TLastError = const char *(*)();

// The trace as the library loads: PORT_TRACE read, its file opened (a file that cannot be opened
// is reported here, once), port_last_error looked up. Nothing of it happens on a call's way, where
// the engine may jump out.
struct TTrace {
    TTrace() {
        const std::string target = platform::EnvironmentVariable("PORT_TRACE");
        // Unset and empty both leave the output closed, which turns tracing off.
        if (target.empty()) {
            return;
        }
        std::string reason;
        if (!output.Open(target, reason)) {
            // A TTraceLine cuts what does not fit, so a very long path may lose the reason but not
            // the line end.
            TTraceLine message;
            message.Append("port: PORT_TRACE: cannot open ");
            message.Append(target);
            message.Append(": ");
            message.Append(reason);
            message.EndLine();
            platform::WriteToStandardError(message.View());
            return;
        }
        last_error =
            reinterpret_cast<TLastError>(platform::FindPortLibraryFunction("port_last_error"));
    }

    platform::TTraceOutput output;
    TLastError last_error = nullptr; // null for a library without it (PORT.DLL)
};

const TTrace g_trace;

// When the first traced call started: the trace's times count from there.
using TClock = std::chrono::steady_clock;
// Marks the start as not yet taken; zero would not do, as it could be a real clock reading.
constexpr TClock::rep kNoCallYet = std::numeric_limits<TClock::rep>::min();
std::atomic<TClock::rep> g_first_call{kNoCallYet};

TClock::time_point FirstCall(TClock::time_point start) {
    TClock::rep first = g_first_call.load(std::memory_order_relaxed);
    // When two first calls race, one stores its start and the other's failed exchange loads that
    // value into `first`, so both count from the same moment. The loser may have started slightly
    // earlier; its negative time is then shown as 0.000. Relaxed order is enough because no other
    // data hangs on this number.
    if (first == kNoCallYet &&
        g_first_call.compare_exchange_strong(first, start.time_since_epoch().count(),
                                             std::memory_order_relaxed)) {
        return start;
    }
    return TClock::time_point(TClock::duration(first));
}

// The threads by the order of their first traced call, from 1.
std::atomic<uint32_t> g_threads_seen{0};
thread_local uint32_t t_thread_number = 0;

// WriteLine asks for the number, so a thread takes it when its first line is built and keeps it
// from then on. Zero means none taken yet.
uint32_t ThreadNumber() {
    if (t_thread_number == 0) {
        t_thread_number = ++g_threads_seen;
    }
    return t_thread_number;
}

// The width of the time column, right-aligned: it grows after 2.7 hours.
constexpr size_t kTimeWidth = 14;
// Counted in bytes of the argument, before escaping, which can make four characters of one byte.
constexpr size_t kShownBytes = 64;
constexpr size_t kShownMessage = 256;

// Why the calling thread's last call failed, when the library says.
void AppendReason(TTraceLine &line, TLastError last_error) {
    const char *reason = nullptr;
    // The library's code runs here while the line is still unwritten. An exception that got past
    // this point would lose the whole line, not just the reason.
    try {
        reason = platform::GuardedCall(last_error);
    } catch (...) {
        return; // a fault inside it: no reason
    }
    if (reason != nullptr && *reason != '\0') {
        line.Append("  reason: ");
        line.AppendMessage(reason);
    }
}

} // namespace

// Must stay below g_trace: objects in one source file are initialised in order of definition, and
// this reads the output g_trace has opened.
const bool g_tracing = g_trace.output.IsOpen();

void TTraceLine::Append(std::string_view text) {
    // length_ never passes the size of text_, so the room left cannot go below zero. Once the line
    // is full, further text is dropped without notice.
    const size_t taken = std::min(text.size(), sizeof text_ - length_);
    std::memcpy(text_ + length_, text.data(), taken);
    length_ += taken;
}

void TTraceLine::AppendNumber(uint64_t value) {
    char digits[24];
    Append(
        {digits, static_cast<size_t>(std::to_chars(digits, std::end(digits), value).ptr - digits)});
}

void TTraceLine::AppendMicroseconds(std::chrono::nanoseconds time, size_t width) {
    // A negative time, possible when two first calls race, would turn into a huge number in the
    // unsigned cast.
    const uint64_t nanoseconds = time.count() > 0 ? static_cast<uint64_t>(time.count()) : 0;
    char digits[32];
    // Whole microseconds of a 64-bit nanosecond count take at most 17 digits, and the 8 bytes kept
    // back hold the point and the fraction.
    char *end = std::to_chars(digits, digits + 24, nanoseconds / 1000).ptr;
    // The three digits are written one by one to keep leading zeros: 5 ns gives 0.005, and 1234567
    // ns gives 1234.567, which a width of 14 pads with six spaces. A longer number is not cut.
    const auto fraction = static_cast<unsigned>(nanoseconds % 1000);
    *end++ = '.';
    *end++ = static_cast<char>('0' + fraction / 100);
    *end++ = static_cast<char>('0' + fraction / 10 % 10);
    *end++ = static_cast<char>('0' + fraction % 10);
    const auto length = static_cast<size_t>(end - digits);
    for (size_t column = length; column < width; ++column) {
        Append(" ");
    }
    Append({digits, length});
}

void TTraceLine::AppendEscaped(std::string_view bytes, bool quoted) {
    static const char kHex[] = "0123456789abcdef";
    for (const char byte : bytes) {
        // Where char is signed, a byte above 0x7f would be negative and index kHex out of bounds.
        const auto c = static_cast<unsigned char>(byte);
        switch (c) {
        case '"':
            Append(quoted ? "\\\"" : "\"");
            break;
        case '\\':
            // Escaped even outside quotes, so that a real backslash followed by n cannot be taken
            // for a line break.
            Append("\\\\");
            break;
        case '\n':
            Append("\\n");
            break;
        case '\r':
            Append("\\r");
            break;
        case '\t':
            Append("\\t");
            break;
        default:
            // Everything else becomes hexadecimal, so 0x1b prints as \x1b and UTF-8 letters
            // outside ASCII appear byte by byte. No content can break the line in two.
            if (c >= 0x20 && c <= 0x7e) {
                Append({&byte, 1});
            } else {
                const char escaped[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0x0f]};
                Append({escaped, sizeof escaped});
            }
        }
    }
}

void TTraceLine::AppendText(const char *text) {
    if (text == nullptr) {
        // Without quotes, which tells a null pointer from the text "NULL".
        Append("NULL");
        return;
    }
    const std::string_view whole = text;
    Append("\"");
    AppendEscaped(whole.substr(0, kShownBytes), true);
    Append("\"");
    // A text of 100 bytes shows its first 64, then "... (100 bytes)".
    if (whole.size() > kShownBytes) {
        Append("... (");
        AppendNumber(whole.size());
        Append(" bytes)");
    }
}

void TTraceLine::AppendMessage(const char *text) {
    // Looks one byte past the limit, enough to know that the message goes on without reading to
    // its end. The pointer must not be null.
    const std::string_view shown(text, strnlen(text, kShownMessage + 1));
    AppendEscaped(shown.substr(0, kShownMessage), false);
    if (shown.size() > kShownMessage) {
        Append("...");
    }
}

void TTraceLine::AppendBytes(const uint8_t *bytes, uint32_t size) {
    if (bytes == nullptr) {
        Append("NULL");
        return;
    }
    static const char kHex[] = "0123456789abcdef";
    Append("<");
    // Bytes 0x0a and 0xff print as <0aff>, and a size of zero as <>. No more than 64 bytes are
    // read, whatever the size.
    for (size_t i = 0; i < size && i < kShownBytes; ++i) {
        const char hex[] = {kHex[bytes[i] >> 4], kHex[bytes[i] & 0x0f]};
        Append({hex, sizeof hex});
    }
    Append(">");
    if (size > kShownBytes) {
        Append("... (");
        AppendNumber(size);
        Append(" bytes)");
    }
}

void TTraceLine::EndLine() {
    // A full line gives up its last byte, so the line end is there even when the content was cut.
    length_ = std::min(length_, sizeof text_ - 1);
    text_[length_++] = '\n';
}

// The table is searched before Start reads the clock, so the search does not count towards the
// duration.
TCallTrace::TCallTrace(TAnyFunction function) : function_(TraceOf(function)) {}

bool TCallTrace::ShowsArgumentsAfter() const { return function_.shows_arguments_after; }

void TCallTrace::Start() {
    start_ = TClock::now();
    // The first traced call gets its own start back and so shows the time 0.000.
    first_call_ = FirstCall(start_);
}

// An empty result leaves out the " = " part; a result of 0 is the text "0" and is shown.
void TCallTrace::Write() { WriteLine({}, true); }

void TCallTrace::Write(int64_t result) {
    char digits[24];
    const char *end = std::to_chars(digits, std::end(digits), result).ptr;
    WriteLine({digits, static_cast<size_t>(end - digits)}, true);
}

// `what` takes the result's place. No reason is asked for, since the call did not return and the
// library's last error may belong to an earlier one.
void TCallTrace::WriteFailure(std::string_view what) { WriteLine(what, false); }

// "<time> us  thread <n>  <NAME>(<arguments>)[ = <result>]  (<duration> us)[  reason: <text>]"
void TCallTrace::WriteLine(std::string_view result, bool returned) {
    TTraceLine line;
    line.AppendMicroseconds(start_ - first_call_, kTimeWidth);
    line.Append(" us  thread ");
    line.AppendNumber(ThreadNumber());
    line.Append("  ");
    line.Append(function_.name);
    line.Append("(");
    line.Append(arguments_.View());
    line.Append(")");
    if (!result.empty()) {
        line.Append(" = ");
        line.Append(result);
    }
    line.Append("  (");
    line.AppendMicroseconds(stop_ - start_, 0);
    line.Append(" us)");
    // Asked for only after the duration is in the line, and on the thread that made the call, as
    // the reason is that thread's own.
    if (returned && function_.has_reason && g_trace.last_error != nullptr) {
        AppendReason(line, g_trace.last_error);
    }
    line.EndLine();
    g_trace.output.Write(line.View());
}

} // namespace kelvax::trace
