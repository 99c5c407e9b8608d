// The network port, and libport.h's objects on it, against device servers nobody here wrote:
// Debian's ser2net in front of a pseudo-terminal whose other end sends back what it gets, and
// pyserial's own RFC 2217 server code in front of its loop:// port (tests/rfc2217_loop_server.py).
// Each skips itself where its server is not installed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "failure_reason.h"
#include "libport.h"
#include "line_wait.h"
#include "serial_device.h"
#include "serial_network.h"

// Runs the network port against real server processes: a fixture starts one, waits until it
// listens, and builds the text that a test opens. Bytes travel through the port and the server to
// something that returns them, the pseudo-terminal's thread behind ser2net or the loopback behind
// pyserial, so a test compares what it reads with what it sent. Settings are checked at the far
// end, by the terminal's rate or by lines the pyserial server prints. Those lines are used up as
// they are searched, so expectations must follow the order of the calls that cause them. The last
// tests repeat this through the port_serial functions.
extern char **environ;

using kelvax::test::LineBecomes;
using port::SerialDevice;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The full range includes the bytes a protocol on the way could swallow: 255, which Telnet must
// double, and 17 and 19, the XON and XOFF characters.
Bytes EveryByteValue() {
    Bytes bytes;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

// Sends every byte value and reads back what comes, each read waiting up to 5 s.
Bytes EchoOfEveryByteValue(SerialDevice &device) {
    // Nothing is read until all 256 bytes are sent, so the first echoes wait in the buffers on the
    // way.
    for (const uint8_t byte : EveryByteValue()) {
        device.SendByte(byte);
    }
    device.SetTimeout(5000);
    Bytes got;
    // The size is tested before the read, so no time is spent waiting after byte 256. A negative
    // result ends the loop early, and the short vector then fails the caller's comparison. Zero is
    // a byte like the others, hence >= 0.
    for (int byte = 0; got.size() < 256 && (byte = device.ReadByte()) >= 0;) {
        got.push_back(static_cast<uint8_t>(byte));
    }
    return got;
}

// The port comes back unopened; a test gives it the address and frame through Open.
std::unique_ptr<SerialDevice> NetworkPort() { return port::MakeNetworkSerial(port::EnvLookup()); }

// A program the test runs, its standard output read line by line (or its output thrown away),
// ended with the test.
class PeerProcess {
public:
    // The first argument must be the program's path, because posix_spawn does not search PATH. A
    // program that cannot be started fails the test but leaves an object that can still be
    // destroyed.
    PeerProcess(const std::vector<std::string> &arguments, bool read_output) {
        int output[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Close-on-exec keeps the pipe's own two descriptors out of the child. The copy that dup2
        // makes on standard output does not inherit the flag, so that one stays open there.
        if (read_output && ::pipe2(output, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        } else {
            // ser2net's notes (that it has no mDNS, say) are not the test's.
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            // Standard error is thrown away only in this branch; a peer whose output is read keeps
            // the test's own, so its error messages stay visible.
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        }
        // The pointers refer to the caller's strings, which outlive the spawn call. The cast is
        // needed because posix_spawn takes char * though it does not change the text.
        std::vector<char *> argv;
        for (const std::string &argument : arguments) {
            argv.push_back(const_cast<char *>(argument.c_str()));
        }
        // The argument array has to end with a null pointer.
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            ADD_FAILURE() << "cannot run " << arguments[0];
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its write end: while it is open, a read would not report end of
        // file after the peer exits, and LineStartingWith would sit out its whole limit.
        if (output[1] >= 0) {
            ::close(output[1]);
        }
        output_ = output[0];
    }
    ~PeerProcess() {
        // A failed spawn leaves -1 here, and kill(-1) would signal every process the user may
        // signal. SIGKILL cannot be caught, so the wait that reaps the child does not hang on a
        // peer that ignores requests to stop.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) {
            ::close(output_);
        }
    }
    // A copy would kill the same process and close the same descriptor a second time.
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    // This is -1 when the program could not be started; Listens then finds no descriptors to look
    // at.
    pid_t Pid() const { return pid_; }

    // The next line of its output that starts with `prefix`, skipping the others; nullopt when
    // none comes within `limit`.
    std::optional<std::string> LineStartingWith(const std::string &prefix,
                                                Clock::duration limit = 10s) {
        // One deadline covers all the reads, so a peer that keeps printing other lines cannot
        // stretch the wait.
        const Clock::time_point deadline = Clock::now() + limit;
        for (;;) {
            // Lines already held are looked at before any waiting. With "a\nport 5000\nba" held
            // and the prefix "port ", the loop drops "a", returns "port 5000" and leaves "ba" for
            // a later read to complete.
            const size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                // The line is removed before the prefix is tested, so a skipped line is gone for
                // later calls too.
                pending_.erase(0, end + 1);
                if (line.starts_with(prefix)) {
                    return line;
                }
                continue;
            }
            // Rounding up keeps a remainder of 0.4 ms as a 1 ms wait; rounding down would make it
            // 0 and give up early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready{output_, POLLIN, 0};
            char buffer[512];
            ssize_t got = 0;
            // A passed deadline, a poll that times out or fails, and a read that finds end of file
            // all end the same way, so a peer that dies is noticed without waiting for the limit.
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1 ||
                (got = ::read(output_, buffer, sizeof buffer)) <= 0) {
                return std::nullopt;
            }
            pending_.append(buffer, static_cast<size_t>(got));
        }
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    // Text read but not yet handed out. It outlives a call because one read can bring several
    // lines, or part of one.
    std::string pending_;
};

// A free port on 127.0.0.1 just now (ser2net takes it a moment later; see Ser2net).
uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port number stays 0, which asks the kernel to pick a free port at the bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    uint16_t port = 0;
    // getsockname tells which port the kernel picked. If a step fails the result stays 0.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// Whether process `pid` listens on 127.0.0.1:`port`: the listening socket's inode in
// /proc/net/tcp among the process's descriptors.
bool Listens(pid_t pid, uint16_t port) {
    // The table is read afresh on each call. Matching the owner as well as the port matters
    // because another process may have taken the port in the meantime.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    // The first line holds the column titles.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local_address, remote_address, state, queues, timer, retransmits, uid,
            timeout, inode;
        fields >> slot >> local_address >> remote_address >> state >> queues >> timer >>
            retransmits >> uid >> timeout >> inode;
        // State 0A is a listening socket; a connection with the same local address is passed over.
        if (local_address != local || state != "0A") {
            continue;
        }
        // A descriptor's link in /proc reads like "socket:[12345]", with the inode in the
        // brackets.
        const std::string socket = "socket:[" + inode + "]";
        std::error_code error;
        // With an error code passed in, a process that is gone gives an empty loop instead of an
        // exception, and a descriptor closed meanwhile gives a path that does not match.
        for (const auto &entry :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            if (std::filesystem::read_symlink(entry.path(), error) == socket) {
                return true;
            }
        }
    }
    return false;
}

