// A job on a thread of the library's own, waited for until a time limit and then left behind. An
// ALSA plugin may block inside a call of its own for as long as it likes (a write to a program
// that never reads, a close that waits for that program to end), and the limits of a playback and
// a capture hold all the same: nobody waits for the job past its limit, and a thread still held
// in the device then is left to end on its own, with what it holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <pthread.h>

namespace port {

class TimeLimitedThread {
public:
    using Clock = std::chrono::steady_clock;
    // Does its work by `deadline`, a little before the limit, which leaves it the time to close
    // what it opened before anybody stops waiting for it; ends early when `stop` is requested.
    using Job = std::function<void(Clock::time_point deadline, std::stop_token stop)>;

    TimeLimitedThread(Job job, Clock::time_point limit);
    // Leaves a thread still running behind, asked to stop.
    ~TimeLimitedThread();
    TimeLimitedThread(const TimeLimitedThread &) = delete;
    TimeLimitedThread &operator=(const TimeLimitedThread &) = delete;

    // Starts the job on a thread of its own, which takes none of the program's asynchronous
    // signals; when no thread can be started, does the job here and returns once it is done.
    void Start();
    // True once the job has returned and let go of what it held, or once its limit has passed;
    // also in a child process forked meanwhile, where its thread did not come along.
    bool Over() const;
    // Waits until the job is over.
    void Finish();
    // Asks the job to stop and waits for it for `grace`, at most until its limit.
    void Stop(std::chrono::milliseconds grace);

private:
    struct Shared;
    void End(Clock::time_point until, bool stop_first);

    const std::shared_ptr<Shared> shared_; // with the thread, which may outlive this
    const Clock::time_point limit_;
    const uint32_t started_in_;       // the fork generation
    std::optional<pthread_t> thread_; // started, and neither joined nor left behind yet
};

} // namespace port
