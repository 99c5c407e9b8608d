// How a child of a fork takes over what it shares with its parent or lost with the parent's
// threads: the fork generation, by which a device tells what it recorded in an earlier generation
// (the parent's), and locks that the child gets back free.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace port {

// 0 in the process that loaded the library, one more in each child of a fork. Counted from the
// first call on (a fork handler is registered then): a caller takes it before anything that a fork
// could share.
uint32_t ForkGeneration();

// A mutex that a child of a fork gets back unlocked. A thread of the parent's that held it when
// another forked did not come along, and would have left the child's calls waiting for good. What
// it guards is as that thread left it.
class ForkSafeMutex : public std::mutex {
public:
    ForkSafeMutex();
    ~ForkSafeMutex();
    ForkSafeMutex(const ForkSafeMutex &) = delete;
    ForkSafeMutex &operator=(const ForkSafeMutex &) = delete;
};

// A condition variable that a child of a fork gets back without waiters: one of the parent's
// threads waiting on it did not come along, and the child's destruction of it (at its exit, say)
// would wait for that thread for good. Waits take a std::unique_lock<std::mutex>.
class ForkSafeCondition : public std::condition_variable {
public:
    ForkSafeCondition();
    ~ForkSafeCondition();
    ForkSafeCondition(const ForkSafeCondition &) = delete;
    ForkSafeCondition &operator=(const ForkSafeCondition &) = delete;
};

} // namespace port
