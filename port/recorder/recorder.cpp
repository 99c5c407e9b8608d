// The recorder port library: each of the 39 port functions appends the call to the calling thread's
// log and returns what the test programmed for it on that thread. It touches no hardware.
#include "portinc.h"
#include "recorder_control.h"
#include "per_thread.h"
#include "result_value.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <pthread.h>

#include <csignal>
#endif

namespace {

// The one table of port names. A function's position here is its index in the per-thread
// programming; the functions below find theirs at compile time, so a misspelt name cannot build.
constexpr std::array<std::string_view, 39> kNames = {
    "OPENCOM",   "CLOSECOM",   "DTR",          "RTS",          "TXD",           "CTS",
    "DSR",       "RI",         "DCD",          "SENDBYTE",     "READBYTE",      "INPORT",
    "OUTPORT",   "DELAY",      "TIMEOUT",      "DELAYUS",      "TIMEINIT",      "TIMEINITUS",
    "TIMEREAD",  "TIMEREADUS", "REALTIME",     "SOUNDIS",      "SOUNDCAPIN",    "SOUNDCAPOUT",
    "SOUNDIN",   "SOUNDOUT",   "SOUNDGETRATE", "SOUNDSETRATE", "SOUNDGETBYTES", "SOUNDSETBYTES",
    "SOUNDBUSY", "JOYX",       "JOYY",         "JOYZ",         "JOYR",          "JOYU",
    "JOYV",      "JOYBUTTON",  "JOYSTICK",
};
constexpr int kFunctionCount = static_cast<int>(kNames.size());

constexpr int IndexOf(std::string_view name) {
    for (int i = 0; i < kFunctionCount; ++i)
        if (kNames[i] == name)
            return i;
    return -1;
}

consteval int Fn(std::string_view name) {
    const int index = IndexOf(name);
    if (index < 0)
        throw "not a port function"; // makes the constant evaluation, and so the build, fail
    return index;
}

int FindFunction(const char *name) { return name != nullptr ? IndexOf(name) : -1; }

struct Call {
    int fn = 0;
    int argc = 0;
    uint32_t args[2] = {0, 0};
    bool has_data = false;
    bool null_data = false; // a null pointer where the bytes belong
    std::string data;
    std::string text; // built on first request
};

// What a process that cannot call the control functions (a script) programs through its
// environment:
//   RECORDER_RESULTS="INPORT=0x1FF,READBYTE=-1"   results, as recorder_set_result takes them
//                                                 (written as porthost's --result takes them)
//   RECORDER_JOYSTICK="1:2:3:4:5:6:7"             the seven values JOYSTICK writes
//   RECORDER_CAPTURE="01ff00"                     what SOUNDIN captures, in hexadecimal
//   RECORDER_LAST_ERROR="no such device"          what port_last_error returns, the whole value
//   RECORDER_LOG=/path/file                       every call's text is appended to the file, a line
//   each
struct Defaults {
    std::array<uint32_t, kFunctionCount> results{};
    std::array<uint32_t, 7> joystick_values{};
    uint32_t joystick_mask = 0;
    std::string capture;
    std::string last_error;
    std::string log_path;
};

// A programming the recorder cannot follow ends the process: a test must not run on values it did
// not ask for.
[[noreturn]] void RefuseSetting(const char *variable, std::string_view item) {
    std::fprintf(stderr, "recorder: %s: cannot take \"%.*s\"\n", variable,
                 static_cast<int>(item.size()), item.data());
    std::abort();
}

// Calls take(item) for each item of `text` between the separators.
template <typename Take> void ForEachItem(std::string_view text, char separator, Take take) {
    while (!text.empty()) {
        const size_t end = text.find(separator);
        take(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
}

uint32_t ParseNumber(const char *variable, std::string_view text) {
    uint32_t value = 0;
    if (!host::ParseResultValue(text, value)) {
        RefuseSetting(variable, text);
    }
    return value;
}

Defaults ReadDefaults() {
    Defaults defaults;
    if (const char *results = std::getenv("RECORDER_RESULTS")) {
        ForEachItem(results, ',', [&](std::string_view item) {
            const size_t equals = item.find('=');
            const int fn = equals == std::string_view::npos
                               ? -1
                               : IndexOf(std::string(item.substr(0, equals)).c_str());
            if (fn < 0) {
                RefuseSetting("RECORDER_RESULTS", item);
            }
            defaults.results[static_cast<size_t>(fn)] =
                ParseNumber("RECORDER_RESULTS", item.substr(equals + 1));
        });
    }
    if (const char *joystick = std::getenv("RECORDER_JOYSTICK")) {
        size_t i = 0;
        ForEachItem(joystick, ':', [&](std::string_view item) {
            if (i == defaults.joystick_values.size()) {
                RefuseSetting("RECORDER_JOYSTICK", joystick);
            }
            defaults.joystick_values[i] = ParseNumber("RECORDER_JOYSTICK", item);
            defaults.joystick_mask |= 1u << i;
            ++i;
        });
    }
    if (const char *capture = std::getenv("RECORDER_CAPTURE")) {
        const std::string_view hex = capture;
        if (hex.size() % 2 != 0) {
            RefuseSetting("RECORDER_CAPTURE", hex);
        }
        for (size_t i = 0; i < hex.size(); i += 2) {
            uint8_t byte = 0;
            const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
            if (error != std::errc() || end != hex.data() + i + 2) {
                RefuseSetting("RECORDER_CAPTURE", hex.substr(i, 2));
            }
            defaults.capture += static_cast<char>(byte);
        }
    }
    if (const char *last_error = std::getenv("RECORDER_LAST_ERROR")) {
        defaults.last_error = last_error;
    }
    if (const char *log = std::getenv("RECORDER_LOG")) {
        defaults.log_path = log;
    }
    return defaults;
}

const Defaults &ProcessDefaults() {
    static const Defaults defaults = ReadDefaults();
    return defaults;
}

// Everything is per thread so tests running in parallel never see each other.
struct ThreadState {
    ThreadState()
        : results(ProcessDefaults().results), joystick_values(ProcessDefaults().joystick_values),
          joystick_mask(ProcessDefaults().joystick_mask), capture(ProcessDefaults().capture),
          last_error(ProcessDefaults().last_error) {}

    std::vector<Call> log;
    std::array<uint32_t, kFunctionCount> results{};
    std::array<int, kFunctionCount> faults{}; // the kinds of recorder_set_fault
    std::array<uint32_t, 7> joystick_values{};
    uint32_t joystick_mask = 0;
    std::string capture;
    std::string last_error;
};

PerThread<ThreadState> g_threads;

ThreadState &State() { return g_threads.Get(); }

Call &Record(int fn, int argc = 0, uint32_t a = 0, uint32_t b = 0) {
    Call &call = State().log.emplace_back();
    call.fn = fn;
    call.argc = argc;
    call.args[0] = a;
    call.args[1] = b;
    return call;
}

// Records a call that carries the caller's bytes: the text or buffer, and one argument (the size).
void RecordData(int fn, const void *bytes, size_t length, int argc = 0, uint32_t size = 0) {
    Call &call = Record(fn, argc, size);
    call.has_data = true;
    call.null_data = bytes == nullptr;
    if (bytes != nullptr)
        call.data.assign(static_cast<const char *>(bytes), length);
}

// Read through a volatile so the compiler cannot see the address and turn the store into a trap.
volatile uintptr_t g_unmapped_address = 16;

std::string FormatCall(const Call &call);

// Appends the call just recorded to RECORDER_LOG, when it is set.
void WriteToLogFile() {
    const std::string &path = ProcessDefaults().log_path;
    if (path.empty()) {
        return;
    }
    static std::mutex file_lock;
    const std::string line = FormatCall(State().log.back()) + "\n";
    std::lock_guard guard(file_lock);
    if (FILE *file = std::fopen(path.c_str(), "a")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
}

// Raises a real access violation when the test asked for one; the module's fault guard must catch
// it. The call is in the log already (and in the log file).
void MaybeFault(int fn) {
    WriteToLogFile();
    switch (State().faults[fn]) {
    case 0:
        return;
    case RECORDER_THROW:
        throw std::runtime_error("the recorder's programmed error");
#ifndef _WIN32
    case RECORDER_SEND_SEGV:
        pthread_kill(pthread_self(), SIGSEGV);
        return;
#endif
    default:
        *reinterpret_cast<volatile int *>(g_unmapped_address) = 0x0BAD;
    }
}

// The common path: record the call, fault if asked, give the programmed result.
uint32_t Handle(int fn) {
    Record(fn);
    MaybeFault(fn);
    return State().results[fn];
}

uint32_t Handle(int fn, uint32_t a) {
    Record(fn, 1, a);
    MaybeFault(fn);
    return State().results[fn];
}

const Call *CallAt(int index) {
    if (index < 0 || static_cast<size_t>(index) >= State().log.size())
        return nullptr;
    return &State().log[static_cast<size_t>(index)];
}

// Shows bytes as a C string literal; long buffers are cut so a log line stays readable.
void AppendQuoted(std::string &out, std::string_view bytes) {
    constexpr size_t kShown = 64;
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < bytes.size() && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c >= 0x20 && c <= 0x7e) {
                out += static_cast<char>(c);
            } else {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 0x0f];
            }
        }
    }
    out += '"';
    if (bytes.size() > kShown)
        out += "...";
}

