// The engine edge over PHP 8's own API, for the module's calls and its course: the calling thread's
// instance, PHP strings, warnings, the count error, the active function name and the information
// page. No engine names here: the module's side (bridge.cpp) includes it too.
//
// A fatal error in one of these services (a script's error handler ending the script on the
// module's warning, the memory limit reached by a result) ends in a jump to the engine's last
// bailout point, which would skip the module's own clean-up on the way (its strings, the release
// of a capture). The services therefore catch the jump themselves and do nothing more until the
// module has returned from the call; the front then takes the jump again (ResumeBailout).
#pragma once

#include "engine_edge.h"

namespace kelvax::php8 {

class TPHP8Engine final : public TEngineEdge {
public:
    TPHPExtension **ThreadSlot() override;
    void SetString(engine::ValueRecord &value, const char *bytes, size_t length) override;
    void Warning(const char *format, const char *text) override;
    void WrongParameterCount(Context tsrm_ls) override;
    const char *ActiveFunctionName(Context tsrm_ls) override;
    void InfoTableStart() override;
    void InfoTableRow(const char *name, const char *value) override;
    void InfoTableEnd() override;
};

extern TPHP8Engine g_engine;

// The calling thread's instance. This engine has no threads of its own (not thread-safe), but an
// instance per thread costs nothing and keeps the module's rules. Initial-exec: every call reads
// it, and this model reads it in place, without a call into the dynamic linker.
extern constinit __attribute__((tls_model("initial-exec"))) thread_local TPHPExtension *t_instance;

// Whether a service caught a fatal error that is to go on once the call is back.
extern constinit __attribute__((tls_model("initial-exec"))) thread_local bool t_bailout_pending;

// Takes the engine's jump of the fatal error a service caught.
[[noreturn]] void TakeCaughtBailout();

// At the edge between the engine and the module: the fatal error caught inside, if any, goes on.
[[gnu::always_inline]] inline void ResumeBailout() {
    if (t_bailout_pending) [[unlikely]] {
        TakeCaughtBailout();
    }
}

} // namespace kelvax::php8
