// How a port's calls share it with the one that takes it away. Open and Close run one at a time
// (the caller sees to that). Every other call takes a hold on the open port for as long as it
// runs; to take the port away, Take bars new holds, wakes the waiting ones (WakeablePort::Wake:
// through the port's `closing` eventfd, which they poll beside their own descriptor), and waits
// for every hold to be given back: so a CLOSECOM never waits for the time-out of a READBYTE in
// another thread.
//
// A child of a fork shares the port with its parent: at its first call it takes the port over
// (TakeOverAfterFork), and its Take lets go of its own descriptors only.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "fork_generation.h"
#include "unique_fd.h"

namespace port {

// What SharedPort needs of a port: the eventfd its waits poll, and the fork generation whose
// calls it wakes.
struct WakeablePort {
    WakeablePort() = default;
    WakeablePort(const WakeablePort &) = delete;
    WakeablePort &operator=(const WakeablePort &) = delete;
    virtual ~WakeablePort() = default;

    // Ends every wait of the port's calls, for good: `closing` becomes readable. A port that also
    // waits on something else (a condition) wakes that too.
    virtual void Wake() {
        const uint64_t one = 1;
        // Cannot fail short of a broken descriptor: the counter is far from full.
        [[maybe_unused]] const ssize_t written = ::write(closing.Get(), &one, sizeof one);
    }

    // In the first call of a child of a fork: `closing` is the parent's too, and writing it would
    // end the parent's waits for good, so the child makes one of its own (without one its waits
    // run to their time-outs). A port that buffers what it received drops its copy there: the
    // parent read those bytes from the device and hands them out, and each byte received is read
    // once, as without a buffer, rather than once in each process. No call of the child holds the
    // port yet.
    virtual void RenewAfterFork() { closing.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); }

    UniqueFd closing{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    // The fork generation of the process that opened the port: only that one acts on the far
    // end when it lets go.
    const uint32_t opened_in = ForkGeneration();
    uint32_t waits_in = opened_in;
};

// A hold costs no lock: two atomic counts (the holds, the generation the port was last renewed
// in) and the port's pointer, whose order against Take's is sequentially consistent: a hold
// either sees the taking-away and lets go, or Take sees the hold and waits for it.
template <typename Port> class SharedPort {
public:
    // A call's hold on the open port; false when none is open or it is being taken away.
    class Hold {
    public:
        explicit Hold(SharedPort &shared) : shared_(shared), port_(shared.BeginUse()) {}
        ~Hold() {
            if (port_ != nullptr) {
                shared_.EndUse();
            }
        }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

        explicit operator bool() const { return port_ != nullptr; }
        Port *operator->() const { return port_; }
        Port &operator*() const { return *port_; }

    private:
        SharedPort &shared_;
        Port *port_;
    };

    // Makes `port` the open one; none may be open.
    void Put(std::unique_ptr<Port> port) {
        std::lock_guard lock(mutex_);
        owned_ = std::move(port);
        open_.store(owned_.get());
    }

    // The open port, once no call holds it any more; nullptr when none is open.
    std::unique_ptr<Port> Take() {
        std::unique_lock<std::mutex> lock(mutex_);
        TakeOverAfterFork();
        if (!owned_) {
            return nullptr;
        }
        taking_.store(true);
        owned_->Wake();
        released_.wait(lock, [this] { return holds_.load() == 0; });
        open_.store(nullptr);
        taking_.store(false);
        return std::move(owned_);
    }

private:
    Port *BeginUse() {
        if (renewed_in_.load(std::memory_order_acquire) != ForkGeneration()) {
            std::lock_guard lock(mutex_);
            TakeOverAfterFork();
        }
        holds_.fetch_add(1);
        Port *const port = taking_.load() ? nullptr : open_.load();
        if (port == nullptr) {
            EndUse();
        }
        return port;
    }

    void EndUse() {
        // Only a taking-away waits for the holds to end; it is woken under the lock, so that the
        // wake cannot fall between its look at the count and its wait.
        if (holds_.fetch_sub(1) == 1 && taking_.load()) {
            std::lock_guard lock(mutex_);
            released_.notify_all();
        }
    }

    // In the first call of a child of a fork the port renews what it shares with the parent; the
    // holds and a taking-away under way are the parent's threads', which the child does not
    // have. The caller holds mutex_.
    void TakeOverAfterFork() {
        const uint32_t generation = ForkGeneration();
        if (renewed_in_.load(std::memory_order_relaxed) == generation) {
            return;
        }
        if (owned_ && owned_->waits_in != generation) {
            owned_->waits_in = generation;
            owned_->RenewAfterFork();
        }
        holds_.store(0);
        taking_.store(false);
        renewed_in_.store(generation, std::memory_order_release);
    }

    ForkSafeMutex mutex_; // guards owned_; one Take or Put at a time
    ForkSafeCondition released_;
    std::unique_ptr<Port> owned_;
    // The port the holds take: owned_'s, but null once it is taken.
    std::atomic<Port *> open_{nullptr};
    std::atomic<int> holds_{0};
    std::atomic<bool> taking_{false};
    std::atomic<uint32_t> renewed_in_{ForkGeneration()};
};

} // namespace port
