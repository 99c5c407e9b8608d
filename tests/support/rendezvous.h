// A reusable meeting point for a fixed number of threads, made of a mutex and a condition variable.
// std::barrier waits on atomics, and the C++ library of the Win32 cross compiler implements that
// wait with a wake-up that can be lost, so a test would hang there now and then.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kelvax::test {

class Rendezvous {
public:
    explicit Rendezvous(std::size_t count) : count_(count) {}
    Rendezvous(const Rendezvous &) = delete;
    Rendezvous &operator=(const Rendezvous &) = delete;

    // Returns once `count` threads have arrived in this round; the next round starts at once.
    void ArriveAndWait() {
        std::unique_lock lock(mutex_);
        const std::size_t round = round_;
        if (++arrived_ == count_) {
            arrived_ = 0;
            ++round_;
            all_arrived_.notify_all();
            return;
        }
        all_arrived_.wait(lock, [&] { return round_ != round; });
    }

private:
    const std::size_t count_;
    std::mutex mutex_;
    std::condition_variable all_arrived_;
    std::size_t arrived_ = 0;
    std::size_t round_ = 0;
};

} // namespace kelvax::test
