// Loads a module as the engine would and says what get_module returned: "entry" or "null".
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: module_probe MODULE\n");
        return 2;
    }
    void *module = dlopen(argv[1], RTLD_LAZY | RTLD_GLOBAL);
    if (module == nullptr) {
        std::printf("load failed: %s\n", dlerror());
        return 1;
    }
    using GetModule = void *(*)();
    auto get_module = reinterpret_cast<GetModule>(dlsym(module, "get_module"));
    std::printf("%s\n", get_module != nullptr && get_module() != nullptr ? "entry" : "null");
    dlclose(module);
    return 0;
}
