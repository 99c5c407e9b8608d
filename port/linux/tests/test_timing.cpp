// Delays, the two timers and the real-time switch, on the real clock. Durations are only checked
// against lower bounds and generous sanity limits (and a long delay's processor time against a
// bound far below its length); the timers are checked against readings of the same clock taken
// around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "timing.h"
#include "timing_internal.h"
#include "under_qemu.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr auto kSanityLimit = std::chrono::seconds(1);

template <typename Duration> Duration Since(Clock::time_point start) {
    return std::chrono::duration_cast<Duration>(Clock::now() - start);
}

// Runs `body` on a thread of its own, so scheduling and timer slack changes stay off the test
// runner.
void OnOwnThread(const std::function<void()> &body) { std::thread(body).join(); }

TEST(TimingDelay, MillisecondsLastAtLeastWhatIsAsked) {
    for (const uint32_t ms : {0u, 1u, 5u, 30u}) {
        SCOPED_TRACE(ms);
        const auto start = Clock::now();
        port::DelayMilliseconds(ms);
        const auto took = Since<nanoseconds>(start);
        EXPECT_GE(took, milliseconds(ms));
        EXPECT_LT(took, kSanityLimit);
    }
}

TEST(TimingDelay, MicrosecondsLastAtLeastWhatIsAskedOnBothSidesOfTheSpin) {
    const auto stretch = static_cast<uint32_t>(port::kDelaySpinStretch.count());
    for (const uint32_t us :
         {0u, 1u, 10u, stretch - 1, stretch, stretch + 1, 100u, 500u, 2000u, 20000u}) {
        SCOPED_TRACE(us);
        const auto start = Clock::now();
        port::DelayMicroseconds(us);
        const auto took = Since<nanoseconds>(start);
        EXPECT_GE(took, microseconds(us));
        EXPECT_LT(took, kSanityLimit);
    }
}

// A long delay sleeps and spins only for its last stretch: its processor time is a small part of
// its length (a spin through the whole of it would take all 20 ms).
TEST(TimingDelay, MicrosecondsSleepAllButTheLastStretch) {
    OnOwnThread([] {
        timespec before{};
        timespec after{};
        ASSERT_EQ(clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before), 0);
        port::DelayMicroseconds(20000);
        ASSERT_EQ(clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after), 0);
        const auto busy = std::chrono::seconds(after.tv_sec - before.tv_sec) +
                          nanoseconds(after.tv_nsec - before.tv_nsec);
        EXPECT_LT(busy, milliseconds(5));
    });
}

// The calling thread's timer slack, read through the system call (glibc's prctl cuts it to an int).
unsigned long TimerSlack() {
    return static_cast<unsigned long>(syscall(SYS_prctl, PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL));
}

// Slacks of the thread's own that a delay must put back: not the kernel's default, and one above
// 2^32 ns, which an int would cut to the first.
constexpr unsigned long kCallersSlacks[] = {123456UL, (1UL << 32) + 123456UL};

// qemu-user reads the slack through glibc's prctl, whose int cuts a slack above 2^32 ns.
bool ReadableHere(unsigned long slack) { return !UnderQemu() || slack <= UINT32_MAX; }

TEST(TimingDelay, MicrosecondsPutTheThreadsTimerSlackBack) {
    const auto stretch = static_cast<uint32_t>(port::kDelaySpinStretch.count());
    OnOwnThread([stretch] {
        for (const unsigned long slack : kCallersSlacks) {
            if (!ReadableHere(slack)) {
                continue;
            }
            // Spin only, and sleep then spin.
            for (const uint32_t us : {0u, 1u, 10u, stretch, stretch + 1, 500u, 20000u}) {
                SCOPED_TRACE(testing::Message() << us << " us from a slack of " << slack);
                ASSERT_EQ(prctl(PR_SET_TIMERSLACK, slack, 0UL, 0UL, 0UL), 0);
                ASSERT_EQ(TimerSlack(), slack);
                port::DelayMicroseconds(us);
                EXPECT_EQ(TimerSlack(), slack);
            }
        }
    });
}

// What a thread of this process is doing, as /proc has it: the number of the system call it is
// blocked in (-1 for none; nothing when that cannot be read), and its timer slack (nothing when it
// cannot be read: another thread's needs CAP_SYS_NICE).
std::optional<long> BlockedIn(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!in.is_open()) {
        return std::nullopt;
    }
    return in >> number ? number : -1;
}

