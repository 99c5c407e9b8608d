// Sound: the settings, the virtual loopback device, and ALSA through its null and file devices
// (there is no sound card on the test machines).
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "address_space.h"
#include "child_verdict.h"
#include "sound_alsa.h"
#include "sound_device.h"
#include "sound_settings.h"

namespace {

using namespace std::chrono_literals;
using port::SoundDevice;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr const char *kMissingDevice = "nonexistent_pcm_device";

// Varied bytes, none of them the silence of either sample size.
Bytes Pattern(size_t size, uint8_t seed = 1) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<uint8_t>(seed + i * 7 % 251);
        bytes[i] = byte == 0x00 || byte == 0x80 ? 0x55 : byte;
    }
    return bytes;
}

// Captures into a buffer with guard bytes after it, which must come back untouched.
Bytes CaptureChecked(SoundDevice &sound, uint32_t size) {
    constexpr uint8_t kGuard = 0x55;
    Bytes buffer(size + 8, kGuard);
    sound.Capture(buffer.data(), size);
    for (size_t i = size; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], kGuard) << "capture wrote past its size at " << i;
    }
    buffer.resize(size);
    return buffer;
}

// How long the device stayed busy from `start`, or nothing when it still is after `limit`.
std::optional<Clock::duration> BusyFor(SoundDevice &sound, Clock::time_point start,
                                       Clock::duration limit) {
    while (sound.Busy()) {
        if (Clock::now() - start > limit) {
            return std::nullopt;
        }
        std::this_thread::yield(); // looks again at once, to catch the device as it turns idle
    }
    return Clock::now() - start;
}

std::string Stderr(const std::function<void()> &action) {
    testing::internal::CaptureStderr();
    action();
    return testing::internal::GetCapturedStderr();
}

// Sets or unsets an environment variable for one test.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) {
            old_ = old;
        }
        Set(value);
    }
    ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }

