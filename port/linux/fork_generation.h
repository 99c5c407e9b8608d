// How many forks deep this process is, for state that a child of a fork shares with its parent or
// lost with the parent's threads: what a device recorded in an earlier generation is the parent's.
#pragma once

#include <cstdint>

namespace port {

// 0 in the process that loaded the library, one more in each child of a fork. Counted from the
// first call on (a fork handler is registered then): a caller takes it before anything that a fork
// could share.
uint32_t ForkGeneration();

} // namespace port