std::string FormatCall(const Call &call) {
    std::string out(kNames[call.fn]);
    out += '(';
    const char *separator = "";
    if (call.has_data) {
        if (call.null_data)
            out += "NULL";
        else
            AppendQuoted(out, call.data);
        separator = ", ";
    }
    for (int k = 0; k < call.argc; ++k) {
        out += separator;
        out += std::to_string(call.args[k]);
        separator = ", ";
    }
    out += ')';
    return out;
}

} // namespace

// ---- Port functions ----------------------------------------------------------------------------

// Serial port.
PORTAPI int32_t PORTCALL OPENCOM(const char *settings) {
    constexpr int fn = Fn("OPENCOM");
    RecordData(fn, settings, settings != nullptr ? std::strlen(settings) : 0);
    MaybeFault(fn);
    return static_cast<int32_t>(State().results[fn]);
}

PORTAPI void PORTCALL CLOSECOM(void) { Handle(Fn("CLOSECOM")); }
PORTAPI void PORTCALL DTR(uint32_t on) { Handle(Fn("DTR"), on); }
PORTAPI void PORTCALL RTS(uint32_t on) { Handle(Fn("RTS"), on); }
PORTAPI void PORTCALL TXD(uint32_t on) { Handle(Fn("TXD"), on); }
PORTAPI int32_t PORTCALL CTS(void) { return static_cast<int32_t>(Handle(Fn("CTS"))); }
PORTAPI int32_t PORTCALL DSR(void) { return static_cast<int32_t>(Handle(Fn("DSR"))); }
PORTAPI int32_t PORTCALL RI(void) { return static_cast<int32_t>(Handle(Fn("RI"))); }
PORTAPI int32_t PORTCALL DCD(void) { return static_cast<int32_t>(Handle(Fn("DCD"))); }
PORTAPI void PORTCALL SENDBYTE(uint32_t byte) { Handle(Fn("SENDBYTE"), byte); }
PORTAPI int32_t PORTCALL READBYTE(void) { return static_cast<int32_t>(Handle(Fn("READBYTE"))); }

