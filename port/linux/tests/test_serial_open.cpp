// Which file OPENCOM opens: the one its checks were made on, whatever a link leads to meanwhile,
// and never a terminal the process uses already, whatever name leads to it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_verdict.h"
#include "pseudo_terminal.h"
#include "serial_device.h"
#include "serial_settings.h"
#include "shell_word.h"
#include "terminal_devices.h"
#include "under_valgrind.h"
#include "under_qemu.h"

using kelvax::test::PseudoTerminal;
using kelvax::test::VerdictOfAChild;
using port::SerialDevice;
using namespace std::chrono_literals;

namespace {

constexpr int kPortFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// A child's verdict on the opens it made: how many were bad, up to kManyBadOpens, or why it could
// not make them.
constexpr char kManyBadOpens = 100;
constexpr char kNoPrivateMounts = 101;
constexpr char kNoRig = 102;

// A mount namespace of the calling process's own, with a tmpfs of its own on `folder`: false where
// the machine does not allow it (mounts refused in a container, say).
bool MountPrivately(const char *folder) {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}

// The system's driver, noting the device of the port it was last handed.
struct DeviceNotingDriver {
    static inline dev_t last_device = 0;

    static port::PortDriver Driver() {
        last_device = 0;
        port::PortDriver driver = port::SystemPortDriver();
        driver.get_settings = [](int fd, termios *settings) {
            struct stat status {};
            last_device = ::fstat(fd, &status) == 0 ? status.st_rdev : 0;
            return ::tcgetattr(fd, settings);
        };
        return driver;
    }
};

// A process that swaps `link` between the two targets as fast as it can, each swap whole (a new
// link renamed over it), until it is killed or its parent ends.
pid_t StartSwapping(const std::string &link, const std::string &one, const std::string &other) {
    const std::string next = link + ".next";
    const pid_t swapper = ::fork();
    if (swapper == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;) {
            for (const std::string *target : {&one, &other}) {
                ::symlink(target->c_str(), next.c_str());
                ::rename(next.c_str(), link.c_str());
            }
        }
    }
    return swapper;
}

// How many events the inotify descriptor holds. Read after each open that may make one: events
// alike that wait unread are merged into one.
int EventsOf(int watch) {
    int events = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n; ++events) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return events;
}

// Under a private /dev/shm, as any user may plant a link in the real one: `opens` OPENCOMs of a
// link that another process swaps between a pseudo-terminal and `target`. A bad open is an open of
// the FIFO beside them (its inotify watch sees every open, a pin none), or a port opened on
// another device than the pty's. The verdict is how many there were.
char BadOpensWhileSwapped(const std::string &target, const std::string &fifo, int opens) {
    if (!MountPrivately("/dev/shm")) {
        return kNoPrivateMounts;
    }
    const std::string link = "/dev/shm/serial-test-port";
    PseudoTerminal pty;
    struct stat pty_status {};
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (pty.Slave().empty() || ::stat(pty.Slave().c_str(), &pty_status) != 0 ||
        ::mkfifo(fifo.c_str(), 0600) != 0 || watch < 0 ||
        ::inotify_add_watch(watch, fifo.c_str(), IN_OPEN) < 0 ||
        ::symlink(pty.Slave().c_str(), link.c_str()) != 0) {
        return kNoRig;
    }
    const pid_t swapper = StartSwapping(link, pty.Slave(), target);
    if (swapper < 0) {
        return kNoRig;
    }
    const std::unique_ptr<SerialDevice> device =
        port::MakeTermiosSerial(port::EnvLookup(), DeviceNotingDriver::Driver());
    const std::string settings = link + ":9600,N,8,1";
    int bad = 0;
    for (int i = 0; i < opens; ++i) {
        const bool opened = device->Open(settings.c_str());
        bad += EventsOf(watch);
        if (opened && DeviceNotingDriver::last_device != pty_status.st_rdev) {
            ++bad;
        }
    }
    device->Close();
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    return static_cast<char>(std::min<int>(bad, kManyBadOpens));
}

} // namespace

