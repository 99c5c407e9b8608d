// The five engine callbacks of the module entry: module start and shutdown (which also reserve and
// free the engine's thread slot for the instances), request start and end, and the information
// page. Each runs the module's course (module_lifecycle.h) on the library's engine.
#pragma once

#include "engine/zend_types.h"

namespace kelvax::php5 {

// Module start fails also when the engine has no room for the thread slot, rather than starting a
// module whose calls could never find their instance.
int ModuleStartup(int type, int module_number, tsrm_context tsrm_ls);
int ModuleShutdown(int type, int module_number, tsrm_context tsrm_ls);
int RequestStartup(int type, int module_number, tsrm_context tsrm_ls);
int RequestShutdown(int type, int module_number, tsrm_context tsrm_ls);
void ModuleInfo(zend_module_entry *module, tsrm_context tsrm_ls);

} // namespace kelvax::php5
