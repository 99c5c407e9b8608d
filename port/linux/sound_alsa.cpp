// Sound through ALSA's PCM devices, mono, unsigned 8-bit or signed 16-bit little-endian samples.
// Every stream is opened non-blocking and waited on with a deadline, so that a device that is held
// elsewhere or stops moving gives silence or an unfinished playback instead of a hang; and each
// plays or captures on a thread of its own with a time limit, so that a plugin that blocks in a
// call of its own holds up nothing but that thread.
#include "sound_alsa.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fork_generation.h"
#include "sound_settings.h"
#include "sound_thread.h"

namespace port {

namespace {

using std::chrono::steady_clock;

// Room for hiccups: long enough not to underrun a playback, short enough to answer stop quickly.
constexpr unsigned kPlaybackLatencyUs = 200'000;
constexpr unsigned kCaptureLatencyUs = 100'000;
// Longest single wait on a stream, so that a stop request or a deadline is seen in time.
constexpr int kWaitSliceMs = 100;

// ALSA prints its own diagnostics to standard error whenever a device fails to open, which on a
// machine without a sound card is every SOUNDIS; a port library says what it has to say through its
// results (and SOUNDCAPIN/SOUNDCAPOUT). So while this library works with ALSA, the calling thread's
// diagnostics are dropped. Only the thread's own handler is set: the process's handler, which the
// host program may use or have set, stays as it is, and nothing points into this library once it
// is unloaded.
void IgnoreAlsaDiagnostic(const char *, int, const char *, int, const char *, va_list) {}

// ALSA's header declares snd_lib_error_set_local after its extern "C" block has closed, so C++
// would look for it under a mangled name; this declares it by its own.
extern "C" snd_local_error_handler_t
SetThreadAlsaErrorHandler(snd_local_error_handler_t handler) __asm__("snd_lib_error_set_local");

class QuietAlsa {
public:
    QuietAlsa() : previous_(SetThreadAlsaErrorHandler(IgnoreAlsaDiagnostic)) {}
    ~QuietAlsa() { SetThreadAlsaErrorHandler(previous_); }
    QuietAlsa(const QuietAlsa &) = delete;
    QuietAlsa &operator=(const QuietAlsa &) = delete;

private:
    snd_local_error_handler_t previous_;
};

struct PcmCloser {
    void operator()(snd_pcm_t *pcm) const {
        const QuietAlsa quiet;
        snd_pcm_close(pcm);
    }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFreer {
    void operator()(snd_pcm_hw_params_t *params) const { snd_pcm_hw_params_free(params); }
};

const char *StreamWord(snd_pcm_stream_t stream) {
    return stream == SND_PCM_STREAM_CAPTURE ? "capture" : "playback";
}

// Non-blocking, so that a device held by another program fails at once instead of waiting for it.
Pcm Open(const std::string &name, snd_pcm_stream_t stream, int *error) {
    snd_pcm_t *pcm = nullptr;
    *error = snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK);
    return Pcm(*error < 0 ? nullptr : pcm);
}

// Opened, set to the format, mono, and prepared; empty when any of it fails.
Pcm OpenForFormat(const std::string &name, snd_pcm_stream_t stream, SoundFormat format,
                  unsigned latency_us) {
    int error = 0;
    Pcm pcm = Open(name, stream, &error);
    if (!pcm) {
        return pcm;
    }
    const snd_pcm_format_t sample =
        format.bytes_per_sample == 1 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    // Software resampling lets a device without the rate still play and capture at it.
    if (snd_pcm_set_params(pcm.get(), sample, SND_PCM_ACCESS_RW_INTERLEAVED, 1, format.rate, 1,
                           latency_us) < 0) {
        return nullptr;
    }
    return pcm;
}

int MillisecondsUntil(steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, kWaitSliceMs));
}

