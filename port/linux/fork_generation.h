// How a child of a fork takes over what it shares with its parent or lost with the parent's
// threads: the fork generation, by which a device tells what it recorded in an earlier generation
// (the parent's), and locks that the child gets back free.
#pragma once

#include <cstdint>
#include <mutex>

namespace port {

// 0 in the process that loaded the library, one more in each child of a fork. Counted from the
// first call on (a fork handler is registered then): a caller takes it before anything that a fork
// could share.
uint32_t ForkGeneration();

// A mutex that a child of a fork gets back unlocked. A thread of the parent's that held it when
// another forked did not come along, and would have left the child's calls waiting for good. What
// it guards is as that thread left it: each device takes over after a fork what its parent's
// threads were doing (by ForkGeneration).
class ForkSafeMutex : public std::mutex {
public:
    ForkSafeMutex();
    ~ForkSafeMutex();
    ForkSafeMutex(const ForkSafeMutex &) = delete;
    ForkSafeMutex &operator=(const ForkSafeMutex &) = delete;
};

} // namespace port
