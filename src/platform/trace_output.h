// What the trace of the port calls needs of the platform: the process's environment, an output that
// takes whole lines from many threads, and a function of the port library beyond the 39.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvax::platform {

// The value of the process environment's variable `name`; empty when it is unset.
std::string EnvironmentVariable(const char *name);

// Standard error, or a file opened for appending. Each Write is one system write of the whole text
// (on Win32 also one at a time), and a file's writes all go to its end, so the lines of threads
// writing at once never mix.
class TTraceOutput {
public:
    TTraceOutput() = default;
    ~TTraceOutput();
    TTraceOutput(const TTraceOutput &) = delete;
    TTraceOutput &operator=(const TTraceOutput &) = delete;

    // Standard error for "stderr", else the file `target`, made when missing. False, with why in
    // `reason`, when it cannot be opened.
    bool Open(const std::string &target, std::string &reason);
    bool IsOpen() const { return handle_ != kClosed; }
    // Nothing when not open.
    void Write(std::string_view text) const;

private:
    static constexpr intptr_t kClosed = -1;
    intptr_t handle_ = kClosed; // a descriptor, or a HANDLE on Win32
    bool owned_ = false;        // standard error is the process's, never closed here
};

// Writes `text` to standard error in one write.
void WriteToStandardError(std::string_view text);

// The port library's own function `name`, or null when it has none (PORT.DLL has no
// port_last_error).
void *FindPortLibraryFunction(const char *name);

} // namespace kelvax::platform