// One wait of at most `timeout_ms` for the stream to take or give frames. Not snd_pcm_wait: that
// waits past its time-out for as long as the stream's descriptors wake without the stream being
// ready, which a sound server's plugin's do on a timer of their own, so a device that stalls
// there would hold the call for good. A wake that finds the stream not ready waits a little more,
// so that a descriptor that stays readable does not spin.
void WaitForStream(snd_pcm_t *pcm, int timeout_ms) {
    constexpr int kMaxDescriptors = 16;
    constexpr auto kNotReadyPause = std::chrono::milliseconds(1);
    pollfd fds[kMaxDescriptors];
    const int wanted = snd_pcm_poll_descriptors_count(pcm);
    const int count = wanted > 0 && wanted <= kMaxDescriptors
                          ? snd_pcm_poll_descriptors(pcm, fds, kMaxDescriptors)
                          : 0;
    if (count <= 0) {
        std::this_thread::sleep_for(kNotReadyPause);
        return;
    }
    if (::poll(fds, static_cast<nfds_t>(count), timeout_ms) <= 0) {
        return; // the time-out, or a signal: the caller looks at its deadline
    }
    unsigned short ready = 0;
    if (snd_pcm_poll_descriptors_revents(pcm, fds, static_cast<unsigned>(count), &ready) < 0 ||
        (ready & (POLLIN | POLLOUT | POLLERR | POLLNVAL)) == 0) {
        std::this_thread::sleep_for(kNotReadyPause);
    }
}

// Frames per read or write: no more than a period, as some plugins (the file one, for one) fail a
// transfer larger than their buffer.
size_t Chunk(snd_pcm_t *pcm) {
    snd_pcm_uframes_t buffer_size = 0;
    snd_pcm_uframes_t period_size = 0;
    if (snd_pcm_get_params(pcm, &buffer_size, &period_size) < 0 || period_size == 0) {
        return 1;
    }
    return period_size;
}

// Moves up to `frames` frames through `transfer(first, count)` (a read or a write of `count`
// frames from frame `first` on) in chunks the device takes, until they are all through, the
// deadline passes, `stopped()` says so or an error cannot be recovered from; returns how many went
// through. An overrun or underrun loses a little sound but the transfer goes on.
template <typename Transfer, typename Stopped>
size_t TransferFrames(snd_pcm_t *pcm, size_t frames, steady_clock::time_point deadline,
                      Transfer transfer, Stopped stopped) {
    const size_t chunk = Chunk(pcm);
    size_t done = 0;
    while (done < frames && !stopped() && steady_clock::now() < deadline) {
        const snd_pcm_sframes_t moved = transfer(done, std::min(chunk, frames - done));
        if (moved == -EAGAIN || moved == 0) {
            WaitForStream(pcm, MillisecondsUntil(deadline));
        } else if (moved < 0) {
            if (snd_pcm_recover(pcm, static_cast<int>(moved), 1) < 0) {
                break;
            }
        } else {
            done += static_cast<size_t>(moved);
        }
    }
    return done;
}

// A capture's sound as it comes from its thread: the caller takes what has come by the capture's
// limit, while a thread that the device holds past it may still write on after that.
struct Captured {
    // Silent until captured: some devices (ALSA's null one) hand the buffer back as it was.
    Captured(size_t size, uint8_t silence) : bytes(size, silence) {}

    std::vector<uint8_t> bytes;
    std::atomic<size_t> arrived{0}; // how many of the bytes, from the first, are in
};

// Opens the device and reads whole frames into `captured` until they are all in, the deadline
// passes or `stop` is requested; hands each read over as it comes.
void CaptureFrames(const std::string &name, SoundFormat format, steady_clock::time_point deadline,
                   std::stop_token stop, Captured &captured) {
    const Pcm pcm = OpenForFormat(name, SND_PCM_STREAM_CAPTURE, format, kCaptureLatencyUs);
    if (!pcm || snd_pcm_start(pcm.get()) < 0) {
        return;
    }
    const uint32_t bytes = format.bytes_per_sample;
    TransferFrames(
        pcm.get(), captured.bytes.size() / bytes, deadline,
        [&](size_t first, size_t count) {
            const snd_pcm_sframes_t read =
                snd_pcm_readi(pcm.get(), captured.bytes.data() + first * bytes, count);
            if (read > 0) {
                captured.arrived.store((first + static_cast<size_t>(read)) * bytes,
                                       std::memory_order_release);
            }
            return read;
        },
        [&] { return stop.stop_requested(); });
}

