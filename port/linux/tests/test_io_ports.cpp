// The I/O port spaces: the machine's (its choice of access method, and the path taken on a machine
// without rights) and the virtual one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

#include "io_ports.h"
#include "io_ports_internal.h"

namespace {

using port::IoPortSystem;

// A system that grants as told and records every call. Its inb refuses (counts a violation) on a
// thread it has not granted the port, as the processor would.
class FakeSystem {
public:
    FakeSystem(bool ioperm_works, bool iopl_works, std::string dev_port_path, int dev_port_flags)
        : ioperm_works_(ioperm_works), iopl_works_(iopl_works),
          dev_port_path_(std::move(dev_port_path)), dev_port_flags_(dev_port_flags) {}

    // What a granted inb of `port` gives.
    static uint8_t DirectValue(uint16_t port) { return static_cast<uint8_t>(port ^ 0xA5); }

    // The functions capture this, so the FakeSystem must outlive the port space built from them;
    // the tests declare it first. They may be called from several threads at once, hence the
    // atomic counters and the lock around the sets.
    IoPortSystem Make() {
        IoPortSystem system;
        system.grant_port = [this](uint16_t port) {
            ++grant_port_calls;
            EXPECT_LT(port, 0x400) << "ioperm is for the low ports";
            if (ioperm_works_) {
                std::lock_guard<std::mutex> lock(mutex_);
                // Kept by thread and port together, so a grant made on one thread does not cover
                // the same port on another.
                granted_ports_.insert({std::this_thread::get_id(), port});
            }
            return ioperm_works_;
        };
        system.grant_all = [this] {
            ++grant_all_calls;
            if (iopl_works_) {
                std::lock_guard<std::mutex> lock(mutex_);
                granted_all_.insert(std::this_thread::get_id());
            }
            return iopl_works_;
        };
        system.in = [this](uint16_t port) {
            ++in_calls;
            // The check only counts. The value is returned all the same, so a test has to look at
            // violations to learn of an ungranted access.
            CheckGranted(port);
            return DirectValue(port);
        };
        system.out = [this](uint16_t port, uint8_t value) {
            ++out_calls;
            // This must come before the lock below: CheckGranted takes mutex_ itself, and
            // std::mutex cannot be taken twice by one thread.
            CheckGranted(port);
            std::lock_guard<std::mutex> lock(mutex_);
            direct_writes_.insert({port, value});
        };
        system.open_dev_port = [this] {
            ++open_calls;
            // The -1 is what open itself gives on failure, so the caller sees no difference
            // between no path and a refused one.
            return dev_port_path_.empty()
                       ? -1
                       : open(dev_port_path_.c_str(), dev_port_flags_ | O_CLOEXEC);
        };
        return system;
    }

    // Tells whether the pair was written at some time, not whether it was the last write: the set
    // keeps neither order nor count.
    bool Wrote(uint16_t port, uint8_t value) {
        std::lock_guard<std::mutex> lock(mutex_);
        return direct_writes_.count({port, value}) != 0;
    }

    std::atomic<int> grant_port_calls{0};
    std::atomic<int> grant_all_calls{0};
    std::atomic<int> in_calls{0};
    std::atomic<int> out_calls{0};
    std::atomic<int> open_calls{0};
    std::atomic<int> violations{0};

private:
    // An access passes when its thread holds either the grant for all ports or the one for this
    // very port.
    void CheckGranted(uint16_t port) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto self = std::this_thread::get_id();
        if (granted_all_.count(self) == 0 && granted_ports_.count({self, port}) == 0) {
            ++violations;
        }
    }

    const bool ioperm_works_;
    const bool iopl_works_;
    const std::string dev_port_path_;
    const int dev_port_flags_;
    std::mutex mutex_;
    std::set<std::pair<std::thread::id, uint16_t>> granted_ports_;
    std::set<std::thread::id> granted_all_;
    std::set<std::pair<uint16_t, uint8_t>> direct_writes_;
};

// A file standing in for /dev/port: byte n holds FileValue(n).
class FakeDevPort {
public:
    // The size sets which ports answer: 0x10000 bytes give each port one, while 0x100 bytes leave
    // the ports from 0x100 up past the end of the file.
    explicit FakeDevPort(size_t size) {
        // mkstemp writes the name it chose over the Xs, so this is a writable array and path_ is
        // taken after the call.
        char name[] = "/tmp/io_ports_XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        path_ = name;
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i) {
            bytes[i] = FileValue(i);
        }
        EXPECT_EQ(write(fd, bytes.data(), size), static_cast<ssize_t>(size));
        close(fd);
    }
    ~FakeDevPort() { unlink(path_.c_str()); }

    // The product is cut to a byte: for port 0x10 it is 16 * 7 + 3 = 115, or 0x73. As 7 is odd,
    // values repeat only every 256 offsets, so a read at a neighbouring offset shows.
    static uint8_t FileValue(size_t offset) { return static_cast<uint8_t>(offset * 7 + 3); }
    const std::string &path() const { return path_; }

    // Reads through a descriptor of its own, apart from the one the port space holds, so it sees
    // what really reached the file. It gives -1, which no byte equals, when there is nothing at
    // that offset.
    int ByteAt(uint16_t port) const {
        const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        uint8_t value = 0;
        const ssize_t n = pread(fd, &value, 1, port);
        close(fd);
        return n == 1 ? value : -1;
    }

