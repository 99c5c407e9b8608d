#include "engine_api.h"

#include "library.h"

namespace kelvax::engine {

namespace {

// A function pointer as the untyped slot the address found by name is written to.
template <typename Pointer> void *&SlotOf(Pointer &pointer) {
    return reinterpret_cast<void *&>(pointer);
}

} // namespace

Functions Bind(const char *library_name) {
    Functions functions;
    void *library = platform::OpenLibrary(library_name);
    if (library == nullptr) {
        return {};
    }
    // Each function pointer's slot and the name it is bound by.
    struct Binding {
        const char *name;
        void *&slot;
    };
    const Binding bindings[] = {
        {"ts_allocate_id", SlotOf(functions.ts_allocate_id)},
        {"ts_free_id", SlotOf(functions.ts_free_id)},
        {"ts_resource_ex", SlotOf(functions.ts_resource_ex)},
        {"_emalloc", SlotOf(functions._emalloc)},
        {"_efree", SlotOf(functions._efree)},
        {"_estrndup", SlotOf(functions._estrndup)},
        {"_zend_get_parameters_array_ex", SlotOf(functions._zend_get_parameters_array_ex)},
        {"get_active_function_name", SlotOf(functions.get_active_function_name)},
        {"zend_wrong_param_count", SlotOf(functions.zend_wrong_param_count)},
        {"zend_error", SlotOf(functions.zend_error)},
        {"php_info_print_table_start", SlotOf(functions.php_info_print_table_start)},
        {"php_info_print_table_row", SlotOf(functions.php_info_print_table_row)},
        {"php_info_print_table_end", SlotOf(functions.php_info_print_table_end)},
    };
    for (const Binding &binding : bindings) {
        binding.slot = platform::FindSymbol(library, binding.name);
        if (binding.slot == nullptr) {
            return {};
        }
    }
    functions.bound = true;
    return functions;
}

} // namespace kelvax::engine