// Waits until the frames written have been played, the stream stopped, or the deadline passed:
// the stream, started if it has not been yet (a sound shorter than its start threshold), runs until
// nothing is left in its buffer or it runs dry. Not snd_pcm_drain, which some plugins carry out by
// waiting for good whatever the stream's mode (ALSA's external plugins, a sound server's among
// them, do), so that neither a stop nor the deadline could end it.
void WaitUntilPlayed(snd_pcm_t *pcm, steady_clock::time_point deadline, std::stop_token stop) {
    if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED && snd_pcm_start(pcm) < 0) {
        return;
    }
    snd_pcm_uframes_t buffer_size = 0;
    snd_pcm_uframes_t period_size = 0;
    if (snd_pcm_get_params(pcm, &buffer_size, &period_size) < 0) {
        return;
    }
    constexpr auto kPlayedPoll = std::chrono::milliseconds(10);
    while (snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING) {
        const snd_pcm_sframes_t room = snd_pcm_avail(pcm);
        if (room < 0 || static_cast<snd_pcm_uframes_t>(room) >= buffer_size ||
            steady_clock::now() >= deadline ||
            !SleepUntil(std::min(steady_clock::now() + kPlayedPoll, deadline), stop)) {
            return;
        }
    }
}

// Plays the whole frames of `sound` and waits for them to be heard, unless stopped or past the
// deadline, when what is left is dropped.
void PlayFrames(snd_pcm_t *pcm, const std::vector<uint8_t> &sound, SoundFormat format,
                steady_clock::time_point deadline, std::stop_token stop) {
    const size_t frames = sound.size() / format.bytes_per_sample;
    const size_t done = TransferFrames(
        pcm, frames, deadline,
        [&](size_t first, size_t count) {
            return snd_pcm_writei(pcm, sound.data() + first * format.bytes_per_sample, count);
        },
        [&] { return stop.stop_requested(); });
    if (done == frames) {
        WaitUntilPlayed(pcm, deadline, stop);
    }
    snd_pcm_drop(pcm);
}

void Report(const std::string &name, snd_pcm_stream_t stream) {
    int error = 0;
    const Pcm pcm = Open(name, stream, &error);
    if (!pcm) {
        std::fprintf(stderr, "sound %s device \"%s\": cannot be opened (%s)\n", StreamWord(stream),
                     name.c_str(), snd_strerror(error));
        return;
    }
    snd_pcm_hw_params_t *raw = nullptr;
    if (snd_pcm_hw_params_malloc(&raw) < 0) {
        std::fprintf(stderr, "sound %s device \"%s\": out of memory\n", StreamWord(stream),
                     name.c_str());
        return;
    }
    const std::unique_ptr<snd_pcm_hw_params_t, HwParamsFreer> params(raw);
    error = snd_pcm_hw_params_any(pcm.get(), params.get());
    if (error < 0) {
        std::fprintf(stderr, "sound %s device \"%s\": cannot be queried (%s)\n", StreamWord(stream),
                     name.c_str(), snd_strerror(error));
        return;
    }
    unsigned min_rate = 0;
    unsigned max_rate = 0;
    int direction = 0;
    snd_pcm_hw_params_get_rate_min(params.get(), &min_rate, &direction);
    snd_pcm_hw_params_get_rate_max(params.get(), &max_rate, &direction);
    const bool u8 = snd_pcm_hw_params_test_format(pcm.get(), params.get(), SND_PCM_FORMAT_U8) == 0;
    const bool s16 =
        snd_pcm_hw_params_test_format(pcm.get(), params.get(), SND_PCM_FORMAT_S16_LE) == 0;
    const char *sizes = u8 && s16 ? "1 byte (unsigned 8-bit) and 2 bytes (signed 16-bit)"
                        : u8      ? "1 byte (unsigned 8-bit) only"
                        : s16     ? "2 bytes (signed 16-bit) only"
                                  : "neither 1 nor 2 bytes";
    std::fprintf(stderr, "sound %s device \"%s\": rates %u to %u Hz, samples of %s\n",
                 StreamWord(stream), name.c_str(), min_rate, max_rate, sizes);
}

