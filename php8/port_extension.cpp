// port.so: the port module as an extension of today's PHP engine. The module entry, its function
// entries and their argument information are made from the module's own function table; every call
// goes through the module's generic handler, with PHP's values translated on the way in and out.
#include <php.h>
#include <ext/standard/info.h>

#include <vector>

#include "bridge.h"

namespace {

namespace bridge = kelvax::php8;

// ---- Values
// ---------------------------------------------------------------------------------------

bridge::Argument ToArgument(zval *value) {
    ZVAL_DEREF(value);
    bridge::Argument argument;
    switch (Z_TYPE_P(value)) {
    case IS_UNDEF:
    case IS_NULL:
        argument.type = bridge::kNull;
        break;
    case IS_FALSE:
    case IS_TRUE:
        argument.type = bridge::kBoolean;
        argument.integer = Z_TYPE_P(value) == IS_TRUE ? 1 : 0;
        break;
    case IS_LONG:
        argument.type = bridge::kInteger;
        argument.integer = Z_LVAL_P(value);
        break;
    case IS_DOUBLE:
        argument.type = bridge::kFloat;
        argument.real = Z_DVAL_P(value);
        break;
    case IS_STRING:
        argument.type = bridge::kString;
        argument.bytes = Z_STRVAL_P(value);
        argument.length = Z_STRLEN_P(value);
        break;
    case IS_ARRAY:
        argument.type = bridge::kArray;
        break;
    case IS_OBJECT:
        argument.type = bridge::kObject;
        break;
    case IS_RESOURCE:
        argument.type = bridge::kResource;
        argument.integer = Z_RES_HANDLE_P(value);
        break;
    default:
        argument.type = bridge::kOther;
        break;
    }
    return argument;
}

void SetReturnValue(bridge::Result &result, zval *return_value) {
    switch (result.type) {
    case bridge::kBoolean:
        RETVAL_BOOL(result.integer != 0);
        break;
    case bridge::kInteger:
        RETVAL_LONG(result.integer);
        break;
    case bridge::kFloat:
        RETVAL_DOUBLE(result.real);
        break;
    case bridge::kString:
        RETVAL_STRINGL(result.bytes, result.length);
        efree(result.bytes);
        break;
    default:
        RETVAL_NULL();
        break;
    }
}

// Every function of the list names this handler; the module finds the function by its name.
ZEND_NAMED_FUNCTION(port_dispatch) {
    const uint32_t argc = ZEND_NUM_ARGS();
    constexpr uint32_t kInline = 4;
    bridge::Argument inline_args[kInline];
    std::vector<bridge::Argument> more_args;
    bridge::Argument *args = inline_args;
    if (argc > kInline) {
        more_args.resize(argc);
        args = more_args.data();
    }
    for (uint32_t i = 0; i < argc; ++i) {
        args[i] = ToArgument(ZEND_CALL_ARG(execute_data, i + 1));
    }
    bridge::Result result;
    bridge::Call(static_cast<int>(argc), args, result);
    SetReturnValue(result, return_value);
}

// ---- Engine services for the module -----------------------------------------------------------

void *Allocate(size_t size) { return emalloc(size); }
void Free(void *block) { efree(block); }
const char *ActiveFunctionName() { return get_active_function_name(); }
void WrongParameterCount() { zend_wrong_param_count(); }
void Warning(const char *message) { zend_error(E_WARNING, "%s", message); }
void TableStart() { php_info_print_table_start(); }
void TableRow(const char *first, const char *second) { php_info_print_table_row(2, first, second); }
void TableEnd() { php_info_print_table_end(); }

constexpr bridge::EngineHooks kHooks = {
    Allocate, Free,       ActiveFunctionName, WrongParameterCount,
    Warning,  TableStart, TableRow,           TableEnd,
};

// ---- Lifecycle --------------------------------------------------------------------------------

PHP_MINIT_FUNCTION(port) { return bridge::ModuleStartup(kHooks) == 0 ? SUCCESS : FAILURE; }
PHP_MSHUTDOWN_FUNCTION(port) { return bridge::ModuleShutdown() == 0 ? SUCCESS : FAILURE; }
PHP_RINIT_FUNCTION(port) {
    bridge::RequestStartup();
    return SUCCESS;
}
PHP_RSHUTDOWN_FUNCTION(port) {
    bridge::RequestShutdown();
    return SUCCESS;
}
PHP_MINFO_FUNCTION(port) { bridge::ModuleInfo(); }

// ---- Function list ------------------------------------------------------------------------------

// Argument information for each function: its declared parameters by name, all required and none
// typed (the module's own argument match decides what a parameter takes).
struct FunctionList {
    std::vector<std::vector<zend_internal_arg_info>> arg_info;
    std::vector<zend_function_entry> entries;

    FunctionList() {
        const size_t count = bridge::FunctionCount();
        arg_info.resize(count);
        for (size_t f = 0; f < count; ++f) {
            const size_t parameters = bridge::ParameterCount(f);
            std::vector<zend_internal_arg_info> &info = arg_info[f];
            // The first entry describes the function: its required argument count, no return type.
            info.push_back({reinterpret_cast<const char *>(static_cast<uintptr_t>(parameters)),
                            ZEND_TYPE_INIT_NONE(0), nullptr});
            for (size_t p = 0; p < parameters; ++p) {
                info.push_back({bridge::ParameterName(f, p), ZEND_TYPE_INIT_NONE(0), nullptr});
            }
            entries.push_back({bridge::FunctionName(f), port_dispatch, info.data(),
                               static_cast<uint32_t>(parameters), 0});
        }
        entries.push_back({nullptr, nullptr, nullptr, 0, 0});
    }
};

const zend_function_entry *Functions() {
    static const FunctionList list;
    return list.entries.data();
}

zend_module_entry port_module_entry = {
    STANDARD_MODULE_HEADER,
    nullptr, // the name, the function list and the version: filled by get_module
    nullptr,
    PHP_MINIT(port),
    PHP_MSHUTDOWN(port),
    PHP_RINIT(port),
    PHP_RSHUTDOWN(port),
    PHP_MINFO(port),
    nullptr,
    STANDARD_MODULE_PROPERTIES,
};

} // namespace

extern "C" ZEND_DLEXPORT zend_module_entry *get_module() {
    port_module_entry.name = bridge::ModuleName();
    port_module_entry.version = bridge::ModuleVersion();
    port_module_entry.functions = Functions();
    return &port_module_entry;
}
