// One object per thread, made on a thread's first use and destroyed when the thread ends.
//
// On Win32 a thread_local object with a destructor in a DLL is destroyed by the runtime's own
// thread exit machinery, which under Wine can deadlock a thread that joins it; there the object
// lives in a system TLS slot instead, and the DLL's DllMain destroys it at thread detach
// (EndThread).
#pragma once

#if defined(_WIN32)
#include <windows.h>

template <typename T> class PerThread {
public:
    T &Get() {
        void *value = TlsGetValue(Slot());
        if (value == nullptr) {
            value = new T;
            TlsSetValue(Slot(), value);
        }
        return *static_cast<T *>(value);
    }

    // Destroys the calling thread's object, if it has one.
    void EndThread() {
        delete static_cast<T *>(TlsGetValue(Slot()));
        TlsSetValue(Slot(), nullptr);
    }

private:
    static DWORD Slot() {
        static const DWORD slot = TlsAlloc();
        return slot;
    }
};

#else

template <typename T> class PerThread {
public:
    T &Get() {
        thread_local T value;
        return value;
    }
    void EndThread() {}
};

#endif
