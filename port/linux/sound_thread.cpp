#include "sound_thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

#include <dlfcn.h>

#include "fork_generation.h"

namespace port {

namespace {

using Clock = TimeLimitedThread::Clock;

// Time the job has to close what it opened between its deadline and its limit.
constexpr auto kTimeToClose = std::chrono::milliseconds(200);

// While it lives, threads this thread starts start with every asynchronous signal blocked: they
// are the library's own, and a signal meant for the program (a process-wide timer's SIGPROF, an
// engine's time limit among them, SIGINT) then goes to one of the program's threads, whose
// handlers expect it there. Processor faults stay deliverable: blocked, they would end the process.
// A write to a pipe whose reader has gone fails there instead of ending the process by SIGPIPE.
class AsyncSignalsBlockedForNewThreads {
public:
    AsyncSignalsBlockedForNewThreads() {
        sigset_t blocked;
        sigfillset(&blocked);
        for (const int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS}) {
            sigdelset(&blocked, fault);
        }
        pthread_sigmask(SIG_BLOCK, &blocked, &before_);
    }
    ~AsyncSignalsBlockedForNewThreads() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    AsyncSignalsBlockedForNewThreads(const AsyncSignalsBlockedForNewThreads &) = delete;
    AsyncSignalsBlockedForNewThreads &operator=(const AsyncSignalsBlockedForNewThreads &) = delete;

private:
    sigset_t before_;
};

// From its first thread on, the library stays loaded until the process ends (a reference of the
// loader's, taken on purpose and never given back): a thread left behind in a device's call runs
// the library's code when that call returns, which an unload would have taken away. Its static
// objects then go at the process's end, so that an unload never tears down a library a thread may
// return into. Linked into a program rather than a library, there is nothing to keep.
void KeepTheLibraryLoaded() {
    static const bool kept = [] {
        static const char anchor = 0;
        Dl_info self{};
        return dladdr(&anchor, &self) != 0 && self.dli_fname != nullptr &&
               dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }();
    (void)kept;
}

// Joins `thread` when it ends by `until`. The system's timed join counts in the calendar clock,
// which can be set: it is given a second of that clock at a time, so that setting the clock back
// costs a second at most.
bool JoinBy(pthread_t thread, Clock::time_point until) {
    constexpr auto kSlice = std::chrono::nanoseconds(std::chrono::seconds(1));
    for (;;) {
        const auto left = std::clamp(std::chrono::nanoseconds(until - Clock::now()),
                                     std::chrono::nanoseconds::zero(), kSlice);
        timespec at{};
        clock_gettime(CLOCK_REALTIME, &at);
        const int64_t nanoseconds = at.tv_nsec + left.count();
        at.tv_sec += static_cast<time_t>(nanoseconds / 1'000'000'000);
        at.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
        const int joined = pthread_timedjoin_np(thread, nullptr, &at);
        if (joined != ETIMEDOUT) {
            return joined == 0;
        }
        if (Clock::now() >= until) {
            return false;
        }
    }
}

} // namespace

// What the job's thread owns with the caller, so that it is there for as long as either needs it.
struct TimeLimitedThread::Shared {
    Job job;
    Clock::time_point deadline;
    std::stop_source stop;
    std::atomic<bool> done{false};

    // An error in the job (no memory) ends the job, not the process.
    void Run() noexcept {
        try {
            job(deadline, stop.get_token());
        } catch (...) {
        }
        job = nullptr; // lets go of what the job holds (closes its device) before it is done
        done.store(true, std::memory_order_release);
    }

    // The thread's start, with the thread's share handed over in `owner`.
    static void *RunOnItsThread(void *owner) {
        const std::unique_ptr<std::shared_ptr<Shared>> shared(
            static_cast<std::shared_ptr<Shared> *>(owner));
        (*shared)->Run();
        return nullptr;
    }
};

TimeLimitedThread::TimeLimitedThread(Job job, Clock::time_point limit)
    : shared_(std::make_shared<Shared>(std::move(job), limit - kTimeToClose)), limit_(limit),
      started_in_(ForkGeneration()) {}

TimeLimitedThread::~TimeLimitedThread() { End(Clock::now(), true); }

void TimeLimitedThread::Start() {
    KeepTheLibraryLoaded();
    int started = EAGAIN;
    pthread_t thread{};
    try {
        auto owner = std::make_unique<std::shared_ptr<Shared>>(shared_);
        const AsyncSignalsBlockedForNewThreads blocked;
        started = pthread_create(&thread, nullptr, Shared::RunOnItsThread, owner.get());
        if (started == 0) {
            (void)owner.release(); // the thread's now
        }
    } catch (...) {
    }
    if (started == 0) {
        thread_ = thread;
        return;
    }
    // No thread to be had: the job is done here instead.
    shared_->Run();
}

bool TimeLimitedThread::Over() const {
    return shared_->done.load(std::memory_order_acquire) || Clock::now() >= limit_ ||
           started_in_ != ForkGeneration();
}

void TimeLimitedThread::Finish() { End(limit_, false); }

void TimeLimitedThread::Stop(std::chrono::milliseconds grace) {
    End(std::min(limit_, Clock::now() + grace), true);
}

// Joins the thread when it ends by `until`; one still running then is left behind, asked to stop.
void TimeLimitedThread::End(Clock::time_point until, bool stop_first) {
    if (!thread_) {
        return;
    }
    const pthread_t thread = *thread_;
    thread_.reset();
    // A thread of the parent's is not in this process, nor is anything to be asked of it.
    if (started_in_ != ForkGeneration()) {
        return;
    }
    if (stop_first) {
        shared_->stop.request_stop();
    }
    if (!JoinBy(thread, until)) {
        shared_->stop.request_stop(); // for when the device lets it go
        pthread_detach(thread);
    }
}

} // namespace port
