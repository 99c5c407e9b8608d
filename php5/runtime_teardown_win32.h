// What the compiler runtime linked into the module keeps after its own teardown.
#pragma once

namespace kelvax::platform {

// Gives back what the module's runtime keeps for good: the thread storage slots it took with
// TlsAlloc, and the reserve it keeps for raising errors when memory runs out. Called once the
// runtime's own teardown is done, on an unload that leaves the process running: no code of the
// module runs after.
void ReleaseWhatTheRuntimeKeeps() noexcept;

} // namespace kelvax::platform
