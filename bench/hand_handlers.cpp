// Hand-written handlers for the five measured calls, for the engine interface the module is built
// for. Each makes the engine calls the module's generic handler makes on the same path, in the same
// order: the thread slot (ts_resource_ex), the argument array (_emalloc, _efree), the argument
// fetch, the active function name, a string result copied into engine memory (_estrndup). They
// check and read the arguments as the module does (a refused type warns; null or a resource where
// an integer is read makes no port call), and call the port library directly: no fault guard, no
// copy of a string argument.
#include <charconv>
#include <cstdint>

#include "engine_exports.h"
#include "portinc.h"

namespace {

int g_slot_id = 0;
int g_instance = 0; // what the slot points at: the hand-written handlers' "instance"

constexpr uint32_t Bit(uint8_t type) { return uint32_t{1} << type; }
constexpr uint32_t kStringTypes = Bit(IS_NULL) | Bit(IS_STRING);
constexpr uint32_t kIntegerTypes = Bit(IS_NULL) | Bit(IS_LONG) | Bit(IS_BOOL) | Bit(IS_RESOURCE);

bool Accepts(uint32_t types, uint8_t type) { return type < 32 && (types & Bit(type)) != 0; }

// The module's value view narrowed to a 32-bit slot: an integer's low 32 bits, a boolean as -1 or
// 0. Null and a resource have no integer value: false.
bool Int32Of(const zval &value, uint32_t &out) {
    switch (value.type) {
    case IS_LONG:
        out = static_cast<uint32_t>(value.value.lval);
        return true;
    case IS_BOOL:
        out = (value.value.lval & 0xFF) != 0 ? 0xFFFFFFFFu : 0u;
        return true;
    default:
        return false;
    }
}

// The bytes of a string argument, null giving none.
const char *BytesOf(const zval &value, uint32_t &length) {
    if (value.type == IS_STRING && value.value.str.val != nullptr && value.value.str.len > 0) {
        length = static_cast<uint32_t>(value.value.str.len);
        return value.value.str.val;
    }
    length = 0;
    return "";
}

bool HaveInstance() {
    void **slot = static_cast<void **>(ts_resource_ex(g_slot_id, nullptr));
    return slot != nullptr && *slot != nullptr;
}

void WrongType(const char *name) {
    zend_error(E_WARNING, "Wrong parameter type for %s()", name != nullptr ? name : "");
}

} // namespace

namespace bench {

void HandStart() {
    ts_allocate_id(&g_slot_id, sizeof(void *), nullptr, nullptr);
    *static_cast<void **>(ts_resource_ex(g_slot_id, nullptr)) = &g_instance;
}

void HandStop() {
    ts_free_id(g_slot_id);
    g_slot_id = 0;
}

} // namespace bench

extern "C" void hand_outport(int ht, zval *return_value, zval ** /*return_value_ptr*/,
                             zval * /*this_ptr*/, int /*return_value_used*/, void ***tsrm_ls) {
    if (!HaveInstance()) {
        return;
    }
    zval ***args = static_cast<zval ***>(_emalloc(static_cast<size_t>(ht) * sizeof(zval **)));
    if (ht > 0 && _zend_get_parameters_array_ex(ht, args, tsrm_ls) != 0) {
        zend_wrong_param_count(tsrm_ls);
        _efree(args);
        return;
    }
    const char *name = get_active_function_name(tsrm_ls);
    if (ht != 2) {
        zend_wrong_param_count(tsrm_ls);
        _efree(args);
        return;
    }
    const zval &port_arg = **args[0];
    const zval &data_arg = **args[1];
    if (!Accepts(kIntegerTypes, port_arg.type) || !Accepts(kIntegerTypes, data_arg.type)) {
        WrongType(name);
        _efree(args);
        return;
    }
    uint32_t port = 0;
    uint32_t data = 0;
    if (Int32Of(port_arg, port) && Int32Of(data_arg, data)) {
        OUTPORT(port & 0xFFFFu, data & 0xFFu);
    }
    return_value->type = IS_NULL;
    _efree(args);
}

