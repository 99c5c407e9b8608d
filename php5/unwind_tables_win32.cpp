// The module's unwind tables on Win32, where an exception unwinds by the DWARF tables of .eh_frame
// and the compiler's runtime is linked into the module. At load the C runtime's start-up registers
// the module's tables with an unwinder: the module's own, unless the compiler's shared runtime
// (libgcc_s_dw2-1.dll) is in the process already (loaded by a port library or another extension
// built with it), when it registers them with that one instead. The module's own unwinder would
// then find no table for the module's code, and its first error would end the process instead of
// the call. So, when the module's own unwinder cannot find them, they are registered with it too.
//
// Linked first among the module's objects: the empty array below marks where their tables start,
// as the start-up's own marker does.
extern "C" {
struct dwarf_eh_bases {
    void *tbase;
    void *dbase;
    void *func;
};
const void *_Unwind_Find_FDE(void *pc, dwarf_eh_bases *bases);
void __register_frame_info(const void *begin, void *object);
void *__deregister_frame_info(const void *begin);
}

namespace {

[[gnu::section(".eh_frame"), gnu::aligned(4), gnu::used]] const char kTablesStart[] = {};

// The unwinder's record of the registered tables (a few words), kept until unload.
alignas(8) unsigned char g_object[64];
bool g_registered = false;

// Before any other constructor of the module, which may raise and catch an error.
[[gnu::constructor(101)]] void RegisterWhereTheUnwinderLacksThem() {
    dwarf_eh_bases bases{};
    if (_Unwind_Find_FDE(reinterpret_cast<void *>(&RegisterWhereTheUnwinderLacksThem), &bases) !=
        nullptr) {
        return;
    }
    __register_frame_info(kTablesStart, g_object);
    g_registered = true;
}

[[gnu::destructor(101)]] void DeregisterAtUnload() {
    if (g_registered) {
        __deregister_frame_info(kTablesStart);
    }
}

} // namespace
