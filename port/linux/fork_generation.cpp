#include "fork_generation.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include <pthread.h>

namespace port {

namespace {

std::atomic<uint32_t> g_fork_generation{0};

// The library's fork-safe locks and conditions, by their system objects, for the child to set
// back to their initial state.
struct Renewals {
    std::mutex mutex; // held around a fork, so that the child finds the lists whole
    std::vector<pthread_mutex_t *> mutexes;
    std::vector<pthread_cond_t *> conditions;
};

// Constructed before the first lock that registers, and so destroyed after the last.
Renewals &TheRenewals() {
    static Renewals renewals;
    return renewals;
}

// In the child only the forking thread exists: a lock another thread held, or a condition it
// waited on, is set back to its initial state, the system's way of making one anew.
void RenewInChild() {
    Renewals &renewals = TheRenewals();
    for (pthread_mutex_t *mutex : renewals.mutexes) {
        *mutex = PTHREAD_MUTEX_INITIALIZER;
    }
    for (pthread_cond_t *condition : renewals.conditions) {
        *condition = PTHREAD_COND_INITIALIZER;
    }
    renewals.mutex.unlock();
    g_fork_generation.fetch_add(1, std::memory_order_relaxed);
}

void RegisterForkHandlers() {
    static const int registered = pthread_atfork(
        [] { TheRenewals().mutex.lock(); }, [] { TheRenewals().mutex.unlock(); }, RenewInChild);
    (void)registered;
}

template <typename T> void Add(std::vector<T *> Renewals::*list, T *object) {
    RegisterForkHandlers();
    Renewals &renewals = TheRenewals();
    const std::lock_guard lock(renewals.mutex);
    (renewals.*list).push_back(object);
}

template <typename T> void Remove(std::vector<T *> Renewals::*list, T *object) {
    Renewals &renewals = TheRenewals();
    const std::lock_guard lock(renewals.mutex);
    std::vector<T *> &objects = renewals.*list;
    objects.erase(std::remove(objects.begin(), objects.end(), object), objects.end());
}

} // namespace

uint32_t ForkGeneration() {
    RegisterForkHandlers();
    return g_fork_generation.load(std::memory_order_relaxed);
}

void NoteForRenewal(pthread_mutex_t *mutex) { Add(&Renewals::mutexes, mutex); }
void NoteForRenewal(pthread_cond_t *condition) { Add(&Renewals::conditions, condition); }
void ForgetForRenewal(pthread_mutex_t *mutex) { Remove(&Renewals::mutexes, mutex); }
void ForgetForRenewal(pthread_cond_t *condition) { Remove(&Renewals::conditions, condition); }

} // namespace port
