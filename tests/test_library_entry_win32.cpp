// The DLL's entry point when the process ends: it tears nothing down, neither the module's own
// state nor the compiler runtime's (whose teardown would wait for ever on a lock that a thread
// gone in the middle of an error still holds). Called here as the loader calls it then, with the
// module still in use: the module must work on as before.
#include <gtest/gtest.h>

#include <windows.h>

#include "support/harness.h"

using namespace harness;

namespace {

using DllEntry = BOOL(WINAPI *)(HANDLE, DWORD, LPVOID);

// The entry point the DLL's headers name, which the loader calls.
DllEntry EntryPointOf(HMODULE module) {
    char *base = reinterpret_cast<char *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    return reinterpret_cast<DllEntry>(base + nt->OptionalHeader.AddressOfEntryPoint);
}

} // namespace

TEST(LibraryEntryWin32, AProcessEndingDetachTearsNothingDown) {
    ModuleSession session;
    HMODULE module = GetModuleHandleA("php_kelvax.dll");
    ASSERT_NE(module, nullptr);
    // A non-null reserved: the process is ending.
    EXPECT_TRUE(EntryPointOf(module)(module, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1)));
    // Errors still find their handlers (the unwind tables are still registered), and calls still
    // reach the port library and return their results.
    EXPECT_EQ(session.Call("port_sendbyte", {Null()}).result, "NULL");
    EXPECT_EQ(session.Call("port_inport", {Int(5)}).port_calls,
              std::vector<std::string>{"INPORT(5)"});
}
