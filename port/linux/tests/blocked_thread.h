// Where a test must know that another thread of it waits inside a call (a read that waits for ever,
// before the peer writes; a read to be ended by a close): the thread is seen blocked in a wait of
// the system's (poll, or the futex of a condition), as /proc/self/task/<tid>/syscall tells. The
// thread publishes its id first (ThreadId).
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "under_qemu.h"

namespace kelvax::test {

// A thread's id, given by the thread and waited for by another.
class ThreadId {
public:
    void Publish() {
        std::lock_guard lock(mutex_);
        tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
        published_.notify_all();
    }
    pid_t Wait() {
        std::unique_lock lock(mutex_);
        published_.wait(lock, [&] { return tid_.has_value(); });
        return *tid_;
    }

private:
    std::mutex mutex_;
    std::condition_variable published_;
    std::optional<pid_t> tid_;
};

// Whether thread `tid` of this process is inside one of the system's waits now. Under qemu-user
// /proc shows the emulator's own system call, numbered as on the build machine: there the thread
// asleep is the sign (its state in /proc/self/task/<tid>/stat, after the name in parentheses).
inline bool IsBlockedInAWait(pid_t tid) {
    if (UnderQemu()) {
        std::ifstream stat_file("/proc/self/task/" + std::to_string(tid) + "/stat");
        const std::string stat{std::istreambuf_iterator<char>(stat_file), {}};
        const size_t name_end = stat.rfind(')');
        return name_end != std::string::npos && stat.compare(name_end, 3, ") S") == 0;
    }
    std::ifstream syscall_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(syscall_file >> number)) {
        return false; // "running", or gone
    }
    for (const long wait : {
#ifdef SYS_poll
             long{SYS_poll},
#endif
             long{SYS_ppoll}, long{SYS_futex}}) {
        if (number == wait) {
            return true;
        }
    }
    return false;
}

// Waits, yielding, until thread `tid` is inside a wait; false when it is not within `limit`.
inline bool WaitUntilBlocked(pid_t tid, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!IsBlockedInAWait(tid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace kelvax::test
