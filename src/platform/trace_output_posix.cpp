#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/trace_output.h"
#include "portinc.h"

namespace kelvax::platform {

namespace {

void WriteWhole(int descriptor, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(descriptor, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
}

} // namespace

std::string EnvironmentVariable(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

TTraceOutput::~TTraceOutput() {
    if (owned_) {
        close(static_cast<int>(handle_));
    }
}

bool TTraceOutput::Open(const std::string &target, std::string &reason) {
    if (target == "stderr") {
        handle_ = STDERR_FILENO;
        return true;
    }
    const int descriptor =
        open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (descriptor < 0) {
        char text[256];
        reason = strerror_r(errno, text, sizeof text); // the GNU form: returns the text
        return false;
    }
    handle_ = descriptor;
    owned_ = true;
    return true;
}

void TTraceOutput::Write(std::string_view text) const {
    if (IsOpen()) {
        WriteWhole(static_cast<int>(handle_), text);
    }
}

void WriteToStandardError(std::string_view text) { WriteWhole(STDERR_FILENO, text); }

// Looked up in the library that holds OPENCOM, whichever libport.so the process loaded, also when
// the module was loaded with its dependencies kept out of the global scope.
void *FindPortLibraryFunction(const char *name) {
    Dl_info library{};
    if (dladdr(reinterpret_cast<void *>(&OPENCOM), &library) == 0 || library.dli_fname == nullptr) {
        return nullptr;
    }
    void *handle = dlopen(library.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return nullptr;
    }
    void *function = dlsym(handle, name);
    dlclose(handle); // only the count NOLOAD added: the module's own dependency keeps it loaded
    return function;
}

} // namespace kelvax::platform
