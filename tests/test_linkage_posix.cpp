// How the built module links: its one export, its load-time port library, its engine bound by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/harness.h"
#include "support/shell_word.h"
#include "support/under_qemu.h"

using namespace harness;

namespace {

std::string RunCommand(const std::string &command) {
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    pclose(pipe);
    return output;
}

} // namespace

TEST(Linkage, WithoutTheEngineLibraryTheModuleLoadsAndGetModuleReturnsNull) {
    // A process that has no engine library loaded and none on its search path.
    const std::string probe =
        EmulatorPrefix() + ShellWord(KELVAX_PROBE_PATH) + " " + ShellWord(ModulePath());
    EXPECT_EQ(RunCommand("env -u LD_LIBRARY_PATH " + probe + " 2>&1"), "null\n");
    // The same probe finds an entry once the engine is on the search path.
    EXPECT_EQ(RunCommand("LD_LIBRARY_PATH=" + ShellWord(KELVAX_ENGINE_DIR) + " " + probe + " 2>&1"),
              "entry\n");
}

TEST(Linkage, ExportsOnlyGetModule) {
    const std::string symbols =
        RunCommand("nm -D --defined-only " + ShellWord(ModulePath()) + " | awk '{print $3}'");
    EXPECT_EQ(symbols, "get_module\n");
}

TEST(Linkage, NeedsThePortLibraryBoundAtLoadAndNotTheEngine) {
    const std::string dynamic = RunCommand("readelf -d " + ShellWord(ModulePath()));
    EXPECT_NE(dynamic.find("Shared library: [libport.so]"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("libphp5"), std::string::npos) << dynamic;
    EXPECT_NE(dynamic.find("NOW"), std::string::npos) << "bound at load: " << dynamic;
}
