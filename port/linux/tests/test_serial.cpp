// The serial ports: the settings text, the real port on a pseudo-terminal, and the loopback port.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_verdict.h"
#include "failure_reason.h"
#include "kernel_rates.h"
#include "pseudo_terminal.h"
#include "rendezvous.h"
#include "serial_device.h"
#include "serial_settings.h"
#include "terminal_devices.h"
#include "terminal_rate.h"
#include "under_valgrind.h"
#include "under_qemu.h"

using kelvax::test::KernelRates;
using kelvax::test::PseudoTerminal;
using port::EnvLookup;
using port::Parity;
using port::SerialDevice;
using port::SerialSettings;
using port::StopBits;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// An environment of the variables given, recording which ones were asked for.
struct FakeEnvironment {
    std::map<std::string, std::string> variables;
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();

    EnvLookup Lookup() const {
        return [variables = variables, asked = asked](const std::string &name) {
            asked->push_back(name);
            const auto found = variables.find(name);
            return found == variables.end() ? std::nullopt
                                            : std::optional<std::string>(found->second);
        };
    }
};

std::vector<uint8_t> EveryByteValue() {
    std::vector<uint8_t> bytes;
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

template <typename Call> Clock::duration TimeOf(Call &&call) {
    const Clock::time_point start = Clock::now();
    call();
    return Clock::now() - start;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The settings text.

TEST(SerialSettings, ParsesWellFormedTexts) {
    struct Case {
        const char *text;
        const char *device;
        uint32_t baud;
        Parity parity;
        int data_bits;
        StopBits stop_bits;
    };
    const Case cases[] = {
        {"COM1:9600,N,8,1", "/dev/ttyS0", 9600, Parity::None, 8, StopBits::One},
        {"com2:19200,e,7,2", "/dev/ttyS1", 19200, Parity::Even, 7, StopBits::Two},
        {"Com10:50,O,5,1.5", "/dev/ttyS9", 50, Parity::Odd, 5, StopBits::OneAndHalf},
        {" COM3 : 115200 , m , 6 , 1 ", "/dev/ttyS2", 115200, Parity::Mark, 6, StopBits::One},
        {"\tCOM4:\t300,S,8,2\t", "/dev/ttyS3", 300, Parity::Space, 8, StopBits::Two},
        {"COM1:4000000,N,8,1", "/dev/ttyS0", 4000000, Parity::None, 8, StopBits::One},
        // Rates termios has no constant for, up to the highest.
        {"COM1:31250,N,8,1", "/dev/ttyS0", 31250, Parity::None, 8, StopBits::One},
        {"COM1:1,N,8,1", "/dev/ttyS0", 1, Parity::None, 8, StopBits::One},
        {"COM1:9601,N,8,1", "/dev/ttyS0", 9601, Parity::None, 8, StopBits::One},
        {"COM1:20000000,N,8,1", "/dev/ttyS0", 20000000, Parity::None, 8, StopBits::One},
        {"/dev/ttyUSB0:57600,N,8,1", "/dev/ttyUSB0", 57600, Parity::None, 8, StopBits::One},
        {" /dev/pts/7 :1200,E,7,1", "/dev/pts/7", 1200, Parity::Even, 7, StopBits::One},
        // The path ends at the last colon.
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0:9600,N,8,1",
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", 9600, Parity::None, 8,
         StopBits::One},
        {"/dev/a..b:2400,N,8,1", "/dev/a..b", 2400, Parity::None, 8, StopBits::One},
        // Every number of the frame takes leading zeros alike.
        {"COM1:09600,N,8,1", "/dev/ttyS0", 9600, Parity::None, 8, StopBits::One},
        {"COM1:9600,N,08,01", "/dev/ttyS0", 9600, Parity::None, 8, StopBits::One},
        {"COM1:0000300,E,007,002", "/dev/ttyS0", 300, Parity::Even, 7, StopBits::Two},
        {"COM1:1200,O,05,01.5", "/dev/ttyS0", 1200, Parity::Odd, 5, StopBits::OneAndHalf},
        {"COM1:074880,N,8,1", "/dev/ttyS0", 74880, Parity::None, 8, StopBits::One},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<SerialSettings> settings = port::ParseSerialSettings(c.text, {});
        ASSERT_TRUE(settings.has_value());
        EXPECT_EQ(settings->device, c.device);
        EXPECT_EQ(settings->baud, c.baud);
        EXPECT_EQ(settings->parity, c.parity);
        EXPECT_EQ(settings->data_bits, c.data_bits);
        EXPECT_EQ(settings->stop_bits, c.stop_bits);
    }
}

TEST(SerialSettings, RejectsMalformedTexts) {
    const char *const texts[] = {
        "",
        "COM1",
        "COM1:",
        "COM1:9600",
        "COM1:9600,N,8",
        "COM1:9600,N,8,1,",
        "COM1:9600,N,8,1,X",
        "COM1;9600,N,8,1",
        "COM1:9600;N;8;1",
        // The port.
        ":9600,N,8,1",
        "COM:9600,N,8,1",
        "COM0:9600,N,8,1",
        "COM01:9600,N,8,1",
        "COM-1:9600,N,8,1",
        "COM1x:9600,N,8,1",
        "COM 1:9600,N,8,1",
        "COM99999999999:9600,N,8,1",
        "LPT1:9600,N,8,1",
        "ttyS0:9600,N,8,1",
        "dev/ttyS0:9600,N,8,1",
        "/tmp/tty:9600,N,8,1",
        "/dev:9600,N,8,1",
        "/dev/:9600,N,8,1",
        "/dev/../etc/passwd:9600,N,8,1",
        "/dev/pts/../../etc/shadow:9600,N,8,1",
        "/dev/ttyS0/..:9600,N,8,1",
        "/devices/ttyS0:9600,N,8,1",
        // The baud rate.
        "COM1:,N,8,1",
        "COM1:0,N,8,1",
        "COM1:-9600,N,8,1",
        "COM1:+9600,N,8,1",
        "COM1:9600.0,N,8,1",
        "COM1:96 00,N,8,1",
        "COM1:0x2580,N,8,1",
        "COM1:20000001,N,8,1",
        "COM1:4294967295,N,8,1",
        "COM1:4294967296,N,8,1",
        "COM1:00,N,8,1",
        // Parity, data bits, stop bits.
        "COM1:9600,,8,1",
        "COM1:9600,X,8,1",
        "COM1:9600,NO,8,1",
        "COM1:9600,N,4,1",
        "COM1:9600,N,9,1",
        "COM1:9600,N,0,1",
        "COM1:9600,N,09,1",
        "COM1:9600,N,0 8,1",
        "COM1:9600,N,8,0",
        "COM1:9600,N,8,00",
        "COM1:9600,N,8,02.5",
        "COM1:9600,N,8,01.50",
        "COM1:9600,N,8,3",
        "COM1:9600,N,8,1.0",
        "COM1:9600,N,8,1,5",
        "COM1:9600,N,8,1 5",
    };
    for (const char *text : texts) {
        EXPECT_FALSE(port::ParseSerialSettings(text, {}).has_value()) << text;
    }
}

TEST(SerialSettings, MapsComPortsThroughPortComVariables) {
    struct Case {
        std::map<std::string, std::string> variables;
        const char *text;
        const char *device;
        const char *variable_asked;
    };
    const Case cases[] = {
        {{}, "COM1:9600,N,8,1", "/dev/ttyS0", "PORT_COM1"},
        {{{"PORT_COM1", "/dev/ttyUSB0"}}, "COM1:9600,N,8,1", "/dev/ttyUSB0", "PORT_COM1"},
        {{{"PORT_COM1", "/dev/ttyUSB0"}}, "com2:9600,N,8,1", "/dev/ttyS1", "PORT_COM2"},
        {{{"PORT_COM12", "/tmp/virtual-port"}},
         "COM12:9600,N,8,1",
         "/tmp/virtual-port",
         "PORT_COM12"},
        // Set but empty counts as not set.
        {{{"PORT_COM3", ""}}, "COM3:9600,N,8,1", "/dev/ttyS2", "PORT_COM3"},
        // A path is taken as it is.
        {{{"PORT_COM1", "/dev/ttyACM0"}}, "/dev/ttyS5:9600,N,8,1", "/dev/ttyS5", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const FakeEnvironment env{c.variables};
        const std::optional<SerialSettings> settings =
            port::ParseSerialSettings(c.text, env.Lookup());
        ASSERT_TRUE(settings.has_value());
        EXPECT_EQ(settings->device, c.device);
        const std::vector<std::string> expected_asks =
            c.variable_asked != nullptr ? std::vector<std::string>{c.variable_asked}
                                        : std::vector<std::string>{};
        EXPECT_EQ(*env.asked, expected_asks);
    }
}

TEST(SerialSettings, ProcessEnvironmentReadsTheRealEnvironment) {
    const EnvLookup env = port::ProcessEnvironment();
    const char *path = std::getenv("PATH");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(env("PATH"), std::optional<std::string>(path));
    EXPECT_EQ(env("PORT_COM_NEVER_SET_BY_ANYONE"), std::nullopt);
}

TEST(TerminalDevices, ReadsTheKernelsListOfTerminalDrivers) {
    const std::string list = "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
                             "serial               /dev/ttyS       4 64-111 serial\n"
                             "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
                             "usbserial            /dev/ttyUSB   188 0-511 serial";
    const std::vector<port::TerminalNumbers> drivers = port::ParseTerminalDrivers(list);
    ASSERT_EQ(drivers.size(), 4u);
    const unsigned expected[][3] = {{5, 0, 0}, {4, 64, 111}, {136, 0, 1048575}, {188, 0, 511}};
    for (size_t i = 0; i < drivers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(drivers[i].major, expected[i][0]);
        EXPECT_EQ(drivers[i].first_minor, expected[i][1]);
        EXPECT_EQ(drivers[i].last_minor, expected[i][2]);
    }
    // Lines of another form are skipped.
    for (const char *bad : {"", "serial /dev/ttyS 4 64", "serial /dev/ttyS x 64 serial",
                            "serial /dev/ttyS 4 64-x serial", "serial /dev/ttyS 4 9-2 serial"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(port::ParseTerminalDrivers(bad).empty());
    }
}

namespace {

// A check of what a path leads to now, made on the file pinned as OPENCOM makes it; false for a
// path that leads to nothing, which OPENCOM refuses.
bool PinnedFilePasses(const std::string &path,
                      const std::function<bool(const port::PinnedFile &)> &check) {
    const std::optional<port::PinnedFile> file = port::PinFile(path);
    return file && check(*file);
}

bool MayBeTerminalAt(const std::string &path, const port::TerminalSources &sources = {}) {
    return PinnedFilePasses(
        path, [&](const port::PinnedFile &file) { return port::MayBeTerminal(file, sources); });
}

} // namespace

TEST(TerminalDevices, TakesAPseudoTerminalAndRefusesWhatIsNoDevice) {
    PseudoTerminal pty;
    EXPECT_TRUE(MayBeTerminalAt(pty.Slave()));
    EXPECT_FALSE(MayBeTerminalAt("/tmp"));
    EXPECT_FALSE(MayBeTerminalAt("/dev/serial-test-no-such-device"));
    EXPECT_FALSE(port::PinFile("/dev/serial-test-no-such-device").has_value());
}

// A link swapped after the pin changes nothing: the descriptor opened is of the file pinned, and
// what the link leads to by then is not opened (the directory's inotify watch would see it).
TEST(TerminalDevices, OpensTheFilePinnedWhateverThePathLeadsToSince) {
    PseudoTerminal pty;
    char folder[] = "/tmp/serial-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string link = std::string(folder) + "/port";
    const std::string fifo = std::string(folder) + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(pty.Slave().c_str(), link.c_str()), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder, IN_OPEN), 0);

    const std::optional<port::PinnedFile> pinned = port::PinFile(link);
    ASSERT_TRUE(pinned.has_value());
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
    const port::UniqueFd opened = port::OpenPinned(*pinned, O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_TRUE(opened);
    struct stat pty_status {};
    struct stat opened_status {};
    ASSERT_EQ(::stat(pty.Slave().c_str(), &pty_status), 0);
    ASSERT_EQ(::fstat(opened.Get(), &opened_status), 0);
    EXPECT_TRUE(S_ISCHR(opened_status.st_mode));
    EXPECT_EQ(opened_status.st_rdev, pty_status.st_rdev);
    EXPECT_TRUE(::isatty(opened.Get()));
    char event[sizeof(inotify_event) + NAME_MAX + 1];
    EXPECT_LT(::read(watch, event, sizeof event), 0) << "something in the folder was opened";

    ::close(watch);
    ::unlink(link.c_str());
    ::unlink(fifo.c_str());
    ::rmdir(folder);
}

// With the drivers' list, and where it cannot be read (sysfs then, and the devpts file system for
// pseudo-terminals); a device no source tells of is refused, not opened to find out.
TEST(TerminalDevices, TellsTerminalsFromOtherDevicesByEachSource) {
    PseudoTerminal pty;
    const port::TerminalSources kernel;
    const port::TerminalSources no_list{"/nonexistent/tty/drivers", kernel.sysfs_char_devices};
    const port::TerminalSources nothing{"/nonexistent/tty/drivers", "/nonexistent/char"};
    struct Case {
        const char *sources_name;
        const port::TerminalSources &sources;
        std::string path;
        bool terminal;
    };
    const Case cases[] = {
        {"the list", kernel, "/dev/tty", true},   {"the list", kernel, "/dev/null", false},
        {"sysfs", no_list, "/dev/tty", true},     {"sysfs", no_list, "/dev/null", false},
        {"sysfs", no_list, pty.Slave(), true},    {"neither", nothing, "/dev/tty", false},
        {"neither", nothing, "/dev/null", false}, {"neither", nothing, pty.Slave(), true},
    };
    // A machine without sysfs cannot show its cases (the rest still count).
    const bool have_sysfs = std::filesystem::exists(kernel.sysfs_char_devices + "/5:0");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.sources_name) + ": " + c.path);
        if (&c.sources == &no_list && !have_sysfs) {
            continue;
        }
        EXPECT_EQ(MayBeTerminalAt(c.path, c.sources), c.terminal);
    }
}

