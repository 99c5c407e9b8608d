#include "fork_generation.h"

#include <atomic>

#include <pthread.h>

namespace port {

namespace {

std::atomic<uint32_t> g_fork_generation{0};

} // namespace

uint32_t ForkGeneration() {
    static const int registered = pthread_atfork(
        nullptr, nullptr, [] { g_fork_generation.fetch_add(1, std::memory_order_relaxed); });
    (void)registered;
    return g_fork_generation.load(std::memory_order_relaxed);
}

} // namespace port
