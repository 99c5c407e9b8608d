#include <windows.h>

#include <string>

#include "platform/trace_output.h"

namespace kelvax::platform {

namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Windows appends each write to a handle with append access alone at the end, whole; Wine takes
// the end and writes there in two steps, so that threads writing at once overwrite each other's
// lines. The module's own writes therefore take turns.
SRWLOCK g_write_lock = SRWLOCK_INIT;

void WriteWhole(HANDLE handle, std::string_view text) {
    AcquireSRWLockExclusive(&g_write_lock);
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written == 0) {
            break;
        }
        text.remove_prefix(written);
    }
    ReleaseSRWLockExclusive(&g_write_lock);
}

// The system's text for an error code, without its closing full stop and line end.
std::string ErrorText(DWORD error) {
    char text[256] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == ' ' || text[length - 1] == '.')) {
        --length;
    }
    return length > 0 ? std::string(text, length) : "error " + std::to_string(error);
}

} // namespace

// The process's own block, which SetEnvironmentVariable changes, not a C runtime's copy of it.
std::string EnvironmentVariable(const char *name) {
    std::string value(256, '\0');
    for (;;) {
        const DWORD length =
            GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
        if (length < value.size()) {
            value.resize(length); // 0 when unset
            return value;
        }
        value.resize(length); // too small: `length` counts the terminating zero
    }
}

TTraceOutput::~TTraceOutput() {
    if (owned_) {
        CloseHandle(AsHandle(handle_));
    }
}

bool TTraceOutput::Open(const std::string &target, std::string &reason) {
    if (target == "stderr") {
        const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        if (error == nullptr || error == INVALID_HANDLE_VALUE) {
            reason = "the process has no standard error";
            return false;
        }
        handle_ = reinterpret_cast<intptr_t>(error);
        return true;
    }
    // Append access alone: every write goes to the file's end, whoever else writes to it.
    const HANDLE file = CreateFileA(target.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = ErrorText(GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(file);
    owned_ = true;
    return true;
}

void TTraceOutput::Write(std::string_view text) const {
    if (IsOpen()) {
        WriteWhole(AsHandle(handle_), text);
    }
}

void WriteToStandardError(std::string_view text) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE) {
        WriteWhole(error, text);
    }
}

// PORT.DLL as the module imports it.
void *FindPortLibraryFunction(const char *name) {
    const HMODULE library = GetModuleHandleA("PORT.DLL");
    return library != nullptr ? reinterpret_cast<void *>(GetProcAddress(library, name)) : nullptr;
}

} // namespace kelvax::platform