// I/O ports.
PORTAPI uint32_t PORTCALL INPORT(uint32_t port) { return Handle(Fn("INPORT"), port); }

PORTAPI void PORTCALL OUTPORT(uint32_t port, uint32_t byte) {
    constexpr int fn = Fn("OUTPORT");
    Record(fn, 2, port, byte);
    MaybeFault(fn);
}

// Timing.
PORTAPI void PORTCALL DELAY(uint32_t ms) { Handle(Fn("DELAY"), ms); }
PORTAPI void PORTCALL TIMEOUT(uint32_t ms) { Handle(Fn("TIMEOUT"), ms); }
PORTAPI void PORTCALL DELAYUS(uint32_t us) { Handle(Fn("DELAYUS"), us); }
PORTAPI void PORTCALL TIMEINIT(void) { Handle(Fn("TIMEINIT")); }
PORTAPI void PORTCALL TIMEINITUS(void) { Handle(Fn("TIMEINITUS")); }
PORTAPI uint32_t PORTCALL TIMEREAD(void) { return Handle(Fn("TIMEREAD")); }
PORTAPI uint32_t PORTCALL TIMEREADUS(void) { return Handle(Fn("TIMEREADUS")); }
PORTAPI void PORTCALL REALTIME(uint32_t on) { Handle(Fn("REALTIME"), on); }

// Sound.
PORTAPI uint32_t PORTCALL SOUNDIS(void) { return Handle(Fn("SOUNDIS")); }
PORTAPI void PORTCALL SOUNDCAPIN(void) { Handle(Fn("SOUNDCAPIN")); }
PORTAPI void PORTCALL SOUNDCAPOUT(void) { Handle(Fn("SOUNDCAPOUT")); }

PORTAPI void PORTCALL SOUNDIN(uint8_t *buffer, uint32_t size) {
    constexpr int fn = Fn("SOUNDIN");
    // The buffer as the caller handed it over, before the capture overwrites it.
    RecordData(fn, buffer, size, 1, size);
    MaybeFault(fn);
    const std::string &capture = State().capture;
    if (buffer == nullptr || capture.empty())
        return;
    for (uint32_t i = 0; i < size; ++i)
        buffer[i] = static_cast<uint8_t>(capture[i % capture.size()]);
}

PORTAPI void PORTCALL SOUNDOUT(uint8_t *buffer, uint32_t size) {
    constexpr int fn = Fn("SOUNDOUT");
    RecordData(fn, buffer, size, 1, size);
    MaybeFault(fn);
}

