#include "function_handler.h"

#include <string_view>

#include "call_path.h"
#include "dispatch.h"
#include "entry_names.h"
#include "pack/php_application.h"
#include "php5_engine.h"
#include "port_functions.h"

namespace kelvax::php5 {

namespace {

// The argument array of one call, in engine memory, given back on every path out of the call.
class TArgumentArray {
public:
    explicit TArgumentArray(int count)
        : args_(static_cast<zval ***>(
              g_engine.Functions()._emalloc(static_cast<size_t>(count) * sizeof(zval **)))) {}
    ~TArgumentArray() { g_engine.Functions()._efree(args_); }
    TArgumentArray(const TArgumentArray &) = delete;
    TArgumentArray &operator=(const TArgumentArray &) = delete;

    zval ***Data() const { return args_; }

private:
    zval ***args_;
};

// The call of the function a call by `name` finds. The engine passes the function entry's own
// name, whose slot gives the position in the module's table (every instance's table and the
// entry's are the port module's): its call path specialised for it runs. Any other name is looked
// up by its letters, and its function's call path reads the signature from its entry.
[[gnu::always_inline]] inline void CallFunctionNamed(const char *name, TPHPExtension &instance,
                                                     zval ***args, int ht, zval &return_value,
                                                     zval *this_ptr, tsrm_context tsrm_ls) {
    if (RunCallPathAt<kPortFunctions>(EntryNamePosition(name, g_entry_names), instance,
                                      TCallArguments(args, ht), return_value, this_ptr, tsrm_ls))
        [[likely]] {
        return;
    }
    if (TPHPFunction *function = instance.Functions.Find(name)) {
        CallFunction(instance, *function, TCallArguments(args, ht), return_value, this_ptr,
                     tsrm_ls);
    }
}

static_assert(
    [] {
        for (const TFunctionDefinition &definition : kPortFunctions) {
            if (std::string_view(definition.FunctionName).size() > kEntryNameRoom) {
                return false;
            }
        }
        return true;
    }(),
    "every name of the module's table fits its entry slot");

} // namespace

void PHPFunctionHandler(int ht, zval *return_value, zval ** /*return_value_ptr*/, zval *this_ptr,
                        int /*return_value_used*/, tsrm_context tsrm_ls) {
    return_value->type = IS_NULL;
    // Without an application no thread has an instance.
    TPHP5Engine &engine = g_engine;
    const engine::Functions &functions = engine.Functions();
    try {
        TPHPExtension **slot = engine.ThreadSlot();
        TPHPExtension *instance = slot != nullptr ? *slot : nullptr;
        if (instance == nullptr) {
            return;
        }
        const TArgumentArray args(ht);
        if (ht > 0 && functions._zend_get_parameters_array_ex(ht, args.Data(), tsrm_ls) != 0) {
            engine.WrongParameterCount(tsrm_ls);
            return;
        }
        CallFunctionNamed(functions.get_active_function_name(tsrm_ls), *instance, args.Data(), ht,
                          *return_value, this_ptr, tsrm_ls);
    } catch (...) {
        // Dropped without a trace: the return value stays null and the instance stays usable.
    }
}

} // namespace kelvax::php5
