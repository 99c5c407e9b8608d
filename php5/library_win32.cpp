#include <windows.h>

#include "engine_api.h"
#include "library.h"

namespace kelvax {

const char *const engine::kEngineLibrary = "php5ts.dll";

namespace platform {

void *OpenLibrary(const char *name) { return LoadLibraryA(name); }

void *FindSymbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

} // namespace platform
} // namespace kelvax