std::optional<unsigned long> SlackOf(pid_t tid) {
    // Only under /proc/<tid>, not among the thread's entries under /proc/self/task.
    std::ifstream in("/proc/" + std::to_string(tid) + "/timerslack_ns");
    unsigned long slack = 0;
    return in >> slack ? std::optional(slack) : std::nullopt;
}

// The sleep itself runs at the least slack. Another thread reads the delaying thread's slack while
// it finds that thread in clock_nanosleep of one and the same delay both before and after the read
// (the delays are counted), so the reading falls inside that sleep whatever the timing.
TEST(TimingDelay, MicrosecondsSleepWithTheLeastTimerSlack) {
    if (UnderQemu()) {
        GTEST_SKIP() << "/proc shows qemu-user's own system call, not the emulated one";
    }
    for (const unsigned long slack : kCallersSlacks) {
        SCOPED_TRACE(slack);
        std::promise<pid_t> started;
        std::atomic<int> delays{0};
        std::atomic<bool> seen{false};
        std::thread delaying([&] {
            prctl(PR_SET_TIMERSLACK, slack, 0UL, 0UL, 0UL);
            started.set_value(gettid());
            while (!seen) {
                port::DelayMicroseconds(100000);
                ++delays;
            }
        });
        const pid_t tid = started.get_future().get();
        std::optional<unsigned long> in_the_sleep;
        const bool readable = SlackOf(tid) && BlockedIn(tid);
        for (int tries = 0; readable && !in_the_sleep && tries < 10000; ++tries) {
            const int delays_before = delays;
            const bool before = BlockedIn(tid) == SYS_clock_nanosleep;
            const std::optional<unsigned long> read = SlackOf(tid);
            if (before && BlockedIn(tid) == SYS_clock_nanosleep && delays == delays_before) {
                in_the_sleep = read;
            } else {
                std::this_thread::sleep_for(milliseconds(1));
            }
        }
        seen = true;
        delaying.join();
        if (!readable) {
            GTEST_SKIP() << "/proc does not show another thread's system call and timer slack here "
                            "(the slack needs CAP_SYS_NICE)";
        }
        ASSERT_TRUE(in_the_sleep) << "the delaying thread was never found in its sleep";
        EXPECT_EQ(in_the_sleep, 1UL);
    }
}

std::atomic<int> g_signals{0};
void CountSignal(int) { g_signals.fetch_add(1, std::memory_order_relaxed); }

