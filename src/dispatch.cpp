#include "dispatch.h"

#include <cstring>
#include <string>

#include "pack/php_application.h"

namespace kelvax {

namespace {

void SetNull(zval &value) { value.type = IS_NULL; }

void SetInteger(zval &value, long integer) {
    value.value.lval = integer;
    value.type = IS_LONG;
}

void SetString(zval &value, const char *bytes, size_t length, const engine::Functions &engine) {
    char *copy = engine._estrndup(bytes, static_cast<unsigned>(length), nullptr, 0, nullptr, 0);
    value.value.str.val = copy;
    value.value.str.len = static_cast<int>(length);
    value.type = IS_STRING;
}

// The argument array of one call, in engine memory, given back on every path out of the call.
class TArgumentArray {
public:
    TArgumentArray(int count, const engine::Functions &engine)
        : engine_(engine), args_(static_cast<zval ***>(
                               engine._emalloc(static_cast<size_t>(count) * sizeof(zval **)))) {}
    ~TArgumentArray() { engine_._efree(args_); }
    TArgumentArray(const TArgumentArray &) = delete;
    TArgumentArray &operator=(const TArgumentArray &) = delete;

    zval ***Data() const { return args_; }

private:
    const engine::Functions &engine_;
    zval ***args_;
};

// The engine formats the text: a fatal error that a script's error handler raises on this warning
// jumps out of the call, past anything of the module's own still alive here.
void RaiseWrongParameterType(const engine::Functions &engine, const char *function_name) {
    engine.zend_error(E_WARNING, "Wrong parameter type for %s()",
                      function_name != nullptr ? function_name : "");
}

// The steps after the function is known: the count, the argument match, the handler and the
// return mapping. `argument_at(position)` is the engine value of an argument.
template <typename ArgumentAt>
void RunFunction(const engine::Functions &engine, TPHPExtension &instance, TPHPFunction &function,
                 int ht, ArgumentAt argument_at, zval *return_value, zval *this_ptr,
                 tsrm_context tsrm_ls) {
    if (function.OnExecute == nullptr) {
        return;
    }
    TFunctionParams &params = function.Parameters;
    const std::span<TFunctionParam> declared = params.Items();
    if (declared.size() != static_cast<size_t>(ht)) {
        engine.zend_wrong_param_count(tsrm_ls);
        return;
    }
    for (int position = 0; position < ht; ++position) {
        TFunctionParam &param = declared[static_cast<size_t>(position)];
        zval *argument = argument_at(position);
        if (!ParamTypeAccepts(param.ParamType, argument->type)) {
            RaiseWrongParameterType(engine, engine.get_active_function_name(tsrm_ls));
            return;
        }
        param.Variable.Bind(argument);
    }

    function.ReturnWrapper.Bind(return_value);
    (instance.*function.OnExecute)(&instance, params, function.ResultSlot, this_ptr, tsrm_ls);
    // A slot holding nothing maps to the null the return value holds already.
    if (function.ReturnWrapper.Value()->type == IS_NULL && !function.ResultSlot.IsNullOrEmpty()) {
        MapReturnValue(function.ResultSlot, *return_value, engine);
    }
    // Captured bytes are the script's now. Kept, they would stay with the instance (and outlive
    // the request) as large as the script's buffer, outside the engine's memory limit.
    function.ResultSlot.ReleaseBytes();
}

// The calling thread's instance; null when the thread has none.
TPHPExtension *ThreadInstance(const TPHPApplication &application) {
    TPHPExtension **slot = application.ThreadSlot();
    return slot != nullptr ? *slot : nullptr;
}

void Dispatch(TPHPApplication &application, int ht, zval *return_value, zval *this_ptr,
              tsrm_context tsrm_ls) {
    const engine::Functions &engine = application.Engine;
    TPHPExtension *instance = ThreadInstance(application);
    if (instance == nullptr) {
        return;
    }

    const TArgumentArray args(ht, engine);
    if (ht > 0 && engine._zend_get_parameters_array_ex(ht, args.Data(), tsrm_ls) != 0) {
        engine.zend_wrong_param_count(tsrm_ls);
        return;
    }

    TPHPFunction *function = instance->Functions.Find(engine.get_active_function_name(tsrm_ls));
    if (function == nullptr) {
        return;
    }
    RunFunction(
        engine, *instance, *function, ht, [&args](int position) { return *args.Data()[position]; },
        return_value, this_ptr, tsrm_ls);
}

} // namespace

void MapReturnValue(const TTaggedValue &result, zval &return_value,
                    const engine::Functions &engine) {
    switch (result.Kind()) {
    case TValueKind::Empty:
    case TValueKind::Null:
        SetNull(return_value);
        return;
    case TValueKind::Boolean:
        return_value.value.lval = result.Boolean() ? 1 : 0;
        return_value.type = IS_BOOL;
        return;
    case TValueKind::Int32:
        SetInteger(return_value, result.Int32());
        return;
    case TValueKind::UInt8:
    case TValueKind::UInt16:
        SetInteger(return_value, static_cast<long>(result.Unsigned()));
        return;
    case TValueKind::UInt32:
        // The same 32 bits: from 2147483648 up the value arrives less 4294967296.
        SetInteger(return_value, static_cast<int32_t>(result.Unsigned()));
        return;
    case TValueKind::Double:
        return_value.value.dval = result.Double();
        return_value.type = IS_DOUBLE;
        return;
    case TValueKind::Text: {
        const std::string &text = result.Text();
        SetString(return_value, text.c_str(), std::strlen(text.c_str()), engine);
        return;
    }
    case TValueKind::Bytes:
        SetString(return_value, result.Text().data(), result.Text().size(), engine);
        return;
    }
}

void PHPFunctionHandler(int ht, zval *return_value, zval ** /*return_value_ptr*/, zval *this_ptr,
                        int /*return_value_used*/, tsrm_context tsrm_ls) {
    SetNull(*return_value);
    TPHPApplication *application = Application;
    if (application == nullptr) {
        return;
    }
    try {
        Dispatch(*application, ht, return_value, this_ptr, tsrm_ls);
    } catch (...) {
        // Dropped without a trace: the return value stays null and the instance stays usable.
    }
}

void CallFunctionAt(size_t definition, int argc, zval *args, zval *return_value) {
    SetNull(*return_value);
    TPHPApplication *application = Application;
    if (application == nullptr) {
        return;
    }
    try {
        TPHPExtension *instance = ThreadInstance(*application);
        if (instance == nullptr || definition >= instance->Functions.Count()) {
            return;
        }
        RunFunction(
            application->Engine, *instance, instance->Functions.ForDefinition(definition), argc,
            [args](int position) { return &args[position]; }, return_value, nullptr, nullptr);
    } catch (...) {
        // As above.
    }
}

} // namespace kelvax
