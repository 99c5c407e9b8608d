// The module's course through the engine's lifecycle, whichever front hands the engine its module
// entry: the application object's life, module start and shutdown, request start and end, and the
// information page.
#pragma once

#include "engine/zend_types.h"

namespace kelvax {

class TEngineEdge;

// Creates the application object on the given engine and registers the extension class; errors
// are discarded (the callbacks then find no application and fail).
void StartApplication(TEngineEdge &engine) noexcept;
// Destroys the instances and the application object.
void StopApplication() noexcept;

// Module start and shutdown return nonzero when there is no application object, when they cannot
// take an instance (after the warning "Too many active connections") or when their event fails.
// Request start and end always report success.
int ModuleStartup(tsrm_context tsrm_ls);
int ModuleShutdown(tsrm_context tsrm_ls);
int RequestStartup(tsrm_context tsrm_ls);
int RequestShutdown(tsrm_context tsrm_ls);
void ModuleInfo(tsrm_context tsrm_ls);

} // namespace kelvax
