// How a child of a fork takes over what it shares with its parent or lost with the parent's
// threads: the fork generation, by which a device tells what it recorded in an earlier generation
// (the parent's), and locks and conditions that the child gets back as new.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <pthread.h>

namespace port {

// 0 in the process that loaded the library, one more in each child of a fork. Counted from the
// first call on (a fork handler is registered then): a caller takes it before anything that a fork
// could share.
uint32_t ForkGeneration();

// Notes a system object for the fork handler to set back to its initial state in a child, and
// forgets it again.
void NoteForRenewal(pthread_mutex_t *mutex);
void NoteForRenewal(pthread_cond_t *condition);
void ForgetForRenewal(pthread_mutex_t *mutex);
void ForgetForRenewal(pthread_cond_t *condition);

// A lock or condition that a child of a fork gets back as new, set to its initial state by the
// library's fork handler: a thread of the parent's that held it or waited on it did not come along.
// Without that, the child's calls would wait for the lock for good, and destroying the condition
// (at the child's exit, say) would wait for the missing waiter. What a lock guards is as that
// thread left it.
template <typename Synchroniser> class ForkSafe : public Synchroniser {
public:
    ForkSafe() { NoteForRenewal(this->native_handle()); }
    ~ForkSafe() { ForgetForRenewal(this->native_handle()); }
    ForkSafe(const ForkSafe &) = delete;
    ForkSafe &operator=(const ForkSafe &) = delete;
};

using ForkSafeMutex = ForkSafe<std::mutex>;
// Waits take a std::unique_lock<std::mutex> of a ForkSafeMutex.
using ForkSafeCondition = ForkSafe<std::condition_variable>;

} // namespace port
