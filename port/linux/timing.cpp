// Delays and timers on CLOCK_MONOTONIC.
#include <atomic>
#include <cerrno>
#include <ctime>

#include <sys/prctl.h>
#include <sys/syscall.h>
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
void SleepUntilNs(int64_t deadline_ns) {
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

// The calling thread's timer slack at its least (1 ns) while this lives: the default 50 us would
// let the kernel wake a sleep that much late. The thread's own slack comes back at the end, so its
// other sleeps (a script's usleep, the engine's) keep their wake-ups. Read through the system call
// itself, whose result is a long: glibc's prctl cuts it to an int, which would put back a wrong
// slack above 2^31 ns. A slack at the least already, one of 0 (a real-time thread's, to which none
// applies) or one that cannot be read is left alone.
class LeastTimerSlack {
public:
    LeastTimerSlack() : callers_(syscall(SYS_prctl, PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL)) {
        if (callers_ > 1) {
            prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        }
    }
    ~LeastTimerSlack() {
        if (callers_ > 1) {
            prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(callers_), 0UL, 0UL, 0UL);
        }
    }
    LeastTimerSlack(const LeastTimerSlack &) = delete;
    LeastTimerSlack &operator=(const LeastTimerSlack &) = delete;

private:
    const long callers_;
};

// Where each timer counts from: the library's load, then the last init.
std::atomic<int64_t> g_ms_start{NowNs()};
std::atomic<int64_t> g_us_start{NowNs()};

uint32_t ReadTimer(const std::atomic<int64_t> &start, int64_t tick_ns) {
    // The start is read before the clock, so a concurrent init never makes the elapsed time
    // negative.
    const int64_t from = start.load(std::memory_order_acquire);
    return WrapElapsed(std::chrono::nanoseconds(NowNs() - from), std::chrono::nanoseconds(tick_ns));
}

} // namespace

uint32_t WrapElapsed(std::chrono::nanoseconds elapsed, std::chrono::nanoseconds tick) {
    if (elapsed.count() < 0 || tick.count() <= 0) {
        return 0;
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(elapsed.count() / tick.count()));
}

void DelayMilliseconds(uint32_t ms) { SleepUntilNs(NowNs() + static_cast<int64_t>(ms) * kNsPerMs); }

void DelayMicroseconds(uint32_t us) {
    const int64_t deadline = NowNs() + static_cast<int64_t>(us) * kNsPerUs;
    const int64_t stretch = std::chrono::nanoseconds(kDelaySpinStretch).count();
    if (static_cast<int64_t>(us) * kNsPerUs > stretch) {
        const LeastTimerSlack precise;
        SleepUntilNs(deadline - stretch);
    }
    while (NowNs() < deadline) {
        CpuRelax();
    }
}

void TimerInit() { g_ms_start.store(NowNs(), std::memory_order_release); }
uint32_t TimerRead() { return ReadTimer(g_ms_start, kNsPerMs); }
void TimerInitUs() { g_us_start.store(NowNs(), std::memory_order_release); }
uint32_t TimerReadUs() { return ReadTimer(g_us_start, kNsPerUs); }

} // namespace port
