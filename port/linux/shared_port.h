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
        port_ = std::move(port);
    }

    // The open port, once no call holds it any more; nullptr when none is open.
    std::unique_ptr<Port> Take() {
        std::unique_lock<std::mutex> lock(mutex_);
        TakeOverAfterFork();
        if (!port_) {
            return nullptr;
        }
        taking_ = true;
        port_->Wake();
        released_.wait(lock, [this] { return holds_ == 0; });
        taking_ = false;
        return std::move(port_);
    }

private:
    Port *BeginUse() {
        std::lock_guard lock(mutex_);
        TakeOverAfterFork();
        if (!port_ || taking_) {
            return nullptr;
        }
        ++holds_;
        return port_.get();
    }

    void EndUse() {
        std::lock_guard lock(mutex_);
        // Only a taking-away waits for the holds to end.
        if (--holds_ == 0 && taking_) {
            released_.notify_all();
        }
    }

    // In the first call of a child of a fork the port renews what it shares with the parent; the
    // holds and a taking-away under way are the parent's threads', which the child does not
    // have. The caller holds mutex_.
    void TakeOverAfterFork() {
        const uint32_t generation = ForkGeneration();
        if (!port_ || port_->waits_in == generation) {
            return;
        }
        port_->waits_in = generation;
        port_->RenewAfterFork();
        holds_ = 0;
        taking_ = false;
    }

    ForkSafeMutex mutex_; // guards port_, holds_ and taking_
    ForkSafeCondition released_;
    std::unique_ptr<Port> port_;
    int holds_ = 0;
    bool taking_ = false;
};

} // namespace port
