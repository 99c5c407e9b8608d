/*
 * Maps the loader calls onto the Win32 module functions, passing each HMODULE as an untyped
 * pointer.
 */
#include <windows.h>

#include "host_loader.h"

namespace host {

void *LoadModuleLibrary(const char *path) { return LoadLibraryA(path); }

void *LoadPortLibrary(const char *path) { return LoadLibraryA(path); }

void *FindSymbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }

// GetLastError is per thread and later calls overwrite it, so ask right after the failure.
std::string LastLoadError() { return "error " + std::to_string(GetLastError()); }

bool IsLoaded(const char *path) {
    // A module's name is its file name; GetModuleHandle takes either.
    return GetModuleHandleA(path) != nullptr;
}

void *FindPortLibrarySymbol(const char *name) {
    // GetModuleHandle adds no reference, so there is nothing to free here.
    HMODULE port = GetModuleHandleA("PORT.DLL");
    return port != nullptr ? FindSymbol(port, name) : nullptr;
}

} // namespace host