bool CanOpen(const std::string &name, snd_pcm_stream_t stream) {
    int error = 0;
    return Open(name, stream, &error) != nullptr;
}

class AlsaSound final : public SoundDevice {
public:
    AlsaSound(std::string capture_device, std::string playback_device)
        : capture_device_(std::move(capture_device)), playback_device_(std::move(playback_device)) {
    }

    bool Available() override {
        const QuietAlsa quiet;
        // A device that plays only to one program at a time is ours while Busy, not missing.
        return CanOpen(capture_device_, SND_PCM_STREAM_CAPTURE) &&
               (playback_.Busy() || CanOpen(playback_device_, SND_PCM_STREAM_PLAYBACK));
    }

    void ReportCapture() override {
        const QuietAlsa quiet;
        Report(capture_device_, SND_PCM_STREAM_CAPTURE);
    }
    void ReportPlayback() override {
        const QuietAlsa quiet;
        Report(playback_device_, SND_PCM_STREAM_PLAYBACK);
    }

    void Capture(uint8_t *buffer, uint32_t size) override {
        const SoundFormat format = settings_.Format();
        // What the device does not deliver stays silent; ALSA's null device delivers nothing.
        std::fill(buffer, buffer + size, format.Silence());
        if (size == 0) {
            return;
        }
        // One capture at a time, as many devices take only one reader.
        std::lock_guard lock(capture_mutex_);
        // Whole frames: an odd size of 16-bit samples ends in the low byte of one more sample.
        const uint32_t bytes = format.bytes_per_sample;
        const auto captured = std::make_shared<Captured>((size_t{size} + bytes - 1) / bytes * bytes,
                                                         format.Silence());
        // Twice the capture time and a second more, then whatever has not come stays silent.
        TimeLimitedThread reader(
            [captured, name = capture_device_, format](steady_clock::time_point deadline,
                                                       std::stop_token stop) {
                const QuietAlsa quiet; // on the capturing thread
                CaptureFrames(name, format, deadline, stop, *captured);
            },
            DeadlineAfter(2 * format.Duration(size) + std::chrono::seconds(1)));
        reader.Start();
        reader.Finish();
        const size_t arrived = captured->arrived.load(std::memory_order_acquire);
        std::copy_n(captured->bytes.begin(), std::min<size_t>(arrived, size), buffer);
    }

    void Play(const uint8_t *buffer, uint32_t size) override {
        const SoundFormat format = settings_.Format();
        const QuietAlsa quiet;
        playback_.Play([&]() -> Playback::Sound {
            // A trailing half sample cannot be played and is left out.
            const size_t played = size - size % format.bytes_per_sample;
            if (played == 0) {
                return {};
            }
            Pcm pcm = OpenForFormat(playback_device_, SND_PCM_STREAM_PLAYBACK, format,
                                    kPlaybackLatencyUs);
            if (!pcm) {
                return {};
            }
            // std::function needs a copyable callable, hence the shared handle.
            std::shared_ptr<snd_pcm_t> stream = std::move(pcm);
            return {[stream, sound = std::vector<uint8_t>(buffer, buffer + played),
                     format](steady_clock::time_point deadline, std::stop_token stop) {
                        const QuietAlsa quiet; // on the playing thread
                        PlayFrames(stream.get(), sound, format, deadline, stop);
                    },
                    format.Duration(static_cast<uint32_t>(played))};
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
    const std::string capture_device_;
    const std::string playback_device_;
    SoundSettings settings_;
    ForkSafeMutex capture_mutex_;
    Playback playback_; // last, so that its sound stops first
};

std::string DeviceFromEnvironment(const char *variable) {
    const char *name = std::getenv(variable);
    return name != nullptr && *name != '\0' ? name : "default";
}

} // namespace

std::unique_ptr<SoundDevice> MakeAlsaSound(std::string capture_device,
                                           std::string playback_device) {
    return std::make_unique<AlsaSound>(std::move(capture_device), std::move(playback_device));
}

std::unique_ptr<SoundDevice> MakeAlsaSound() {
    return MakeAlsaSound(DeviceFromEnvironment("PORT_SOUND_IN"),
                         DeviceFromEnvironment("PORT_SOUND_OUT"));
}

} // namespace port
