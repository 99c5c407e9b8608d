// The compiler runtime linked into the module keeps two things after its own teardown, which an
// unload that leaves the process running would lose each time:
// - the thread storage slot its threads library takes with TlsAlloc when it starts: a host that
//   loads and unloads the module a thousand times would find none of the process's 1088 left,
//   for the module's next load or for any other code. The module is linked with
//   --wrap=_imp__TlsAlloc@0, so the runtime's calls of TlsAlloc come here and the slots it takes
//   are noted. The runtime frees none of them itself (it calls no TlsFree).
// - the C++ runtime's reserve for raising exceptions when memory runs out (about 11 KiB), which
//   only __gnu_cxx::__freeres frees.
#include "runtime_teardown_win32.h"

#include <windows.h>

#include <atomic>
#include <cstddef>

namespace {

using TlsAllocFunction = DWORD(WINAPI *)();

// Slots the runtime took, noted in the order taken. The runtime takes one; a few more are room
// for a runtime that takes more. A slot beyond them stays taken, as without this file.
constexpr size_t kNotedCapacity = 8;
DWORD g_noted[kNotedCapacity];
std::atomic<size_t> g_noted_count{0};

} // namespace

// The linker's names for the import entry of TlsAlloc (the real one) and for what the runtime's
// references to that entry now name instead (the function below).
extern "C" TlsAllocFunction g_real_tls_alloc __asm__("___real__imp__TlsAlloc@0");
extern "C" TlsAllocFunction g_wrapped_tls_alloc __asm__("___wrap__imp__TlsAlloc@0");

namespace {

DWORD WINAPI NotedTlsAlloc() {
    const DWORD slot = g_real_tls_alloc();
    if (slot != TLS_OUT_OF_INDEXES) {
        const size_t position = g_noted_count.fetch_add(1, std::memory_order_relaxed);
        if (position < kNotedCapacity) {
            g_noted[position] = slot;
        }
    }
    return slot;
}

} // namespace

TlsAllocFunction g_wrapped_tls_alloc = NotedTlsAlloc;

namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace kelvax::platform {

void ReleaseWhatTheRuntimeKeeps() noexcept {
    size_t count = g_noted_count.exchange(0, std::memory_order_relaxed);
    if (count > kNotedCapacity) {
        count = kNotedCapacity;
    }
    for (size_t position = 0; position < count; ++position) {
        TlsFree(g_noted[position]);
    }
    __gnu_cxx::__freeres();
}

} // namespace kelvax::platform