private:
    std::string path_;
};

enum class Method { Direct, DevPort, None };

TEST(IoPortsHardware, ChoosesDirectThenDevPortThenNothingAndAsksOnce) {
    struct Case {
        const char *name;
        bool ioperm_works, iopl_works, dev_port;
        uint16_t port;
        Method method;
        int grant_port_calls, grant_all_calls, open_calls;
    };
    // The last three numbers of a row are the calls expected of grant_port, grant_all and
    // open_dev_port. Ports from 0x400 up skip the first, so their rows begin with 0; each later
    // method is asked only when those before it have failed.
    const Case cases[] = {
        {"ioperm for a low port", true, false, true, 0x378, Method::Direct, 1, 0, 0},
        {"ioperm does not reach high ports", true, false, true, 0x1000, Method::DevPort, 0, 1, 1},
        {"iopl when ioperm is refused", false, true, true, 0x3F8, Method::Direct, 1, 1, 0},
        {"iopl for a high port", false, true, false, 0xCF8, Method::Direct, 0, 1, 0},
        {"both refused: /dev/port", false, false, true, 0x80, Method::DevPort, 1, 1, 1},
        {"both refused, high port: /dev/port", false, false, true, 0xFFFF, Method::DevPort, 0, 1,
         1},
        {"nothing at all", false, false, false, 0x378, Method::None, 1, 1, 1},
        {"nothing at all, high port", false, false, false, 0x400, Method::None, 0, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevPort file(0x10000);
        FakeSystem system(c.ioperm_works, c.iopl_works, c.dev_port ? file.path() : "", O_RDWR);
        const auto ports = port::MakeHardwareIoPorts(system.Make());
        // The rounds write 0x3C, 0x3D and 0x3E. Three are needed to show both that a write is read
        // back and that the later rounds ask for no new grant.
        for (int round = 0; round < 3; ++round) {
            // Through /dev/port a read gives back the previous round's write.
            const uint8_t expected_in = c.method == Method::Direct ? FakeSystem::DirectValue(c.port)
                                        : c.method == Method::None ? uint8_t{0xFF}
                                        : round == 0               ? FakeDevPort::FileValue(c.port)
                                                     : static_cast<uint8_t>(0x3C + round - 1);
            EXPECT_EQ(ports->In(c.port), expected_in);
            ports->Out(c.port, static_cast<uint8_t>(0x3C + round));
        }
        // The choice is made once: repeated use asks nothing more.
        EXPECT_EQ(system.grant_port_calls, c.grant_port_calls);
        EXPECT_EQ(system.grant_all_calls, c.grant_all_calls);
        EXPECT_EQ(system.open_calls, c.open_calls);
        EXPECT_EQ(system.violations, 0);
        const bool direct = c.method == Method::Direct;
        EXPECT_EQ(system.in_calls, direct ? 3 : 0);
        EXPECT_EQ(system.out_calls, direct ? 3 : 0);
        // 0x3E is the last round's write, 0x3C + 2. By the other methods no out may be executed,
        // so nothing is recorded.
        EXPECT_EQ(system.Wrote(c.port, 0x3E), direct);
        // Only the /dev/port method may change the file. In the other rows it must still hold the
        // byte it was filled with.
        const int in_file = c.method == Method::DevPort ? 0x3E : FakeDevPort::FileValue(c.port);
        EXPECT_EQ(file.ByteAt(c.port), in_file);
    }
}

TEST(IoPortsHardware, GrantsAreAskedForOnEachThreadThatUsesThem) {
    // ioperm grants the calling thread only; a grant cached for the process would let another
    // thread execute inb unguarded.
    for (const bool by_iopl : {false, true}) {
        SCOPED_TRACE(by_iopl ? "iopl" : "ioperm");
        // Just one of the two grants works in each pass, and there is no /dev/port to fall back
        // on, so a thread that missed its grant could not read the right values another way.
        FakeSystem system(!by_iopl, by_iopl, "", O_RDWR);
        const auto ports = port::MakeHardwareIoPorts(system.Make());
        constexpr int kThreads = 4;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int round = 0; round < 50; ++round) {
                    // All 16 ports lie below 0x400, so in both passes ioperm is asked first.
                    for (uint16_t p = 0x370; p < 0x380; ++p) {
                        EXPECT_EQ(ports->In(p), FakeSystem::DirectValue(p));
                        ports->Out(p, 0x11);
                    }
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        // Zero here means that each thread held a grant of its own before each in and out. The
        // values read would not show it, as the fake returns them without a grant too.
        EXPECT_EQ(system.violations, 0);
        // 4 threads, 50 rounds and 16 ports make 3200 reads, while the grants below stay at 64 for
        // ioperm, or 4 of each kind for iopl.
        EXPECT_EQ(system.in_calls, kThreads * 50 * 16);
        // Once per port per thread with ioperm; iopl once per thread, after the first refusal.
        EXPECT_EQ(system.grant_port_calls, by_iopl ? kThreads : kThreads * 16);
        EXPECT_EQ(system.grant_all_calls, by_iopl ? kThreads : 0);
        EXPECT_EQ(system.open_calls, 0);
    }
}

TEST(IoPortsHardware, DevPortIsOpenedOnceForAllThreadsAndRefusalsAreNotRepeated) {
    FakeDevPort file(0x10000);
    FakeSystem system(false, false, file.path(), O_RDWR);
    const auto ports = port::MakeHardwareIoPorts(system.Make());
    constexpr int kThreads = 6;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, since the loop changes it while the threads already run.
        threads.emplace_back([&, t] {
            // Each thread writes its own ports, so every byte's final value is known.
            for (int round = 0; round < 20; ++round) {
                for (uint16_t i = 0; i < 8; ++i) {
                    // Six threads of eight ports fill 0x300 to 0x32F, and the high range 0x8000 to
                    // 0x802F, without overlap. The low ports go through a refused ioperm first,
                    // the high ones do not.
                    const auto low = static_cast<uint16_t>(0x300 + t * 8 + i);
                    const auto high = static_cast<uint16_t>(0x8000 + t * 8 + i);
                    ports->Out(low, static_cast<uint8_t>(low + round));
                    ports->Out(high, static_cast<uint8_t>(high + round));
                    EXPECT_EQ(ports->In(low), static_cast<uint8_t>(low + round));
                    EXPECT_EQ(ports->In(high), static_cast<uint8_t>(high + round));
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(system.open_calls, 1);
    // 6 * 8 = 48: each thread asks once for each of its low ports, and the 20 rounds add nothing.
    // The high ports are not counted here, as ioperm is not asked for them.
    EXPECT_EQ(system.grant_port_calls, kThreads * 8);
    // A refused iopl holds for the whole thread, so it is asked once per thread and not once per
    // port.
    EXPECT_EQ(system.grant_all_calls, kThreads);
    EXPECT_EQ(system.in_calls + system.out_calls, 0);
    // The last round is 19, so port 0x300 ends with the low byte of 0x313, which is 0x13. The line
    // below takes the last port of the last thread, 0x802F, which ends with 0x42.
    EXPECT_EQ(file.ByteAt(0x300), static_cast<uint8_t>(0x300 + 19));
    EXPECT_EQ(file.ByteAt(0x8000 + 5 * 8 + 7), static_cast<uint8_t>(0x8000 + 5 * 8 + 7 + 19));
}

TEST(IoPortsHardware, FailingDevPortReadsGiveAbsentAndFailingWritesAreHarmless) {
    // Past the end of the file a read gives nothing, and a descriptor opened read-only refuses
    // writes.
    FakeDevPort file(0x100);
    // Both grants are refused, so every access below goes through the file, opened read-only.
    FakeSystem system(false, false, file.path(), O_RDONLY);
    const auto ports = port::MakeHardwareIoPorts(system.Make());
    EXPECT_EQ(ports->In(0x10), FakeDevPort::FileValue(0x10));
    // The first port past the end: the file's last byte is at 0xFF.
    EXPECT_EQ(ports->In(0x100), 0xFF);
    EXPECT_EQ(ports->In(0xFFFF), 0xFF);
    // Out returns nothing, so the refused write can be seen only by what the port and the file
    // hold afterwards.
    ports->Out(0x10, 0x99);
    EXPECT_EQ(ports->In(0x10), FakeDevPort::FileValue(0x10));
    EXPECT_EQ(file.ByteAt(0x10), FakeDevPort::FileValue(0x10));
}

TEST(IoPortsHardware, WithoutRightsReadsGiveAbsentAndWritesGoNowhere) {
    // The real system, on a machine without port access, as these are. Where access is granted the
    // test would touch real hardware, so it stands aside.
#if defined(__x86_64__) || defined(__i386__)
    if (ioperm(0x80, 1, 1) == 0) {
        // The right is given back before the skip, so that the tests after this one do not run
        // with it.
        ioperm(0x80, 1, 0);
        GTEST_SKIP() << "this machine grants ioperm";
    }
    if (iopl(3) == 0) {
        iopl(0);
        GTEST_SKIP() << "this machine grants iopl";
    }
#endif
    const int dev_port = open("/dev/port", O_RDWR | O_CLOEXEC);
    if (dev_port >= 0) {
        close(dev_port);
        GTEST_SKIP() << "this machine lets us open /dev/port";
    }
    const auto ports = port::MakeHardwareIoPorts();
    // The probes lie on both sides of 0x400, with 0x3FF and 0x400 at the border itself, so that
    // both the ioperm path and the one that skips it are taken.
    const uint16_t probes[] = {0x0, 0x80, 0x378, 0x3F8, 0x3FF, 0x400, 0xCF8, 0xFFFF};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (const uint16_t p : probes) {
                SCOPED_TRACE(p);
                EXPECT_EQ(ports->In(p), 0xFF);
                ports->Out(p, 0x5A);
                // The value written must not come back: a machine without rights reads as absent,
                // unlike the virtual space, which remembers.
                EXPECT_EQ(ports->In(p), 0xFF);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
}

// Without port instructions (on every machine but x86: ARM has none) the real system grants no
// port, whatever rights the process has, and /dev/port, where the kernel has one, serves them all.
TEST(IoPortsHardware, WithoutPortInstructionsDevPortServesEveryPort) {
#if defined(__x86_64__) || defined(__i386__)
    GTEST_SKIP() << "x86 has port instructions, which the real system may be granted here";
#else
    FakeDevPort file(0x10000);
    IoPortSystem system = port::RealIoPortSystem();
    // Only the opening is replaced; the grants stay the real system's, and they are what is
    // tested. The file is captured by reference and must outlive the port space.
    system.open_dev_port = [&file] { return open(file.path().c_str(), O_RDWR | O_CLOEXEC); };
    const auto ports = port::MakeHardwareIoPorts(std::move(system));
    for (const uint16_t p : {0x0, 0x80, 0x378, 0x3FF, 0x400, 0xCF8, 0xFFFF}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(ports->In(p), FakeDevPort::FileValue(p));
        ports->Out(p, 0x5A);
        // Looked up in the file and not through In, so that the byte is known to have gone to the
        // port's own offset.
        EXPECT_EQ(file.ByteAt(p), 0x5A);
    }
#endif
}

TEST(IoPortsVirtual, KeepsWhatIsWrittenAndReadsAbsentElsewhere) {
    const auto ports = port::MakeVirtualIoPorts();
    struct Step {
        bool write;
        uint16_t port;
        uint8_t value; // written, or expected
    };
    // The steps run in order on one space. Writing 0x00 tells a port that holds zero from one not
    // yet written, which reads 0xFF, and the reads of 0x0377 and 0x0379 show that a write leaves
    // its neighbours alone.
    const Step steps[] = {
        {false, 0x0000, 0xFF}, {false, 0x0378, 0xFF}, {false, 0xFFFF, 0xFF}, {true, 0x0378, 0x00},
        {false, 0x0378, 0x00}, {false, 0x0377, 0xFF}, {false, 0x0379, 0xFF}, {true, 0x0378, 0xA7},
        {false, 0x0378, 0xA7}, {true, 0xFFFF, 0x01},  {false, 0xFFFF, 0x01}, {false, 0x0000, 0xFF},
        {true, 0x0000, 0x80},  {false, 0x0000, 0x80}, {true, 0x0378, 0xFF},  {false, 0x0378, 0xFF},
        {false, 0xFFFF, 0x01}, {false, 0x8000, 0xFF},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Step &s = steps[i];
        if (s.write) {
            ports->Out(s.port, s.value);
        } else {
            EXPECT_EQ(ports->In(s.port), s.value);
        }
    }
    // Each space is its own.
    EXPECT_EQ(port::MakeVirtualIoPorts()->In(0xFFFF), 0xFF);
}

TEST(IoPortsVirtual, EveryPortHoldsItsOwnByteUnderConcurrentUse) {
    const auto ports = port::MakeVirtualIoPorts();
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Neighbouring ports belong to different threads, so the threads write side by side all
        // through the space, yet no port has two writers and its final value is certain.
        threads.emplace_back([&, t] {
            // Thread t owns the ports p with p % kThreads == t.
            for (unsigned p = t; p < 0x10000; p += kThreads) {
                // The shift gives each run of eight ports, one from each thread, the same byte:
                // ports 0x378 to 0x37F hold 0x6F.
                ports->Out(static_cast<uint16_t>(p), static_cast<uint8_t>(p >> 3));
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Mismatches are counted and checked once, so that a broken space gives one failure and not up
    // to 65536.
    int wrong = 0;
    for (unsigned p = 0; p < 0x10000; ++p) {
        wrong += ports->In(static_cast<uint16_t>(p)) != static_cast<uint8_t>(p >> 3);
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
