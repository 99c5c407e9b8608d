// Loads a module as the engine would and says what get_module returned: "entry" or "null".
#include <cstdio>

#include "host_loader.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: module_probe MODULE\n");
        return 2;
    }
    void *module = host::LoadModuleLibrary(argv[1]);
    if (module == nullptr) {
        std::printf("load failed: %s\n", host::LastLoadError().c_str());
        return 1;
    }
    using GetModule = void *(*)();
    auto get_module = reinterpret_cast<GetModule>(host::FindSymbol(module, "get_module"));
    std::printf("%s\n", get_module != nullptr && get_module() != nullptr ? "entry" : "null");
    host::CloseLibrary(module);
    return 0;
}
