// Why an OPENCOM of a terminal device failed, and why a SENDBYTE dropped its byte, as a program
// reads it through the library's port_last_error. Each check runs in a child of the test that
// loads the library; a reason that is not the one expected is printed there, and the child's
// verdict names the case.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "child_verdict.h"
#include "libport.h"
#include "pseudo_terminal.h"
#include "under_qemu.h"

using kelvax::test::PseudoTerminal;
using kelvax::test::VerdictOfAChild;
using namespace std::chrono_literals;

namespace {

// The library's serial exports, loaded in the child on the real devices.
struct Library {
    decltype(&OPENCOM) opencom = nullptr;
    decltype(&CLOSECOM) closecom = nullptr;
    decltype(&SENDBYTE) sendbyte = nullptr;
    decltype(&TIMEOUT) timeout = nullptr;
    decltype(&port_last_error) last_error = nullptr;

    // False when it cannot be loaded.
    bool Load() {
        ::setenv("PORT_DEVICES", "real", 1);
        void *library = ::dlopen(KELVAX_LINUX_PORT_PATH, RTLD_NOW);
        if (library == nullptr) {
            return false;
        }
        opencom = reinterpret_cast<decltype(opencom)>(::dlsym(library, "OPENCOM"));
        closecom = reinterpret_cast<decltype(closecom)>(::dlsym(library, "CLOSECOM"));
        sendbyte = reinterpret_cast<decltype(sendbyte)>(::dlsym(library, "SENDBYTE"));
        timeout = reinterpret_cast<decltype(timeout)>(::dlsym(library, "TIMEOUT"));
        last_error = reinterpret_cast<decltype(last_error)>(::dlsym(library, "port_last_error"));
        return opencom && closecom && sendbyte && timeout && last_error;
    }

    // Whether OPENCOM of `text` returns `opened` and leaves `reason`; printed where it does not.
    bool Opens(const std::string &text, bool opened, const std::string &reason) const {
        const bool result = opencom(text.c_str()) == 1;
        const std::string got = last_error();
        if (result != opened || got != reason) {
            std::fprintf(stderr, "OPENCOM(\"%s\") = %d, reason \"%s\"; expected %d, \"%s\"\n",
                         text.c_str(), result, got.c_str(), opened, reason.c_str());
            return false;
        }
        return true;
    }
};

// A child's verdicts beside '0', all is well.
constexpr char kNoLibrary = 'L';
constexpr char kNoRig = 'R';

void ExpectVerdict(const std::optional<char> &verdict, const char *cases) {
    ASSERT_TRUE(verdict.has_value()) << "the child gave no verdict";
    ASSERT_NE(*verdict, kNoLibrary) << "the child could not load " KELVAX_LINUX_PORT_PATH;
    ASSERT_NE(*verdict, kNoRig) << "the child could not set up its devices";
    EXPECT_EQ(*verdict, '0') << "the first case with another result (its output shows it): "
                             << cases;
}

// A child that holds an flock on `path` until EndHolder ends it; its pid, or -1.
pid_t HoldLock(const std::string &path) {
    int ready[2];
    if (::pipe(ready) != 0) {
        return -1;
    }
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'h' : '-';
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &held, 1);
        ::pause();
        std::_Exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    const bool ok = holder > 0 && ::read(ready[0], &held, 1) == 1 && held == 'h';
    ::close(ready[0]);
    if (!ok && holder > 0) {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        return -1;
    }
    return holder;
}

void EndHolder(pid_t holder) {
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

// Gives up root for good in a child: groups, then the group, then the user (nobody).
bool BecomeNobody() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

} // namespace