// The checks and the open are of one file: a link swapped between them cannot have a FIFO opened
// (which its writer would then talk to), nor /dev/ptmx (a new pseudo-terminal), nor anything else
// that the checks refuse. Many opens lose the race now and then whatever the code; the verdict is
// that none of them opened a file it should not have.
TEST(SerialOpen, OpensTheFileItCheckedWhileALinkIsSwappedUnderIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a private /dev/shm needs root, for a mount namespace of its own";
    }
    // Enough opens for a name opened after its check to have opened the FIFO some hundred times.
    const int opens = UnderValgrind() ? 300 : 3000;
    const std::string fifo = "/dev/shm/serial-test-fifo";
    struct Case {
        const char *name;
        std::string target;
    };
    const Case cases[] = {{"a FIFO", fifo}, {"/dev/ptmx", "/dev/ptmx"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<char> verdict =
            VerdictOfAChild([&] { return BadOpensWhileSwapped(c.target, fifo, opens); }, 600s);
        ASSERT_TRUE(verdict.has_value()) << "the child gave no verdict";
        if (*verdict == kNoPrivateMounts) {
            GTEST_SKIP() << "no private mount namespace with a tmpfs on /dev/shm here";
        }
        ASSERT_NE(*verdict, kNoRig) << "no link, FIFO or pseudo-terminal in the private /dev/shm";
        EXPECT_EQ(static_cast<int>(*verdict), 0) << "bad opens (" << static_cast<int>(kManyBadOpens)
                                                 << ": as many or more) of " << opens;
    }
}

// Where /proc/self/fd cannot be used, the pinned file is not opened, rather than opened by its path
// again: with a tmpfs over /proc, and with an entry there that leads to another terminal (the open
// is then checked to be of the pinned file). OPENCOM is refused there too.
TEST(SerialOpen, OpensNothingWhereTheProcessesDescriptorsCannotBeOpened) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a tmpfs over /proc needs root, for a mount namespace of its own";
    }
    const std::optional<char> verdict = VerdictOfAChild(
        []() -> char {
            PseudoTerminal pinned_pty;
            PseudoTerminal other_pty;
            const std::optional<port::PinnedFile> pinned = port::PinFile(pinned_pty.Slave());
            if (!pinned || !port::OpenPinned(*pinned, kPortFlags)) {
                return 'c'; // not even with /proc
            }
            if (!MountPrivately("/proc")) {
                return kNoPrivateMounts;
            }
            if (port::OpenPinned(*pinned, kPortFlags)) {
                return 'n'; // opened without /proc
            }
            const std::string folder = "/proc/self/fd";
            const std::string entry = folder + "/" + std::to_string(pinned->handle.Get());
            if (::mkdir("/proc/self", 0755) != 0 || ::mkdir(folder.c_str(), 0755) != 0 ||
                ::symlink(other_pty.Slave().c_str(), entry.c_str()) != 0) {
                return kNoRig;
            }
            if (port::OpenPinned(*pinned, kPortFlags)) {
                return 'o'; // opened another file
            }
            const std::unique_ptr<SerialDevice> device = port::MakeTermiosSerial();
            return device->Open(pinned_pty.Settings().c_str()) ? 'p' : '0';
        },
        60s);
    ASSERT_TRUE(verdict.has_value()) << "the child gave no verdict";
    if (*verdict == kNoPrivateMounts) {
        GTEST_SKIP() << "no private mount namespace with a tmpfs on /proc here";
    }
    EXPECT_EQ(*verdict, '0') << "c: no open with /proc; n: an open without; o: another file "
                                "opened; p: OPENCOM took the port";
}