TEST(TerminalDevices, TellsTheTerminalsThatStandForAnother) {
    PseudoTerminal pty;
    struct Case {
        std::string path;
        bool alias;
    };
    const Case cases[] = {{"/dev/tty", true},   {"/dev/console", true},
                          {"/dev/ptmx", true},  {"/dev/tty0", true},
                          {pty.Slave(), false}, {"/dev/null", false},
                          {"/tmp", false},      {"/dev/serial-test-no-such-device", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // A container may lack the console's nodes; the rest still count.
        if (c.alias && !std::filesystem::exists(c.path)) {
            continue;
        }
        EXPECT_EQ(PinnedFilePasses(c.path, port::IsTerminalAlias), c.alias);
    }
}

// The seventh field of /proc/<pid>/stat, counted from the last ')': the program's name before it
// may hold spaces and parentheses. tty_nr holds the minor's low 8 bits, the major above them and
// the minor's other bits from bit 20 on, printed as a signed number.
TEST(TerminalDevices, ReadsTheControllingTerminalFromTheProcessesStatus) {
    struct Case {
        const char *line;
        std::optional<dev_t> terminal;
    };
    const Case cases[] = {
        {"4242 (php) S 1 4242 4242 34816 4242 4194304 0 0", ::makedev(136, 0)},
        {"4242 (a b) c) S 1 4242 4242 34817 -1 4194560", ::makedev(136, 1)},
        {"4242 ((x) ) R 1 2 3 1025 5", ::makedev(4, 1)},
        {"4242 (p) S 1 2 3 1083436 5\n", ::makedev(136, 300)},
        {"4242 (p) S 1 2 3 -2147448832 5", ::makedev(136, 0x80000)},
        {"4242 (no terminal) S 1 2 3 0 -1", dev_t{0}},
        {"4242 (p 1 2 3 34816) S 1 2 3 0 -1", dev_t{0}},
        // Lines of another form.
        {"", std::nullopt},
        {"4242 php S 1 2 3 34816 5", std::nullopt},
        {"4242 (php) S 1 2 3", std::nullopt},
        {"4242 (php) S 1 2 3 x 5", std::nullopt},
        {"4242 (php) S 1 2 3 4294967296 5", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(port::ParseControllingTerminal(c.line), c.terminal);
    }
}

// The kernel's list of locks names the device's file by its file system's device numbers (in
// hexadecimal) and its inode; the holder is the pid before them. A lock waited for holds nothing, a
// lock of an open file description names no process (-1), nor one in another pid namespace (0).
TEST(TerminalDevices, FindsTheProcessHoldingALockInTheKernelsList) {
    const dev_t device = ::makedev(0xfd, 0x1a);
    const ino_t inode = 4242;
    struct Case {
        const char *locks;
        std::optional<pid_t> holder;
    };
    const Case cases[] = {
        {"1: FLOCK  ADVISORY  WRITE 1234 fd:1a:4242 0 EOF\n", 1234},
        {"1: POSIX  ADVISORY  WRITE 77 fd:1a:4242 0 EOF", 77},
        {"1: FLOCK  ADVISORY  WRITE 5 00:05:4242 0 EOF\n"
         "2: FLOCK  ADVISORY  WRITE 6 fd:1a:4243 0 EOF\n"
         "3: FLOCK  ADVISORY  WRITE 7 FD:1A:4242 0 EOF\n",
         7},
        {"1: FLOCK  ADVISORY  WRITE 8 fd:1a:4242 0 EOF\n1: -> FLOCK  ADVISORY  WRITE 9 fd:1a:4242 "
         "0 "
         "EOF\n",
         8},
        {"1: -> FLOCK  ADVISORY  WRITE 9 fd:1a:4242 0 EOF\n", std::nullopt},
        {"1: OFDLCK ADVISORY  WRITE -1 fd:1a:4242 0 EOF\n", std::nullopt},
        {"1: FLOCK  ADVISORY  WRITE 0 fd:1a:4242 0 EOF\n", std::nullopt},
        {"1: LEASE  ACTIVE    READ  31 fd:1a:4242 0 EOF\n", 31},
        {"1: FLOCK  ADVISORY  WRITE 12 <none>:0 0 EOF\n", std::nullopt},
        {"1: FLOCK  ADVISORY  WRITE 99999999999 fd:1a:4242 0 EOF\n", std::nullopt},
        {"1: FLOCK  ADVISORY  WRITE x fd:1a:4242 0 EOF\n", std::nullopt},
        {"1: FLOCK  ADVISORY  WRITE 3 fd:1a:42x2 0 EOF\n", std::nullopt},
        {"1: FLOCK  ADVISORY  WRITE 3 fd::4242 0 EOF\n", std::nullopt},
        {"fd:1a:4242\n3 fd:1a:4242\n\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locks);
        EXPECT_EQ(port::ParseLockHolder(c.locks, device, inode), c.holder);
    }
}

// A group by its name, or by its number where it has none.
TEST(TerminalDevices, NamesAGroupOrGivesItsNumber) {
    EXPECT_EQ(port::GroupName(0), "root");
    gid_t unnamed = 3999999999u;
    while (::getgrgid(unnamed) != nullptr) {
        --unnamed;
    }
    EXPECT_EQ(port::GroupName(unnamed), std::to_string(unnamed));
}

TEST(SerialSettings, KnowsTheTermiosConstantOfEachRate) {
    struct Case {
        uint32_t baud;
        std::optional<speed_t> speed;
    };
    const Case cases[] = {
        {50, B50},         {134, B134},           {1800, B1800},          {9600, B9600},
        {38400, B38400},   {57600, B57600},       {115200, B115200},      {230400, B230400},
        {921600, B921600}, {1000000, B1000000},   {4000000, B4000000},    {0, std::nullopt},
        {1, std::nullopt}, {14400, std::nullopt}, {250000, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(port::TermiosSpeed(c.baud), c.speed) << c.baud;
    }
}

namespace {

// Frames and the termios settings each asks for.
struct FrameCase {
    const char *frame;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity; // Of PARENB, PARODD and CMSPAR.
    bool two_stop_bits;
};
const FrameCase kFrameCases[] = {
    {"9600,N,8,1", B9600, CS8, 0, false},
    {"50,E,7,2", B50, CS7, PARENB, true},
    {"115200,O,6,1", B115200, CS6, PARENB | PARODD, false},
    {"4000000,M,5,1.5", B4000000, CS5, PARENB | PARODD | CMSPAR, true},
    {"300,S,8,1.5", B300, CS8, PARENB | CMSPAR, true},
    {"300,S,8,1", B300, CS8, PARENB | CMSPAR, false},
};

} // namespace

TEST(SerialSettings, TermiosIsRawWithTheFrameAsked) {
    // Everything that could get in the way switched on, as a program before might have left it.
    termios cooked{};
    cooked.c_iflag = ~tcflag_t{0} & ~IGNBRK;
    cooked.c_oflag = ~tcflag_t{0};
    cooked.c_cflag = ~tcflag_t{0} & ~(CLOCAL | CREAD);
    cooked.c_lflag = ~tcflag_t{0};
    cooked.c_cc[VMIN] = 5;
    cooked.c_cc[VTIME] = 7;
    for (const FrameCase &c : kFrameCases) {
        SCOPED_TRACE(c.frame);
        const std::optional<SerialSettings> settings =
            port::ParseSerialSettings(std::string("COM1:") + c.frame, {});
        ASSERT_TRUE(settings.has_value());
        const std::optional<termios> t = port::TermiosFor(*settings, cooked);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(cfgetispeed(&*t), c.speed);
        EXPECT_EQ(cfgetospeed(&*t), c.speed);
        EXPECT_EQ(t->c_cflag & CSIZE, c.size);
        EXPECT_EQ(t->c_cflag & (PARENB | PARODD | CMSPAR), c.parity);
        EXPECT_EQ((t->c_cflag & CSTOPB) != 0, c.two_stop_bits);
        EXPECT_EQ(t->c_cflag & (CLOCAL | CREAD | CRTSCTS), CLOCAL | CREAD);
        EXPECT_EQ(t->c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t->c_oflag & OPOST, 0u);
        EXPECT_EQ(t->c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK |
                                BRKINT | INPCK | IUCLC | IGNBRK),
                  IGNBRK);
        EXPECT_EQ(t->c_cc[VMIN], 0);
        EXPECT_EQ(t->c_cc[VTIME], 0);
        EXPECT_EQ(t->c_cflag & CIBAUD, 0u) << "an input rate of its own";
    }
    // A rate without a constant keeps the one set before, for termios2 to set; the input rate
    // follows the output's, also where termios2 set one of its own before.
    termios before = cooked;
    cfsetspeed(&before, B1200);
    before.c_cflag |= CIBAUD;
    const SerialSettings custom = *port::ParseSerialSettings("COM1:31250,N,8,1", {});
    const std::optional<termios> t = port::TermiosFor(custom, before);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(cfgetospeed(&*t), B1200);
    EXPECT_EQ(t->c_cflag & CIBAUD, 0u);
    EXPECT_EQ(t->c_cflag & CSIZE, CS8);
    SerialSettings bad_bits = custom;
    bad_bits.data_bits = 9;
    EXPECT_FALSE(port::TermiosFor(bad_bits, cooked).has_value());
}

// ---------------------------------------------------------------------------------------------
// What both kinds of port do alike: time-outs and calls with no port open. Each rig opens its port
// and can make a byte arrive on the line.

namespace {

class Rig {
public:
    virtual ~Rig() = default;
    virtual SerialDevice &Device() = 0;
    virtual bool Open() = 0;
    // A byte arriving from the line.
    virtual void Arrive(uint8_t byte) = 0;
    // What the other end has received and no one read yet.
    virtual std::vector<uint8_t> TakeSent() = 0;
};

class TermiosRig final : public Rig {
public:
    SerialDevice &Device() override { return *device_; }
    bool Open() override { return device_->Open(pty_.Settings().c_str()); }
    void Arrive(uint8_t byte) override { pty_.Write({byte}); }
    std::vector<uint8_t> TakeSent() override { return pty_.Read(1 << 16, 100ms); }

private:
    PseudoTerminal pty_;
    std::unique_ptr<SerialDevice> device_ = port::MakeTermiosSerial(EnvLookup());
};

class LoopbackRig final : public Rig {
public:
    SerialDevice &Device() override { return *device_; }
    bool Open() override { return device_->Open("COM1:9600,N,8,1"); }
    void Arrive(uint8_t byte) override { device_->SendByte(byte); }
    std::vector<uint8_t> TakeSent() override {
        std::vector<uint8_t> sent;
        device_->SetTimeout(0);
        for (int byte = device_->ReadByte(); byte >= 0; byte = device_->ReadByte()) {
            sent.push_back(static_cast<uint8_t>(byte));
        }
        return sent;
    }

private:
    std::unique_ptr<SerialDevice> device_ = port::MakeLoopbackSerial();
};

struct RigKind {
    const char *name;
    std::function<std::unique_ptr<Rig>()> make;
};

void PrintTo(const RigKind &kind, std::ostream *out) { *out << kind.name; }

class SerialPort : public testing::TestWithParam<RigKind> {
protected:
    std::unique_ptr<Rig> rig_ = GetParam().make();
};

} // namespace

TEST_P(SerialPort, ReadByteWaitsForTheTimeOut) {
    struct Case {
        std::optional<uint32_t> timeout_ms; // nullopt: never set.
        Clock::duration at_least;
        Clock::duration below;
    };
    const Case cases[] = {
        {std::nullopt, 900ms, 5s},
        {100, 90ms, 5s},
        {0, 0ms, 1s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.timeout_ms ? std::to_string(*c.timeout_ms) : "default");
        rig_ = GetParam().make();
        ASSERT_TRUE(rig_->Open());
        if (c.timeout_ms) {
            rig_->Device().SetTimeout(*c.timeout_ms);
        }
        int byte = 0;
        const Clock::duration took = TimeOf([&] { byte = rig_->Device().ReadByte(); });
        EXPECT_EQ(byte, -1);
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, c.below);
    }
}

TEST_P(SerialPort, TheTimeOutOutlivesClosingThePort) {
    ASSERT_TRUE(rig_->Open());
    rig_->Device().SetTimeout(200);
    rig_->Device().Close();
    ASSERT_TRUE(rig_->Open());
    int byte = 0;
    const Clock::duration took = TimeOf([&] { byte = rig_->Device().ReadByte(); });
    EXPECT_EQ(byte, -1);
    EXPECT_GE(took, 180ms);
    EXPECT_LT(took, 900ms) << "the time-out went back to 1000 ms";
}

TEST_P(SerialPort, OpeningThrowsAwayWhatArrivedBefore) {
    ASSERT_TRUE(rig_->Open());
    rig_->Arrive(0x55);
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(rig_->Open());
    rig_->Device().SetTimeout(100);
    EXPECT_EQ(rig_->Device().ReadByte(), -1);
    rig_->Arrive(0x66);
    EXPECT_EQ(rig_->Device().ReadByte(), 0x66);
}

TEST_P(SerialPort, ReadByteReturnsAByteArrivingWhileItWaits) {
    ASSERT_TRUE(rig_->Open());
    rig_->Device().SetTimeout(20000);
    std::thread line([&] {
        std::this_thread::sleep_for(50ms);
        rig_->Arrive(0xA5);
    });
    int byte = -1;
    const Clock::duration took = TimeOf([&] { byte = rig_->Device().ReadByte(); });
    line.join();
    EXPECT_EQ(byte, 0xA5);
    EXPECT_LT(took, 5s);
}

TEST_P(SerialPort, CloseEndsAReadByteWaitingInAnotherThread) {
    ASSERT_TRUE(rig_->Open());
    rig_->Device().SetTimeout(60000);
    int byte = 0;
    Clock::duration took{};
    std::thread reader([&] { took = TimeOf([&] { byte = rig_->Device().ReadByte(); }); });
    std::this_thread::sleep_for(100ms);
    const Clock::duration close_took = TimeOf([&] { rig_->Device().Close(); });
    reader.join();
    EXPECT_EQ(byte, -1);
    EXPECT_LT(took, 10s);
    EXPECT_LT(close_took, 10s);
}

TEST_P(SerialPort, DoesNothingWhileNoPortIsOpen) {
    enum class State { NeverOpened, Closed, FailedOpen };
    for (const State state : {State::NeverOpened, State::Closed, State::FailedOpen}) {
        SCOPED_TRACE(static_cast<int>(state));
        rig_ = GetParam().make();
        SerialDevice &device = rig_->Device();
        if (state == State::Closed) {
            ASSERT_TRUE(rig_->Open());
            device.Close();
        }
        if (state == State::FailedOpen) {
            ASSERT_TRUE(rig_->Open());
            EXPECT_FALSE(device.Open("COM1:9600,N,8"));
        }
        device.SetTimeout(30000);
        int byte = 0;
        EXPECT_LT(TimeOf([&] { byte = device.ReadByte(); }), 5s);
        EXPECT_EQ(byte, -1);
        EXPECT_EQ(device.Cts(), -1);
        EXPECT_EQ(device.Dsr(), -1);
        EXPECT_EQ(device.Ri(), -1);
        EXPECT_EQ(device.Dcd(), -1);
        device.SetDtr(true);
        device.SetRts(true);
        device.SetBreak(true);
        device.SendByte(0x42);
        device.Close();
        // The byte went nowhere, and the line calls left nothing behind to find on the next open.
        ASSERT_TRUE(rig_->Open());
        EXPECT_EQ(rig_->TakeSent(), std::vector<uint8_t>{});
        rig_->Device().Close();
    }
}

// Opens and closes racing reads, sends and line calls: nothing may crash, hang or read a value that
// is not a byte, and the port works afterwards. Mostly for the thread sanitizer.
TEST_P(SerialPort, TakesCallsFromManyThreadsAtOnce) {
    SerialDevice &device = rig_->Device();
    ASSERT_TRUE(rig_->Open());
    device.SetTimeout(5);
    std::atomic<bool> stop{false};
    std::atomic<int> bad_results{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 1000; ++i) {
            if (i % 2 == 0) {
                device.Close();
            } else if (!rig_->Open()) {
                ++bad_results;
            }
        }
        stop = true;
    });
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                const int byte = device.ReadByte();
                bad_results += byte < -1 || byte > 255 ? 1 : 0;
            }
        });
    }
    threads.emplace_back([&] {
        for (uint8_t byte = 0; !stop; ++byte) {
            device.SendByte(byte);
            device.SetDtr(byte % 2 == 0);
            device.SetBreak(byte % 3 == 0);
            for (const int line : {device.Cts(), device.Dsr(), device.Ri(), device.Dcd()}) {
                bad_results += line < -1 || line > 1 ? 1 : 0;
            }
        }
    });
    const Clock::duration took = TimeOf([&] {
        for (std::thread &thread : threads) {
            thread.join();
        }
    });
    EXPECT_EQ(bad_results, 0);
    // Under valgrind, which runs one thread at a time, each close lets the output drain as slowly
    // as the pseudo-terminal's reader takes it; a hang still ends the run there.
    if (!UnderValgrind()) {
        EXPECT_LT(took, 60s);
    }

    ASSERT_TRUE(rig_->Open());
    rig_->Arrive('i');
    device.SetTimeout(2000);
    EXPECT_EQ(device.ReadByte(), 'i');
}

