/*
 * Maps the loader calls onto the dlopen family; global symbol scope on both loads lets later
 * libraries bind to earlier ones.
 */
#include <dlfcn.h>

#include "host_loader.h"

namespace host {

void *LoadModuleLibrary(const char *path) { return dlopen(path, RTLD_LAZY | RTLD_GLOBAL); }

void *LoadPortLibrary(const char *path) { return dlopen(path, RTLD_NOW | RTLD_GLOBAL); }

void *FindSymbol(void *library, const char *name) { return dlsym(library, name); }

void CloseLibrary(void *library) { dlclose(library); }

std::string LastLoadError() {
    const char *error = dlerror();
    return error != nullptr ? error : "unknown error";
}

bool IsLoaded(const char *path) {
    // RTLD_NOLOAD loads nothing, but a hit still adds a reference, which the dlclose below gives
    // back.
    void *library = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) {
        return false;
    }
    dlclose(library);
    return true;
}

void *FindPortLibrarySymbol(const char *name) { return dlsym(RTLD_DEFAULT, name); }

} // namespace host
