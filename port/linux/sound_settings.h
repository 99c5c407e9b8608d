// What the ALSA and the virtual sound devices share: the rate and sample size in force, and the
// playback that plays one sound at a time on a thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "fork_generation.h"
#include "sound_thread.h"

namespace port {

inline constexpr uint32_t kDefaultSoundRate = 11025;
// SetRate ignores 0 and rates above this one, keeping the rate in force.
inline constexpr uint32_t kMaxSoundRate = 384000;

// The rate and sample size of one capture or playback.
struct SoundFormat {
    uint32_t rate = kDefaultSoundRate;
    uint32_t bytes_per_sample = 1;

    // A byte of silence: the midpoint for unsigned 8-bit samples, zero for signed 16-bit ones.
    uint8_t Silence() const { return bytes_per_sample == 1 ? 0x80 : 0x00; }
    // How long `size` bytes take to play.
    std::chrono::nanoseconds Duration(uint32_t size) const;
};

// Now plus `wait`, held short of the clock's end so that the longest sounds cannot overflow it.
std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::nanoseconds wait);

// Sleeps until `deadline`; false when `stop` was requested first.
bool SleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop);

// The rate and sample size in force: 11025 Hz, 1 byte until set.
class SoundSettings {
public:
    SoundFormat Format() const;
    uint32_t Rate() const;
    void SetRate(uint32_t hertz);
    uint32_t BytesPerSample() const;
    // Takes 1 or 2 and ignores anything else; returns the value now in force.
    uint32_t SetBytesPerSample(uint32_t bytes);

private:
    mutable ForkSafeMutex mutex_;
    SoundFormat format_;
};

// Plays one sound at a time on a thread of its own, for twice its time and two seconds at most.
class Playback {
public:
    // Plays one sound to its end, until its deadline or until `stop` is requested; runs on the
    // playback thread.
    using Player = TimeLimitedThread::Job;
    // A sound ready to play, `length` long; an empty Player means there is nothing to play.
    struct Sound {
        Player play;
        std::chrono::nanoseconds length{0};
    };
    // Gets a sound ready on the caller's thread (copies it, opens the device).
    using Starter = std::function<Sound()>;

    Playback() = default;
    // Stops the sound playing and waits for it a little; a sound held in its device is left.
    ~Playback();
    Playback(const Playback &) = delete;
    Playback &operator=(const Playback &) = delete;

    // Waits for the sound playing to end, at most until its limit, then starts the next one and
    // returns; when no thread can be started for it, it plays on the caller's thread and Play
    // returns once it has ended.
    void Play(const Starter &start);
    // True from the start of a sound until its Player has returned and been destroyed (so a device
    // it holds is closed by the time Busy turns false) or its limit has passed, whichever is first:
    // a device that holds the playing thread past the limit (a plugin blocked in its own write or
    // close) is left to that thread. False in a child process forked while the sound played: the
    // thread playing it did not come along.
    bool Busy() const;

private:
    ForkSafeMutex mutex_;                 // one Play at a time
    mutable ForkSafeMutex current_mutex_; // guards current_, which Busy reads while Play waits
    std::unique_ptr<TimeLimitedThread> current_;
};

} // namespace port