TEST(TimingDelay, SignalsDoNotCutDelaysShort) {
    struct sigaction action {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: each signal interrupts the sleep
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);

    const struct {
        const char *name;
        std::function<void()> delay;
        nanoseconds least;
    } cases[] = {
        {"milliseconds", [] { port::DelayMilliseconds(120); }, milliseconds(120)},
        {"microseconds", [] { port::DelayMicroseconds(120000); }, microseconds(120000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_signals = 0;
        std::atomic<bool> done{false};
        const pthread_t target = pthread_self();
        std::thread pester([&] {
            while (!done) {
                pthread_kill(target, SIGUSR2);
                std::this_thread::sleep_for(milliseconds(5));
            }
        });
        const auto start = Clock::now();
        c.delay();
        const auto took = Since<nanoseconds>(start);
        done = true;
        pester.join();
        EXPECT_GE(took, c.least);
        EXPECT_LT(took, kSanityLimit);
        EXPECT_GT(g_signals.load(), 0) << "no signal arrived during the delay";
    }
    sigaction(SIGUSR2, &previous, nullptr);
}

TEST(TimingTimer, WrapsTheTickCountAt2To32) {
    constexpr int64_t k2To32 = int64_t{1} << 32;
    struct Case {
        nanoseconds elapsed, tick;
        uint32_t expected;
    };
    const Case cases[] = {
        {nanoseconds(0), microseconds(1), 0},
        {nanoseconds(999), microseconds(1), 0},
        {microseconds(1) + nanoseconds(999), microseconds(1), 1},
        {microseconds(k2To32 - 1), microseconds(1), 0xFFFFFFFFu},
        {microseconds(k2To32), microseconds(1), 0},
        {microseconds(k2To32 + 7) + nanoseconds(999), microseconds(1), 7},
        {microseconds(3 * k2To32 + 123456), microseconds(1), 123456},
        {milliseconds(k2To32 - 1) + microseconds(999), milliseconds(1), 0xFFFFFFFFu},
        {milliseconds(k2To32 + 1234), milliseconds(1), 1234},
        {nanoseconds(-5), microseconds(1), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.elapsed.count());
        EXPECT_EQ(port::WrapElapsed(c.elapsed, c.tick), c.expected);
    }
}

// Brackets a timer reading: the timer started between `init_before` and `init_after` and was read
// between `read_before` and `read_after`, so its value lies between the two spans.
template <typename Tick> struct Bracket {
    Clock::time_point init_before, init_after, read_before, read_after;
    void Check(uint32_t value, const char *what) const {
        SCOPED_TRACE(what);
        EXPECT_GE(value, std::chrono::duration_cast<Tick>(read_before - init_after).count());
        EXPECT_LE(value, std::chrono::duration_cast<Tick>(read_after - init_before).count());
    }
};

template <typename Tick>
void CheckTimer(void (*init)(), uint32_t (*read)(), Tick wait, const char *what) {
    Bracket<Tick> b;
    b.init_before = Clock::now();
    init();
    b.init_after = Clock::now();
    // Straight after init the timer is near zero (within the bracket).
    b.read_before = Clock::now();
    uint32_t value = read();
    b.read_after = Clock::now();
    b.Check(value, what);
    EXPECT_LT(value, std::chrono::duration_cast<Tick>(kSanityLimit).count());

    std::this_thread::sleep_for(wait);
    b.read_before = Clock::now();
    value = read();
    b.read_after = Clock::now();
    b.Check(value, what);
    EXPECT_GE(value, wait.count());
}

TEST(TimingTimer, MillisecondTimerCountsFromItsInit) {
    CheckTimer(port::TimerInit, port::TimerRead, milliseconds(25), "first");
    // A second init starts again from zero.
    CheckTimer(port::TimerInit, port::TimerRead, milliseconds(12), "again");
}

TEST(TimingTimer, MicrosecondTimerCountsFromItsInit) {
    CheckTimer(port::TimerInitUs, port::TimerReadUs, microseconds(25000), "first");
    CheckTimer(port::TimerInitUs, port::TimerReadUs, microseconds(3000), "again");
}

TEST(TimingTimer, EachInitResetsOnlyItsOwnTimer) {
    Bracket<microseconds> us;
    us.init_before = Clock::now();
    port::TimerInitUs();
    us.init_after = Clock::now();
    std::this_thread::sleep_for(milliseconds(20));
    port::TimerInit();
    us.read_before = Clock::now();
    const uint32_t us_value = port::TimerReadUs();
    us.read_after = Clock::now();
    us.Check(us_value, "the microsecond timer runs on through TimerInit");
    EXPECT_GE(us_value, 20000u);

    Bracket<milliseconds> ms;
    ms.init_before = Clock::now();
    port::TimerInit();
    ms.init_after = Clock::now();
    std::this_thread::sleep_for(milliseconds(20));
    port::TimerInitUs();
    ms.read_before = Clock::now();
    const uint32_t ms_value = port::TimerRead();
    ms.read_after = Clock::now();
    ms.Check(ms_value, "the millisecond timer runs on through TimerInitUs");
    EXPECT_GE(ms_value, 20u);
}

TEST(TimingTimer, ConcurrentInitsAndReadsStaySane) {
    // Both timers start now: a read before thread 0's first init would otherwise count from an
    // earlier test's init, or from the library's load, which may be more than ten seconds ago.
    port::TimerInitUs();
    port::TimerInit();
    std::atomic<bool> stop{false};
    std::atomic<int> insane{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            while (!stop) {
                if (t == 0) {
                    port::TimerInitUs();
                    port::TimerInit();
                }
                // A read racing an init sees the old start or the new one, never a time before it.
                insane += port::TimerReadUs() > 10'000'000u;
                insane += port::TimerRead() > 10'000u;
            }
        });
    }
    std::this_thread::sleep_for(milliseconds(100));
    stop = true;
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(insane, 0);
}

