// The real-time switch: one mode for the whole process, as the rest of the library's state is.
// Linux schedules threads, not processes, so "on" raises every thread the process has and "off"
// sets each of them back to what it had, whichever thread asks.
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fork_generation.h"
#include "timing.h"

namespace port {

namespace {

// A thread of this process, told apart from a later one given the same id by its start time.
struct ThreadId {
    pid_t tid = 0;
    unsigned long long start_time = 0;
    bool operator==(const ThreadId &) const = default;
};

// When the thread `tid` of this process started (clock ticks since boot, field 22 of its stat);
// none when there is no such thread.
std::optional<unsigned long long> StartTime(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    FILE *file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        return std::nullopt;
    }
    // The whole of it: the name in parentheses is the thread's own, raw, and may hold blanks,
    // parentheses and line ends. Fields count from the last ')', after which comes field 3.
    char line[1024];
    const size_t length = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[length] = '\0';
    const char *rest = std::strrchr(line, ')');
    if (rest == nullptr) {
        return std::nullopt;
    }
    ++rest;
    for (int field = 3; field < 22; ++field) {
        rest = std::strchr(rest + 1, ' ');
        if (rest == nullptr) {
            return std::nullopt;
        }
    }
    char *end = nullptr;
    const unsigned long long start = std::strtoull(rest + 1, &end, 10);
    if (end == rest + 1) {
        return std::nullopt;
    }
    return start;
}

// Where /proc cannot be read, threads have no start time and the mode reaches the calling thread
// alone, which only that thread can then set back: a look from another thread does not list it.
constexpr unsigned long long kUnknownStart = 0;

// The threads the process has now.
std::vector<ThreadId> ProcessThreads() {
    std::vector<ThreadId> threads;
    DIR *tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        threads.push_back({gettid(), kUnknownStart});
        return threads;
    }
    while (const dirent *entry = ::readdir(tasks)) {
        char *end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || tid <= 0) {
            continue; // "." and ".."
        }
        if (const std::optional<unsigned long long> start = StartTime(static_cast<pid_t>(tid))) {
            threads.push_back({static_cast<pid_t>(tid), *start});
        }
    }
    ::closedir(tasks);
    return threads;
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

// A thread raised by the mode, with what it had before.
struct RaisedThread {
    ThreadId id;
    int policy = SCHED_OTHER; // as the kernel reports it, SCHED_RESET_ON_FORK included
    sched_param param{};
    int nice = 0;
    bool policy_changed = false;
    bool nice_changed = false;
};

// SCHED_FIFO at `priority`. Reset on fork: a thread or process started by a raised thread starts
// at normal priority, as the mode's "off" cannot reach what it never raised.
bool SetFifo(pid_t tid, int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

// Lowers the thread's nice value to the least it may take; the new value, none if it could not.
std::optional<int> RaiseNicePriority(pid_t tid, int current) {
    // -20 needs CAP_SYS_NICE; without it RLIMIT_NICE says how far we may go.
    for (const int target : {-20, NiceLimit()}) {
        if (target < current && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), target) == 0) {
            return target;
        }
    }
    return std::nullopt;
}

// Raises one thread: SCHED_FIFO at the top priority, else at the RLIMIT_RTPRIO ceiling, else the
// least nice value. None when the thread is gone or nothing could be changed. A SCHED_DEADLINE
// thread is left as it is: it runs ahead of every SCHED_FIFO thread already, and its deadline
// parameters could not be set back by sched_setscheduler.
std::optional<RaisedThread> Raise(const ThreadId &id) {
    RaisedThread raised;
    raised.id = id;
    raised.policy = sched_getscheduler(id.tid);
    if (raised.policy < 0 || (raised.policy & ~SCHED_RESET_ON_FORK) == SCHED_DEADLINE ||
        sched_getparam(id.tid, &raised.param) != 0) {
        return std::nullopt;
    }
    errno = 0;
    raised.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(id.tid));
    if (raised.nice == -1 && errno != 0) {
        return std::nullopt;
    }
    const int rtprio = RtprioLimit();
    if (SetFifo(id.tid, sched_get_priority_max(SCHED_FIFO)) ||
        (rtprio > 0 && SetFifo(id.tid, rtprio))) {
        raised.policy_changed = true;
    } else if (const std::optional<int> nice = RaiseNicePriority(id.tid, raised.nice)) {
        raised.nice_changed = true;
        // Reset on fork takes a negative nice value back to 0 in what the thread starts; setting
        // the flag needs no right.
        raised.policy_changed =
            *nice < 0 && (raised.policy & SCHED_RESET_ON_FORK) == 0 &&
            sched_setscheduler(id.tid, raised.policy | SCHED_RESET_ON_FORK, &raised.param) == 0;
    }
    if (!raised.policy_changed && !raised.nice_changed) {
        return std::nullopt;
    }
    return raised;
}

void Restore(const RaisedThread &raised) {
    const pid_t tid = raised.id.tid;
    if (raised.policy_changed && sched_setscheduler(tid, raised.policy, &raised.param) != 0 &&
        errno == EPERM) {
        // Only a privileged thread may clear the reset-on-fork flag; the policy itself comes back.
        sched_setscheduler(tid, raised.policy | SCHED_RESET_ON_FORK, &raised.param);
    }
    if (raised.nice_changed) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), raised.nice);
    }
}

ForkSafeMutex g_mutex;
// The threads "on" raised and "off" has not yet set back.
std::vector<RaisedThread> g_raised;

} // namespace

void RealTime(bool on) {
    const std::lock_guard lock(g_mutex);
    if (!on && g_raised.empty()) {
        return; // nothing to set back, and no need to look at the threads
    }
    // One look at the process's threads serves both: a raised thread not among them has ended
    // (its id may be another's by now).
    const std::vector<ThreadId> threads = ProcessThreads();
    const auto running = [&threads](const ThreadId &id) {
        return std::find(threads.begin(), threads.end(), id) != threads.end();
    };
    if (on) {
        // Threads gone since are forgotten; those started since are raised now.
        std::erase_if(g_raised, [&](const RaisedThread &raised) { return !running(raised.id); });
        for (const ThreadId &id : threads) {
            const bool raised_already =
                std::any_of(g_raised.begin(), g_raised.end(),
                            [&id](const RaisedThread &raised) { return raised.id == id; });
            if (raised_already) {
                continue; // a second "on" must not take "on" as what the thread had
            }
            if (std::optional<RaisedThread> raised = Raise(id)) {
                g_raised.push_back(*raised);
            }
        }
        return;
    }
    for (const RaisedThread &raised : g_raised) {
        if (running(raised.id)) {
            Restore(raised);
        }
    }
    // The next "on" saves whatever each thread has by then.
    g_raised.clear();
}

} // namespace port
