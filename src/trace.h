// The trace of the port calls: with PORT_TRACE set to a file (or to "stderr"), every port call the
// module makes is written as one line: when it began, the thread, the function, its arguments, its
// result, how long it took and, where the port library says, why it failed. PORT_TRACE is read and
// the file opened once, at library load; unset, empty or not to be opened, a call pays for one
// test of g_tracing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "pack/errors.h"
#include "platform/fault_guard.h"

namespace kelvax::trace {

// Set at library load when the trace PORT_TRACE asks for is open; never changed afterwards. Hidden
// on ELF, so a call reads it in place, not through the global offset table.
#if defined(_WIN32)
extern const bool g_tracing;
#else
extern const bool g_tracing __attribute__((visibility("hidden")));
#endif

// One line of the trace, in a buffer of its own: a call may be left by the engine's jump, past any
// destructor. What does not fit is cut; no line comes near it (every part has a bound).
class TTraceLine {
public:
    void Append(std::string_view text);
    void AppendNumber(uint64_t value);
    // Right-aligned in `width` columns: microseconds with three decimals, from nanoseconds.
    void AppendMicroseconds(std::chrono::nanoseconds time, size_t width);
    // Quoted, non-printing bytes escaped; past 64 bytes cut, with the whole count.
    void AppendText(const char *text);
    // Escaped like a text but unquoted (a quote stays as it is), cut past 256 bytes.
    void AppendMessage(const char *text);
    // As hexadecimal in angle brackets; past 64 bytes cut, with the whole count.
    void AppendBytes(const uint8_t *bytes, uint32_t size);
    // Ends the line with a line feed, in place of its last character when it is full.
    void EndLine();
    std::string_view View() const { return {text_, length_}; }

private:
    // Non-printing bytes as \n, \r, \t or \xHH, a backslash doubled; in a quoted text a quote
    // escaped too.
    void AppendEscaped(std::string_view bytes, bool quoted);

    char text_[1024];
    size_t length_ = 0;
};

// How the arguments of a port call are shown.
inline void AppendArgument(TTraceLine &line, uint32_t value) { line.AppendNumber(value); }
inline void AppendArgument(TTraceLine &line, const char *text) { line.AppendText(text); }
// Where a call writes a value (JOYSTICK's seven): what it wrote.
inline void AppendArgument(TTraceLine &line, const uint32_t *value) {
    if (value != nullptr) {
        line.AppendNumber(*value);
    } else {
        line.Append("NULL");
    }
}

template <typename... Arguments> void AppendArguments(TTraceLine &line, Arguments... arguments) {
    [[maybe_unused]] const char *separator = "";
    ((line.Append(std::exchange(separator, ", ")), AppendArgument(line, arguments)), ...);
}

// A buffer and its size (SOUNDIN, SOUNDOUT): its bytes, then the size.
inline void AppendArguments(TTraceLine &line, uint8_t *buffer, uint32_t size) {
    line.AppendBytes(buffer, size);
    line.Append(", ");
    line.AppendNumber(size);
}

// Any port function, as the trace tells them apart.
using TAnyFunction = void (*)();
// What the trace knows of a port function (trace.cpp has the table).
struct TPortFunctionTrace;

// One port call being traced.
class TCallTrace {
public:
    explicit TCallTrace(TAnyFunction function);

    // Whether the arguments are shown as the call left them (what SOUNDIN captured, JOYSTICK's
    // values); every other function's are shown as they were passed, before the call.
    bool ShowsArgumentsAfter() const;
    TTraceLine &Arguments() { return arguments_; }

    // Just before the call, and just after it.
    void Start();
    void Stop() { stop_ = std::chrono::steady_clock::now(); }
    // Writes the line of a call that returned nothing, or `result`.
    void Write();
    void Write(int64_t result);
    // Writes the line of a call that a fault or an error ended.
    void WriteFailure(std::string_view what);

private:
    void WriteLine(std::string_view result, bool returned);

    const TPortFunctionTrace &function_;
    std::chrono::steady_clock::time_point first_call_{};
    std::chrono::steady_clock::time_point start_{};
    std::chrono::steady_clock::time_point stop_{};
    TTraceLine arguments_;
};

// platform::GuardedCall(function, arguments...) with its line written after it, also when a fault
// or an error ends it (the fault or error then goes on as before). Only called while g_tracing;
// never inlined, so that an untraced call's frame does not hold its line buffers.
template <typename Function, typename... Arguments>
[[gnu::noinline]] auto TracedCall(Function *function, Arguments... arguments) {
    TCallTrace trace(reinterpret_cast<TAnyFunction>(function));
    if (!trace.ShowsArgumentsAfter()) {
        AppendArguments(trace.Arguments(), arguments...);
    }
    const auto stopped = [&] {
        trace.Stop();
        if (trace.ShowsArgumentsAfter()) {
            AppendArguments(trace.Arguments(), arguments...);
        }
    };
    try {
        trace.Start();
        if constexpr (std::is_void_v<decltype(function(arguments...))>) {
            platform::GuardedCall(function, arguments...);
            stopped();
            trace.Write();
        } else {
            const auto result = platform::GuardedCall(function, arguments...);
            stopped();
            trace.Write(result);
            return result;
        }
    } catch (const EPortFault &) {
        stopped();
        trace.WriteFailure("fault");
        throw;
    } catch (...) {
        stopped();
        trace.WriteFailure("exception");
        throw;
    }
}

} // namespace kelvax::trace