// A child of its own session with its own terminals: a controlling one, and one on each standard
// descriptor. Each is refused by every name that leads to it, and a pseudo-terminal that is none of
// them still opens. The verdict is '0', or the letter of the first case that went otherwise.
TEST(SerialOpen, RefusesTheProcessesOwnTerminalsWhateverTheName) {
    if (UnderQemu()) {
        GTEST_SKIP() << "qemu-user makes up /proc/self/stat, whose terminal reads none";
    }
    const std::optional<char> verdict = VerdictOfAChild(
        []() -> char {
            PseudoTerminal controlling;
            PseudoTerminal standard[3];
            PseudoTerminal other;
            // The first terminal a session leader opens without O_NOCTTY becomes its own; its
            // hang-up as the pseudo-terminals close at the end must not end the child.
            if (::signal(SIGHUP, SIG_IGN) == SIG_ERR || ::setsid() < 0) {
                return '-';
            }
            // /dev/tty opens only for a process with a controlling terminal.
            if (::open(controlling.Slave().c_str(), O_RDWR | O_CLOEXEC) < 0 ||
                ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC) < 0) {
                return '-';
            }
            for (int fd = 0; fd < 3; ++fd) {
                const int slave = ::open(standard[fd].Slave().c_str(), O_RDWR | O_NOCTTY);
                if (slave < 0 || ::dup2(slave, fd) != fd) {
                    return '-';
                }
                ::close(slave);
            }
            struct Case {
                std::string path;
                bool opens;
            };
            const Case cases[] = {
                {controlling.Slave(), false}, {"/dev/tty", false},  {standard[0].Slave(), false},
                {"/dev/stdin", false},        {"/dev/fd/0", false}, {standard[1].Slave(), false},
                {"/dev/stdout", false},       {"/dev/fd/1", false}, {standard[2].Slave(), false},
                {"/dev/stderr", false},       {"/dev/fd/2", false}, {other.Slave(), true},
            };
            const std::unique_ptr<SerialDevice> device = port::MakeTermiosSerial();
            for (size_t i = 0; i < std::size(cases); ++i) {
                if (device->Open((cases[i].path + ":9600,N,8,1").c_str()) != cases[i].opens) {
                    return static_cast<char>('a' + i);
                }
            }
            return '0';
        },
        60s);
    ASSERT_TRUE(verdict.has_value()) << "the child gave no verdict";
    ASSERT_NE(*verdict, '-') << "no session with terminals of its own";
    EXPECT_EQ(*verdict, '0')
        << "a: the controlling terminal, b: /dev/tty, c-e: descriptor 0 by its "
           "name, /dev/stdin, /dev/fd/0, f-h: 1, i-k: 2, l: another pty";
}

// A program on a terminal that script(1) gives it (its controlling terminal and its standard
// descriptors), with OPENCOM on every name of that terminal: each is refused, and the terminal's
// settings stay as they were (before, raw mode was left on the user's terminal).
TEST(SerialOpen, LeavesTheTerminalAProgramRunsOnAsItWas) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no script(1) to give the program a terminal of its own";
    }
    const std::vector<std::string> names = {"/dev/stdin", "/dev/stdout", "/dev/stderr", "/dev/fd/0",
                                            "/dev/tty"};
    std::string probe = harness::ShellWord(KELVAX_OWN_TERMINAL_PROBE_PATH);
    for (const std::string &name : names) {
        probe += " " + name;
    }
    const std::string command =
        "script -qec " + harness::ShellWord(probe) + " /dev/null </dev/null 2>&1";
    FILE *const pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    // The terminal sends each newline as CR LF.
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

    const std::string first = output.substr(0, output.find('\n'));
    ASSERT_TRUE(first.starts_with("terminal /dev/")) << output;
    const std::string terminal = first.substr(std::string_view("terminal ").size());
    std::string expected = first + "\n";
    for (const std::string &name : names) {
        expected += name + " 0\n";
    }
    expected += terminal + " 0\nsettings unchanged\n";
    EXPECT_EQ(output, expected);
}