// A pseudo-terminal whose master sends back what it gets, on a thread of its own. The test keeps
// the slave open too, so that the master never hangs up between ser2net's opens.
class EchoingTerminal {
public:
    EchoingTerminal() {
        // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
            // Returning here leaves the thread unstarted, which the destructor checks for.
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        slave_name_ = name;
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The thread starts last because Echo uses the master and the stop pipe, which must be in
        // place by then.
        thread_ = std::thread([this] { Echo(); });
    }
    ~EchoingTerminal() {
        if (thread_.joinable()) {
            // A byte in the pipe wakes Echo from a poll that has no timeout. The join comes before
            // the closes, so the thread never works on a descriptor that has been closed or
            // reused.
            const char stop = 's';
            EXPECT_EQ(::write(stop_[1], &stop, 1), 1);
            thread_.join();
        }
        for (const int fd : {master_, slave_, stop_[0], stop_[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    EchoingTerminal(const EchoingTerminal &) = delete;
    EchoingTerminal &operator=(const EchoingTerminal &) = delete;

    const std::string &Slave() const { return slave_name_; }
    // The rate the slave is set to, as the master reports it.
    speed_t Rate() const {
        termios settings{};
        EXPECT_EQ(::tcgetattr(master_, &settings), 0);
        return cfgetospeed(&settings);
    }

private:
    void Echo() {
        for (;;) {
            // Waiting on both descriptors at once lets the thread sleep until there is something
            // to echo or the destructor wants it to end.
            pollfd fds[2] = {{stop_[0], POLLIN, 0}, {master_, POLLIN, 0}};
            // A poll interrupted by a signal is simply begun again.
            if (::poll(fds, 2, -1) < 0) {
                continue;
            }
            // The stop pipe is looked at first, so bytes still waiting at the master do not delay
            // the end.
            if (fds[0].revents != 0) {
                return;
            }
            uint8_t buffer[4096];
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got > 0) {
                // What was read must go back in a single write; a partial one fails the test.
                EXPECT_EQ(::write(master_, buffer, static_cast<size_t>(got)), got);
            }
        }
    }

    int master_ = -1;
    int slave_ = -1;
    int stop_[2] = {-1, -1};
    std::string slave_name_;
    std::thread thread_;
};

// Tried in this order; the first that can be executed is used.
const char *const kSer2net[] = {"/usr/sbin/ser2net", "/usr/bin/ser2net"};

std::string Ser2netProgram() {
    for (const char *path : kSer2net) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return "";
}

// ser2net in front of an echoing terminal, with three accepters: Telnet with RFC 2217, plain
// TCP, and Telnet without the option.
class Ser2net : public testing::Test {
protected:
    // A skip returns from here and the test's body does not run, but TearDown still does.
    void SetUp() override {
        program_ = Ser2netProgram();
        if (program_.empty()) {
            GTEST_SKIP() << "ser2net is not installed (Debian package ser2net)";
        }
        // The process id in the name keeps test processes running side by side from overwriting
        // each other's configuration.
        folder_ = std::filesystem::temp_directory_path() /
                  ("kelvax-ser2net-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        // A port free when it was chosen may be taken before ser2net binds it: then again.
        for (int attempt = 0; attempt < 3 && !Started(); ++attempt) {
        }
        // Started drops the server when it gives up, so a server held here is one that listens on
        // all three ports.
        ASSERT_TRUE(server_) << "ser2net does not listen";
    }
    void TearDown() override {
        // The server is ended before the folder with its files is removed.
        server_.reset();
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }

    std::string Settings(uint16_t port, const std::string &scheme, const std::string &frame) const {
        return scheme + "://127.0.0.1:" + std::to_string(port) + ":" + frame;
    }

    // It is built with the fixture, before SetUp, so its slave name is ready for the
    // configuration, and it is destroyed after TearDown has ended the server that has it open.
    EchoingTerminal terminal_;
    uint16_t rfc2217_port_ = 0;
    uint16_t tcp_port_ = 0;
    uint16_t telnet_port_ = 0;

private:
    // Makes one attempt with newly chosen ports. An attempt can take 10 s, so three failed ones
    // can take about 30 s.
    bool Started() {
        rfc2217_port_ = FreePort();
        tcp_port_ = FreePort();
        telnet_port_ = FreePort();
        // All three accepters lead to the same terminal. They start it at 9600, the rate that
        // tests expect to find unchanged when no rate is negotiated.
        const std::string connector =
            "  connector: serialdev," + terminal_.Slave() + ",9600n81,local\n";
        const std::filesystem::path config = folder_ / "ser2net.yaml";
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before ser2net reads it.
        std::ofstream(config) << "connection: &rfc2217\n"
                              << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfc2217_port_
                              << "\n"
                              << connector << "connection: &tcp\n"
                              << "  accepter: tcp,127.0.0.1," << tcp_port_ << "\n"
                              << connector << "connection: &telnet\n"
                              << "  accepter: telnet,tcp,127.0.0.1," << telnet_port_ << "\n"
                              << connector;
        // -n keeps ser2net from detaching into the background, so the process started here is the
        // one that listens and the one to kill. -u does without lock files, and -P puts the
        // process id file in the test's folder.
        server_ = std::make_unique<PeerProcess>(std::vector<std::string>{program_, "-n", "-u", "-P",
                                                                         folder_ / "ser2net.pid",
                                                                         "-c", config},
                                                false);
        // Looking in /proc makes no connection, so ser2net sees no client before the test's own.
        const Clock::time_point deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            if (Listens(server_->Pid(), rfc2217_port_) && Listens(server_->Pid(), tcp_port_) &&
                Listens(server_->Pid(), telnet_port_)) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        // Ends the server that did not come up, so that the next attempt starts from nothing and
        // SetUp can tell failure by the empty pointer.
        server_.reset();
        return false;
    }

    std::string program_;
    std::filesystem::path folder_;
    std::unique_ptr<PeerProcess> server_;
};

constexpr const char *kPython = "/usr/bin/python3";

// The import is tried once per test process and the answer kept. Python's presence is checked
// first, so no shell is started without it.
bool HavePyserial() {
    static const bool have =
        ::access(kPython, X_OK) == 0 &&
        std::system("/usr/bin/python3 -c 'import serial.rfc2217' >/dev/null 2>&1") == 0;
    return have;
}

// tests/rfc2217_loop_server.py: pyserial's PortManager over its loop:// port.
class Pyserial : public testing::Test {
protected:
    void SetUp() override {
        if (!HavePyserial()) {
            GTEST_SKIP() << "no /usr/bin/python3 with pyserial (Debian package python3-serial)";
        }
    }

    // Starts the server; false when it does not say where it listens.
    bool Start(const std::vector<std::string> &options = {}) {
        std::vector<std::string> arguments = {kPython, KELVAX_RFC2217_SERVER_SCRIPT};
        arguments.insert(arguments.end(), options.begin(), options.end());
        server_ = std::make_unique<PeerProcess>(arguments, true);
        // The port number is known only from this line, so a test cannot open its device before
        // Start returns.
        const std::optional<std::string> line = server_->LineStartingWith("port ");
        if (!line) {
            return false;
        }
        // The prefix is five characters long: "port 40123" leaves "40123".
        port_ = static_cast<uint16_t>(std::stoi(line->substr(5)));
        return true;
    }

    std::string Settings(const std::string &frame) const {
        return "rfc2217://127.0.0.1:" + std::to_string(port_) + ":" + frame;
    }

    // The server's next report of what it was told that starts with `state`.
    std::optional<std::string> Reported(const std::string &state) {
        // The match is on the start of the line, so a shorter state leaves the later fields
        // unchecked. A caller that wants the whole line compares the returned text.
        return server_->LineStartingWith(state);
    }

    std::unique_ptr<PeerProcess> server_;
    uint16_t port_ = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// ser2net.

TEST_F(Ser2net, RfcTwoTwoOneSevenSetsTheTerminalsRateAndCarriesEveryByteValue) {
    // The same object is opened for both cases with no Close between them, so opening over an open
    // connection is covered too.
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    struct Case {
        const char *frame;
        speed_t rate;
    };
    // Neither rate is the connector's 9600, so a rate that was not passed on cannot go unnoticed.
    for (const Case c : {Case{"19200,N,8,1", B19200}, Case{"115200,N,8,1", B115200}}) {
        SCOPED_TRACE(c.frame);
        // Clearing first makes a reason printed below belong to this open.
        port::ClearFailureReason();
        ASSERT_TRUE(device->Open(Settings(rfc2217_port_, "rfc2217", c.frame).c_str()))
            << port::FailureReason();
        // ser2net sets the rate before it answers: it is there once the open returns.
        EXPECT_EQ(terminal_.Rate(), c.rate);
        EXPECT_EQ(EchoOfEveryByteValue(*device), EveryByteValue());
    }
}

TEST_F(Ser2net, ASocketCarriesEveryByteValueAndSendsNoRate) {
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    // The text asks for 7 data bits, yet values above 127 are expected back whole: over a plain
    // socket the frame does not reach the terminal.
    ASSERT_TRUE(device->Open(Settings(tcp_port_, "socket", "115200,E,7,2").c_str()));
    EXPECT_EQ(EchoOfEveryByteValue(*device), EveryByteValue());
    EXPECT_EQ(terminal_.Rate(), B9600) << "the connector's rate, not the text's";
    // Plain TCP carries no modem line states, and -1 is how the port says it has none.
    EXPECT_EQ(device->Cts(), -1);
    EXPECT_EQ(device->Dcd(), -1);
}

TEST_F(Ser2net, TelnetWithoutTheOptionIsAByteStream) {
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    port::ClearFailureReason();
    // The scheme asks for RFC 2217 but this accepter does not offer it. The open is still expected
    // to succeed, with the requested 19200 left unapplied.
    ASSERT_TRUE(device->Open(Settings(telnet_port_, "rfc2217", "19200,N,8,1").c_str()))
        << port::FailureReason();
    EXPECT_EQ(EchoOfEveryByteValue(*device), EveryByteValue());
    EXPECT_EQ(terminal_.Rate(), B9600);
    EXPECT_EQ(device->Cts(), -1);
    EXPECT_EQ(device->Dsr(), -1);
}

// ---------------------------------------------------------------------------------------------
// pyserial.

TEST_F(Pyserial, TheServerIsToldTheRateFrameAndLines) {
    ASSERT_TRUE(Start());
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    struct Case {
        const char *frame;
        const char *told;
    };
    // Between them the cases cover four parities, all data sizes from 5 to 8 and all three stop
    // lengths. Each also expects an open to leave DTR and RTS on and no break.
    const Case cases[] = {
        {"19200,E,7,2", "baud 19200 parity E data 7 stop 2 dtr 1 rts 1 break 0"},
        {"300,O,5,1.5", "baud 300 parity O data 5 stop 1.5 dtr 1 rts 1 break 0"},
        {"115200,M,8,1", "baud 115200 parity M data 8 stop 1 dtr 1 rts 1 break 0"},
        {"4000000,S,6,1", "baud 4000000 parity S data 6 stop 1 dtr 1 rts 1 break 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        port::ClearFailureReason();
        ASSERT_TRUE(device->Open(Settings(c.frame).c_str())) << port::FailureReason();
        // Reported matches only the beginning; the comparison also shows that nothing follows the
        // break field.
        EXPECT_EQ(Reported(c.told), c.told);
    }
}

TEST_F(Pyserial, DtrAndRtsDriveTheLoopbacksDsrAndCtsAndTxdTheBreak) {
    ASSERT_TRUE(Start());
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    ASSERT_TRUE(device->Open(Settings("9600,N,8,1").c_str()));
    const std::string frame = "baud 9600 parity N data 8 stop 1 ";
    // Uses up the report of the open, so the ones below come from the line changes.
    ASSERT_TRUE(Reported(frame + "dtr 1 rts 1 break 0"));
    // The server's notice of a line change reaches the port separately from the report read above
    // and may come later, so the test waits for the value.
    EXPECT_EQ(LineBecomes([&] { return device->Dsr(); }, 1), 1);
    EXPECT_EQ(LineBecomes([&] { return device->Cts(); }, 1), 1);
    // loop:// has carrier and no ring.
    EXPECT_EQ(device->Dcd(), 1);
    EXPECT_EQ(device->Ri(), 0);

    // The changes are made one at a time, so each report differs from the one before in a single
    // field.
    device->SetDtr(false);
    EXPECT_TRUE(Reported(frame + "dtr 0 rts 1 break 0"));
    EXPECT_EQ(LineBecomes([&] { return device->Dsr(); }, 0), 0);
    // DTR drives DSR alone; CTS follows RTS and must still be on.
    EXPECT_EQ(device->Cts(), 1);
    device->SetRts(false);
    EXPECT_TRUE(Reported(frame + "dtr 0 rts 0 break 0"));
    EXPECT_EQ(LineBecomes([&] { return device->Cts(); }, 0), 0);
    device->SetBreak(true);
    EXPECT_TRUE(Reported(frame + "dtr 0 rts 0 break 1"));
    device->SetBreak(false);
    EXPECT_TRUE(Reported(frame + "dtr 0 rts 0 break 0"));
    // A report with only DTR raised may come between these two calls. It does not match the text
    // expected below and is skipped.
    device->SetDtr(true);
    device->SetRts(true);
    EXPECT_TRUE(Reported(frame + "dtr 1 rts 1 break 0"));
    EXPECT_EQ(LineBecomes([&] { return device->Dsr(); }, 1), 1);
    EXPECT_EQ(LineBecomes([&] { return device->Cts(); }, 1), 1);
}

TEST_F(Pyserial, TheLoopbackCarriesEveryByteValue) {
    ASSERT_TRUE(Start());
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    ASSERT_TRUE(device->Open(Settings("9600,N,8,1").c_str()));
    EXPECT_EQ(EchoOfEveryByteValue(*device), EveryByteValue());
}

TEST_F(Pyserial, CloseEndsAHeldBreak) {
    ASSERT_TRUE(Start());
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    ASSERT_TRUE(device->Open(Settings("9600,N,8,1").c_str()));
    device->SetBreak(true);
    // This also passes over the report of the open, which has the same text as the one expected
    // after Close. Without it, that earlier line would satisfy the last check.
    ASSERT_TRUE(Reported("baud 9600 parity N data 8 stop 1 dtr 1 rts 1 break 1"));
    // The test never turns the break off itself, so the report that follows can only come from
    // closing.
    device->Close();
    EXPECT_TRUE(Reported("baud 9600 parity N data 8 stop 1 dtr 1 rts 1 break 0"));
}

TEST_F(Pyserial, ARateThePortRefusesIsAnOptionRefused) {
    ASSERT_TRUE(Start({"--refuse-baud", "57600"}));
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    port::ClearFailureReason();
    EXPECT_FALSE(device->Open(Settings("57600,N,8,1").c_str()));
    // An RFC 2217 server answers with the rate in effect, so a refusal shows as an answer that
    // differs from the request: 9600 for 57600.
    EXPECT_EQ(port::FailureReason(), "option refused: baud rate 57600 answered 9600 by 127.0.0.1:" +
                                         std::to_string(port_));
    // Another rate the same server takes.
    port::ClearFailureReason();
    // The same object and server are used again, so a refused open must not stop a later one.
    EXPECT_TRUE(device->Open(Settings("38400,N,8,1").c_str())) << port::FailureReason();
}

// ---------------------------------------------------------------------------------------------
// libport.h's objects against the same peers.

namespace {

// Lets a unique_ptr own the C object. The deleter is not called for null, so a failed open has
// nothing to free.
struct Freed {
    void operator()(port_serial *serial) const { port_serial_free(serial); }
};
using Object = std::unique_ptr<port_serial, Freed>;

// Writes `bytes` and reads back as many, each call waiting up to 10 s.
Bytes Echo(port_serial *serial, const Bytes &bytes) {
    // A partial or failed write gives an empty result, which no caller's expected bytes equal.
    if (port_serial_write(serial, bytes.data(), bytes.size(), 10000000) !=
        static_cast<int64_t>(bytes.size())) {
        return {};
    }
    // The buffer is made full size for the read, then cut to what came: 4000 bytes of 4096 leave
    // 4000, and a negative count leaves none.
    Bytes got(bytes.size());
    const int64_t count = port_serial_read(serial, got.data(), got.size(), 10000000);
    got.resize(count > 0 ? static_cast<size_t>(count) : 0);
    return got;
}

// Sixteen rounds of 256 make 4096 bytes, sent by Echo in one call rather than byte by byte.
Bytes ManyOfEveryByteValue() {
    Bytes bytes;
    for (int round = 0; round < 16; ++round) {
        const Bytes all = EveryByteValue();
        bytes.insert(bytes.end(), all.begin(), all.end());
    }
    return bytes;
}

} // namespace

TEST_F(Pyserial, AnObjectIsToldItsFrameAndFlowControlOpenAndReconfiguredAndCarriesEveryByte) {
    ASSERT_TRUE(Start());
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(port_);
    // The stop length is counted in half bits: 4 here is reported as "stop 2", and the 3 further
    // down as "stop 1.5".
    const port_serial_settings hardware = {19200, 'E', 7, 4, PORT_FLOW_RTSCTS};
    const Object serial(port_serial_open(name.c_str(), &hardware, 1));
    ASSERT_TRUE(serial) << port::FailureReason();
    const std::string opened = "baud 19200 parity E data 7 stop 2 dtr 1 rts 1 break 0";
    // The frame is asked for before the flow control; in the other order this search could discard
    // the line the next one needs.
    EXPECT_EQ(Reported(opened), opened);
    EXPECT_EQ(Reported("flow rtscts 1 xonxoff 0"), "flow rtscts 1 xonxoff 0");

    const port_serial_settings software = {300, 'O', 5, 3, PORT_FLOW_XONXOFF};
    ASSERT_EQ(port_serial_reconfigure(serial.get(), &software), 0) << port::FailureReason();
    const std::string reconfigured = "baud 300 parity O data 5 stop 1.5 dtr 1 rts 1 break 0";
    EXPECT_EQ(Reported(reconfigured), reconfigured);
    // Through "flow rtscts 0 xonxoff 0", which it may report on the way.
    EXPECT_EQ(Reported("flow rtscts 0 xonxoff 1"), "flow rtscts 0 xonxoff 1");

    // The bytes include XON and XOFF while software flow control is set, and they must still come
    // back as data.
    EXPECT_EQ(Echo(serial.get(), ManyOfEveryByteValue()), ManyOfEveryByteValue());
    // The loopback drives DSR from DTR.
    ASSERT_EQ(port_serial_set_line(serial.get(), PORT_LINE_DTR, 0), 0);
    // The text stops after DTR, so the RTS and break fields are left open.
    EXPECT_TRUE(Reported("baud 300 parity O data 5 stop 1.5 dtr 0"));
    EXPECT_EQ(LineBecomes([&] { return port_serial_get_line(serial.get(), PORT_LINE_DSR); }, 0), 0);
}

TEST_F(Ser2net, AnObjectOverRfc2217SetsTheTerminalsRateAndCarriesEveryByte) {
    const port_serial_settings settings = {115200, 'N', 8, 2, PORT_FLOW_NONE};
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(rfc2217_port_);
    const Object serial(port_serial_open(name.c_str(), &settings, 1));
    ASSERT_TRUE(serial) << port::FailureReason();
    // ser2net sets the rate before it answers: it is there once the open returns.
    EXPECT_EQ(terminal_.Rate(), B115200);
    EXPECT_EQ(Echo(serial.get(), ManyOfEveryByteValue()), ManyOfEveryByteValue());
    const port_serial_settings slower = {19200, 'N', 8, 2, PORT_FLOW_NONE};
    ASSERT_EQ(port_serial_reconfigure(serial.get(), &slower), 0) << port::FailureReason();
    // The rate is read with no waiting, so reconfigure has to return only after ser2net has
    // applied it.
    EXPECT_EQ(terminal_.Rate(), B19200);
    // Everything written has already been echoed, so the drain should find nothing left and
    // succeed well inside its 10 s.
    EXPECT_EQ(port_serial_drain(serial.get(), 10000000), 0) << port::FailureReason();
}

TEST_F(Ser2net, AnObjectOverAPlainSocketCarriesEveryByte) {
    const std::string name = "socket://127.0.0.1:" + std::to_string(tcp_port_);
    // RTS/CTS flow control is requested although a plain socket has no such lines. The open must
    // still succeed, and CTS then reads as -1.
    const port_serial_settings settings = {9600, 'N', 8, 2, PORT_FLOW_RTSCTS};
    const Object serial(port_serial_open(name.c_str(), &settings, 1));
    ASSERT_TRUE(serial) << port::FailureReason();
    EXPECT_EQ(Echo(serial.get(), ManyOfEveryByteValue()), ManyOfEveryByteValue());
    EXPECT_EQ(port_serial_get_line(serial.get(), PORT_LINE_CTS), -1);
}
