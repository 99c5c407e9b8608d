// Delays and timers on CLOCK_MONOTONIC, and the real-time switch.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "timing.h"
#include "timing_internal.h"

namespace port {

namespace {

constexpr int64_t kNsPerUs = 1000;
constexpr int64_t kNsPerMs = 1000 * kNsPerUs;
constexpr int64_t kNsPerSecond = 1000 * kNsPerMs;

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

// Sleeps until the absolute monotonic time `deadline_ns`, going back to sleep after a signal.
void SleepUntil(int64_t deadline_ns) {
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(deadline_ns / kNsPerSecond);
    deadline.tv_nsec = static_cast<long>(deadline_ns % kNsPerSecond);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The default slack (50 us) would let the kernel wake us that much late; 1 ns is the least it
// takes.
void UseLeastTimerSlack() {
    thread_local bool done = false;
    if (!done) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        done = true;
    }
}

// Where each timer counts from: the library's load, then the last init.
std::atomic<int64_t> g_ms_start{NowNs()};
std::atomic<int64_t> g_us_start{NowNs()};

uint32_t ReadTimer(const std::atomic<int64_t> &start, int64_t tick_ns) {
    // The start is read before the clock, so a concurrent init never makes the elapsed time
    // negative.
    const int64_t from = start.load(std::memory_order_acquire);
    return WrapElapsed(std::chrono::nanoseconds(NowNs() - from), std::chrono::nanoseconds(tick_ns));
}

// What the thread had before its first RealTime(true), and what that call changed.
struct SavedScheduling {
    bool saved = false;
    int policy = SCHED_OTHER;
    sched_param param{};
    int nice = 0;
    bool policy_changed = false;
    bool nice_changed = false;
};

thread_local SavedScheduling t_saved;

bool SetFifo(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

// The highest real-time priority RLIMIT_RTPRIO lets an unprivileged thread take, or 0.
int RtprioLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0) {
        return 0;
    }
    const int max = sched_get_priority_max(SCHED_FIFO);
    return limit.rlim_cur == RLIM_INFINITY
               ? max
               : static_cast<int>(std::min<rlim_t>(limit.rlim_cur, max));
}

// The lowest nice value RLIMIT_NICE lets an unprivileged thread take: a limit of n allows 20 - n.
int NiceLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0) {
        return 20;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 40) {
        return -20;
    }
    return 20 - static_cast<int>(limit.rlim_cur);
}

// Lowers the thread's nice value to the least it may take; true if it changed.
bool RaiseNicePriority(pid_t tid) {
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) {
        return false;
    }
    // -20 needs CAP_SYS_NICE; without it RLIMIT_NICE says how far we may go.
    for (const int target : {-20, NiceLimit()}) {
        if (target < current && setpriority(PRIO_PROCESS, tid, target) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

uint32_t WrapElapsed(std::chrono::nanoseconds elapsed, std::chrono::nanoseconds tick) {
    if (elapsed.count() < 0 || tick.count() <= 0) {
        return 0;
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(elapsed.count() / tick.count()));
}

void DelayMilliseconds(uint32_t ms) { SleepUntil(NowNs() + static_cast<int64_t>(ms) * kNsPerMs); }

void DelayMicroseconds(uint32_t us) {
    const int64_t deadline = NowNs() + static_cast<int64_t>(us) * kNsPerUs;
    UseLeastTimerSlack();
    const int64_t stretch = std::chrono::nanoseconds(kDelaySpinStretch).count();
    if (static_cast<int64_t>(us) * kNsPerUs > stretch) {
        SleepUntil(deadline - stretch);
    }
    while (NowNs() < deadline) {
        CpuRelax();
    }
}

void TimerInit() { g_ms_start.store(NowNs(), std::memory_order_release); }
uint32_t TimerRead() { return ReadTimer(g_ms_start, kNsPerMs); }
void TimerInitUs() { g_us_start.store(NowNs(), std::memory_order_release); }
uint32_t TimerReadUs() { return ReadTimer(g_us_start, kNsPerUs); }

void RealTime(bool on) {
    SavedScheduling &saved = t_saved;
    const pid_t tid = gettid();
    if (on) {
        if (!saved.saved) {
            SavedScheduling now;
            if (pthread_getschedparam(pthread_self(), &now.policy, &now.param) != 0) {
                return;
            }
            errno = 0;
            now.nice = getpriority(PRIO_PROCESS, tid);
            if (now.nice == -1 && errno != 0) {
                return;
            }
            now.saved = true;
            saved = now;
        }
        if (SetFifo(sched_get_priority_max(SCHED_FIFO))) {
            saved.policy_changed = true;
            return;
        }
        // Without CAP_SYS_NICE, RLIMIT_RTPRIO may still allow SCHED_FIFO at a lower priority, and
        // failing that the nice value is what we have.
        const int rtprio = RtprioLimit();
        if (rtprio > 0 && SetFifo(rtprio)) {
            saved.policy_changed = true;
            return;
        }
        if (RaiseNicePriority(tid)) {
            saved.nice_changed = true;
        }
        return;
    }
    if (!saved.saved) {
        return;
    }
    if (saved.policy_changed) {
        pthread_setschedparam(pthread_self(), saved.policy, &saved.param);
    }
    if (saved.nice_changed) {
        setpriority(PRIO_PROCESS, tid, saved.nice);
    }
    // The next RealTime(true) saves whatever the thread has by then.
    saved = SavedScheduling{};
}

} // namespace port
