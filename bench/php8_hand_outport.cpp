// port_hand.so: what a PHP 8 extension would write by hand for port_outport, as a yardstick for
// the module's PHP 8 call path. hand_outport(port, data) takes two integers the engine's usual
// way, masks them as the module does and calls OUTPORT under the same fault guard;
// hand_outport_unguarded makes the same call without the guard. Benchmarks only.
#include <php.h>

#include <cstdint>

#include "platform/fault_guard.h"
#include "portinc.h"

namespace {

struct OutportCall {
    uint32_t port;
    uint32_t data;
};

bool ParsePortAndData(zend_execute_data *execute_data, OutportCall &call) {
    zend_long port = 0;
    zend_long data = 0;
    ZEND_PARSE_PARAMETERS_START(2, 2)
    Z_PARAM_LONG(port)
    Z_PARAM_LONG(data)
    ZEND_PARSE_PARAMETERS_END_EX(return false);
    call = {static_cast<uint32_t>(port) & 0xFFFFu, static_cast<uint32_t>(data) & 0xFFu};
    return true;
}

ZEND_NAMED_FUNCTION(hand_outport) {
    OutportCall call;
    if (!ParsePortAndData(execute_data, call)) {
        return;
    }
    // The module's own guard, as its calls make it; a fault leaves the result null.
    kelvax::platform::RunGuardedCall(OUTPORT, call.port, call.data);
    RETVAL_NULL();
}

ZEND_NAMED_FUNCTION(hand_outport_unguarded) {
    OutportCall call;
    if (!ParsePortAndData(execute_data, call)) {
        return;
    }
    OUTPORT(call.port, call.data);
    RETVAL_NULL();
}

ZEND_BEGIN_ARG_INFO_EX(outport_arg_info, 0, 0, 2)
ZEND_ARG_INFO(0, port)
ZEND_ARG_INFO(0, data)
ZEND_END_ARG_INFO()

const zend_function_entry kFunctions[] = {
    {"hand_outport", hand_outport, outport_arg_info, 2, 0},
    {"hand_outport_unguarded", hand_outport_unguarded, outport_arg_info, 2, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

PHP_MINIT_FUNCTION(port_hand) {
    kelvax::platform::InstallFaultGuard();
    return SUCCESS;
}

PHP_MSHUTDOWN_FUNCTION(port_hand) {
    kelvax::platform::RemoveFaultGuard();
    return SUCCESS;
}

zend_module_entry port_hand_module_entry = {
    STANDARD_MODULE_HEADER,
    "port_hand",
    kFunctions,
    PHP_MINIT(port_hand),
    PHP_MSHUTDOWN(port_hand),
    nullptr,
    nullptr,
    nullptr,
    "1",
    STANDARD_MODULE_PROPERTIES,
};

} // namespace

extern "C" ZEND_DLEXPORT zend_module_entry *get_module() { return &port_hand_module_entry; }
