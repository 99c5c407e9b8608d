// The module's course through the engine's lifecycle: the application object's life, and the five
// engine callbacks. Shared by every front end that hands the engine a module entry.
#pragma once

#include "engine/engine_api.h"
#include "engine/zend_types.h"

namespace kelvax {

// Creates the application object on the given engine functions and registers the extension class;
// errors are discarded (the callbacks then find no application and fail).
void StartApplication(const engine::Functions &engine) noexcept;
// Destroys the instances and the application object.
void StopApplication() noexcept;

// The engine callbacks. Module start and shutdown return nonzero when there is no application
// object, when they cannot take an instance (after the warning "Too many active connections") or
// when their event fails; module start also when no thread slot can be reserved. Request start and
// end always report success.
int ModuleStartup(int type, int module_number, tsrm_context tsrm_ls);
int ModuleShutdown(int type, int module_number, tsrm_context tsrm_ls);
int RequestStartup(int type, int module_number, tsrm_context tsrm_ls);
int RequestShutdown(int type, int module_number, tsrm_context tsrm_ls);
void ModuleInfo(zend_module_entry *module, tsrm_context tsrm_ls);

} // namespace kelvax
