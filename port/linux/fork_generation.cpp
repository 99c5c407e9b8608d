#include "fork_generation.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include <pthread.h>

namespace port {

namespace {

std::atomic<uint32_t> g_fork_generation{0};

// The library's fork-safe locks, by their system objects, for the child to set back to their
// initial state.
struct Renewals {
    std::mutex mutex; // held around a fork, so that the child finds the list whole
    std::vector<pthread_mutex_t *> mutexes;
};

// Constructed before the first lock that registers, and so destroyed after the last.
Renewals &TheRenewals() {
    static Renewals renewals;
    return renewals;
}

// In the child only the forking thread exists: a lock another thread held is set back to its
// initial state, the system's way of making one anew.
void RenewInChild() {
    Renewals &renewals = TheRenewals();
    for (pthread_mutex_t *mutex : renewals.mutexes) {
        *mutex = PTHREAD_MUTEX_INITIALIZER;
    }
    renewals.mutex.unlock();
    g_fork_generation.fetch_add(1, std::memory_order_relaxed);
}

void RegisterForkHandlers() {
    static const int registered = pthread_atfork(
        [] { TheRenewals().mutex.lock(); }, [] { TheRenewals().mutex.unlock(); }, RenewInChild);
    (void)registered;
}

void Add(pthread_mutex_t *mutex) {
    RegisterForkHandlers();
    Renewals &renewals = TheRenewals();
    const std::lock_guard lock(renewals.mutex);
    renewals.mutexes.push_back(mutex);
}

void Remove(pthread_mutex_t *mutex) {
    Renewals &renewals = TheRenewals();
    const std::lock_guard lock(renewals.mutex);
    std::vector<pthread_mutex_t *> &mutexes = renewals.mutexes;
    mutexes.erase(std::remove(mutexes.begin(), mutexes.end(), mutex), mutexes.end());
}

} // namespace

uint32_t ForkGeneration() {
    RegisterForkHandlers();
    return g_fork_generation.load(std::memory_order_relaxed);
}

ForkSafeMutex::ForkSafeMutex() { Add(native_handle()); }
ForkSafeMutex::~ForkSafeMutex() { Remove(native_handle()); }

} // namespace port