extern "C" void hand_inport(int ht, zval *return_value, zval ** /*return_value_ptr*/,
                            zval * /*this_ptr*/, int /*return_value_used*/, void ***tsrm_ls) {
    if (!HaveInstance()) {
        return;
    }
    zval ***args = static_cast<zval ***>(_emalloc(static_cast<size_t>(ht) * sizeof(zval **)));
    if (ht > 0 && _zend_get_parameters_array_ex(ht, args, tsrm_ls) != 0) {
        zend_wrong_param_count(tsrm_ls);
        _efree(args);
        return;
    }
    const char *name = get_active_function_name(tsrm_ls);
    if (ht != 1) {
        zend_wrong_param_count(tsrm_ls);
        _efree(args);
        return;
    }
    const zval &port_arg = **args[0];
    if (!Accepts(kIntegerTypes, port_arg.type)) {
        WrongType(name);
        _efree(args);
        return;
    }
    uint32_t port = 0;
    if (Int32Of(port_arg, port)) {
        return_value->value.lval = static_cast<long>(INPORT(port & 0xFFFFu) & 0xFFu);
        return_value->type = IS_LONG;
    } else {
        return_value->type = IS_NULL;
    }
    _efree(args);
}

extern "C" void hand_opencom(int ht, zval *return_value, zval ** /*return_value_ptr*/,
                             zval * /*this_ptr*/, int /*return_value_used*/, void ***tsrm_ls) {
    if (!HaveInstance()) {
        return;
    }
    zval ***args = static_cast<zval ***>(_emalloc(static_cast<size_t>(ht) * sizeof(zval **)));
    if (ht > 0 && _zend_get_parameters_array_ex(ht, args, tsrm_ls) != 0) {
        zend_wrong_param_count(tsrm_ls);
        _efree(args);
        return;
    }
    const char *name = get_active_function_name(tsrm_ls);
    if (ht != 1) {
        zend_wrong_param_count(tsrm_ls);
        _efree(args);
        return;
    }
    const zval &settings_arg = **args[0];
    if (!Accepts(kStringTypes, settings_arg.type)) {
        WrongType(name);
        _efree(args);
        return;
    }
    // The engine's string ends in a zero byte: the port library reads it in place.
    uint32_t length = 0;
    const char *settings = BytesOf(settings_arg, length);
    return_value->value.lval = OPENCOM(settings);
    return_value->type = IS_LONG;
    _efree(args);
}

extern "C" void hand_joystick(int ht, zval *return_value, zval ** /*return_value_ptr*/,
                              zval * /*this_ptr*/, int /*return_value_used*/, void ***tsrm_ls) {
    if (!HaveInstance()) {
        return;
    }
    zval ***args = static_cast<zval ***>(_emalloc(static_cast<size_t>(ht) * sizeof(zval **)));
    if (ht > 0 && _zend_get_parameters_array_ex(ht, args, tsrm_ls) != 0) {
        zend_wrong_param_count(tsrm_ls);
        _efree(args);
        return;
    }
    get_active_function_name(tsrm_ls);
    if (ht != 0) {
        zend_wrong_param_count(tsrm_ls);
        _efree(args);
        return;
    }
    uint32_t v[7] = {};
    JOYSTICK(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
    char text[80];
    char *end = text;
    for (int i = 0; i < 7; ++i) {
        if (i > 0) {
            *end++ = ':';
        }
        end = std::to_chars(end, text + sizeof text, v[i]).ptr;
    }
    const auto length = static_cast<unsigned>(end - text);
    return_value->value.str.val = _estrndup(text, length, nullptr, 0, nullptr, 0);
    return_value->value.str.len = static_cast<int>(length);
    return_value->type = IS_STRING;
    _efree(args);
}

extern "C" void hand_soundout(int ht, zval *return_value, zval ** /*return_value_ptr*/,
                              zval * /*this_ptr*/, int /*return_value_used*/, void ***tsrm_ls) {
    if (!HaveInstance()) {
        return;
    }
    zval ***args = static_cast<zval ***>(_emalloc(static_cast<size_t>(ht) * sizeof(zval **)));
    if (ht > 0 && _zend_get_parameters_array_ex(ht, args, tsrm_ls) != 0) {
        zend_wrong_param_count(tsrm_ls);
        _efree(args);
        return;
    }
    const char *name = get_active_function_name(tsrm_ls);
    if (ht != 2) {
        zend_wrong_param_count(tsrm_ls);
        _efree(args);
        return;
    }
    const zval &buffer_arg = **args[0];
    const zval &size_arg = **args[1];
    if (!Accepts(kStringTypes, buffer_arg.type) || !Accepts(kIntegerTypes, size_arg.type)) {
        WrongType(name);
        _efree(args);
        return;
    }
    uint32_t requested = 0;
    if (Int32Of(size_arg, requested)) {
        uint32_t length = 0;
        const char *bytes = BytesOf(buffer_arg, length);
        const uint32_t size = requested <= length ? requested : length;
        // Read in place: the port library takes the buffer writable but only reads it.
        SOUNDOUT(reinterpret_cast<uint8_t *>(const_cast<char *>(bytes)), size);
    }
    return_value->type = IS_NULL;
    _efree(args);
}
