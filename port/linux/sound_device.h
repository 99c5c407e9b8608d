// Mono sound in and out behind SOUNDIS, SOUNDCAPIN, SOUNDCAPOUT, SOUNDIN, SOUNDOUT, SOUNDBUSY,
// SOUNDGETRATE, SOUNDSETRATE, SOUNDGETBYTES and SOUNDSETBYTES. Implementations are safe to call
// from several threads at once.
#pragma once

#include <cstdint>
#include <memory>

namespace port {

class SoundDevice {
public:
    virtual ~SoundDevice() = default;

    // True when a capture and a playback device can be opened.
    virtual bool Available() = 0;
    // Write the capture (playback) device's name, rates and sample sizes to standard error.
    virtual void ReportCapture() = 0;
    virtual void ReportPlayback() = 0;

    // Fills `size` bytes of the buffer with a capture and returns when they are there or the
    // device's time for them is up; what the device did not deliver is silence.
    virtual void Capture(uint8_t *buffer, uint32_t size) = 0;
    // Starts playing a copy of the buffer and returns at once; waits for the last playback first.
    // Without a thread to spare for it, it plays the sound to its end before it returns.
    virtual void Play(const uint8_t *buffer, uint32_t size) = 0;
    // True while a playback is going on.
    virtual bool Busy() = 0;

    // The sample rate in Hz.
    virtual uint32_t Rate() = 0;
    virtual void SetRate(uint32_t hertz) = 0;
    // Bytes per sample: 1 (unsigned 8-bit) or 2 (signed 16-bit little-endian). Setting another
    // value changes nothing; the result is the value now in force.
    virtual uint32_t BytesPerSample() = 0;
    virtual uint32_t SetBytesPerSample(uint32_t bytes) = 0;
};

// ALSA's PCM devices named by PORT_SOUND_IN and PORT_SOUND_OUT ("default" when unset).
std::unique_ptr<SoundDevice> MakeAlsaSound();
// A device where what is played is what the next capture gets, busy for the playing time.
std::unique_ptr<SoundDevice> MakeVirtualSound();

} // namespace port
