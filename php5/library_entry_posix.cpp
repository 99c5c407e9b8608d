// The library's start-up block and its unload, run by the dynamic loader.
#include "library_lifecycle.h"

namespace {

__attribute__((constructor)) void OnLibraryLoad() { kelvax::LibraryAttach(); }
__attribute__((destructor)) void OnLibraryUnload() { kelvax::LibraryDetach(); }

} // namespace
