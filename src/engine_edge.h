// The core's one edge to the engine it runs in: what a call and the module's course need of the
// engine. Each front adapts its engine to it (php5/: the PHP 5 engine's functions, bound by name;
// php8/: PHP 8's own API); the core calls no engine function itself. No global names and no
// macros, so that a front can implement it beside its engine's own headers.
#pragma once

#include <cstddef>

#include "engine/value_record.h"

namespace kelvax {

class TPHPExtension;

class TEngineEdge {
public:
    // The engine's context of the calling thread, as the PHP 5 engine passes it along (TSRMLS_CC);
    // an engine without one passes null.
    using Context = void ***;

    // The calling thread's storage for its instance, holding null until the thread's request start
    // puts one there; null itself where the engine gives the thread no storage.
    virtual TPHPExtension **ThreadSlot() = 0;

    // Makes `value` a string of the engine's memory holding a copy of `length` bytes (and a zero
    // byte after them), which the engine takes over with the value; null when the engine cannot
    // make one. The engine may end the script here (its memory limit).
    virtual void SetString(engine::ValueRecord &value, const char *bytes, size_t length) = 0;

    // A warning: `format` is one of the module's fixed texts with one %s, which `text` fills; the
    // engine formats it, so no text is ever read as a format.
    virtual void Warning(const char *format, const char *text) = 0;
    // The engine's error for a call with a wrong number of arguments.
    virtual void WrongParameterCount(Context tsrm_ls) = 0;
    // The name the engine calls the running function by (null when it knows none).
    virtual const char *ActiveFunctionName(Context tsrm_ls) = 0;

    // A table of two columns on the information page.
    virtual void InfoTableStart() = 0;
    virtual void InfoTableRow(const char *name, const char *value) = 0;
    virtual void InfoTableEnd() = 0;

protected:
    ~TEngineEdge() = default;
};

} // namespace kelvax
