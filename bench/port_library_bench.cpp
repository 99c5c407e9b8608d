// The Linux port library's timing and serial port, measured:
//
// - DelayMicroseconds(10, 100, 1000) beside clock_nanosleep of the same length with the thread's
//   default timer slack. Each call is timed on CLOCK_MONOTONIC; the counters give how much longer
//   than asked it took (overshoot): median, 99th percentile and largest, in microseconds.
// - SENDBYTE and READBYTE round trips through the real serial device (termios) on a pseudo-
//   terminal, whose other end echoes every byte back from a thread: round trips per second.
//
// DelayMicroseconds lowers the calling thread's timer slack for its sleep alone; each benchmark
// reports the slack its thread has after it as timer_slack_ns, the default for both.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serial_device.h"
#include "timing.h"

namespace {

// The timer slack the process started with: the default the baseline sleeps with.
unsigned long g_default_slack_ns = 0;

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

unsigned long TimerSlackNs() { return static_cast<unsigned long>(prctl(PR_GET_TIMERSLACK)); }

// Median, 99th percentile and largest of the overshoots, as counters in microseconds.
void ReportOvershoot(benchmark::State &state, std::vector<int64_t> &overshoot_ns) {
    if (overshoot_ns.empty()) {
        return;
    }
    std::sort(overshoot_ns.begin(), overshoot_ns.end());
    const auto at = [&](double fraction) {
        const auto index = static_cast<size_t>(fraction * static_cast<double>(overshoot_ns.size()));
        return static_cast<double>(overshoot_ns[std::min(index, overshoot_ns.size() - 1)]) / 1000.0;
    };
    state.counters["overshoot_median_us"] = at(0.5);
    state.counters["overshoot_p99_us"] = at(0.99);
    state.counters["overshoot_max_us"] = static_cast<double>(overshoot_ns.back()) / 1000.0;
    state.counters["samples"] = static_cast<double>(overshoot_ns.size());
}

void DelayMicrosecondsBench(benchmark::State &state) {
    const auto us = static_cast<uint32_t>(state.range(0));
    std::vector<int64_t> overshoot;
    overshoot.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        const int64_t start = NowNs();
        port::DelayMicroseconds(us);
        overshoot.push_back(NowNs() - start - int64_t{us} * 1000);
    }
    ReportOvershoot(state, overshoot);
    state.counters["timer_slack_ns"] = static_cast<double>(TimerSlackNs());
}

void ClockNanosleepBench(benchmark::State &state) {
    const auto us = static_cast<uint32_t>(state.range(0));
    // The process's default slack, whatever ran on this thread before.
    if (TimerSlackNs() != g_default_slack_ns) {
        prctl(PR_SET_TIMERSLACK, g_default_slack_ns, 0UL, 0UL, 0UL);
    }
    const timespec length{0, static_cast<long>(us) * 1000};
    std::vector<int64_t> overshoot;
    overshoot.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        const int64_t start = NowNs();
        clock_nanosleep(CLOCK_MONOTONIC, 0, &length, nullptr);
        overshoot.push_back(NowNs() - start - int64_t{us} * 1000);
    }
    ReportOvershoot(state, overshoot);
    state.counters["timer_slack_ns"] = static_cast<double>(TimerSlackNs());
}

// A pseudo-terminal whose master side echoes every byte it receives from a thread of its own.
class EchoingPty {
public:
    EchoingPty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0) {
            return;
        }
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        if (stop_ < 0) {
            return;
        }
        slave_ = name;
        echo_ = std::thread([this] { Echo(); });
    }
    ~EchoingPty() {
        if (echo_.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(stop_, &one, sizeof one);
            echo_.join();
        }
        if (stop_ >= 0) {
            ::close(stop_);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    EchoingPty(const EchoingPty &) = delete;
    EchoingPty &operator=(const EchoingPty &) = delete;

    // The slave's path; empty when there is no pseudo-terminal.
    const std::string &Slave() const { return slave_; }

private:
    void Echo() {
        for (;;) {
            pollfd fds[2] = {{master_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[1].revents != 0) {
                return;
            }
            if ((fds[0].revents & POLLIN) == 0) {
                // Hung up while the slave is closed: wait for it to be opened again.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            char bytes[64];
            const ssize_t got = ::read(master_, bytes, sizeof bytes);
            if (got > 0) {
                [[maybe_unused]] const ssize_t written =
                    ::write(master_, bytes, static_cast<size_t>(got));
            }
        }
    }

    int master_ = -1;
    int stop_ = -1;
    std::string slave_;
    std::thread echo_;
};

void TermiosRoundTrip(benchmark::State &state) {
    EchoingPty pty;
    if (pty.Slave().empty()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    std::unique_ptr<port::SerialDevice> serial = port::MakeTermiosSerial();
    const std::string settings = pty.Slave() + ":115200,N,8,1";
    if (!serial->Open(settings.c_str())) {
        state.SkipWithError(("cannot open " + settings).c_str());
        return;
    }
    serial->SetTimeout(1000);
    uint8_t byte = 0;
    int64_t wrong = 0;
    for (auto _ : state) {
        serial->SendByte(byte);
        if (serial->ReadByte() != byte) {
            ++wrong;
        }
        ++byte;
    }
    serial->Close();
    state.counters["round_trips_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["wrong_or_lost"] = static_cast<double>(wrong);
}

} // namespace

int main(int argc, char **argv) {
    g_default_slack_ns = TimerSlackNs();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Enough samples for a 99th percentile worth the name, in a few seconds each.
    const struct {
        int us;
        int calls;
    } delays[] = {{10, 20000}, {100, 10000}, {1000, 2000}};
    const struct {
        const char *name;
        void (*bench)(benchmark::State &);
    } sleepers[] = {{"clock_nanosleep_default_slack", ClockNanosleepBench},
                    {"DelayMicroseconds", DelayMicrosecondsBench}};
    for (const auto &sleeper : sleepers) {
        for (const auto &delay : delays) {
            benchmark::RegisterBenchmark(sleeper.name, sleeper.bench)
                ->Arg(delay.us)
                ->Iterations(delay.calls)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        }
    }
    // Rounds of 20000 round trips, as pyserial_roundtrip.py runs them.
    benchmark::RegisterBenchmark("termios_sendbyte_readbyte_pty", TermiosRoundTrip)
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(20000)
        ->Repetitions(5)
        ->ComputeStatistics(
            "min",
            [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics(
            "max",
            [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); })
        ->ReportAggregatesOnly(true)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