PORTAPI uint32_t PORTCALL SOUNDGETRATE(void) { return Handle(Fn("SOUNDGETRATE")); }
PORTAPI void PORTCALL SOUNDSETRATE(uint32_t rate) { Handle(Fn("SOUNDSETRATE"), rate); }
PORTAPI uint32_t PORTCALL SOUNDGETBYTES(void) { return Handle(Fn("SOUNDGETBYTES")); }
PORTAPI uint32_t PORTCALL SOUNDSETBYTES(uint32_t bytes) {
    return Handle(Fn("SOUNDSETBYTES"), bytes);
}
PORTAPI uint32_t PORTCALL SOUNDBUSY(void) { return Handle(Fn("SOUNDBUSY")); }

// Joystick.
PORTAPI uint32_t PORTCALL JOYX(void) { return Handle(Fn("JOYX")); }
PORTAPI uint32_t PORTCALL JOYY(void) { return Handle(Fn("JOYY")); }
PORTAPI uint32_t PORTCALL JOYZ(void) { return Handle(Fn("JOYZ")); }
PORTAPI uint32_t PORTCALL JOYR(void) { return Handle(Fn("JOYR")); }
PORTAPI uint32_t PORTCALL JOYU(void) { return Handle(Fn("JOYU")); }
PORTAPI uint32_t PORTCALL JOYV(void) { return Handle(Fn("JOYV")); }
PORTAPI uint32_t PORTCALL JOYBUTTON(void) { return Handle(Fn("JOYBUTTON")); }

PORTAPI void PORTCALL JOYSTICK(uint32_t *v1, uint32_t *v2, uint32_t *v3, uint32_t *v4, uint32_t *v5,
                               uint32_t *v6, uint32_t *v7) {
    Handle(Fn("JOYSTICK"));
    uint32_t *const out[7] = {v1, v2, v3, v4, v5, v6, v7};
    for (int n = 0; n < 7; ++n)
        if ((State().joystick_mask & (1u << n)) != 0 && out[n] != nullptr)
            *out[n] = State().joystick_values[n];
}

// Beside the 39 (recorder_control.h).
RECORDER_API const char *port_last_error(void) { return State().last_error.c_str(); }

// ---- Control interface -------------------------------------------------------------------------

RECORDER_API void recorder_reset(void) { State() = ThreadState{}; }

RECORDER_API int recorder_set_result(const char *function, uint32_t result) {
    const int fn = FindFunction(function);
    if (fn < 0)
        return -1;
    State().results[fn] = result;
    return 0;
}

RECORDER_API void recorder_set_joystick(const uint32_t values[7], uint32_t mask) {
    if (values == nullptr)
        mask = 0;
    for (int n = 0; n < 7; ++n)
        State().joystick_values[n] = (mask & (1u << n)) != 0 ? values[n] : 0;
    State().joystick_mask = mask;
}

RECORDER_API void recorder_set_capture(const void *bytes, uint32_t length) {
    if (bytes == nullptr)
        length = 0;
    State().capture.assign(static_cast<const char *>(bytes), length);
}

RECORDER_API void recorder_set_last_error(const char *text) {
    State().last_error = text != nullptr ? text : "";
}

RECORDER_API int recorder_set_fault(const char *function, int kind) {
    const int fn = FindFunction(function);
    if (fn < 0)
        return -1;
    State().faults[fn] = kind;
    return 0;
}

RECORDER_API int recorder_call_count(void) { return static_cast<int>(State().log.size()); }

RECORDER_API const char *recorder_call_name(int index) {
    const Call *call = CallAt(index);
    return call != nullptr ? kNames[call->fn].data() : nullptr; // the literals end in a zero
}

RECORDER_API int recorder_call_argc(int index) {
    const Call *call = CallAt(index);
    return call != nullptr ? call->argc : 0;
}

RECORDER_API uint32_t recorder_call_arg(int index, int k) {
    const Call *call = CallAt(index);
    if (call == nullptr || k < 0 || k >= call->argc)
        return 0;
    return call->args[k];
}

RECORDER_API const uint8_t *recorder_call_data(int index, uint32_t *length) {
    const Call *call = CallAt(index);
    const bool has_data = call != nullptr && call->has_data && !call->null_data;
    if (length != nullptr)
        *length = has_data ? static_cast<uint32_t>(call->data.size()) : 0;
    return has_data ? reinterpret_cast<const uint8_t *>(call->data.data()) : nullptr;
}

RECORDER_API const char *recorder_call_text(int index) {
    if (CallAt(index) == nullptr)
        return nullptr;
    Call &call = State().log[static_cast<size_t>(index)];
    if (call.text.empty())
        call.text = FormatCall(call);
    return call.text.c_str();
}

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_THREAD_DETACH) {
        g_threads.EndThread();
    }
    return TRUE;
}
#endif
