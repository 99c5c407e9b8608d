// The thread storage slots that the compiler runtime linked into the module takes.
#pragma once

namespace kelvax::platform {

// Gives back every slot the module's runtime took with TlsAlloc. Called once the runtime's own
// teardown is done, on an unload that leaves the process running: no code of the module runs after.
void ReleaseRuntimeTlsSlots() noexcept;

} // namespace kelvax::platform
