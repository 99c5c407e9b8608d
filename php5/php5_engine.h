// The engine edge over the PHP 5 engine's functions, bound by name when the library is loaded: the
// thread slot it reserves with the engine for each thread's instance, strings in engine memory,
// warnings, the count error, the active function name and the information page.
#pragma once

#include "engine_api.h"
#include "engine_edge.h"

namespace kelvax::php5 {

class TPHP5Engine final : public TEngineEdge {
public:
    constexpr TPHP5Engine() = default;
    TPHP5Engine(const TPHP5Engine &) = delete;
    TPHP5Engine &operator=(const TPHP5Engine &) = delete;

    // The engine's functions, bound by name at library load (unbound before, and when the engine
    // library or any function is missing).
    void Bind(const engine::Functions &functions) { functions_ = functions; }
    const engine::Functions &Functions() const { return functions_; }

    // The thread slot: per-thread storage, reserved with the engine, for the thread's instance.
    // False when the engine has no room for it: without a slot no request would find its
    // instance. A reservation after FreeThreadSlot takes a new slot rather than the freed one.
    bool ReserveThreadSlot();
    void FreeThreadSlot();

    TPHPExtension **ThreadSlot() override {
        return slot_id_ == 0
                   ? nullptr
                   : static_cast<TPHPExtension **>(functions_.ts_resource_ex(slot_id_, nullptr));
    }
    void SetString(engine::ValueRecord &value, const char *bytes, size_t length) override;
    void Warning(const char *format, const char *text) override;
    void WrongParameterCount(Context tsrm_ls) override;
    const char *ActiveFunctionName(Context tsrm_ls) override;
    void InfoTableStart() override;
    void InfoTableRow(const char *name, const char *value) override;
    void InfoTableEnd() override;

private:
    engine::Functions functions_;
    int slot_id_ = 0;
};

// The library's engine.
extern TPHP5Engine g_engine;

} // namespace kelvax::php5