// A thread's scheduling as the kernel has it (the real-time switch changes threads by their id,
// which glibc's pthread_getschedparam would not see).
struct Scheduling {
    int policy = -1; // SCHED_RESET_ON_FORK included
    int priority = -1;
    int nice = 99;
    bool operator==(const Scheduling &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Scheduling &s) {
    return out << "{policy " << s.policy << ", priority " << s.priority << ", nice " << s.nice
               << "}";
}

Scheduling Current(pid_t tid = 0) {
    Scheduling s;
    s.policy = sched_getscheduler(tid);
    sched_param param{};
    sched_getparam(tid, &param);
    s.priority = param.sched_priority;
    errno = 0;
    s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid != 0 ? tid : gettid()));
    return s;
}

int BasePolicy(const Scheduling &s) { return s.policy & ~SCHED_RESET_ON_FORK; }

// Sets the calling thread's policy (a normal one, which needs no right) and nice value; raising the
// nice value is always allowed.
bool SetNormal(int policy, int nice) {
    sched_param param{};
    return sched_setscheduler(0, policy, &param) == 0 &&
           setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) == 0;
}

// Whether a thread of this process may take SCHED_FIFO at its top priority, and whether it may
// lower its nice value (each tried on a scratch thread).
bool MayTakeFifo() {
    bool may = false;
    OnOwnThread([&] {
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_FIFO);
        may = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
    });
    return may;
}

bool MayLowerNice() {
    bool may = false;
    OnOwnThread([&] { may = SetNormal(SCHED_OTHER, 4) && SetNormal(SCHED_OTHER, 3); });
    return may;
}

TEST(TimingRealTime, OnRaisesThePriorityAndOffRestoresExactlyWhatTheThreadHad) {
    const bool fifo = MayTakeFifo();
    const bool lower_nice = MayLowerNice();
    OnOwnThread([fifo, lower_nice] {
        // A policy and nice value of our own choosing, to see them come back.
        ASSERT_TRUE(SetNormal(SCHED_BATCH, 4));
        const Scheduling before = Current();

        port::RealTime(true);
        const Scheduling on = Current();
        if (fifo) {
            EXPECT_EQ(BasePolicy(on), SCHED_FIFO);
            EXPECT_EQ(on.priority, sched_get_priority_max(SCHED_FIFO));
        } else {
            // Without the right, at best a lower nice value; never a worse one.
            EXPECT_EQ(on.policy, before.policy);
            EXPECT_EQ(on.priority, before.priority);
            EXPECT_LE(on.nice, before.nice);
            EXPECT_GE(on.nice, -20);
        }
        if (fifo || lower_nice) {
            EXPECT_NE(on, before) << "the thread may be raised, so it must have been";
        } else {
            EXPECT_EQ(on, before);
        }

        // A second "on" changes nothing, and above all does not take "on" as the original.
        port::RealTime(true);
        EXPECT_EQ(Current(), on);
        port::RealTime(false);
        EXPECT_EQ(Current(), before);
        port::RealTime(false);
        EXPECT_EQ(Current(), before);

        // Once restored, the next "on" saves what the thread has by then.
        ASSERT_TRUE(SetNormal(SCHED_OTHER, 7));
        const Scheduling later = Current();
        port::RealTime(true);
        port::RealTime(false);
        EXPECT_EQ(Current(), later);
    });
}

// A thread with a scheduling of its own that waits, running, until it is let go.
class WaitingThread {
public:
    WaitingThread(int policy, int nice, std::function<void()> first = {})
        : thread_([this, policy, nice, first = std::move(first)] {
              const Scheduling before = SetNormal(policy, nice) ? Current() : Scheduling{};
              if (first) {
                  first();
              }
              ready_.set_value({gettid(), before});
              go_.get_future().wait();
          }) {
        const auto [tid, before] = ready_.get_future().get();
        tid_ = tid;
        before_ = before;
    }
    ~WaitingThread() {
        go_.set_value();
        thread_.join();
    }
    WaitingThread(const WaitingThread &) = delete;
    WaitingThread &operator=(const WaitingThread &) = delete;

    pid_t Tid() const { return tid_; }
    const Scheduling &Before() const { return before_; }

private:
    std::promise<std::pair<pid_t, Scheduling>> ready_;
    std::promise<void> go_;
    pid_t tid_ = 0;
    Scheduling before_;
    std::thread thread_;
};