private:
    void Set(const char *value) {
        if (value != nullptr) {
            setenv(name_.c_str(), value, 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    std::string name_;
    std::optional<std::string> old_;
};

// A folder of its own in the temporary folder; in /tmp when TMPDIR's path has a space or a colon,
// which ALSA_CONFIG_PATH cannot carry.
class TempDir {
public:
    TempDir() {
        std::filesystem::path root = std::filesystem::temp_directory_path();
        if (root.string().find_first_of(" :") != std::string::npos) {
            root = "/tmp";
        }
        std::string pattern = (root / "sound_test_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

Bytes ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct DeviceMaker {
    const char *name;
    std::function<std::unique_ptr<SoundDevice>()> make;
};

const DeviceMaker kDeviceMakers[] = {
    {"virtual", [] { return port::MakeVirtualSound(); }},
    {"alsa null", [] { return port::MakeAlsaSound("null", "null"); }},
};

TEST(SoundSettings, RateAndSampleSizeKeepTheirLastValidValue) {
    enum class Set { Rate, Bytes };
    struct Step {
        Set what;
        uint32_t value;
        uint32_t rate_after;
        uint32_t bytes_after;
    };
    const Step steps[] = {
        {Set::Rate, 22050, 22050, 1},
        {Set::Rate, 0, 22050, 1},
        {Set::Rate, 1, 1, 1},
        {Set::Rate, 384000, 384000, 1},
        {Set::Rate, 384001, 384000, 1},
        {Set::Rate, 0xFFFFFFFF, 384000, 1},
        {Set::Rate, 8000, 8000, 1},
        {Set::Bytes, 2, 8000, 2},
        {Set::Bytes, 0, 8000, 2},
        {Set::Bytes, 3, 8000, 2},
        {Set::Bytes, 0xFFFFFFFF, 8000, 2},
        {Set::Bytes, 1, 8000, 1},
        {Set::Bytes, 4, 8000, 1},
        {Set::Rate, 44100, 44100, 1},
    };
    for (const DeviceMaker &maker : kDeviceMakers) {
        SCOPED_TRACE(maker.name);
        const std::unique_ptr<SoundDevice> sound = maker.make();
        EXPECT_EQ(sound->Rate(), 11025u);
        EXPECT_EQ(sound->BytesPerSample(), 1u);
        for (const Step &step : steps) {
            SCOPED_TRACE(testing::Message()
                         << (step.what == Set::Rate ? "rate " : "bytes ") << step.value);
            if (step.what == Set::Rate) {
                sound->SetRate(step.value);
            } else {
                EXPECT_EQ(sound->SetBytesPerSample(step.value), step.bytes_after);
            }
            EXPECT_EQ(sound->Rate(), step.rate_after);
            EXPECT_EQ(sound->BytesPerSample(), step.bytes_after);
        }
    }
}

TEST(SoundSettings, DurationAndSilenceFollowTheFormat) {
    struct Case {
        uint32_t rate, bytes, size;
        std::chrono::nanoseconds duration;
        uint8_t silence;
    };
    const Case cases[] = {
        {8000, 1, 8000, 1s, 0x80},
        {8000, 2, 8000, 500ms, 0x00},
        {11025, 1, 3675, 333'333'333ns, 0x80},
        {44100, 2, 1, 11'337ns, 0x00},
        {8000, 1, 0, 0ns, 0x80},
        // The slowest rate and the largest size must not overflow.
        {1, 1, 0xFFFFFFFF, std::chrono::seconds(0xFFFFFFFF), 0x80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.bytes << " bytes, " << c.size);
        const port::SoundFormat format{c.rate, c.bytes};
        EXPECT_EQ(format.Duration(c.size), c.duration);
        EXPECT_EQ(format.Silence(), c.silence);
    }
}

TEST(SoundVirtual, CaptureGetsWhatWasPlayedThenSilence) {
    struct Case {
        const char *name;
        uint32_t bytes_per_sample;
        std::vector<Bytes> played;
        std::vector<Bytes> captured;
    };
    const Case cases[] = {
        {"one sound", 1, {{1, 2, 3}}, {{1, 2, 3}}},
        {"split over captures", 1, {{1, 2, 3, 4, 5}}, {{1, 2}, {3, 4, 5, 0x80, 0x80}, {0x80}}},
        {"16-bit silence is zero", 2, {{1, 2}}, {{1, 2, 0, 0}}},
        // As on a real device, where half a sample cannot be played, nor the next sample split.
        {"a trailing half sample is not played", 2, {{1, 2, 3}, {4, 5}}, {{1, 2, 4, 5, 0, 0}}},
        {"an odd capture takes its last sample whole",
         2,
         {{1, 2, 3, 4, 5, 6}},
         {{1, 2, 3}, {5, 6}}},
        {"sounds in order", 1, {{1, 2}, {3}, {4, 5}}, {{1, 2, 3, 4}, {5}}},
        {"nothing played", 1, {{}}, {{0x80, 0x80}}},
        {"empty sound in between", 2, {{9, 9}, {}, {8, 8}}, {{9, 9, 8, 8, 0, 0}}},
        {"empty capture takes nothing", 1, {{7}}, {{}, {7}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<SoundDevice> sound = port::MakeVirtualSound();
        sound->SetRate(port::kMaxSoundRate); // short sounds, so that Play hardly waits
        sound->SetBytesPerSample(c.bytes_per_sample);
        for (const Bytes &played : c.played) {
            sound->Play(played.data(), static_cast<uint32_t>(played.size()));
        }
        for (const Bytes &expected : c.captured) {
            EXPECT_EQ(CaptureChecked(*sound, static_cast<uint32_t>(expected.size())), expected);
        }
    }
}

TEST(SoundVirtual, BusyForThePlayingTime) {
    struct Case {
        uint32_t rate, bytes_per_sample, size; // 0.3 s of sound each
    };
    const Case cases[] = {{8000, 1, 2400}, {8000, 2, 4800}, {11025, 2, 6615}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.bytes_per_sample << " bytes");
        const std::unique_ptr<SoundDevice> sound = port::MakeVirtualSound();
        sound->SetRate(c.rate);
        sound->SetBytesPerSample(c.bytes_per_sample);
        const Bytes played = Pattern(c.size);
        const auto start = Clock::now();
        sound->Play(played.data(), c.size);
        EXPECT_LT(Clock::now() - start, 200ms) << "Play must not wait for its own sound";
        EXPECT_TRUE(sound->Busy());
        const auto busy = BusyFor(*sound, start, 3s);
        ASSERT_TRUE(busy.has_value()) << "still busy after 3 s";
        EXPECT_GE(*busy, 250ms);
    }
}

TEST(SoundVirtual, EmptySoundIsNeverBusy) {
    const std::unique_ptr<SoundDevice> sound = port::MakeVirtualSound();
    const uint8_t byte = 1;
    sound->Play(&byte, 0);
    EXPECT_FALSE(sound->Busy());
}

TEST(SoundVirtual, PlayWaitsForTheSoundBefore) {
    const std::unique_ptr<SoundDevice> sound = port::MakeVirtualSound();
    sound->SetRate(8000);
    const Bytes first = Pattern(2400, 1); // 0.3 s each
    const Bytes second = Pattern(2400, 50);
    const auto start = Clock::now();
    sound->Play(first.data(), 2400);
    sound->Play(second.data(), 2400);
    EXPECT_GE(Clock::now() - start, 250ms) << "the second Play did not wait for the first sound";
    EXPECT_TRUE(sound->Busy());
    const auto busy = BusyFor(*sound, start, 5s);
    ASSERT_TRUE(busy.has_value()) << "still busy after 5 s";
    EXPECT_GE(*busy, 550ms);

    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(CaptureChecked(*sound, 4800), both);
}

// Run in a child forked while a sound played: the thread playing it did not come along, so the
// device is not busy there, and a sound of the child's own plays and ends.
char InAChildForkedDuringASound(SoundDevice &sound) {
    if (sound.Busy()) {
        return 1;
    }
    // Not under the sanitizers, whose runtimes a child of a threaded process cannot start a thread
    // with: ThreadSanitizer ends it, and a thread of the parent may have held AddressSanitizer's
    // allocator locked at the fork.
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    const Bytes own = Pattern(80); // 10 ms
    sound.Play(own.data(), 80);
    if (!BusyFor(sound, Clock::now(), 3s).has_value()) {
        return 2;
    }
#endif
    return 0;
}

TEST(SoundVirtual, AChildForkedDuringASoundIsNotBusyAndPlaysItsOwn) {
    const std::unique_ptr<SoundDevice> sound = port::MakeVirtualSound();
    sound->SetRate(8000);
    const Bytes played = Pattern(80000); // 10 s, cut short as the device goes
    sound->Play(played.data(), 80000);
    ASSERT_TRUE(sound->Busy());
    const std::optional<char> verdict =
        kelvax::test::VerdictOfAChild([&] { return InAChildForkedDuringASound(*sound); }, 60s);
    EXPECT_TRUE(verdict.has_value()) << "the child gave no verdict";
    EXPECT_EQ(verdict.value_or(-1), 0) << "1: busy in the child, 2: its own sound never ended";
    EXPECT_TRUE(sound->Busy()) << "the parent's sound plays on";
}

TEST(SoundVirtual, UncapturedSoundKeepsOnlyTheLatestFourMebibytes) {
    const std::unique_ptr<SoundDevice> sound = port::MakeVirtualSound();
    const size_t limit = size_t{4} << 20;
    const Bytes played = Pattern(limit + 3);
    sound->Play(played.data(), static_cast<uint32_t>(played.size()));
    // The oldest three bytes made way; the rest is there in order.
    EXPECT_EQ(CaptureChecked(*sound, 2), Bytes(played.begin() + 3, played.begin() + 5));
}

TEST(SoundVirtual, DestroyingTheDeviceStopsItsSound) {
    const auto start = Clock::now();
    {
        const std::unique_ptr<SoundDevice> sound = port::MakeVirtualSound();
        sound->SetRate(8000);
        const Bytes played = Pattern(80000); // 10 s
        sound->Play(played.data(), 80000);
        EXPECT_TRUE(sound->Busy());
    }
    EXPECT_LT(Clock::now() - start, 3s);
}

TEST(SoundVirtual, SoundsFromSeveralThreadsArriveWholeAndInOrder) {
    constexpr int kPlayers = 4;
    constexpr int kSounds = 25;
    constexpr uint32_t kSoundSize = 16;
    constexpr size_t kTotal = size_t{kPlayers} * kSounds * kSoundSize;
    const std::unique_ptr<SoundDevice> sound = port::MakeVirtualSound();
    sound->SetRate(port::kMaxSoundRate);

    std::vector<std::thread> threads;
    for (int player = 0; player < kPlayers; ++player) {
        threads.emplace_back([&sound, player] {
            for (int i = 0; i < kSounds; ++i) {
                // Each sound is one tag byte, never the 8-bit silence.
                const Bytes played(kSoundSize, static_cast<uint8_t>(player * kSounds + i + 1));
                sound->Play(played.data(), kSoundSize);
            }
        });
    }
    std::atomic<bool> players_done = false;
    std::thread watcher([&] {
        while (!players_done) {
            sound->Busy();
            sound->SetRate(port::kMaxSoundRate);
            sound->SetBytesPerSample(1);
            std::this_thread::yield();
        }
    });
    Bytes heard;
    const auto start = Clock::now();
    while (heard.size() < kTotal && Clock::now() - start < 120s) {
        for (uint8_t byte : CaptureChecked(*sound, 7)) {
            if (byte != 0x80) {
                heard.push_back(byte);
            }
        }
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    players_done = true;
    watcher.join();

    ASSERT_EQ(heard.size(), kTotal);
    std::vector<int> next(kPlayers, 0);
    for (size_t at = 0; at < heard.size(); at += kSoundSize) {
        const int tag = heard[at] - 1;
        for (size_t i = at; i < at + kSoundSize; ++i) {
            ASSERT_EQ(heard[i], heard[at]) << "a sound was broken up at byte " << i;
        }
        const int player = tag / kSounds;
        ASSERT_LT(player, kPlayers);
        EXPECT_EQ(tag % kSounds, next[player]++) << "player " << player << " out of order";
    }
    EXPECT_EQ(next, std::vector<int>(kPlayers, kSounds));
}

// Run in a child: with the address space nearly full, no thread can be started for a sound (its
// default stack, made larger than any stack the C library keeps for reuse, does not fit).
void PlayWithoutRoomForAThread(const DeviceMaker &maker) {
    const std::unique_ptr<SoundDevice> sound = maker.make();
    sound->SetRate(port::kMaxSoundRate);
    const Bytes played = Pattern(64);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t{1} << 30);
    pthread_setattr_default_np(&attr);
    if (!address_space::LeaveLittle()) {
        std::_Exit(2);
    }
    try {
        sound->Play(played.data(), static_cast<uint32_t>(played.size()));
    } catch (...) {
        std::_Exit(3);
    }
    if (sound->Busy()) {
        std::_Exit(4);
    }
    // The virtual device's loop carries the sound back: it was played, not dropped.
    if (std::string(maker.name) == "virtual" && CaptureChecked(*sound, 64) != played) {
        std::_Exit(5);
    }
    std::_Exit(0);
}

// The player is the library's own thread: the program's asynchronous signals (a process-wide
// timer's SIGPROF, an engine's time limit, SIGINT) go to the program's threads, while processor
// faults stay deliverable on it; the caller's own mask stays as it was.
TEST(SoundPlayback, ThePlayerTakesNoSignalOfTheProgramsButFaults) {
    sigset_t callers_before;
    pthread_sigmask(SIG_SETMASK, nullptr, &callers_before);
    port::Playback playback;
    std::atomic<bool> seen{false};
    sigset_t players{};
    playback.Play([&]() -> port::Playback::Sound {
        return {[&](Clock::time_point, std::stop_token) {
                    pthread_sigmask(SIG_SETMASK, nullptr, &players);
                    seen = true;
                },
                1ms};
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((!seen || playback.Busy()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(seen);
    for (const int blocked : {SIGPROF, SIGALRM, SIGINT, SIGTERM, SIGUSR1}) {
        EXPECT_EQ(sigismember(&players, blocked), 1) << "signal " << blocked;
    }
    for (const int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
        EXPECT_EQ(sigismember(&players, fault), 0) << "signal " << fault;
    }
    sigset_t callers_after;
    pthread_sigmask(SIG_SETMASK, nullptr, &callers_after);
    for (int signal = 1; signal < NSIG; ++signal) {
        EXPECT_EQ(sigismember(&callers_after, signal), sigismember(&callers_before, signal))
            << "signal " << signal;
    }
}

TEST(SoundPlayback, WithoutAThreadToSpareTheSoundPlaysOnTheCallersThread) {
    SKIP_WHERE_ADDRESS_SPACE_CANNOT_BE_LIMITED();
    for (const DeviceMaker &maker : kDeviceMakers) {
        SCOPED_TRACE(maker.name);
        EXPECT_EXIT(PlayWithoutRoomForAThread(maker), testing::ExitedWithCode(0), "");
    }
}

// Run in a child: SOUNDOUT of the library itself, on ALSA's null device (which plays a copy of the
// whole sound), with a sound that there is no room to copy. The module calls the library from a
// frame that lets no exception through.
void SoundoutWithoutRoomForTheSound() {
    setenv("PORT_DEVICES", "virtual,sound=real", 1);
    setenv("PORT_SOUND_OUT", "null", 1);
    void *library = dlopen(KELVAX_LINUX_PORT_PATH, RTLD_NOW);
    if (library == nullptr) {
        std::_Exit(2);
    }
    const auto soundout =
        reinterpret_cast<void (*)(uint8_t *, uint32_t)>(dlsym(library, "SOUNDOUT"));
    const auto soundbusy = reinterpret_cast<uint32_t (*)()>(dlsym(library, "SOUNDBUSY"));
    constexpr uint32_t kSize = uint32_t{256} << 20;
    // Reserved, not touched: it takes address space but no memory.
    const std::unique_ptr<uint8_t[]> sound(new uint8_t[kSize]);
    if (!address_space::LeaveLittle()) {
        std::_Exit(3);
    }
    [&]() noexcept { soundout(sound.get(), kSize); }();
    std::_Exit(soundbusy() == 0 ? 0 : 4);
}

TEST(SoundLibrary, SoundoutWithoutMemoryForTheSoundReturnsAndIsNotBusy) {
    SKIP_WHERE_ADDRESS_SPACE_CANNOT_BE_LIMITED();
    EXPECT_EXIT(SoundoutWithoutRoomForTheSound(), testing::ExitedWithCode(0), "");
}

// Run in a child: a sound four times larger than the memory left, played to the virtual device,
// which keeps only the latest 4 MiB and so needs no room for the rest.
void PlayMoreThanFitsToTheVirtualDevice() {
    const std::unique_ptr<SoundDevice> sound = port::MakeVirtualSound();
    sound->SetRate(port::kMaxSoundRate);
    constexpr uint32_t kSize = uint32_t{256} << 20;
    constexpr uint32_t kKept = uint32_t{4} << 20;
    // Only the kept end is written, so only it takes memory; the rest is address space.
    const std::unique_ptr<uint8_t[]> played(new uint8_t[kSize]);
    const Bytes end = Pattern(kKept);
    std::copy(end.begin(), end.end(), played.get() + (kSize - kKept));
    if (!address_space::LeaveLittle()) {
        std::_Exit(2);
    }
    try {
        sound->Play(played.get(), kSize);
    } catch (...) {
        std::_Exit(3);
    }
    if (!sound->Busy()) {
        std::_Exit(4);
    }
    std::_Exit(CaptureChecked(*sound, 8) == Bytes(end.begin(), end.begin() + 8) ? 0 : 5);
}

TEST(SoundVirtual, ASoundLargerThanTheMemoryLeftQueuesItsLatestFourMebibytes) {
    SKIP_WHERE_ADDRESS_SPACE_CANNOT_BE_LIMITED();
    EXPECT_EXIT(PlayMoreThanFitsToTheVirtualDevice(), testing::ExitedWithCode(0), "");
}

TEST(SoundVirtual, AvailableAndReportsNameTheVirtualDevice) {
    const std::unique_ptr<SoundDevice> sound = port::MakeVirtualSound();
    EXPECT_TRUE(sound->Available());
    const std::string capture = Stderr([&] { sound->ReportCapture(); });
    const std::string playback = Stderr([&] { sound->ReportPlayback(); });
    EXPECT_NE(capture.find("capture device: virtual"), std::string::npos) << capture;
    EXPECT_NE(playback.find("playback device: virtual"), std::string::npos) << playback;
}

TEST(SoundAlsa, NullDevicePlaysAtOnceAndCapturesSilence) {
    const std::unique_ptr<SoundDevice> sound = port::MakeAlsaSound("null", "null");
    EXPECT_TRUE(sound->Available());
    for (const uint32_t bytes : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << bytes << " bytes per sample");
        sound->SetBytesPerSample(bytes);
        // The null device hands back the buffer as it was: the silence is the device's own.
        const uint8_t silence = bytes == 1 ? 0x80 : 0x00;
        for (const uint32_t size : {1000u, 1001u}) {
            EXPECT_EQ(CaptureChecked(*sound, size), Bytes(size, silence));
        }
        const Bytes played = Pattern(2205 * bytes); // 0.2 s
        const auto start = Clock::now();
        sound->Play(played.data(), static_cast<uint32_t>(played.size()));
        EXPECT_LT(Clock::now() - start, 2s);
        EXPECT_TRUE(BusyFor(*sound, start, 3s).has_value()) << "still busy after 3 s";
    }
}

uint32_t LittleEndian(const Bytes &bytes, size_t at, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value |= uint32_t{bytes.at(at + i)} << (8 * i);
    }
    return value;
}

// Recorded as WAV, whose header tells the format the device was set to, and whose data length ALSA
// fills in on closing the device, which must have happened by the time Busy turns false.
TEST(SoundAlsa, PlaybackRecordsWhatWasPlayedInItsFormat) {
    struct Case {
        uint32_t rate, bytes_per_sample, size, recorded;
    };
    const Case cases[] = {
        {11025, 1, 1000, 1000}, {8000, 2, 1000, 1000},
        {22050, 2, 999, 998}, // the half sample at the end is left out
        {44100, 1, 1, 1},       {48000, 2, 100001, 100000}, // many times the device's buffer
        {8000, 2, 1, 0}, // nothing to play: the device is not even opened
    };
    constexpr size_t kHeader = 44;
    TempDir dir;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.rate << " Hz, " << c.bytes_per_sample << " bytes, " << c.size);
        const std::string file = dir / ("played" + std::to_string(n++) + ".wav");
        const std::unique_ptr<SoundDevice> sound =
            port::MakeAlsaSound("null", "file:FILE=" + file + ",FORMAT=wav");
        sound->SetRate(c.rate);
        sound->SetBytesPerSample(c.bytes_per_sample);
        const Bytes played = Pattern(c.size, static_cast<uint8_t>(n));
        const auto start = Clock::now();
        sound->Play(played.data(), c.size);
        ASSERT_TRUE(BusyFor(*sound, start, 5s).has_value()) << "still busy after 5 s";
        if (c.recorded == 0) {
            EXPECT_FALSE(std::filesystem::exists(file));
            continue;
        }
        const Bytes wav = ReadFile(file);
        ASSERT_EQ(wav.size(), kHeader + c.recorded);
        EXPECT_EQ(LittleEndian(wav, 22, 2), 1u) << "channels";
        EXPECT_EQ(LittleEndian(wav, 24, 4), c.rate) << "rate";
        EXPECT_EQ(LittleEndian(wav, 34, 2), 8 * c.bytes_per_sample) << "bits per sample";
        EXPECT_EQ(LittleEndian(wav, 40, 4), c.recorded) << "data length, written on closing";
        EXPECT_EQ(Bytes(wav.begin() + kHeader, wav.end()),
                  Bytes(played.begin(), played.begin() + c.recorded));
    }
}

// Points ALSA at a configuration that adds a capture device reading from a file, on top of the
// usual one. ALSA reads its configuration again when ALSA_CONFIG_PATH changes.
class SoundAlsaFromFile : public testing::Test {
protected:
    SoundAlsaFromFile()
        : input_(Pattern(4096, 3)),
          config_path_(std::string(snd_config_topdir()) + "/alsa.conf:" + dir_ / "asound.conf"),
          config_("ALSA_CONFIG_PATH", config_path_.c_str()) {
        WriteFile(dir_ / "input.raw", std::string(input_.begin(), input_.end()));
        // The file plugin wants a file to copy the capture to as well.
        const std::string device = "pcm.kelvax_from_file {\n"
                                   "    type file\n"
                                   "    slave.pcm null\n"
                                   "    file \"" +
                                   dir_ / "copy.raw" +
                                   "\"\n"
                                   "    infile \"" +
                                   dir_ / "input.raw" +
                                   "\"\n"
                                   "    format raw\n"
                                   "}\n";
        WriteFile(dir_ / "asound.conf", device);
    }

    TempDir dir_;
    const Bytes input_;
    const std::string config_path_;
    ScopedEnv config_;
};

TEST_F(SoundAlsaFromFile, CaptureReadsTheInputFile) {
    struct Case {
        uint32_t bytes_per_sample, size;
    };
    const Case cases[] = {{1, 1000}, {2, 1000}, {2, 999}, {1, 1}, {2, 1}, {1, 4096}, {2, 4095}};
    const std::unique_ptr<SoundDevice> sound = port::MakeAlsaSound("kelvax_from_file", "null");
    EXPECT_TRUE(sound->Available());
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes_per_sample << " bytes, " << c.size);
        sound->SetBytesPerSample(c.bytes_per_sample);
        // Each capture opens the device afresh, so each starts at the top of the file.
        EXPECT_EQ(CaptureChecked(*sound, c.size), Bytes(input_.begin(), input_.begin() + c.size));
    }
}

// What a capture and a playback on a stalled device come to, in a child process, so that a call
// that never returns cannot hold the tests: 0 when both end in their time, 1 when the capture did
// not give silence, 2 when the playback stayed busy.
char OnAStalledDevice(const std::string &device) {
    const std::unique_ptr<SoundDevice> sound = port::MakeAlsaSound(device, device);
    sound->SetRate(8000);
    if (CaptureChecked(*sound, 800) != Bytes(800, 0x80)) { // 0.1 s
        return 1;
    }
    const Bytes played = Pattern(800);
    const auto start = Clock::now();
    sound->Play(played.data(), 800);
    return BusyFor(*sound, start, 20s).has_value() ? 0 : 2;
}

// A device whose descriptor keeps waking while it never moves (a sound server's plugin whose
// device stalled): a capture gives silence and a playback ends, each after its deadline.
TEST(SoundAlsa, AStalledDeviceWhoseDescriptorKeepsWakingEndsItsCallsInTime) {
    const TempDir dir;
    WriteFile(dir / "asound.conf",
              "pcm_type.kelvax_stalled { lib \"" KELVAX_STALLED_PCM_PATH "\" }\n"
              "pcm.kelvax_stalled { type kelvax_stalled }\n");
    const std::string config_path =
        std::string(snd_config_topdir()) + "/alsa.conf:" + dir / "asound.conf";
    const ScopedEnv config("ALSA_CONFIG_PATH", config_path.c_str());
    ASSERT_TRUE(port::MakeAlsaSound("kelvax_stalled", "kelvax_stalled")->Available());

    const std::optional<char> verdict =
        kelvax::test::VerdictOfAChild([] { return OnAStalledDevice("kelvax_stalled"); }, 60s);
    EXPECT_TRUE(verdict.has_value())
        << "no verdict: a call on the stalled device has not returned after 60 s";
    EXPECT_EQ(verdict.value_or(-1), 0)
        << "1: the capture gave no silence, 2: the playback stayed busy";
}

// Sounds of half a second: a playback's limit is then 3 s, a capture's 2 s, and the checks allow
// 5 s more, far short of the minute the stuck device would hold them.
constexpr auto kStuckPlaybackLimit = 3s;
constexpr auto kStuckCaptureLimit = 2s;
constexpr auto kLeeway = 5s;

// Half a second of sound that stays in the pipe (the plugin blocks only in closing) or that
// overfills it (the plugin blocks in writing or reading already).
struct StuckSound {
    const char *name;
    uint32_t rate, bytes_per_sample, size;
};
constexpr StuckSound kStuckSounds[] = {{"stuck in closing", 8000, 1, 4000},
                                       {"stuck in a transfer", 192000, 2, 192000}};
constexpr const char *kStuckDevice = "kelvax_stuck";

// An ALSA configuration with a device whose plugin blocks inside calls of its own: the file
// plugin, writing what is played or captured to a program that never reads. Its writes block once
// the pipe is full (64 KiB), and closing it waits for the program to end, a minute on. Each such
// program notes its process number, for the fixture to end them all.
class SoundAlsaStuckInAPlugin : public testing::Test {
protected:
    SoundAlsaStuckInAPlugin()
        : config_path_(std::string(snd_config_topdir()) + "/alsa.conf:" + dir_ / "asound.conf"),
          config_("ALSA_CONFIG_PATH", config_path_.c_str()) {
        WriteFile(dir_ / "asound.conf", std::string("pcm.") + kStuckDevice +
                                            " {\n"
                                            "    type file\n"
                                            "    slave.pcm null\n"
                                            "    file \"| echo $$ >> " +
                                            dir_ / "readers" +
                                            "; exec sleep 60 >/dev/null 2>&1\"\n"
                                            "    format raw\n"
                                            "}\n");
    }
    ~SoundAlsaStuckInAPlugin() override {
        std::ifstream readers(dir_ / "readers");
        for (pid_t reader = 0; readers >> reader;) {
            kill(reader, SIGKILL);
        }
    }

    static std::unique_ptr<SoundDevice> MakeStuck(const StuckSound &sound) {
        std::unique_ptr<SoundDevice> device = port::MakeAlsaSound(kStuckDevice, kStuckDevice);
        device->SetRate(sound.rate);
        device->SetBytesPerSample(sound.bytes_per_sample);
        return device;
    }

    TempDir dir_;
    const std::string config_path_;
    ScopedEnv config_;
};

// Run in a child, so that a call held by the device cannot hold the tests: 0 when the sound played
// and stayed busy no longer than its limit, the next sound started without waiting for the stuck
// one, and the device was destroyed without waiting for it either.
char PlayTwiceToAStuckDevice(std::unique_ptr<SoundDevice> sound, uint32_t size,
                             Clock::duration bound) {
    // After a failure the device is left as it is, as destroying it might wait too: the child
    // ends without tidying up.
    const auto failed = [&sound](char why) {
        (void)sound.release();
        return why;
    };
    const Bytes played = Pattern(size);
    sound->Play(played.data(), size);
    const auto start = Clock::now();
    if (!sound->Busy()) {
        return failed(1);
    }
    if (!BusyFor(*sound, start, bound).has_value()) {
        return failed(2);
    }
    sound->Play(played.data(), size);
    if (Clock::now() - start > bound) {
        return failed(3);
    }
    if (!sound->Busy()) {
        return failed(4);
    }
    const auto destroyed = Clock::now();
    sound.reset();
    return Clock::now() - destroyed > kLeeway ? 5 : 0;
}

TEST_F(SoundAlsaStuckInAPlugin, APlaybackEndsByItsLimitAndHoldsNothingUp) {
    for (const StuckSound &s : kStuckSounds) {
        SCOPED_TRACE(s.name);
        const std::optional<char> verdict = kelvax::test::VerdictOfAChild(
            [&] {
                return PlayTwiceToAStuckDevice(MakeStuck(s), s.size, kStuckPlaybackLimit + kLeeway);
            },
            20s);
        EXPECT_TRUE(verdict.has_value()) << "no verdict: a call has not returned after 20 s";
        EXPECT_EQ(verdict.value_or(-1), 0)
            << "1: the sound did not start, 2: still busy 8 s on, 3: the next sound waited past "
               "the limit, 4: the next sound did not start, 5: destroying the device waited";
    }
}

// Run in a child: 0 when two captures in a row each return silence by their limit.
char CaptureTwiceFromAStuckDevice(std::unique_ptr<SoundDevice> sound, uint32_t size,
                                  Clock::duration bound) {
    for (int capture = 0; capture < 2; ++capture) {
        const auto start = Clock::now();
        const Bytes captured = CaptureChecked(*sound, size);
        if (Clock::now() - start > bound) {
            return static_cast<char>(1 + capture);
        }
        if (captured != Bytes(size, sound->BytesPerSample() == 1 ? 0x80 : 0x00)) {
            return 3;
        }
    }
    return 0;
}

TEST_F(SoundAlsaStuckInAPlugin, ACaptureEndsByItsLimitAndHoldsUpNoOther) {
    for (const StuckSound &s : kStuckSounds) {
        SCOPED_TRACE(s.name);
        const std::optional<char> verdict = kelvax::test::VerdictOfAChild(
            [&] {
                return CaptureTwiceFromAStuckDevice(MakeStuck(s), s.size,
                                                    kStuckCaptureLimit + kLeeway);
            },
            20s);
        EXPECT_TRUE(verdict.has_value()) << "no verdict: a capture has not returned after 20 s";
        EXPECT_EQ(verdict.value_or(-1), 0)
            << "1: the capture took 7 s or more, 2: so did the next one, 3: not silence";
    }
}

// What a child of a fork said, within `limit`, and whether it then ended by `end()` within
// `limit` again. Its end is seen as the close of a pipe that none of the programs it starts
// inherits (a program playing to the stuck device outlives it).
struct ChildsEnd {
    std::optional<char> verdict;
    bool ended = false;
};

ChildsEnd VerdictAndEndOfAChild(const std::function<char()> &check, void (*end)(),
                                std::chrono::milliseconds limit) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        try {
            const char verdict = check();
            if (write(channel[1], &verdict, 1) != 1) {
                std::_Exit(3);
            }
            end();
        } catch (...) {
        }
        std::_Exit(4);
    }
    close(channel[1]);
    ChildsEnd result;
    pollfd ready = {channel[0], POLLIN, 0};
    const int waits = static_cast<int>(limit.count());
    char verdict = 0;
    if (child < 0) {
        ADD_FAILURE() << "no child";
    } else if (poll(&ready, 1, waits) == 1 && read(channel[0], &verdict, 1) == 1) {
        result.verdict = verdict;
        result.ended = poll(&ready, 1, waits) == 1 && read(channel[0], &verdict, 1) == 0;
    }
    close(channel[0]);
    if (child > 0) {
        kill(child, SIGKILL); // not waited for yet: still ours
        EXPECT_EQ(waitpid(child, nullptr, 0), child);
    }
    return result;
}

// Run in a child: SOUNDOUT of the library itself to the stuck device, then `after` with the
// library; 0 when the sound played and `after` found nothing amiss.
char PlayThroughTheLibrary(const char *device, char (*after)(void *library)) {
    setenv("PORT_DEVICES", "virtual,sound=real", 1);
    setenv("PORT_SOUND_OUT", device, 1);
    void *library = dlopen(KELVAX_LINUX_PORT_PATH, RTLD_NOW);
    if (library == nullptr) {
        return 1;
    }
    const auto soundout =
        reinterpret_cast<void (*)(uint8_t *, uint32_t)>(dlsym(library, "SOUNDOUT"));
    const auto soundbusy = reinterpret_cast<uint32_t (*)()>(dlsym(library, "SOUNDBUSY"));
    const auto setrate = reinterpret_cast<void (*)(uint32_t)>(dlsym(library, "SOUNDSETRATE"));
    const auto setbytes = reinterpret_cast<uint32_t (*)(uint32_t)>(dlsym(library, "SOUNDSETBYTES"));
    // Overfills the pipe at once: the playing thread is held in the plugin's write.
    const StuckSound &sound = kStuckSounds[1];
    setrate(sound.rate);
    setbytes(sound.bytes_per_sample);
    Bytes played = Pattern(sound.size);
    soundout(played.data(), sound.size);
    if (soundbusy() != 1) {
        return 2;
    }
    return after(library);
}

TEST_F(SoundAlsaStuckInAPlugin, AProgramEndsOrUnloadsTheLibraryWithoutWaitingForTheDevice) {
    struct Case {
        const char *name;
        char (*after)(void *library);
        void (*end)();
    };
    const Case cases[] = {
        {"exit", [](void *) -> char { return 0; }, [] { std::exit(0); }},
        // The thread left in the plugin runs the library's code: the library stays, alive.
        {"unload",
         [](void *library) -> char {
             dlclose(library);
             void *still = dlopen(KELVAX_LINUX_PORT_PATH, RTLD_NOW | RTLD_NOLOAD);
             if (still == nullptr) {
                 return 3;
             }
             const auto soundbusy = reinterpret_cast<uint32_t (*)()>(dlsym(still, "SOUNDBUSY"));
             soundbusy();
             return 0;
         },
         [] { std::_Exit(0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A quarter of the minute the device would hold the child.
        const ChildsEnd end = VerdictAndEndOfAChild(
            [&] { return PlayThroughTheLibrary(kStuckDevice, c.after); }, c.end, 15s);
        EXPECT_TRUE(end.verdict.has_value()) << "no verdict within 15 s: the unload waited";
        EXPECT_EQ(end.verdict.value_or(-1), 0)
            << "1: no library, 2: the sound did not start, 3: the library was unloaded";
        EXPECT_TRUE(end.ended) << "the child did not end within 15 s of its verdict";
    }
}

TEST(SoundAlsa, DeviceThatCannotBeOpenedGivesClearResults) {
    struct Case {
        const char *capture, *playback;
    };
    const Case cases[] = {
        {kMissingDevice, kMissingDevice}, {kMissingDevice, "null"}, {"null", kMissingDevice}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.capture << " / " << c.playback);
        EXPECT_FALSE(port::MakeAlsaSound(c.capture, c.playback)->Available());
    }

    const std::unique_ptr<SoundDevice> sound = port::MakeAlsaSound(kMissingDevice, kMissingDevice);
    for (const uint32_t bytes : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << bytes << " bytes per sample");
        sound->SetBytesPerSample(bytes);
        EXPECT_EQ(CaptureChecked(*sound, 101), Bytes(101, bytes == 1 ? 0x80 : 0x00));
        const Bytes played = Pattern(1000);
        sound->Play(played.data(), 1000);
        EXPECT_FALSE(sound->Busy());
    }
    const std::string capture = Stderr([&] { sound->ReportCapture(); });
    const std::string playback = Stderr([&] { sound->ReportPlayback(); });
    EXPECT_NE(capture.find("capture device \"nonexistent_pcm_device\": cannot be opened"),
              std::string::npos)
        << capture;
    EXPECT_NE(playback.find("playback device \"nonexistent_pcm_device\": cannot be opened"),
              std::string::npos)
        << playback;
}

// The library drops ALSA's diagnostics of its own calls only: the process's handler is the host
// program's, and must neither be taken over nor left pointing into the library after it unloads.
TEST(SoundAlsa, DropsTheDiagnosticsOfItsOwnCallsOnlyAndLeavesAlsasHandlerAlone) {
    const snd_lib_error_handler_t before = snd_lib_error;
    std::string of_the_library;
    {
        const std::unique_ptr<SoundDevice> sound =
            port::MakeAlsaSound(kMissingDevice, kMissingDevice);
        of_the_library = Stderr([&] {
            EXPECT_FALSE(sound->Available());
            Bytes buffer(100);
            sound->Capture(buffer.data(), 100);
            sound->Play(buffer.data(), 100);
        });
        EXPECT_EQ(snd_lib_error, before);
    }
    EXPECT_EQ(snd_lib_error, before);
    EXPECT_EQ(of_the_library, "");
    const std::string of_the_program = Stderr([] {
        snd_pcm_t *pcm = nullptr;
        EXPECT_LT(snd_pcm_open(&pcm, kMissingDevice, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), 0);
    });
    EXPECT_NE(of_the_program.find(kMissingDevice), std::string::npos)
        << "the program's own ALSA errors are still reported: " << of_the_program;
}

TEST(SoundAlsa, ReportsNameRatesAndSampleSizes) {
    const std::unique_ptr<SoundDevice> sound = port::MakeAlsaSound("null", "null");
    struct Case {
        const char *stream;
        std::function<void()> report;
    };
    const Case cases[] = {{"capture", [&] { sound->ReportCapture(); }},
                          {"playback", [&] { sound->ReportPlayback(); }}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stream);
        const std::string text = Stderr(c.report);
        EXPECT_NE(text.find(std::string(c.stream) + " device \"null\": rates "), std::string::npos)
            << text;
        EXPECT_NE(text.find(" Hz, samples of 1 byte (unsigned 8-bit) and 2 bytes (signed 16-bit)"),
                  std::string::npos)
            << text;
    }
}

TEST(SoundAlsa, MakeAlsaSoundTakesTheDevicesFromTheEnvironment) {
    TempDir dir;
    const std::string file = dir / "played.raw";
    const std::string out = "file:FILE=" + file + ",FORMAT=raw";
    {
        ScopedEnv in_env("PORT_SOUND_IN", kMissingDevice);
        ScopedEnv out_env("PORT_SOUND_OUT", out.c_str());
        const std::unique_ptr<SoundDevice> sound = port::MakeAlsaSound();
        EXPECT_FALSE(sound->Available());
        const Bytes played = Pattern(500);
        const auto start = Clock::now();
        sound->Play(played.data(), 500);
        ASSERT_TRUE(BusyFor(*sound, start, 5s).has_value()) << "still busy after 5 s";
        EXPECT_EQ(ReadFile(file), played);
        const std::string capture = Stderr([&] { sound->ReportCapture(); });
        EXPECT_NE(capture.find(kMissingDevice), std::string::npos) << capture;
    }
    for (const char *unset_or_empty : {static_cast<const char *>(nullptr), ""}) {
        SCOPED_TRACE(unset_or_empty == nullptr ? "unset" : "empty");
        ScopedEnv in_env("PORT_SOUND_IN", unset_or_empty);
        ScopedEnv out_env("PORT_SOUND_OUT", unset_or_empty);
        const std::unique_ptr<SoundDevice> sound = port::MakeAlsaSound();
        const std::string capture = Stderr([&] { sound->ReportCapture(); });
        const std::string playback = Stderr([&] { sound->ReportPlayback(); });
        EXPECT_NE(capture.find("capture device \"default\""), std::string::npos) << capture;
        EXPECT_NE(playback.find("playback device \"default\""), std::string::npos) << playback;
    }
}

} // namespace
