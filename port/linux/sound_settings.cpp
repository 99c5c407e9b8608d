#include "sound_settings.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace port {

namespace {

// Long enough for a stopped sound to close its device, short of holding up the program's end.
constexpr auto kStopGrace = std::chrono::seconds(1);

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

Playback::~Playback() {
    if (current_) {
        current_->Stop(kStopGrace);
    }
}

bool Playback::Busy() const {
    std::lock_guard lock(current_mutex_);
    return current_ && !current_->Over();
}

void Playback::Play(const Starter &start) {
    std::lock_guard lock(mutex_);
    if (current_) {
        // In a child of a fork, a thread of the parent's counts as over: this returns at once.
        current_->Finish();
    }
    Sound sound = start();
    std::unique_ptr<TimeLimitedThread> next;
    if (sound.play) {
        next = std::make_unique<TimeLimitedThread>(
            std::move(sound.play), DeadlineAfter(2 * sound.length + std::chrono::seconds(2)));
    }
    TimeLimitedThread *const playing = next.get();
    {
        std::lock_guard current(current_mutex_);
        current_ = std::move(next); // the sound before is over
    }
    if (playing != nullptr) {
        playing->Start();
    }
}

} // namespace port