INSTANTIATE_TEST_SUITE_P(
    Serial, SerialPort,
    testing::Values(
        RigKind{"Termios", []() -> std::unique_ptr<Rig> { return std::make_unique<TermiosRig>(); }},
        RigKind{"Loopback",
                []() -> std::unique_ptr<Rig> { return std::make_unique<LoopbackRig>(); }}),
    [](const testing::TestParamInfo<RigKind> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The real port, on a pseudo-terminal.

TEST(SerialTermios, CarriesEveryByteValueBothWaysUnchanged) {
    PseudoTerminal pty;
    const FakeEnvironment env{{{"PORT_COM1", pty.Slave()}}};
    const std::unique_ptr<SerialDevice> device = port::MakeTermiosSerial(env.Lookup());
    ASSERT_TRUE(device->Open("COM1:9600,N,8,1"));

    const std::vector<uint8_t> bytes = EveryByteValue();
    for (const uint8_t byte : bytes) {
        device->SendByte(byte);
    }
    EXPECT_EQ(pty.Read(bytes.size()), bytes);

    pty.Write(bytes);
    device->SetTimeout(2000);
    std::vector<uint8_t> received;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int byte = device->ReadByte();
        ASSERT_GE(byte, 0) << "after " << i << " bytes";
        received.push_back(static_cast<uint8_t>(byte));
    }
    EXPECT_EQ(received, bytes);
    // Nothing added on the way: no echo, no CR before LF.
    device->SetTimeout(100);
    EXPECT_EQ(device->ReadByte(), -1);
    EXPECT_EQ(pty.Read(1, 100ms), std::vector<uint8_t>{});
}

TEST(SerialTermios, AppliesRawModeAndTheFrameAsked) {
    if (UnderQemu()) {
        GTEST_SKIP()
            << "qemu-user carries no termios rate above 460800 baud, nor mark or space parity";
    }
    for (const FrameCase &c : kFrameCases) {
        SCOPED_TRACE(c.frame);
        PseudoTerminal pty;
        // Cooked, with flow control and minimum reads, as a program before might have left it.
        termios cooked = pty.SlaveTermios();
        cooked.c_iflag |= IXON | IXOFF | ICRNL | INLCR | ISTRIP | PARMRK | BRKINT;
        cooked.c_iflag &= ~IGNBRK;
        cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        cooked.c_oflag |= OPOST | ONLCR;
        cooked.c_cflag |= CRTSCTS;
        cooked.c_cc[VMIN] = 5;
        cooked.c_cc[VTIME] = 3;
        ASSERT_EQ(::tcsetattr(pty.Master(), TCSANOW, &cooked), 0);

        const std::unique_ptr<SerialDevice> device = port::MakeTermiosSerial(EnvLookup());
        ASSERT_TRUE(device->Open(pty.Settings(c.frame).c_str()));
        const termios t = pty.SlaveTermios();
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parity & (PARODD | CMSPAR));
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop_bits);
        // A pty has no frame: Linux reports 8 bits without parity whatever was set.
        const bool as_asked = (t.c_cflag & CSIZE) == c.size && (t.c_cflag & PARENB) == c.parity;
        const bool pty_forced = (t.c_cflag & CSIZE) == CS8 && (t.c_cflag & PARENB) == 0;
        EXPECT_TRUE(as_asked || pty_forced) << std::oct << t.c_cflag;
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | CRTSCTS), CLOCAL | CREAD);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_iflag &
                      (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | BRKINT | IGNBRK),
                  IGNBRK);
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
}