TEST(TimingRealTime, IsOneModeForEveryThreadOfTheProcess) {
    const bool fifo = MayTakeFifo();
    if (!fifo && !MayLowerNice()) {
        GTEST_SKIP() << "no thread here may be raised";
    }
    OnOwnThread([fifo] {
        const Scheduling runner_before = Current();
        // One thread that never calls the switch, one that turns it on; each with its own
        // scheduling, to see each come back.
        const WaitingThread bystander(SCHED_BATCH, 4);
        const WaitingThread switcher(SCHED_OTHER, 2, [] { port::RealTime(true); });
        ASSERT_NE(bystander.Before(), Scheduling{});
        ASSERT_NE(switcher.Before(), Scheduling{});

        if (fifo) {
            for (const pid_t tid : {bystander.Tid(), gettid()}) {
                SCOPED_TRACE(tid);
                const Scheduling now = Current(tid);
                EXPECT_EQ(BasePolicy(now), SCHED_FIFO);
                EXPECT_EQ(now.priority, sched_get_priority_max(SCHED_FIFO));
            }
        } else {
            // A nice value of 4 may be lowered (MayLowerNice), so the bystander's was.
            EXPECT_LT(Current(bystander.Tid()).nice, bystander.Before().nice);
        }

        // A thread started while the mode is on, by a raised thread: at normal priority (what
        // "off" never raised it cannot set back), and the one that turns the mode off.
        Scheduling started_as;
        std::thread([&started_as] {
            started_as = Current();
            port::RealTime(false);
        }).join();
        if (fifo) {
            EXPECT_EQ(BasePolicy(started_as), SCHED_OTHER);
            EXPECT_EQ(started_as.priority, 0);
        }

        EXPECT_EQ(Current(bystander.Tid()), bystander.Before());
        EXPECT_EQ(Current(switcher.Tid()), switcher.Before());
        EXPECT_EQ(Current(), runner_before);
    });
}

// The deadline scheduler's parameters, as the kernel's sched_setattr takes them (glibc has no
// wrapper).
struct DeadlineAttributes {
    uint32_t size = sizeof(DeadlineAttributes);
    uint32_t policy = SCHED_DEADLINE;
    uint64_t flags = 0;
    int32_t nice = 0;
    uint32_t priority = 0;
    uint64_t runtime_ns = 1'000'000;
    uint64_t deadline_ns = 10'000'000;
    uint64_t period_ns = 10'000'000;
};

TEST(TimingRealTime, LeavesADeadlineThreadAsItIs) {
    OnOwnThread([] {
        // A thread under the deadline scheduler, waiting until it is let go.
        std::promise<std::pair<pid_t, bool>> ready;
        std::promise<void> go;
        std::thread deadline([&] {
            DeadlineAttributes attributes;
            const bool set = syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
            ready.set_value({gettid(), set});
            go.get_future().wait();
        });
        const auto [tid, set] = ready.get_future().get();
        if (!set) {
            go.set_value();
            deadline.join();
            GTEST_SKIP() << "no thread here may take SCHED_DEADLINE";
        }
        const Scheduling before = Current(tid);
        ASSERT_EQ(BasePolicy(before), SCHED_DEADLINE);

        port::RealTime(true);
        EXPECT_EQ(Current(tid), before) << "raised out of the deadline scheduler";
        port::RealTime(false);
        EXPECT_EQ(Current(tid), before) << "not set back";
        go.set_value();
        deadline.join();
    });
}

// A thread's name is its own and appears raw where the switch looks for the process's threads.
TEST(TimingRealTime, ReachesAThreadWhateverItsName) {
    if (!MayTakeFifo()) {
        GTEST_SKIP() << "no thread here may take SCHED_FIFO";
    }
    for (const char *name : {"worker", "x) (y", "a\nb", ") 1 2 3"}) {
        SCOPED_TRACE(name);
        OnOwnThread([name] {
            const WaitingThread named(SCHED_OTHER, 0,
                                      [name] { pthread_setname_np(pthread_self(), name); });
            port::RealTime(true);
            EXPECT_EQ(BasePolicy(Current(named.Tid())), SCHED_FIFO);
            port::RealTime(false);
            EXPECT_EQ(Current(named.Tid()), named.Before());
        });
    }
}

