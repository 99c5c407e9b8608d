#include "php8_engine.h"

#include <php.h>
#include <ext/standard/info.h>

#include <climits>

namespace kelvax::php8 {

TPHP8Engine g_engine;
constinit thread_local TPHPExtension *t_instance = nullptr;
constinit thread_local bool t_bailout_pending = false;

namespace {

template <typename Service> void RunService(Service service) {
    if (t_bailout_pending) {
        return;
    }
    zend_try { service(); }
    zend_catch { t_bailout_pending = true; }
    zend_end_try();
}

} // namespace

void TakeCaughtBailout() {
    t_bailout_pending = false;
    zend_bailout();
}

TPHPExtension **TPHP8Engine::ThreadSlot() { return &t_instance; }

// A PHP string, whose bytes the record holds: the front hands that very string to the script. A
// copy of its own would briefly hold a large result (port_soundin's capture) twice in the
// engine's memory.
void TPHP8Engine::SetString(engine::ValueRecord &value, const char *bytes, size_t length) {
    zend_string *string = nullptr;
    RunService([&] { string = zend_string_init(bytes, length, 0); });
    if (string == nullptr) {
        value.type = engine::kNull;
        return;
    }
    value.value.str.val = ZSTR_VAL(string);
    value.value.str.len = static_cast<int>(length < INT_MAX ? length : INT_MAX);
    value.type = engine::kString;
}

void TPHP8Engine::Warning(const char *format, const char *text) {
    RunService([&] { zend_error(E_WARNING, format, text); });
}

void TPHP8Engine::WrongParameterCount(Context) { zend_wrong_param_count(); }

const char *TPHP8Engine::ActiveFunctionName(Context) { return get_active_function_name(); }

void TPHP8Engine::InfoTableStart() { php_info_print_table_start(); }

void TPHP8Engine::InfoTableRow(const char *name, const char *value) {
    php_info_print_table_row(2, name, value);
}

void TPHP8Engine::InfoTableEnd() { php_info_print_table_end(); }

} // namespace kelvax::php8
