#include "php5_engine.h"

namespace kelvax::php5 {

constinit TPHP5Engine g_engine;

namespace {

// The engine mallocs a thread's storage for the slot when it is first asked for there and leaves
// it to this constructor: without it, a call on a thread that never started a request would take
// whatever the memory held for its instance. The engine calls it, so nothing may leave it.
void ClearThreadSlot(void *storage, tsrm_context /*tsrm_ls*/) noexcept {
    *static_cast<TPHPExtension **>(storage) = nullptr;
}

} // namespace

bool TPHP5Engine::ReserveThreadSlot() {
    if (slot_id_ == 0) {
        // The engine writes 0 when it has no room for the slot.
        functions_.ts_allocate_id(&slot_id_, sizeof(TPHPExtension *), ClearThreadSlot, nullptr);
    }
    return slot_id_ != 0;
}

void TPHP5Engine::FreeThreadSlot() {
    if (slot_id_ != 0) {
        functions_.ts_free_id(slot_id_);
        slot_id_ = 0;
    }
}

void TPHP5Engine::SetString(engine::ValueRecord &value, const char *bytes, size_t length) {
    char *copy = functions_._estrndup(bytes, static_cast<unsigned>(length), nullptr, 0, nullptr, 0);
    value.value.str.val = copy;
    value.value.str.len = static_cast<int>(length);
    value.type = IS_STRING;
}

void TPHP5Engine::Warning(const char *format, const char *text) {
    if (functions_.zend_error != nullptr) {
        functions_.zend_error(E_WARNING, format, text);
    }
}

void TPHP5Engine::WrongParameterCount(Context tsrm_ls) {
    functions_.zend_wrong_param_count(tsrm_ls);
}

const char *TPHP5Engine::ActiveFunctionName(Context tsrm_ls) {
    return functions_.get_active_function_name(tsrm_ls);
}

void TPHP5Engine::InfoTableStart() { functions_.php_info_print_table_start(); }

void TPHP5Engine::InfoTableRow(const char *name, const char *value) {
    functions_.php_info_print_table_row(2, name, value);
}

void TPHP5Engine::InfoTableEnd() { functions_.php_info_print_table_end(); }

} // namespace kelvax::php5
