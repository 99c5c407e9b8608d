// The library's start-up block and its unload, run when the process attaches and detaches the DLL.
#include <windows.h>

#include "library_lifecycle.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        kelvax::LibraryAttach();
        break;
    case DLL_PROCESS_DETACH:
        // When the process is ending (reserved not null) its other threads are gone already, maybe
        // holding locks the teardown would need; Windows reclaims everything anyway.
        if (reserved == nullptr) {
            kelvax::LibraryDetach();
        }
        break;
    default:
        break;
    }
    return TRUE;
}