// Without /proc (a namespace of its own, /proc covered), the mode can reach the calling thread
// alone, and still does.
TEST(TimingRealTime, WithoutProcRaisesAndRestoresTheCallingThread) {
    if (!MayTakeFifo() && !MayLowerNice()) {
        GTEST_SKIP() << "no thread here may be raised";
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/proc", "tmpfs", 0, nullptr) != 0 || access("/proc/self", F_OK) == 0 ||
            !SetNormal(SCHED_BATCH, 4)) {
            _exit(77);
        }
        const Scheduling before = Current();
        port::RealTime(true);
        if (Current() == before) {
            _exit(10);
        }
        port::RealTime(false);
        _exit(Current() == before ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "/proc could not be covered here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TimingRealTime, OffWithoutOnLeavesTheThreadAlone) {
    OnOwnThread([] {
        ASSERT_TRUE(SetNormal(SCHED_BATCH, 2));
        const Scheduling before = Current();
        port::RealTime(false);
        EXPECT_EQ(Current(), before);
    });
}

// Drops CAP_SYS_NICE from the calling process; false if it could not.
bool DropSysNice() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    data[CAP_TO_INDEX(CAP_SYS_NICE)].permitted &= ~CAP_TO_MASK(CAP_SYS_NICE);
    return syscall(SYS_capset, &header, data) == 0;
}

// Makes every sched_setscheduler of the calling process to a real-time policy fail with EPERM, as
// it does where real-time scheduling is not granted, while normal policies and setpriority keep
// working.
bool RefuseRealTimePolicies() {
    constexpr uint32_t kPolicyArgument =
        offsetof(seccomp_data, args) + sizeof(uint64_t); // low half
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sched_setscheduler, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kPolicyArgument),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, ~static_cast<uint32_t>(SCHED_RESET_ON_FORK)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SCHED_FIFO, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SCHED_RR, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The lowest nice value RLIMIT_NICE grants a thread without CAP_SYS_NICE.
int NiceFloorOfTheLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NICE, &limit);
    return limit.rlim_cur >= 40 ? -20 : 20 - static_cast<int>(limit.rlim_cur);
}

TEST(TimingRealTime, WithoutSchedFifoTakesTheBestNiceValueAndRestores) {
    // Each case runs in a child that loses a right for real; the exit status says which check
    // failed, 77 that the right could not be taken away here.
    struct Case {
        const char *name;
        bool (*take_away)();
        int (*expected_nice)(); // after "on", from a starting nice value of 3
    };
    const Case cases[] = {
        {"SCHED_FIFO refused, CAP_SYS_NICE kept: the least nice value", RefuseRealTimePolicies,
         [] { return -20; }},
        {"no CAP_SYS_NICE: as far as RLIMIT_NICE allows, never worse", DropSysNice,
         [] { return std::min(3, NiceFloorOfTheLimit()); }},
    };
    std::string not_run;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!SetNormal(SCHED_OTHER, 3) || !c.take_away()) {
                _exit(77);
            }
            sched_param param{};
            param.sched_priority = sched_get_priority_max(SCHED_FIFO);
            rlimit rtprio{};
            getrlimit(RLIMIT_RTPRIO, &rtprio);
            if (rtprio.rlim_cur != 0 || sched_setscheduler(0, SCHED_FIFO, &param) == 0) {
                _exit(77); // SCHED_FIFO is still to be had
            }
            const Scheduling before = Current();
            port::RealTime(true);
            const Scheduling on = Current();
            if (BasePolicy(on) != SCHED_OTHER || on.nice != c.expected_nice()) {
                _exit(10);
            }
            // A thread started meanwhile, which "off" cannot reach: a negative nice value is not
            // handed down to it.
            int started_nice = 99;
            std::thread([&started_nice] { started_nice = Current().nice; }).join();
            if (started_nice != std::max(on.nice, 0)) {
                _exit(12);
            }
            port::RealTime(false);
            // As before, but for the reset-on-fork flag where only CAP_SYS_NICE could clear it.
            Scheduling after = Current();
            if (c.take_away == DropSysNice) {
                after.policy = BasePolicy(after) | (before.policy & SCHED_RESET_ON_FORK);
            }
            _exit(after == before ? 0 : 11);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) {
            not_run += std::string(" [") + c.name + "]";
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    if (!not_run.empty()) {
        GTEST_SKIP() << "the right could not be taken away here for" << not_run;
    }
}

} // namespace
