// port.so: the port module as an extension of today's PHP engine. The module entry, its function
// entries and their argument information are made from the module's own function table; every call
// goes to the module's dispatcher by the function's position, with PHP's values written into the
// module's own records on the way in and read from its record on the way out.
// Module start also registers the class Port\Serial (serial_class.cpp), which is PHP 8's alone.
#include <php.h>
#include <ext/standard/info.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "bridge.h"
#include "php8_engine.h"
#include "serial_class.h"

namespace {

namespace bridge = kelvax::php8;
namespace module = kelvax::engine;

// ---- Values
// ---------------------------------------------------------------------------------------

// The module's value record, which the calls below fill and read in place: each value crosses once.
using Record = module::ValueRecord;
static_assert(sizeof(Record{}.value.lval) == sizeof(zend_long), "a record holds PHP's integers");

// PHP's type codes as the module's; IS_UNDEF (an argument never passed) reads as null.
constexpr uint8_t kModuleType[] = {
    /* IS_UNDEF    */ module::kNull,   /* IS_NULL   */ module::kNull,
    /* IS_FALSE    */ module::kBool,   /* IS_TRUE   */ module::kBool,
    /* IS_LONG     */ module::kLong,   /* IS_DOUBLE */ module::kDouble,
    /* IS_STRING   */ module::kString, /* IS_ARRAY  */ module::kArray,
    /* IS_OBJECT   */ module::kObject, /* IS_RESOURCE */ module::kResource,
};
static_assert(IS_UNDEF == 0 && IS_NULL == 1 && IS_FALSE == 2 && IS_TRUE == 3 && IS_LONG == 4 &&
              IS_DOUBLE == 5 && IS_STRING == 6 && IS_ARRAY == 7 && IS_OBJECT == 8 &&
              IS_RESOURCE == 9);

// The type of a PHP value the module has no code for.
constexpr uint8_t kOtherType = 0xFF;

// Every argument is the module's alone for the call, and no reference. The three fields after the
// value are written as the one word they end the record with.
struct RecordTail {
    uint32_t refcount;
    uint8_t type;
    uint8_t is_ref;
    uint8_t padding[2];
};
static_assert(sizeof(RecordTail) == sizeof(Record) - offsetof(Record, refcount) &&
              offsetof(Record, type) - offsetof(Record, refcount) == offsetof(RecordTail, type) &&
              offsetof(Record, is_ref) - offsetof(Record, refcount) ==
                  offsetof(RecordTail, is_ref));

[[gnu::always_inline]] inline void SetRecordType(Record &record, uint8_t type) {
    const RecordTail tail = {1, type, 0, {}};
    std::memcpy(&record.refcount, &tail, sizeof tail);
}

void ToRecordOfAnyType(zval *value, Record &record) {
    ZVAL_DEREF(value);
    const uint8_t type = Z_TYPE_P(value);
    SetRecordType(record, type < std::size(kModuleType) ? kModuleType[type] : kOtherType);
    switch (type) {
    case IS_TRUE:
        record.value.lval = 1;
        break;
    case IS_LONG:
        record.value.lval = Z_LVAL_P(value);
        break;
    case IS_DOUBLE:
        record.value.dval = Z_DVAL_P(value);
        break;
    case IS_STRING:
        // PHP's own bytes, not copied. The module's lengths are 32-bit: a longer string is seen
        // up to that length.
        record.value.str.val = Z_STRVAL_P(value);
        record.value.str.len = static_cast<int>(std::min<size_t>(Z_STRLEN_P(value), INT_MAX));
        break;
    case IS_RESOURCE:
        record.value.lval = Z_RES_HANDLE_P(value);
        break;
    default: // null, false, and the types the module sees by their type alone
        record.value.lval = 0;
        break;
    }
}

[[gnu::always_inline]] inline void ToRecord(zval *value, Record &record) {
    if (Z_TYPE_P(value) == IS_LONG) [[likely]] { // what most port functions take
        SetRecordType(record, module::kLong);
        record.value.lval = Z_LVAL_P(value);
        return;
    }
    ToRecordOfAnyType(value, record);
}

// ---- Results ----------------------------------------------------------------------------------

// The PHP string whose bytes a string result holds (TPHP8Engine::SetString).
zend_string *StringOfBytes(char *bytes) {
    return reinterpret_cast<zend_string *>(bytes - _ZSTR_HEADER_SIZE);
}

[[gnu::always_inline]] inline void SetReturnValue(const Record &result, zval *return_value) {
    // Most port functions return nothing or an integer.
    if (result.type == module::kNull) [[likely]] {
        RETVAL_NULL();
        return;
    }
    if (result.type == module::kLong) [[likely]] {
        RETVAL_LONG(result.value.lval);
        return;
    }
    switch (result.type) {
    case module::kBool:
        RETVAL_BOOL(result.value.lval != 0);
        break;
    case module::kDouble:
        RETVAL_DOUBLE(result.value.dval);
        break;
    case module::kString:
        // Handed over as it is.
        RETVAL_STR(StringOfBytes(result.value.str.val));
        break;
    default:
        RETVAL_NULL();
        break;
    }
}

// Writes the call's `argc` arguments into `args`, calls the function at position `function` and
// sets PHP's return value from its result.
[[gnu::always_inline]] inline void CallWithRecords(size_t function, zend_execute_data *execute_data,
                                                   uint32_t argc, Record *args,
                                                   zval *return_value) {
    for (uint32_t i = 0; i < argc; ++i) {
        ToRecord(ZEND_CALL_ARG(execute_data, i + 1), args[i]);
    }
    Record result;
    bridge::kCalls[function](static_cast<int>(argc), args, result);
    kelvax::php8::ResumeBailout();
    SetReturnValue(result, return_value);
}

// A call with more arguments than fit on the stack. Their records come from the engine's memory,
// as the arguments themselves do: when there is no room, the engine ends the script with its own
// out-of-memory error (nothing here holds a destructor for it to skip).
[[gnu::noinline]] void CallWithManyArguments(size_t function, zend_execute_data *execute_data,
                                             zval *return_value) {
    const uint32_t argc = ZEND_NUM_ARGS();
    auto *args = static_cast<Record *>(safe_emalloc(argc, sizeof(Record), 0));
    CallWithRecords(function, execute_data, argc, args, return_value);
    efree(args);
}

// The handler of the function at position `Function` of the module's table: knowing its function,
// it hands the call straight to the module, with no name lookup.
template <size_t Function> ZEND_NAMED_FUNCTION(port_call) {
    const uint32_t argc = ZEND_NUM_ARGS();
    constexpr uint32_t kInline = 4;
    if (argc > kInline) [[unlikely]] {
        CallWithManyArguments(Function, execute_data, return_value);
        return;
    }
    Record args[kInline];
    CallWithRecords(Function, execute_data, argc, args, return_value);
}

template <size_t... Functions>
constexpr std::array<zif_handler, sizeof...(Functions)>
MakeHandlers(std::index_sequence<Functions...>) {
    return {port_call<Functions>...};
}

// One handler per position.
constexpr auto kHandlers = MakeHandlers(std::make_index_sequence<bridge::kFunctionCount>());

// ---- Lifecycle --------------------------------------------------------------------------------

PHP_MINIT_FUNCTION(port) {
    if (bridge::ModuleStartup() != 0) {
        return FAILURE;
    }
    kelvax::php8::RegisterSerialClasses();
    return SUCCESS;
}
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
        const size_t count = bridge::kFunctionCount;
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
            entries.push_back({bridge::FunctionName(f), kHandlers[f], info.data(),
                               static_cast<uint32_t>(parameters), 0});
        }
        entries.push_back({nullptr, nullptr, nullptr, 0, 0});
    }
};

const zend_function_entry *Functions() {
    static const FunctionList list;
    return list.entries.data();
}

// Port\SerialException extends SPL's RuntimeException.
const zend_module_dep kDependencies[] = {ZEND_MOD_REQUIRED("spl") ZEND_MOD_END};

zend_module_entry port_module_entry = {
    STANDARD_MODULE_HEADER_EX,
    nullptr,
    kDependencies,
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