// A rate termios has no constant for is set through termios2, which a pty keeps as it is: the
// kernel's own numbers, read from the other end, are the rate asked, both ways, and the frame
// termios set stays. One pty, the rates in turn: a standard rate after another kind is a Bxxx
// again, its input rate the output's (an input rate left from before would stay otherwise).
TEST(SerialTermios, SetsAnyRateAndThePtyKeepsItAsTheKernelReadsItBack) {
    if (UnderQemu()) {
        GTEST_SKIP() << "qemu-user has no termios2, which any other rate needs";
    }
    struct Case {
        const char *frame;
        uint32_t baud;
        bool by_number; // BOTHER, not a Bxxx
        bool two_stop_bits;
    };
    const Case cases[] = {
        {"31250,N,8,1", 31250, true, false},       {"9600,N,8,1", 9600, false, false},
        {"74880,E,7,2", 74880, true, true},        {"250000,N,8,1", 250000, true, false},
        {"1000000,O,8,2", 1000000, false, true},   {"1,N,8,1", 1, true, false},
        {"20000000,N,8,1", 20000000, true, false}, {"9601,N,8,1", 9601, true, false},
        {"115200,N,8,1", 115200, false, false},
    };
    PseudoTerminal pty;
    const std::unique_ptr<SerialDevice> device = port::MakeTermiosSerial(EnvLookup());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        ASSERT_TRUE(device->Open(pty.Settings(c.frame).c_str())) << port::FailureReason();
        const std::optional<KernelRates> rates = kelvax::test::SlaveRates(pty.Master());
        ASSERT_TRUE(rates.has_value());
        EXPECT_EQ(rates->output, c.baud);
        EXPECT_EQ(rates->input, c.baud);
        EXPECT_EQ(rates->output_other, c.by_number);
        EXPECT_EQ(rates->input_own, c.by_number) << "a standard rate's input follows the output";
        const termios t = pty.SlaveTermios();
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop_bits);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        device->SendByte('k');
        EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{'k'});
        device->Close();
    }
}

