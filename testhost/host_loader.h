// Loading libraries the way the engine loads an extension, for porthost and the tests.
#pragma once

#include <string>

namespace host {

// Loads a module library (as the engine does with an extension) or a port library (so that a module
// loaded later binds to it). Null on failure; LastLoadError says why.
void *LoadModuleLibrary(const char *path);
void *LoadPortLibrary(const char *path);
void *FindSymbol(void *library, const char *name);
void CloseLibrary(void *library);
std::string LastLoadError();

// Whether the library at `path` is loaded in this process now.
bool IsLoaded(const char *path);

// A symbol of the port library the process has loaded (the recorder's control functions), or null.
void *FindPortLibrarySymbol(const char *name);

} // namespace host