// A text, a path or a file that is no port: each OPENCOM's reason, and none after one that opens.
TEST(SerialReasons, AnOpenThatFailsSaysWhy) {
    if (UnderQemu()) {
        GTEST_SKIP() << "qemu-user makes up /proc/self/stat, whose terminal reads none";
    }
    PseudoTerminal pty;
    PseudoTerminal own;
    const std::optional<char> verdict = VerdictOfAChild(
        [&]() -> char {
            Library port;
            if (!port.Load()) {
                return kNoLibrary;
            }
            // The child's standard input is a terminal of its own.
            const int stdin_terminal = ::open(own.Slave().c_str(), O_RDWR | O_NOCTTY);
            if (stdin_terminal < 0 || ::dup2(stdin_terminal, STDIN_FILENO) != STDIN_FILENO) {
                return kNoRig;
            }
            struct Case {
                std::string text;
                const char *port_com1; // PORT_COM1, or nullptr for none
                bool opens;
                std::string reason;
            };
            const std::string frame = ":9600,N,8,1";
            const Case cases[] = {
                {"COM1:9600,N,8", nullptr, false,
                 "bad settings text: frame \"9600,N,8\" (<baud>,<parity>,<data>,<stop>)"},
                {"COM1:0,N,8,1", nullptr, false, "bad settings text: baud rate \"0\""},
                {"/dev/serial-test-no-such-device" + frame, nullptr, false,
                 "no such device: /dev/serial-test-no-such-device"},
                {"COM1" + frame, "/dev/serial-test-no-such-folder/tty", false,
                 "no such device: /dev/serial-test-no-such-folder/tty"},
                {"/dev/null" + frame, nullptr, false, "not a terminal: /dev/null"},
                {"COM1" + frame, "/tmp", false, "not a terminal: /tmp"},
                {"/dev/tty" + frame, nullptr, false,
                 "own terminal: /dev/tty stands for another terminal"},
                {"/dev/ptmx" + frame, nullptr, false,
                 "own terminal: /dev/ptmx stands for another terminal"},
                {own.Slave() + frame, nullptr, false,
                 "own terminal: " + own.Slave() + " is the process's own terminal"},
                {pty.Settings("31250,N,8,1"), nullptr, true, ""},
                {"COM1" + frame, pty.Slave().c_str(), true, ""},
            };
            for (size_t i = 0; i < std::size(cases); ++i) {
                const Case &c = cases[i];
                if (c.port_com1 != nullptr) {
                    ::setenv("PORT_COM1", c.port_com1, 1);
                } else {
                    ::unsetenv("PORT_COM1");
                }
                if (!port.Opens(c.text, c.opens, c.reason)) {
                    return static_cast<char>('a' + i);
                }
            }
            return '0';
        },
        60s);
    ExpectVerdict(verdict, "a-b: bad texts, c-d: no device, e-f: no terminal, g-i: own terminals, "
                           "j-k: ports that open");
}

