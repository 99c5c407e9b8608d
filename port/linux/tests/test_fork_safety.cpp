// A child of a fork made while another thread of its parent was inside a call: the locks that
// thread held are free in the child, and the conditions it waited on hold no waiter there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "child_verdict.h"
#include "serial_device.h"
#include "sound_device.h"
#include "under_qemu.h"

namespace {

using namespace std::chrono_literals;

// Whether the thread `tid` of this process comes to sleep in a futex wait (on a lock or a
// condition) within 10 s. Under qemu-user /proc shows the emulator's own system call, numbered as
// on the build machine.
constexpr char kNoSystemCallUnderQemu[] =
    "/proc shows qemu-user's own system call, not the emulated one";

bool SleepsOnAFutex(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    for (int tries = 0; tries < 1000; ++tries) {
        std::ifstream in(path);
        long number = -1;
        if (in >> number && number == SYS_futex) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Forks; the child makes its calls, and is killed when they have not returned after 20 s. True
// when they returned.
bool ChildsCallsReturn(const std::function<bool()> &calls) {
    const std::optional<char> verdict =
        kelvax::test::VerdictOfAChild([&] { return calls() ? '1' : '2'; }, 20s);
    EXPECT_NE(verdict, '2') << "the child's calls returned, with a wrong result";
    return verdict == '1';
}

} // namespace

// The playback's lock, which a sound waiting for the one before holds until that one ends.
TEST(ForkSafety, AChildFindsFreeTheLockAThreadOfItsParentWaitedWith) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer keeps a record of its own of who holds a lock, which the "
                    "child's renewal of the lock does not reach";
#endif
    if (UnderQemu()) {
        GTEST_SKIP() << kNoSystemCallUnderQemu;
    }
    const std::unique_ptr<port::SoundDevice> sound = port::MakeVirtualSound();
    sound->SetRate(8000);
    const std::vector<uint8_t> first(16000, 0x20); // 2 s
    const std::vector<uint8_t> second(80, 0x40);
    sound->Play(first.data(), static_cast<uint32_t>(first.size()));
    std::atomic<pid_t> waiter_id{0};
    const std::jthread waiter([&] {
        waiter_id = static_cast<pid_t>(syscall(SYS_gettid));
        sound->Play(second.data(), static_cast<uint32_t>(second.size()));
    });
    while (waiter_id == 0) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(SleepsOnAFutex(waiter_id)) << "the second sound never came to wait";
    // Nothing to play: the call takes the playback's lock and starts no thread, which a child of
    // a threaded process may not under the sanitizers.
    EXPECT_TRUE(ChildsCallsReturn([&] {
        sound->Play(second.data(), 0);
        return sound->Rate() == 8000;
    })) << "the child's call waited for good";
}

// The loopback's condition, which a read waits on for a byte: the child reads bytes of its own and
// destroys the device, as its exit would, which waited for the parent's reader for good.
TEST(ForkSafety, AChildFindsNoWaiterOfItsParentOnACondition) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer keeps a record of its own of who waits on a condition, which "
                    "the child's renewal does not reach";
#endif
    if (UnderQemu()) {
        GTEST_SKIP() << kNoSystemCallUnderQemu;
    }
    std::unique_ptr<port::SerialDevice> serial = port::MakeLoopbackSerial();
    ASSERT_TRUE(serial->Open("COM1:9600,N,8,1"));
    serial->SetTimeout(30000);
    std::atomic<pid_t> reader_id{0};
    std::atomic<int> read{-2};
    const std::jthread reader([&] {
        reader_id = static_cast<pid_t>(syscall(SYS_gettid));
        read = serial->ReadByte();
    });
    while (reader_id == 0) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(SleepsOnAFutex(reader_id)) << "the read never came to wait";
    EXPECT_TRUE(ChildsCallsReturn([&] {
        serial->SendByte(0x41);
        const bool read_back = serial->ReadByte() == 0x41;
        serial.reset();
        return read_back;
    })) << "the child's calls waited for good";
    serial->SendByte(0x42);
    while (read == -2) {
        std::this_thread::yield();
    }
    EXPECT_EQ(read, 0x42) << "the parent's read goes on";
}
