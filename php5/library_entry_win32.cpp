// The library's start-up block and its unload, run when the process attaches and detaches the DLL.
#include <windows.h>

#include "library_lifecycle.h"
#include "runtime_teardown_win32.h"

// The compiler runtime's entry point, which runs its own start-up and teardown (static
// constructors and destructors, the unwind tables' registration) around DllMain.
extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE dll, DWORD reason, LPVOID reserved);

// The DLL's entry point (linked with --entry), before the runtime's. When the process is ending
// (reserved not null), its other threads are gone already, maybe holding locks that any teardown
// would wait on for ever (the unwinder's, held by a thread in the middle of an error, which the
// runtime's teardown takes to deregister the unwind tables); Windows reclaims everything anyway,
// so nothing at all is torn down then. An unload by FreeLibrary tears everything down, and last
// gives back what the runtime's own teardown keeps.
extern "C" BOOL WINAPI KelvaxDllEntry(HANDLE dll, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
        return TRUE;
    }
    const BOOL result = DllMainCRTStartup(dll, reason, reserved);
    if (reason == DLL_PROCESS_DETACH) {
        kelvax::platform::ReleaseWhatTheRuntimeKeeps();
    }
    return result;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        kelvax::LibraryAttach();
        break;
    case DLL_PROCESS_DETACH: // an unload by FreeLibrary: the process goes on
        kelvax::LibraryDetach();
        break;
    default:
        break;
    }
    return TRUE;
}
