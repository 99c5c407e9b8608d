// A sound device wired back to itself: each sound played is queued, and captures take from the
// queue. A capture returns at once, topped up with silence when the queue runs short, so scripts
// and tests need not wait for the capture time; playback keeps the device busy for the playing
// time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>

#include "sound_device.h"
#include "sound_settings.h"

namespace port {

namespace {

class VirtualSound final : public SoundDevice {
public:
    bool Available() override { return true; }

    void ReportCapture() override {
        std::fprintf(stderr, "sound capture device: virtual, capturing what was played\n");
    }
    void ReportPlayback() override {
        std::fprintf(stderr, "sound playback device: virtual, played sound is captured back\n");
    }

    void Capture(uint8_t *buffer, uint32_t size) override {
        const SoundFormat format = settings_.Format();
        std::lock_guard lock(mutex_);
        const size_t taken = std::min<size_t>(size, queue_.size());
        std::copy_n(queue_.begin(), taken, buffer);
        // An odd size of 16-bit samples ends in the low byte of one more sample, which is taken
        // whole, as a device delivers it, so that the next capture starts on a sample.
        const size_t whole = taken + taken % format.bytes_per_sample;
        queue_.erase(queue_.begin(),
                     queue_.begin() + static_cast<std::ptrdiff_t>(std::min(whole, queue_.size())));
        std::fill(buffer + taken, buffer + size, format.Silence());
    }

    void Play(const uint8_t *buffer, uint32_t size) override {
        const SoundFormat format = settings_.Format();
        // A trailing half sample cannot be played and is left out, as on a real device.
        const uint32_t played = size - size % format.bytes_per_sample;
        playback_.Play([&]() -> Playback::Sound {
            // Queued once the sound before has ended, as a loopback cable would carry it.
            {
                std::lock_guard lock(mutex_);
                // Nobody capturing: like a cable, the loop keeps only the latest stretch of sound,
                // so of a longer sound only its end is queued at all.
                const size_t kept = std::min<size_t>(played, kMaxQueued);
                queue_.insert(queue_.end(), buffer + (played - kept), buffer + played);
                if (queue_.size() > kMaxQueued) {
                    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(
                                                                      queue_.size() - kMaxQueued));
                }
            }
            if (played == 0) {
                return {};
            }
            const std::chrono::nanoseconds length = format.Duration(played);
            const auto end = DeadlineAfter(length);
            return {[end](std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
                        SleepUntil(std::min(end, deadline), stop);
                    },
                    length};
        });
    }

    bool Busy() override { return playback_.Busy(); }

    uint32_t Rate() override { return settings_.Rate(); }
    void SetRate(uint32_t hertz) override { settings_.SetRate(hertz); }
    uint32_t BytesPerSample() override { return settings_.BytesPerSample(); }
    uint32_t SetBytesPerSample(uint32_t bytes) override {
        return settings_.SetBytesPerSample(bytes);
    }

private:
    static constexpr size_t kMaxQueued = size_t{4} << 20;

    SoundSettings settings_;
    ForkSafeMutex mutex_;       // guards queue_
    std::deque<uint8_t> queue_; // played and not yet captured
    Playback playback_;         // last, so that its sound stops first
};

} // namespace

std::unique_ptr<SoundDevice> MakeVirtualSound() { return std::make_unique<VirtualSound>(); }

} // namespace port