// Another process, or another descriptor of this one, holding the device's lock: the reason names
// the process by the pid the kernel lists for the lock (/proc/locks).
TEST(SerialReasons, ABusyPortNamesTheProcessThatHoldsIt) {
    PseudoTerminal pty;
    const std::optional<char> verdict = VerdictOfAChild(
        [&]() -> char {
            Library port;
            if (!port.Load()) {
                return kNoLibrary;
            }
            const pid_t holder = HoldLock(pty.Slave());
            if (holder < 0) {
                return kNoRig;
            }
            const std::string busy = "busy: " + pty.Slave() + " is held by process ";
            const bool named = port.Opens(pty.Settings(), false, busy + std::to_string(holder));
            EndHolder(holder);
            if (!named) {
                return 'a';
            }
            if (!port.Opens(pty.Settings(), true, "")) {
                return 'b';
            }
            port.closecom();
            const int mine = ::open(pty.Slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (mine < 0 || ::flock(mine, LOCK_EX | LOCK_NB) != 0) {
                return kNoRig;
            }
            return port.Opens(pty.Settings(), false, busy + std::to_string(::getpid())) ? '0' : 'c';
        },
        60s);
    ExpectVerdict(verdict, "a: another process, b: free again once it ended, c: this process");
}

// A device held with TIOCEXCL by a program that takes no lock: busy, with no process to name. Only
// root opens such a device, so the child gives up root when it has it.
TEST(SerialReasons, APortHeldWithoutALockIsBusyWithNoProcessNamed) {
    PseudoTerminal pty;
    ASSERT_EQ(::chmod(pty.Slave().c_str(), 0666), 0);
    const int other = ::open(pty.Slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
    const std::optional<char> verdict = VerdictOfAChild(
        [&]() -> char {
            Library port;
            if (!port.Load() || (::geteuid() == 0 && !BecomeNobody())) {
                return kNoLibrary;
            }
            return port.Opens(pty.Settings(), false,
                              "busy: " + pty.Slave() + " is held by another program")
                       ? '0'
                       : 'a';
        },
        60s);
    ::ioctl(other, TIOCNXCL);
    ::close(other);
    ExpectVerdict(verdict, "a: held with TIOCEXCL");
}

// A device the user may not open: the reason names its group, the one to join. As the user nobody,
// on a pty of the tty group and on one given to dialout, where the system has that group.
TEST(SerialReasons, PermissionDeniedNamesTheDevicesGroup) {
    if (::geteuid() != 0) {
        GTEST_SKIP()
            << "giving a device to another group and opening it as another user needs root";
    }
    std::vector<std::string> groups;
    PseudoTerminal tty_group;
    PseudoTerminal dialout_group;
    struct stat status {};
    ASSERT_EQ(::stat(tty_group.Slave().c_str(), &status), 0);
    const group *own = ::getgrgid(status.st_gid);
    ASSERT_NE(own, nullptr) << "the pty's group has no name";
    groups.push_back(own->gr_name);
    std::vector<const PseudoTerminal *> ptys = {&tty_group};
    if (const group *dialout = ::getgrnam("dialout")) {
        ASSERT_EQ(::chown(dialout_group.Slave().c_str(), -1, dialout->gr_gid), 0);
        groups.push_back("dialout");
        ptys.push_back(&dialout_group);
    }
    const std::optional<char> verdict = VerdictOfAChild(
        [&]() -> char {
            Library port;
            if (!port.Load() || !BecomeNobody()) {
                return kNoRig;
            }
            for (size_t i = 0; i < ptys.size(); ++i) {
                const std::string &slave = ptys[i]->Slave();
                if (!port.Opens(ptys[i]->Settings(), false,
                                "permission denied: " + slave + " (group " + groups[i] + ")")) {
                    return static_cast<char>('a' + i);
                }
            }
            return '0';
        },
        60s);
    ExpectVerdict(verdict, "a: the pty's own group, b: dialout");
}

// SENDBYTE leaves a reason only when it drops its byte: no port open, no room for a second, the
// device gone.
TEST(SerialReasons, ASendThatDropsItsByteSaysWhy) {
    const std::optional<char> verdict = VerdictOfAChild(
        [&]() -> char {
            // The child's own: it closes the other end for good.
            PseudoTerminal pty;
            Library port;
            if (!port.Load()) {
                return kNoLibrary;
            }
            const auto sent = [&](uint32_t byte, const std::string &reason) {
                port.sendbyte(byte);
                const std::string got = port.last_error();
                if (got != reason) {
                    std::fprintf(stderr, "SENDBYTE: \"%s\", expected \"%s\"\n", got.c_str(),
                                 reason.c_str());
                }
                return got == reason;
            };
            if (!sent('a', "not open")) {
                return 'a';
            }
            if (!port.Opens(pty.Settings(), true, "") || !sent('b', "")) {
                return 'b';
            }
            // Nobody reads the other end: the pty fills up, and a byte waits a second for room.
            port.timeout(0);
            for (uint32_t i = 0; i < (1u << 22) && *port.last_error() == '\0'; ++i) {
                port.sendbyte(i);
            }
            if (std::string(port.last_error()) != "timed out: no room to send on " + pty.Slave()) {
                std::fprintf(stderr, "a full pty: \"%s\"\n", port.last_error());
                return 'c';
            }
            pty.CloseMaster();
            return sent('d', "connection lost: " + pty.Slave()) ? '0' : 'd';
        },
        120s);
    ExpectVerdict(verdict, "a: not open, b: sent, c: no room, d: the device gone");
}
