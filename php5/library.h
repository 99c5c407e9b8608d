// Loading a library and looking up a symbol by name.
#pragma once

namespace kelvax::platform {

// The library loaded by name with the platform's search rules, or null. Never released.
void *OpenLibrary(const char *name);
void *FindSymbol(void *library, const char *name);

} // namespace kelvax::platform
