#include <dlfcn.h>

#include "engine_api.h"
#include "library.h"

namespace kelvax {

const char *const engine::kEngineLibrary = "libphp5.so";

namespace platform {

void *OpenLibrary(const char *name) { return dlopen(name, RTLD_NOW | RTLD_GLOBAL); }

void *FindSymbol(void *library, const char *name) { return dlsym(library, name); }

} // namespace platform
} // namespace kelvax