// A driver that keeps another frame than asked (a pty keeps 8 bits without parity) makes glibc's
// tcsetattr report EINVAL once the rate is as asked already: opening the same port again with the
// same text must not turn on what the port was set to before.
TEST(SerialTermios, OpensAgainWithTheSameTextWhateverTheFrame) {
    if (UnderQemu()) {
        GTEST_SKIP()
            << "qemu-user carries no termios rate above 460800 baud, nor mark or space parity";
    }
    PseudoTerminal pty;
    const std::unique_ptr<SerialDevice> device = port::MakeTermiosSerial(EnvLookup());
    for (const FrameCase &c : kFrameCases) {
        SCOPED_TRACE(c.frame);
        for (int time = 0; time < 2; ++time) {
            ASSERT_TRUE(device->Open(pty.Settings(c.frame).c_str())) << "time " << time;
            device->Close();
        }
        const termios t = pty.SlaveTermios();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
    }
}

// The system's driver, but taking the port for one of its own rather than a pseudo-terminal, which
// gets no TIOCEXCL: so that a pseudo-terminal shows what a real port does.
port::PortDriver AsARealPort() {
    port::PortDriver driver = port::SystemPortDriver();
    driver.is_pseudo_terminal = [](int) { return false; };
    return driver;
}

TEST(SerialTermios, KeepsOtherUsersOutWhileOpen) {
    if (UnderQemu()) {
        GTEST_SKIP() << "qemu-user has no TIOCGEXCL";
    }
    PseudoTerminal pty;
    const std::unique_ptr<SerialDevice> first = port::MakeTermiosSerial(EnvLookup(), AsARealPort());
    const std::unique_ptr<SerialDevice> second =
        port::MakeTermiosSerial(EnvLookup(), AsARealPort());
    ASSERT_TRUE(first->Open(pty.Settings().c_str()));
    EXPECT_FALSE(second->Open(pty.Settings().c_str()));

    // TIOCEXCL: others cannot open it at all, except root, who sees the flag.
    int probe = ::open(pty.Slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe >= 0) {
        int exclusive = 0;
        EXPECT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
        EXPECT_NE(exclusive, 0);
        ::close(probe);
    } else {
        EXPECT_EQ(errno, EBUSY);
    }

    // The first still works, and once it lets go the port is free again, TIOCEXCL ended too.
    first->SendByte('a');
    EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{'a'});
    first->Close();
    probe = ::open(pty.Slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    int exclusive = 1;
    EXPECT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ::close(probe);
    EXPECT_TRUE(second->Open(pty.Settings().c_str()));
}

