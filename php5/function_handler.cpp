#include "function_handler.h"

#include "dispatch.h"
#include "entry_names.h"
#include "pack/php_application.h"
#include "php5_engine.h"

namespace kelvax::php5 {

namespace {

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

// The function a call by `name` finds: the engine passes the function entry's own name, whose
// slot gives the position; any other name is looked up by its letters.
TPHPFunction *FunctionNamed(TPHPExtension &instance, const char *name) {
    const TEntryNames *entry_names = g_entry_names;
    const size_t position =
        entry_names != nullptr ? entry_names->PositionOf(name) : TEntryNames::kNone;
    if (position < instance.Functions.Count()) [[likely]] {
        return &instance.Functions.ForDefinition(position);
    }
    return instance.Functions.Find(name);
}

} // namespace

void PHPFunctionHandler(int ht, zval *return_value, zval ** /*return_value_ptr*/, zval *this_ptr,
                        int /*return_value_used*/, tsrm_context tsrm_ls) {
    return_value->type = IS_NULL;
    if (Application == nullptr) {
        return;
    }
    TPHP5Engine &engine = g_engine;
    const engine::Functions &functions = engine.Functions();
    try {
        TPHPExtension **slot = engine.ThreadSlot();
        TPHPExtension *instance = slot != nullptr ? *slot : nullptr;
        if (instance == nullptr) {
            return;
        }
        const TArgumentArray args(ht, functions);
        if (ht > 0 && functions._zend_get_parameters_array_ex(ht, args.Data(), tsrm_ls) != 0) {
            engine.WrongParameterCount(tsrm_ls);
            return;
        }
        TPHPFunction *function =
            FunctionNamed(*instance, functions.get_active_function_name(tsrm_ls));
        if (function == nullptr) {
            return;
        }
        CallFunction(engine, *instance, *function, TCallArguments(args.Data(), ht), *return_value,
                     this_ptr, tsrm_ls);
    } catch (...) {
        // Dropped without a trace: the return value stays null and the instance stays usable.
    }
}

} // namespace kelvax::php5
