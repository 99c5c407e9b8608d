// The DLL's entry point. When the process ends it tears nothing down, neither the module's own
// state nor the compiler runtime's (whose teardown would wait for ever on a lock that a thread
// gone in the middle of an error still holds). An unload by FreeLibrary tears everything down,
// down to the thread storage slots the compiler runtime took.
#include <gtest/gtest.h>

#include <windows.h>

#include <psapi.h>

#include <string>
#include <vector>

#include "support/harness.h"

using namespace harness;

namespace {

// The slot TlsAlloc would hand out next: the lowest one free.
DWORD NextFreeTlsSlot() {
    const DWORD slot = TlsAlloc();
    EXPECT_NE(slot, TLS_OUT_OF_INDEXES);
    TlsFree(slot);
    return slot;
}

// The process's private memory, in bytes.
size_t PrivateMemory() {
    PROCESS_MEMORY_COUNTERS counters{};
    EXPECT_TRUE(K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters));
    return counters.PagefileUsage;
}

// A call whose null integer ends its conversion with an error, raised and caught inside the
// module: the call ends before the port call, with nothing said.
void ExpectAConversionErrorCaughtInside(ModuleSession &session) {
    const Outcome outcome = session.Call("port_outport", {Int(888), Null()});
    EXPECT_EQ(outcome.port_calls, std::vector<std::string>{});
    EXPECT_EQ(outcome.warnings, std::vector<std::string>{});
    EXPECT_EQ(outcome.result, "NULL");
}

// One life of the module in the process: loaded, started, a request with a call that converts and
// one that fails to, stopped, unloaded.
void LoadUseAndUnloadTheModule() {
    ModuleSession session;
    EXPECT_EQ(session.Call("port_outport", {Int(888), Int(7)}).port_calls,
              std::vector<std::string>{"OUTPORT(888, 7)"});
    ExpectAConversionErrorCaughtInside(session);
}

using DllEntry = BOOL(WINAPI *)(HANDLE, DWORD, LPVOID);

// The entry point the DLL's headers name, which the loader calls.
DllEntry EntryPointOf(HMODULE module) {
    char *base = reinterpret_cast<char *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    return reinterpret_cast<DllEntry>(base + nt->OptionalHeader.AddressOfEntryPoint);
}

} // namespace

// Every unload that kept a slot would leave the process one fewer of its 1088: a host loading and
// unloading the module a thousand times would find none left, and the module's next load ends the
// process. Nor does an unload keep the compiler runtime's memory (its reserve for errors alone
// was some 11 KiB a load); what the process's heap keeps of its own stays well below that.
TEST(LibraryEntryWin32, AnUnloadGivesBackTheSlotsAndMemoryTheModuleTook) {
    constexpr int kLives = 40;
    constexpr size_t kAllowedPerLife = 4 * 1024;
    LoadUseAndUnloadTheModule();
    const DWORD free_after_one = NextFreeTlsSlot();
    const size_t memory_after_one = PrivateMemory();
    for (int life = 0; life < kLives; ++life) {
        LoadUseAndUnloadTheModule();
    }
    EXPECT_EQ(NextFreeTlsSlot(), free_after_one);
    EXPECT_LT(PrivateMemory(), memory_after_one + kLives * kAllowedPerLife)
        << "bytes after the first life: " << memory_after_one;
    EXPECT_FALSE(GetModuleHandleA("php_kelvax.dll")) << "still loaded";
}

TEST(LibraryEntryWin32, AProcessEndingDetachTearsNothingDown) {
    ModuleSession session;
    HMODULE module = GetModuleHandleA("php_kelvax.dll");
    ASSERT_NE(module, nullptr);
    // A non-null reserved: the process is ending.
    EXPECT_TRUE(EntryPointOf(module)(module, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1)));
    // Errors still find their handlers (the unwind tables are still registered), and calls still
    // reach the port library and return their results.
    ExpectAConversionErrorCaughtInside(session);
    EXPECT_EQ(session.Call("port_inport", {Int(5)}).port_calls,
              std::vector<std::string>{"INPORT(5)"});
}