// A pseudo-terminal keeps TIOCEXCL while its master is open, so a process that ended without
// closing the port would have left it busy for every user but root: it gets the lock alone, which
// ends with the process, and other programs may open it meanwhile.
TEST(SerialTermios, APseudoTerminalIsFreeAgainWhenTheProcessThatHeldItEnds) {
    if (UnderQemu()) {
        GTEST_SKIP() << "qemu-user has no TIOCGEXCL";
    }
    PseudoTerminal pty;
    const pid_t child = ::fork();
    if (child == 0) {
        const std::unique_ptr<SerialDevice> device = port::MakeTermiosSerial(EnvLookup());
        // Ends without closing the port, as a process stopped by a signal does.
        ::_exit(device->Open(pty.Settings().c_str()) ? 0 : 3);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    const int probe = ::open(pty.Slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(probe, 0) << "busy: " << std::strerror(errno);
    int exclusive = 1;
    EXPECT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    const std::unique_ptr<SerialDevice> device = port::MakeTermiosSerial(EnvLookup());
    EXPECT_TRUE(device->Open(pty.Settings().c_str()));
    // Open beside another program's descriptor, and still one port of the process at a time.
    const std::unique_ptr<SerialDevice> second = port::MakeTermiosSerial(EnvLookup());
    EXPECT_FALSE(second->Open(pty.Settings().c_str()));
    ::close(probe);
}

// Another program holds the port with TIOCEXCL but no lock: only root gets in, and leaves that
// program's flag set when it lets go.
TEST(SerialTermios, LeavesAnotherProgramsExclusiveUseAsItFoundIt) {
    if (UnderQemu()) {
        GTEST_SKIP() << "qemu-user has no TIOCGEXCL";
    }
    PseudoTerminal pty;
    const int other = ::open(pty.Slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
    const std::unique_ptr<SerialDevice> device =
        port::MakeTermiosSerial(EnvLookup(), AsARealPort());
    const bool opened = device->Open(pty.Settings().c_str());
    EXPECT_EQ(opened, ::geteuid() == 0);
    device->Close();
    int exclusive = 0;
    EXPECT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0);
    ::ioctl(other, TIOCNXCL);
    ::close(other);
}

TEST(SerialTermios, OpeningAgainClosesThePortOpenBefore) {
    PseudoTerminal first_pty;
    PseudoTerminal second_pty;
    const std::unique_ptr<SerialDevice> device = port::MakeTermiosSerial(EnvLookup());
    const std::unique_ptr<SerialDevice> other = port::MakeTermiosSerial(EnvLookup());
    ASSERT_TRUE(device->Open(first_pty.Settings().c_str()));
    ASSERT_TRUE(device->Open(second_pty.Settings().c_str()));
    device->SendByte('b');
    EXPECT_EQ(second_pty.Read(1), std::vector<uint8_t>{'b'});
    EXPECT_EQ(first_pty.Read(1, 100ms), std::vector<uint8_t>{});
    EXPECT_TRUE(other->Open(first_pty.Settings().c_str()));

    // A bad text still closes the port open before.
    EXPECT_FALSE(device->Open("COM1:9600,N,8"));
    EXPECT_TRUE(other->Open(second_pty.Settings().c_str()));
    device->SendByte('c');
    EXPECT_EQ(second_pty.Read(1, 100ms), std::vector<uint8_t>{});
}

TEST(SerialTermios, PtyHasNoModemLinesAndTakesLineRequestsHarmlessly) {
    PseudoTerminal pty;
    const std::unique_ptr<SerialDevice> device = port::MakeTermiosSerial(EnvLookup());
    ASSERT_TRUE(device->Open(pty.Settings().c_str()));
    for (const bool on : {true, false, true}) {
        device->SetDtr(on);
        device->SetRts(on);
        device->SetBreak(on);
        EXPECT_EQ(device->Cts(), -1);
        EXPECT_EQ(device->Dsr(), -1);
        EXPECT_EQ(device->Ri(), -1);
        EXPECT_EQ(device->Dcd(), -1);
    }
    // Still a working port, and it closes with a break held (which a pty cannot show).
    device->SendByte('d');
    EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{'d'});
    pty.Write({'e'});
    EXPECT_EQ(device->ReadByte(), 'e');
    device->Close();
}

TEST(SerialTermios, RefusesWhatIsNotATerminal) {
    char regular[] = "/tmp/serial-test-XXXXXX";
    const int regular_fd = ::mkstemp(regular);
    ASSERT_GE(regular_fd, 0);
    ::close(regular_fd);
    struct Case {
        std::string text;
        std::map<std::string, std::string> variables;
    };
    const Case cases[] = {
        {"/dev/null:9600,N,8,1", {}},
        {"COM1:9600,N,8,1", {{"PORT_COM1", regular}}},
        {"COM1:9600,N,8,1", {{"PORT_COM1", "/tmp"}}},
        {"/dev/serial-test-no-such-device:9600,N,8,1", {}},
        {"COM2:9600,N,8,1", {{"PORT_COM2", "/dev/serial-test-no-such-device"}}},
        {"/dev/null:9600,N,9,1", {}},
        // Terminals that stand for another: a new pseudo-terminal, the controlling terminal.
        {"/dev/ptmx:9600,N,8,1", {}},
        {"COM1:9600,N,8,1", {{"PORT_COM1", "/dev/tty"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const FakeEnvironment env{c.variables};
        const std::unique_ptr<SerialDevice> device = port::MakeTermiosSerial(env.Lookup());
        EXPECT_FALSE(device->Open(c.text.c_str()));
        EXPECT_EQ(device->Cts(), -1);
    }
    ::unlink(regular);
}

// Opening a device can act on it (a watchdog starts counting down), so what is not a terminal is
// refused without being opened. The directory's inotify watch sees every open of its entries.
TEST(SerialTermios, OpensNothingThatIsNotATerminal) {
    char folder[] = "/tmp/serial-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string regular = std::string(folder) + "/regular";
    const std::string fifo = std::string(folder) + "/fifo";
    const std::string null_device = std::string(folder) + "/null";
    ::close(::open(regular.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> paths = {regular, fifo};
    // A character device that is no terminal: /dev/null's numbers, where nodes may be made.
    if (::mknod(null_device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) {
        paths.push_back(null_device);
    }

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder, IN_OPEN), 0);
    const auto opened = [watch] {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                names.emplace_back(event->len > 0 ? event->name : "");
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    };
    // The watch works: an open of the regular file is seen.
    ::close(::open(regular.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(opened(), std::vector<std::string>{"regular"});

    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        const FakeEnvironment env{{{"PORT_COM1", path}}};
        const std::unique_ptr<SerialDevice> device = port::MakeTermiosSerial(env.Lookup());
        EXPECT_FALSE(device->Open("COM1:9600,N,8,1"));
        EXPECT_EQ(opened(), std::vector<std::string>{});
    }
    ::close(watch);
    for (const std::string &path : paths) {
        ::unlink(path.c_str());
    }
    ::rmdir(folder);
}

TEST(SerialTermios, PeerThatVanishesNeitherHangsNorCrashes) {
    PseudoTerminal pty;
    const std::unique_ptr<SerialDevice> device = port::MakeTermiosSerial(EnvLookup());
    ASSERT_TRUE(device->Open(pty.Settings().c_str()));
    pty.CloseMaster();
    device->SetTimeout(20000);
    const Clock::duration took = TimeOf([&] {
        device->SendByte('f');
        EXPECT_EQ(device->ReadByte(), -1);
        device->SetDtr(false);
        EXPECT_EQ(device->Dsr(), -1);
        device->Close();
    });
    EXPECT_LT(took, 10s);
}

TEST(SerialTermios, SendByteIsNotHeldUpByAReadByteWaiting) {
    PseudoTerminal pty;
    const std::unique_ptr<SerialDevice> device = port::MakeTermiosSerial(EnvLookup());
    ASSERT_TRUE(device->Open(pty.Settings().c_str()));
    device->SetTimeout(20000);
    int byte = -1;
    std::thread reader([&] { byte = device->ReadByte(); });
    std::this_thread::sleep_for(50ms);
    const std::vector<uint8_t> bytes = EveryByteValue();
    const Clock::duration took = TimeOf([&] {
        for (const uint8_t b : bytes) {
            device->SendByte(b);
        }
    });
    EXPECT_LT(took, 5s);
    EXPECT_EQ(pty.Read(bytes.size()), bytes);
    pty.Write({'g'});
    reader.join();
    EXPECT_EQ(byte, 'g');
}

TEST(SerialTermios, SendByteDropsAByteThatFindsNoRoomForASecond) {
    PseudoTerminal pty;
    const std::unique_ptr<SerialDevice> device = port::MakeTermiosSerial(EnvLookup());
    ASSERT_TRUE(device->Open(pty.Settings().c_str()));
    // A full buffer is waited on for the time-out, or for a second when that is shorter (TIMEOUT(0)
    // too), before the byte is dropped.
    struct Round {
        uint32_t timeout_ms;
        Clock::duration least;
    };
    for (const Round round : {Round{0, 900ms}, Round{2500, 2400ms}}) {
        SCOPED_TRACE(round.timeout_ms);
        device->SetTimeout(round.timeout_ms);
        size_t sent = 0;
        Clock::duration stalled{};
        while (sent < (1u << 22)) {
            const Clock::duration took =
                TimeOf([&] { device->SendByte(static_cast<uint8_t>(sent)); });
            if (took >= 500ms) {
                stalled = took;
                break;
            }
            ++sent;
        }
        ASSERT_GE(stalled, round.least) << "the pty never filled up, or the wait was short";
        EXPECT_LT(stalled, round.least + 5s);
        // Everything before the dropped byte arrives in order; the dropped one does not.
        const std::vector<uint8_t> received = pty.Read(sent);
        ASSERT_EQ(received.size(), sent);
        for (size_t i = 0; i < sent; ++i) {
            ASSERT_EQ(received[i], static_cast<uint8_t>(i)) << "at " << i;
        }
        EXPECT_EQ(pty.Read(1, 100ms), std::vector<uint8_t>{});
        // Room again.
        device->SendByte('h');
        EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{'h'});
    }
}

// A stand-in for the driver's requests that a pseudo-terminal cannot show: the port's settings go
// to the pty, but a rate without a constant may be refused, and the rate read back may be one the
// driver kept instead; what the port asked of the lines and the break, the lines it reads, and the
// queue it sees as it closes (one PortDriver at a time: the functions are plain pointers).
struct FakeDriver {
    struct Change {
        bool on;
        int lines;
        bool operator==(const Change &) const = default;
    };
    static inline std::optional<uint32_t> kept_rate; // the rate read back whatever was asked
    static inline bool refuse_any_rate = false;      // termios2's BOTHER refused
    static inline bool no_termios2 = false;          // a kernel, or qemu-user, without termios2
    static inline std::vector<Change> changes;
    static inline int lines = 0;
    static inline bool refuse = false;
    static inline std::vector<bool> breaks;
    // Each reading of the output queue gives the next value; the last one stays.
    static inline std::vector<int> queue;
    static inline size_t queue_reads = 0;
    static inline bool break_held_at_first_look = false;

    static port::PortDriver Driver() {
        kept_rate.reset();
        refuse_any_rate = false;
        no_termios2 = false;
        changes.clear();
        lines = 0;
        refuse = false;
        breaks.clear();
        queue = {0};
        queue_reads = 0;
        break_held_at_first_look = false;
        return {
            [](int fd, termios *settings) { return ::tcgetattr(fd, settings); },
            [](int fd, const termios *settings) { return ::tcsetattr(fd, TCSANOW, settings); },
            [](int, int *out) {
                *out = lines;
                return refuse ? -1 : 0;
            },
            [](int, bool on, int which) {
                changes.push_back({on, which});
                return 0;
            },
            [](int, bool on) {
                breaks.push_back(on);
                return 0;
            },
            [](int, int *bytes) {
                if (queue_reads == 0) {
                    break_held_at_first_look = !breaks.empty() && breaks.back();
                }
                *bytes = queue[std::min(queue_reads++, queue.size() - 1)];
                return 0;
            },
            [](int) { return false; }, // a port of its own, held with TIOCEXCL as one
            [](int fd, uint32_t baud) {
                if (refuse_any_rate || no_termios2) {
                    errno = no_termios2 ? ENOSYS : EINVAL;
                    return -1;
                }
                return port::SetTerminalRate(fd, baud);
            },
            [](int fd, port::LineRates *rates) {
                if (no_termios2) {
                    errno = ENOSYS;
                    return -1;
                }
                const int result = port::GetTerminalRates(fd, rates);
                if (kept_rate) {
                    rates->output = rates->input = *kept_rate;
                }
                return result;
            },
        };
    }
};

TEST(SerialTermios, EachLineIsItsOwnModemLine) {
    PseudoTerminal pty;
    const std::unique_ptr<SerialDevice> device =
        port::MakeTermiosSerial(EnvLookup(), FakeDriver::Driver());
    ASSERT_TRUE(device->Open(pty.Settings().c_str()));
    using Change = FakeDriver::Change;
    const std::vector<Change> at_open = {{true, TIOCM_DTR | TIOCM_RTS}};
    EXPECT_EQ(FakeDriver::changes, at_open) << "an open raises DTR and RTS";

    FakeDriver::changes.clear();
    device->SetDtr(true);
    device->SetDtr(false);
    device->SetRts(true);
    device->SetRts(false);
    EXPECT_EQ(FakeDriver::changes,
              (std::vector<Change>{
                  {true, TIOCM_DTR}, {false, TIOCM_DTR}, {true, TIOCM_RTS}, {false, TIOCM_RTS}}));

    struct Input {
        const char *name;
        int (SerialDevice::*read)();
        int line;
    };
    const Input inputs[] = {
        {"CTS", &SerialDevice::Cts, TIOCM_CTS},
        {"DSR", &SerialDevice::Dsr, TIOCM_DSR},
        {"RI", &SerialDevice::Ri, TIOCM_RI},
        {"DCD", &SerialDevice::Dcd, TIOCM_CD},
    };
    for (const Input &input : inputs) {
        SCOPED_TRACE(input.name);
        FakeDriver::lines = input.line;
        for (const Input &other : inputs) {
            EXPECT_EQ(((*device).*other.read)(), other.line == input.line ? 1 : 0) << other.name;
        }
        FakeDriver::lines = ~input.line;
        EXPECT_EQ(((*device).*input.read)(), 0) << "every other line up";
    }
    FakeDriver::refuse = true;
    EXPECT_EQ(device->Cts(), -1) << "a driver that has no modem lines";
}

TEST(SerialTermios, TxdHoldsAndEndsABreakAndCloseEndsOneHeldBeforeItDrains) {
    PseudoTerminal pty;
    const std::unique_ptr<SerialDevice> device =
        port::MakeTermiosSerial(EnvLookup(), FakeDriver::Driver());
    ASSERT_TRUE(device->Open(pty.Settings().c_str()));
    device->SetBreak(true);
    device->SetBreak(false);
    EXPECT_EQ(FakeDriver::breaks, (std::vector<bool>{true, false}));

    FakeDriver::breaks.clear();
    device->SetBreak(true);
    FakeDriver::queue = {1, 0}; // output waiting, which the break would hold up
    device->Close();
    EXPECT_EQ(FakeDriver::breaks, (std::vector<bool>{true, false}));
    EXPECT_GE(FakeDriver::queue_reads, 1u);
    EXPECT_FALSE(FakeDriver::break_held_at_first_look) << "the drain waited behind the break";
}

// A driver that runs another rate than the one asked (tcsetattr succeeds with the rates it can
// take), or refuses termios2's BOTHER: the port is not opened, rather than opened at the wrong
// speed, and the reason says so. A rate within 2% of the one asked is the one asked.
TEST(SerialTermios, RefusesARateTheDriverDoesNotKeep) {
    if (UnderQemu()) {
        GTEST_SKIP() << "qemu-user has no termios2, which any other rate needs";
    }
    struct Case {
        const char *frame;
        std::optional<uint32_t> kept;
        bool refuse_any_rate;
        const char *reason; // after the device's path; nullptr: opens
        bool no_termios2 = false;
    };
    const Case cases[] = {
        {"115200,N,8,1", std::nullopt, false, nullptr},
        {"115200,N,8,1", 9600, false, "115200 baud on %s (it runs 9600)"},
        {"115200,N,8,1", 115384, false, nullptr},
        {"31250,N,8,1", std::nullopt, false, nullptr},
        {"31250,N,8,1", 31250 + 625, false, nullptr},
        {"31250,N,8,1", 31250 + 626, false, "31250 baud on %s (it runs 31876)"},
        {"31250,N,8,1", 31250 - 626, false, "31250 baud on %s (it runs 30624)"},
        {"31250,N,8,1", std::nullopt, true, "31250 baud on %s (invalid argument)"},
        {"250000,E,7,2", 38400, false, "250000 baud on %s (it runs 38400)"},
        // Without termios2 a standard rate is read back through termios; any other is refused.
        {"115200,N,8,1", std::nullopt, false, nullptr, true},
        {"31250,N,8,1", std::nullopt, false, "31250 baud on %s (function not implemented)", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.frame) + " kept " + std::to_string(c.kept.value_or(0)));
        PseudoTerminal pty;
        const std::unique_ptr<SerialDevice> device =
            port::MakeTermiosSerial(EnvLookup(), FakeDriver::Driver());
        FakeDriver::kept_rate = c.kept;
        FakeDriver::refuse_any_rate = c.refuse_any_rate;
        FakeDriver::no_termios2 = c.no_termios2;
        port::ClearFailureReason();
        const bool opens = c.reason == nullptr;
        EXPECT_EQ(device->Open(pty.Settings(c.frame).c_str()), opens);
        std::string reason;
        if (!opens) {
            char text[256];
            std::snprintf(text, sizeof text, c.reason, pty.Slave().c_str());
            reason = std::string("rate refused: ") + text;
        }
        EXPECT_EQ(port::FailureReason(), reason);
        device->SendByte('r');
        EXPECT_EQ(pty.Read(1, opens ? 5s : 100ms),
                  opens ? std::vector<uint8_t>{'r'} : std::vector<uint8_t>{});
        const std::unique_ptr<SerialDevice> other = port::MakeTermiosSerial(EnvLookup());
        EXPECT_EQ(other->Open(pty.Settings().c_str()), !opens) << "a refused port stays held";
    }
}

TEST(SerialTermios, CloseLetsTheOutputDrainWhileItDrainsAndGivesUpOnAStall) {
    struct Case {
        const char *name;
        std::vector<int> queue; // what each look at the queue finds
        Clock::duration least;  // the close takes at least this long
    };
    // Looks come every 10 ms; the close gives up after 2 s without progress.
    std::vector<int> draining(300); // 3 s of progress, one byte a look
    for (size_t i = 0; i < draining.size(); ++i) {
        draining[i] = static_cast<int>(draining.size() - i);
    }
    draining.push_back(0);
    const Case cases[] = {
        {"stuck: given up after 2 s", {100}, 1900ms},
        {"draining for 3 s: waited for to the end", draining, 2900ms},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PseudoTerminal pty;
        const std::unique_ptr<SerialDevice> device =
            port::MakeTermiosSerial(EnvLookup(), FakeDriver::Driver());
        ASSERT_TRUE(device->Open(pty.Settings().c_str()));
        FakeDriver::queue = c.queue;
        const Clock::duration took = TimeOf([&] { device->Close(); });
        EXPECT_GE(took, c.least);
        EXPECT_LT(took, c.least + 5s) << "a close that never gives up";
        if (c.queue.back() == 0) {
            EXPECT_GE(FakeDriver::queue_reads, c.queue.size()) << "it saw the queue empty";
        }
    }
}

// A child of a fork shares the port with its parent, whose port goes on when the child lets go of
// it (a PHP script's pcntl_fork: the child's module shutdown closes the port): the parent's reads
// still wait for their time-out, its exclusive use stays, and the child's close neither waits for
// nor throws away the output the parent queued. The child may use the port meanwhile.
TEST(SerialTermios, AChildOfAForkLettingGoOfThePortLeavesTheParentsPortAsItWas) {
    if (UnderQemu()) {
        GTEST_SKIP() << "qemu-user has no TIOCGEXCL";
    }
    PseudoTerminal pty;
    const std::unique_ptr<SerialDevice> device =
        port::MakeTermiosSerial(EnvLookup(), FakeDriver::Driver());
    ASSERT_TRUE(device->Open(pty.Settings().c_str()));
    device->SetTimeout(300);
    device->SendByte('p');
    FakeDriver::queue = {1}; // the byte sent waits for the other end: a drain would stall
    device->SetBreak(true);
    const std::vector<bool> parent_break = FakeDriver::breaks;

    const pid_t child = ::fork();
    if (child == 0) {
        alarm(20);
        device->SendByte('c');
        device->SetTimeout(0);
        const int read = device->ReadByte(); // nothing there: at once, the child's own time-out
        const size_t looks = FakeDriver::queue_reads;
        device->Close();
        device->Close();
        // 3: the port did not work in the child; 4: its close waited on the parent's output; 5: it
        // ended the parent's break.
        ::_exit(read != -1                           ? 3
                : FakeDriver::queue_reads != looks   ? 4
                : FakeDriver::breaks != parent_break ? 5
                                                     : 0);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    FakeDriver::queue = {0};
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    EXPECT_EQ(pty.Read(2), (std::vector<uint8_t>{'p', 'c'}));
    EXPECT_GE(TimeOf([&] { EXPECT_EQ(device->ReadByte(), -1); }), 250ms)
        << "a read no longer waits for its time-out";
    const int probe = ::open(pty.Slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe >= 0) { // root: sees the flag
        int exclusive = 0;
        EXPECT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
        EXPECT_NE(exclusive, 0) << "the parent's exclusive use ended";
        ::close(probe);
    } else {
        EXPECT_EQ(errno, EBUSY);
    }
    pty.Write({'x'});
    EXPECT_EQ(device->ReadByte(), 'x');
    device->SendByte('y');
    EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{'y'});
}

// ---------------------------------------------------------------------------------------------
// What READBYTE takes ahead: one read takes everything that has arrived into the port's buffer.

namespace {

// How many bytes the pty's slave holds for reading, seen through a descriptor of its own.
int HeldByTheDriver(const PseudoTerminal &pty) {
    const int slave = ::open(pty.Slave().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int held = -1;
    if (slave < 0 || ::ioctl(slave, FIONREAD, &held) != 0) {
        ADD_FAILURE() << "cannot look at the slave: " << std::strerror(errno);
    }
    ::close(slave);
    return held;
}

} // namespace

// What one READBYTE took ahead goes with the port, as the driver's buffer goes: a port opened
// again, closed first or not, reads only what arrives after.
TEST(SerialTermios, OpeningOrClosingDropsWhatReadByteTookAhead) {
    for (const bool close_first : {true, false}) {
        SCOPED_TRACE(close_first ? "closed, then opened" : "opened again");
        PseudoTerminal pty;
        const std::unique_ptr<SerialDevice> device = port::MakeTermiosSerial(EnvLookup());
        ASSERT_TRUE(device->Open(pty.Settings().c_str()));
        device->SetTimeout(5000);
        pty.Write({'a', 'b', 'c'});
        ASSERT_EQ(device->ReadByte(), 'a');
        ASSERT_EQ(HeldByTheDriver(pty), 0) << "the read took the three bytes at once";
        if (close_first) {
            device->Close();
        }
        ASSERT_TRUE(device->Open(pty.Settings().c_str()));
        device->SetTimeout(100);
        EXPECT_EQ(device->ReadByte(), -1) << "what was taken ahead is read after the open";
        pty.Write({'x'});
        device->SetTimeout(5000);
        EXPECT_EQ(device->ReadByte(), 'x');
    }
}

// Bytes taken ahead come out as they arrived, without waiting, even with TIMEOUT(0) and after the
// device went; once they are out, READBYTE waits for its time-out again.
TEST(SerialTermios, ReadByteHandsOutWhatItTookAheadThenWaitsAgain) {
    PseudoTerminal pty;
    const std::unique_ptr<SerialDevice> device = port::MakeTermiosSerial(EnvLookup());
    ASSERT_TRUE(device->Open(pty.Settings().c_str()));
    const std::vector<uint8_t> bytes = EveryByteValue();
    pty.Write(bytes);
    device->SetTimeout(5000);
    std::vector<uint8_t> received = {static_cast<uint8_t>(device->ReadByte())};
    device->SetTimeout(0);
    for (int byte; received.size() < bytes.size() && (byte = device->ReadByte()) >= 0;) {
        received.push_back(static_cast<uint8_t>(byte));
    }
    EXPECT_EQ(received, bytes);
    EXPECT_EQ(device->ReadByte(), -1);
    device->SetTimeout(200);
    int byte = 0;
    EXPECT_GE(TimeOf([&] { byte = device->ReadByte(); }), 180ms) << "the time-out was not waited";
    EXPECT_EQ(byte, -1);

    pty.Write({'d', 'e'});
    device->SetTimeout(5000);
    ASSERT_EQ(device->ReadByte(), 'd');
    ASSERT_EQ(HeldByTheDriver(pty), 0);
    pty.CloseMaster();
    EXPECT_EQ(device->ReadByte(), 'e') << "what was taken before the device went";
    EXPECT_LT(TimeOf([&] { byte = device->ReadByte(); }), 4s);
    EXPECT_EQ(byte, -1);
}

// Threads reading at once take each byte once, and each thread gets its bytes in the order they
// arrived. Each round sends the 256 byte values in order, in four writes, while every thread
// reads until the round's 256 are taken; a thread's bytes of a round then rise, and together the
// threads have each value once.
TEST(SerialTermios, ThreadsReadingAtOnceTakeEachByteOnceInOrder) {
    constexpr int kReaders = 4;
    const int rounds = UnderValgrind() ? 8 : 64;
    PseudoTerminal pty;
    const std::unique_ptr<SerialDevice> device = port::MakeTermiosSerial(EnvLookup());
    ASSERT_TRUE(device->Open(pty.Settings().c_str()));
    // Short, so that a thread waiting when the others took the round's last byte soon sees it.
    device->SetTimeout(20);
    kelvax::test::Rendezvous meet(kReaders + 1);
    std::atomic<int> taken{0};
    std::vector<std::vector<uint8_t>> got(kReaders);
    std::atomic<int> out_of_order{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            for (int round = 0; round < rounds; ++round) {
                meet.ArriveAndWait(); // the round starts
                std::vector<uint8_t> &mine = got[r];
                while (taken.load() < 256) {
                    const int byte = device->ReadByte();
                    if (byte >= 0) {
                        if (!mine.empty() && byte <= mine.back()) {
                            ++out_of_order;
                        }
                        mine.push_back(static_cast<uint8_t>(byte));
                        ++taken;
                    }
                }
                meet.ArriveAndWait(); // the round is read
                meet.ArriveAndWait(); // and checked
            }
        });
    }
    const std::vector<uint8_t> bytes = EveryByteValue();
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        taken = 0;
        meet.ArriveAndWait();
        for (size_t at = 0; at < bytes.size(); at += 64) {
            pty.Write(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + 64));
        }
        meet.ArriveAndWait();
        int times[256] = {};
        for (std::vector<uint8_t> &mine : got) {
            for (const uint8_t byte : mine) {
                ++times[byte];
            }
            mine.clear();
        }
        EXPECT_EQ(std::count(std::begin(times), std::end(times), 1), 256) << "a byte lost or twice";
        EXPECT_EQ(out_of_order.exchange(0), 0) << "a thread's bytes out of order";
        meet.ArriveAndWait();
    }
    for (std::thread &reader : readers) {
        reader.join();
    }
}

// A child of a fork gets a copy of the parent's buffer, whose bytes the parent read from the device
// and hands out itself: the child drops its copy, so that each byte is read once, by one process.
TEST(SerialTermios, AChildOfAForkLeavesWhatItsParentTookAheadToTheParent) {
    PseudoTerminal pty;
    const std::unique_ptr<SerialDevice> device = port::MakeTermiosSerial(EnvLookup());
    ASSERT_TRUE(device->Open(pty.Settings().c_str()));
    device->SetTimeout(5000);
    pty.Write({'a', 'b', 'c'});
    ASSERT_EQ(device->ReadByte(), 'a');
    ASSERT_EQ(HeldByTheDriver(pty), 0);
    const std::optional<char> verdict = kelvax::test::VerdictOfAChild(
        [&]() -> char {
            device->SetTimeout(0);
            const int byte = device->ReadByte();
            return byte == -1 ? '0' : static_cast<char>(byte);
        },
        60s);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(*verdict, '0') << "the child read a byte its parent had taken";
    device->SetTimeout(0);
    EXPECT_EQ(device->ReadByte(), 'b');
    EXPECT_EQ(device->ReadByte(), 'c');
}

// ---------------------------------------------------------------------------------------------
// The loopback port.

TEST(SerialLoopback, ReadsBackWhatWasSentInOrder) {
    const std::unique_ptr<SerialDevice> device = port::MakeLoopbackSerial();
    // The device is never opened, so it need not exist.
    ASSERT_TRUE(device->Open("/dev/serial-test-no-such-device:9600,N,8,1"));
    device->SetTimeout(0);
    const std::string question = "AT\r";
    for (const char c : question) {
        device->SendByte(static_cast<uint8_t>(c));
    }
    std::string echoed;
    for (int byte = device->ReadByte(); byte >= 0; byte = device->ReadByte()) {
        echoed.push_back(static_cast<char>(byte));
    }
    EXPECT_EQ(echoed, question);

    // Closing, or opening again, empties it.
    device->SendByte('x');
    ASSERT_TRUE(device->Open("COM2:19200,E,7,1"));
    EXPECT_EQ(device->ReadByte(), -1);
    device->SendByte('y');
    device->Close();
    ASSERT_TRUE(device->Open("COM2:19200,E,7,1"));
    EXPECT_EQ(device->ReadByte(), -1);
    // A bad text is refused and leaves no port open.
    device->SendByte('z');
    EXPECT_FALSE(device->Open("COM2:19200,E,7"));
    EXPECT_EQ(device->Cts(), -1);
    EXPECT_EQ(device->ReadByte(), -1);
}

TEST(SerialLoopback, LinesFollowThePlugWiring) {
    const std::unique_ptr<SerialDevice> device = port::MakeLoopbackSerial();
    ASSERT_TRUE(device->Open("COM1:9600,N,8,1"));
    // As on a real port, opening raises DTR and RTS.
    EXPECT_EQ(device->Cts(), 1);
    EXPECT_EQ(device->Dsr(), 1);
    EXPECT_EQ(device->Dcd(), 1);
    EXPECT_EQ(device->Ri(), 0);
    struct Case {
        bool dtr, rts, brk;
        int cts, dsr, ri, dcd;
    };
    const Case cases[] = {
        {false, false, false, 0, 0, 0, 0}, {true, false, false, 0, 1, 0, 1},
        {false, true, false, 1, 0, 0, 0},  {false, false, true, 0, 0, 1, 0},
        {true, true, false, 1, 1, 0, 1},   {true, false, true, 0, 1, 1, 1},
        {false, true, true, 1, 0, 1, 0},   {true, true, true, 1, 1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "DTR " << c.dtr << " RTS " << c.rts << " break " << c.brk);
        device->SetDtr(c.dtr);
        device->SetRts(c.rts);
        device->SetBreak(c.brk);
        EXPECT_EQ(device->Cts(), c.cts);
        EXPECT_EQ(device->Dsr(), c.dsr);
        EXPECT_EQ(device->Ri(), c.ri);
        EXPECT_EQ(device->Dcd(), c.dcd);
    }
    // A new open starts from the raised lines again, without the break.
    ASSERT_TRUE(device->Open("COM1:9600,N,8,1"));
    EXPECT_EQ(device->Cts(), 1);
    EXPECT_EQ(device->Dsr(), 1);
    EXPECT_EQ(device->Ri(), 0);
}

TEST(SerialLoopback, DropsWhatComesWhenTheQueueIsFull) {
    const std::unique_ptr<SerialDevice> device = port::MakeLoopbackSerial();
    ASSERT_TRUE(device->Open("COM1:9600,N,8,1"));
    constexpr size_t kCapacity = 64 * 1024;
    for (size_t i = 0; i < kCapacity + 100; ++i) {
        device->SendByte(static_cast<uint8_t>(i * 7));
    }
    device->SetTimeout(0);
    size_t read = 0;
    for (int byte = device->ReadByte(); byte >= 0; byte = device->ReadByte()) {
        ASSERT_EQ(byte, static_cast<uint8_t>(read * 7)) << "at " << read;
        ++read;
    }
    EXPECT_EQ(read, kCapacity);
}

TEST(SerialLoopback, EveryByteSentInOneThreadArrivesOnceInOrderInAnother) {
    const std::unique_ptr<SerialDevice> device = port::MakeLoopbackSerial();
    ASSERT_TRUE(device->Open("COM1:9600,N,8,1"));
    device->SetTimeout(5000);
    constexpr size_t kCount = 50000; // Below the queue's capacity: none may be dropped.
    std::vector<uint8_t> sent;
    for (size_t i = 0; i < kCount; ++i) {
        sent.push_back(static_cast<uint8_t>(i * 31 + i / 256));
    }
    std::vector<uint8_t> received;
    std::thread reader([&] {
        for (size_t i = 0; i < kCount; ++i) {
            const int byte = device->ReadByte();
            if (byte < 0) {
                return;
            }
            received.push_back(static_cast<uint8_t>(byte));
        }
    });
    std::thread sender([&] {
        for (const uint8_t byte : sent) {
            device->SendByte(byte);
        }
    });
    sender.join();
    reader.join();
    EXPECT_EQ(received, sent);
    device->SetTimeout(0);
    EXPECT_EQ(device->ReadByte(), -1);
}
