#include "sound_settings.h"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <memory>

#include <pthread.h>

#include "fork_generation.h"

namespace port {

namespace {

// While it lives, threads this thread starts start with every asynchronous signal blocked: they
// are the library's own, and a signal meant for the program (a process-wide timer's SIGPROF, an
// engine's time limit among them, SIGINT) then goes to one of the program's threads, whose
// handlers expect it there. Processor faults stay deliverable: blocked, they would end the process.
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

} // namespace

std::chrono::nanoseconds SoundFormat::Duration(uint32_t size) const {
    // At most 2^32 bytes at 1 byte per second: 4.3e18 ns still fits the 63 bits of nanoseconds.
    const uint64_t bytes_per_second = uint64_t{rate} * bytes_per_sample;
    return std::chrono::nanoseconds(uint64_t{size} * 1'000'000'000 / bytes_per_second);
}

std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::nanoseconds wait) {
    // A year is as good as forever here, and the sum cannot overflow.
    constexpr std::chrono::nanoseconds longest = std::chrono::hours(24 * 365);
    return std::chrono::steady_clock::now() + std::min(wait, longest);
}

bool SleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

SoundFormat SoundSettings::Format() const {
    std::lock_guard lock(mutex_);
    return format_;
}

uint32_t SoundSettings::Rate() const { return Format().rate; }

void SoundSettings::SetRate(uint32_t hertz) {
    if (hertz == 0 || hertz > kMaxSoundRate) {
        return;
    }
    std::lock_guard lock(mutex_);
    format_.rate = hertz;
}

uint32_t SoundSettings::BytesPerSample() const { return Format().bytes_per_sample; }

uint32_t SoundSettings::SetBytesPerSample(uint32_t bytes) {
    std::lock_guard lock(mutex_);
    if (bytes == 1 || bytes == 2) {
        format_.bytes_per_sample = bytes;
    }
    return format_.bytes_per_sample;
}

bool Playback::Busy() const {
    return busy_.load() && started_in_.load(std::memory_order_relaxed) == ForkGeneration();
}

void Playback::Play(const Starter &start) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) {
        // In a child of a fork, a thread of the parent's counts as ended: the join returns at once.
        thread_.join();
    }
    Player player = start();
    if (!player) {
        return;
    }
    // Shared, so that the sound is still here to play should the thread not start.
    const auto playing = std::make_shared<Player>(std::move(player));
    const auto play = [this](Player &sound, std::stop_token stop) {
        sound(stop);
        sound = nullptr; // closes what the player holds before Busy says it is over
        busy_ = false;
    };
    started_in_.store(ForkGeneration(), std::memory_order_relaxed);
    busy_ = true;
    try {
        const AsyncSignalsBlockedForNewThreads blocked;
        thread_ = std::jthread([play, playing](std::stop_token stop) { play(*playing, stop); });
    } catch (...) {
        // No thread to be had: the sound plays here instead, and Play returns once it has ended.
        play(*playing, std::stop_token());
    }
}

} // namespace port
