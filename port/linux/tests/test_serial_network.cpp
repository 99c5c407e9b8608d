// The network port against a device server of the test's own (fake_device_server.h): the address,
// each reason it fails for, the settings and lines over RFC 2217, the bytes both ways, and the
// open, close, time-out and fork behaviour a device has. test_serial_network_peers.cpp runs it
// against real servers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_verdict.h"
#include "failure_reason.h"
#include "fake_device_server.h"
#include "libport.h"
#include "line_wait.h"
#include "net_address.h"
#include "pseudo_terminal.h"
#include "serial_device.h"
#include "serial_network.h"
#include "serial_port_device.h"
#include "serial_settings.h"

using kelvax::test::FakeDeviceServer;
using kelvax::test::LineBecomes;
using port::SerialDevice;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using Kind = FakeDeviceServer::Kind;
using namespace std::chrono_literals;

namespace {

// Telnet's framing bytes: IAC opens a command, and IAC SB ... IAC SE bracket an option's own
// message. 44 is the com port option of RFC 2217. A 255 within data or a message has to be doubled
// so as not to be taken for IAC.
constexpr uint8_t IAC = 255, SB = 250, SE = 240, kComPort = 44;

// Rising from 0 to 255, so the position of a byte is its value and a mismatch shows at once which
// one went wrong.
Bytes EveryByteValue() {
    Bytes bytes;
    // An int counter: a uint8_t would go from 255 back to 0 and the loop would not end.
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

// `bytes` as Telnet sends them: IAC doubled.
Bytes Doubled(const Bytes &bytes) {
    Bytes out;
    for (const uint8_t byte : bytes) {
        // {1, 255, 2} becomes {1, 255, 255, 2}; the first 255 is pushed here, the second with the
        // other bytes below.
        if (byte == IAC) {
            out.push_back(IAC);
        }
        out.push_back(byte);
    }
    return out;
}

// NOTIFY-MODEMSTATE with the lines of `state`.
Bytes ModemStateNotice(uint8_t state) {
    Bytes notice = {IAC, SB, kComPort, 107};
    // The value is doubled as data is, since a state of 0xFF would otherwise read as IAC. With it
    // the notice is 255 250 44 107 255 255 255 240.
    const Bytes value = Doubled({state});
    notice.insert(notice.end(), value.begin(), value.end());
    notice.insert(notice.end(), {IAC, SE});
    return notice;
}

// Runs `call` once on the calling thread and gives the time it took, by the steady clock, which a
// change of the system time does not move. What the call returns is dropped, so callers store it
// through a captured variable.
template <typename Call> Clock::duration TimeOf(Call &&call) {
    const Clock::time_point start = Clock::now();
    call();
    return Clock::now() - start;
}

// The lookup of variables is a default-made one, so the tests using this name their server by
// scheme and address, not by a COM name.
std::unique_ptr<SerialDevice> NetworkPort() { return port::MakeNetworkSerial(port::EnvLookup()); }

// Reads `count` bytes, each within the time-out set.
Bytes ReadBytes(SerialDevice &device, size_t count) {
    Bytes got;
    while (got.size() < count) {
        const int byte = device.ReadByte();
        // A time-out or a lost connection ends the loop early. The caller then gets fewer bytes
        // than it asked for, and its comparison fails with those that did arrive instead of
        // hanging.
        if (byte < 0) {
            break;
        }
        got.push_back(static_cast<uint8_t>(byte));
    }
    return got;
}

// A port on 127.0.0.1, bound, and listening or not: connecting to it completes in the kernel
// (nobody accepts), or is refused.
class LocalPort {
public:
    // The address starts zeroed, so the port bound is 0 and the kernel picks a free one;
    // getsockname then reads it back. Staying bound without listening keeps the number from being
    // handed out elsewhere while connections to it are refused.
    explicit LocalPort(bool listening) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The chain stops at the first step that fails, and listen is reached only when asked for.
        // ADD_FAILURE marks the test as failed but does not leave the constructor.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            (listening && ::listen(fd_, 8) != 0) ||
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
            ADD_FAILURE() << "no socket";
        }
        port_ = ntohs(address.sin_port);
    }
    ~LocalPort() { ::close(fd_); }
    // The destructor closes the descriptor, so a copy would close the same number twice, perhaps
    // when it already belongs to something else.
    LocalPort(const LocalPort &) = delete;
    LocalPort &operator=(const LocalPort &) = delete;
    uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A listener whose queue of connections is full (a backlog of none, one connection waiting in it
// that nobody accepts): the kernel drops the next one's SYN, so connecting to it times out.
class FullListener {
public:
    // The order matters: getsockname has to fill in the port the kernel chose before `waiting_`
    // can connect to that address. The connect returns without an accept, because the kernel
    // finishes the handshake itself and leaves the connection in the queue.
    FullListener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        waiting_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0 ||
            ::connect(waiting_, reinterpret_cast<sockaddr *>(&address), size) != 0) {
            ADD_FAILURE() << "no full listener";
        }
        port_ = ntohs(address.sin_port);
    }
    ~FullListener() {
        ::close(waiting_);
        ::close(listener_);
    }
    FullListener(const FullListener &) = delete;
    FullListener &operator=(const FullListener &) = delete;
    uint16_t Port() const { return port_; }

private:
    int listener_ = -1;
    // The connection that takes up the listener's queue; it is held for the object's life and
    // nothing is sent on it.
    int waiting_ = -1;
    uint16_t port_ = 0;
};

// The descriptor of this process's connection to `port` on 127.0.0.1, -1 when there is none.
int ConnectionTo(uint16_t port) {
    // Looks through the descriptors 0 to 1023 of the process, so a connection with a higher number
    // would not be found. Closed numbers and descriptors that are no sockets fail getsockopt and
    // are passed over.
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        int type = 0;
        socklen_t type_size = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) == 0 && type == SOCK_STREAM &&
            ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
            sockaddr_in own{};
            // getpeername has written its result's length to `size`, so it is set back before the
            // next call uses it as the room available.
            size = sizeof own;
            // The server's end in this process has the port as its own address.
            if (::getsockname(fd, reinterpret_cast<sockaddr *>(&own), &size) == 0 &&
                ntohs(own.sin_port) != port) {
                return fd;
            }
        }
    }
    return -1;
}

// The commands a client sends on opening over RFC 2217 after the rate and the frame: every modem
// line change asked for, no flow control, DTR and RTS raised.
const std::vector<Bytes> kLinesOnOpen = {{11, 0xFF}, {5, 1}, {5, 8}, {5, 11}};

} // namespace

// ---------------------------------------------------------------------------------------------
// The address.

TEST(NetworkAddress, ReadsTheSchemeHostAndPort) {
    // The host comes back without the brackets of an IPv6 address, while the address text for
    // messages keeps them. The scheme is matched in any case, as "RFC2217" and "Socket" show, and
    // the host's own capitals are kept.
    struct Case {
        const char *name;
        port::NetworkScheme scheme;
        const char *host;
        uint16_t port;
        const char *address;
    };
    const Case cases[] = {
        {"rfc2217://localhost:2217", port::NetworkScheme::Rfc2217, "localhost", 2217,
         "localhost:2217"},
        {"socket://127.0.0.1:1", port::NetworkScheme::Socket, "127.0.0.1", 1, "127.0.0.1:1"},
        {"RFC2217://Device-Server_1.example.org:65535", port::NetworkScheme::Rfc2217,
         "Device-Server_1.example.org", 65535, "Device-Server_1.example.org:65535"},
        {"Socket://[::1]:4001", port::NetworkScheme::Socket, "::1", 4001, "[::1]:4001"},
        {"rfc2217://[fe80::1:2]:2217", port::NetworkScheme::Rfc2217, "fe80::1:2", 2217,
         "[fe80::1:2]:2217"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(port::IsNetworkPortName(c.name));
        // Receives the part that could not be read; it is printed if a row that should parse does
        // not.
        std::string bad;
        const std::optional<port::NetworkPort> parsed = port::ParseNetworkPort(c.name, bad);
        ASSERT_TRUE(parsed.has_value()) << bad;
        EXPECT_EQ(parsed->scheme, c.scheme);
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
        EXPECT_EQ(parsed->address, c.address);
    }
    // Near misses: one slash instead of two, a scheme that is not known, and a scheme name with
    // nothing after its colon. They have to be left to the other kinds of port.
    for (const char *other : {"/dev/ttyS0", "COM1", "rfc2217:/host:1", "tcp://host:1", "socket:"}) {
        EXPECT_FALSE(port::IsNetworkPortName(other)) << other;
    }
}

// A failed parse gives no value and puts the faulty part, quoted as it was written, in `bad`. The
// open's failure reason is built on that text, so these strings are what a user reads.
TEST(NetworkAddress, NamesThePartThatIsWrong) {
    struct Case {
        const char *name;
        const char *bad_part;
    };
    // The port is what follows the last colon: "::1:2217" splits into the host "::1", refused for
    // its missing brackets, and 2217. Without a colon the whole address is named. 65536 is one
    // above the range, and 4294967297 is 2^32 + 1, which would pass as port 1 if it wrapped in 32
    // bits.
    const Case cases[] = {
        {"rfc2217://:2217", "host \"\""},
        {"rfc2217://a b:2217", "host \"a b\""},
        {"rfc2217://host/x:2217", "host \"host/x\""},
        {"socket://::1:2217", "host \"::1\""},
        {"socket://[::1:2217", "host \"[::1\""},
        {"socket://[not-v6]:2217", "host \"[not-v6]\""},
        {"socket://[]:2217", "host \"[]\""},
        {"socket://host", "network address \"host\" (HOST:PORT)"},
        {"socket://", "network address \"\" (HOST:PORT)"},
        {"socket://host:", "network port \"\""},
        {"socket://host:0", "network port \"0\""},
        {"socket://host:65536", "network port \"65536\""},
        {"socket://host:02217", "network port \"02217\""},
        {"socket://host:22x", "network port \"22x\""},
        {"socket://host:-1", "network port \"-1\""},
        {"socket://host:4294967297", "network port \"4294967297\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // New for each row, so a part named for the row before cannot satisfy this one.
        std::string bad;
        EXPECT_FALSE(port::ParseNetworkPort(c.name, bad).has_value());
        EXPECT_EQ(bad, c.bad_part);
    }
}

// The device is all that stands before the frame, colons included, so the text cannot be cut at
// its first colon. A COM name is replaced by the value of its variable, here PORT_COM3 for COM3.
TEST(NetworkAddress, IsTheSettingsTextsPortGivenDirectlyOrThroughPortCom) {
    const std::map<std::string, std::string> variables = {{"PORT_COM3", "socket://host:4001"}};
    // Holds `variables` by reference, so the map has to outlive each use of the lookup. An unknown
    // name gives no value, which is different from an empty one.
    const port::EnvLookup env = [&](const std::string &name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional(found->second);
    };
    struct Case {
        const char *text;
        const char *device;
    };
    // The second row has spaces before the device and around the colon that ends it; they are not
    // part of the device.
    const Case cases[] = {
        {"rfc2217://host:2217:9600,N,8,1", "rfc2217://host:2217"},
        {" rfc2217://[::1]:2217 : 19200,E,7,2", "rfc2217://[::1]:2217"},
        {"COM3:9600,N,8,1", "socket://host:4001"},
        // Read as it is: its own device says what is wrong with it.
        {"socket://a b:x:9600,N,8,1", "socket://a b:x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<port::SerialSettings> settings = port::ParseSerialSettings(c.text, env);
        ASSERT_TRUE(settings.has_value());
        EXPECT_EQ(settings->device, c.device);
    }
}

// ---------------------------------------------------------------------------------------------
// Why an open fails.

TEST(NetworkSerial, ABadTextIsRefusedWithThePartNamed) {
    struct Case {
        const char *text;
        const char *reason;
    };
    const Case cases[] = {
        {"rfc2217://:2217:9600,N,8,1", "bad settings text: host \"\""},
        {"socket://127.0.0.1:99999:9600,N,8,1", "bad settings text: network port \"99999\""},
        {"socket://127.0.0.1:9600,N,8,1",
         "bad settings text: network address \"127.0.0.1\" (HOST:PORT)"},
        // The frame's parts, as the settings parser names them.
        {"socket://127.0.0.1:2217:96OO,N,8,1", "bad settings text: baud rate \"96OO\""},
        {"rfc2217://127.0.0.1:2217:9600,N,8", "bad settings text: frame \"9600,N,8\" "
                                              "(<baud>,<parity>,<data>,<stop>)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared before each row, so that a reason left by the one before cannot pass for this
        // one's.
        port::ClearFailureReason();
        // The device is gone at the end of this statement, and the reason is read after it: the
        // text must not live in the device.
        EXPECT_FALSE(NetworkPort()->Open(c.text));
        EXPECT_STREQ(port::FailureReason(), c.reason);
    }
}

// One peer for each way to fail, made before the rows because the expected reasons contain the
// ports the kernel gave them. All of them live until the test ends.
TEST(NetworkSerial, EachWayOfFailingToConnectHasItsReason) {
    const LocalPort closed(false);
    const FullListener full;
    FakeDeviceServer silent(Kind::Silent);
    FakeDeviceServer mute(Kind::AgreesThenMute);
    FakeDeviceServer keeps_its_rate(Kind::KeepsItsRate);
    const std::string closed_address = "127.0.0.1:" + std::to_string(closed.Port());
    const std::string full_address = "127.0.0.1:" + std::to_string(full.Port());
    const std::string silent_address = "127.0.0.1:" + std::to_string(silent.Port());
    const std::string mute_address = "127.0.0.1:" + std::to_string(mute.Port());
    const std::string keeping_address = "127.0.0.1:" + std::to_string(keeps_its_rate.Port());
    struct Case {
        std::string text;
        std::string reason;
    };
    // From a port with no listener, through a name that does not resolve and a connection that is
    // not completed, to a server silent from the start, one that stops after agreeing, and one
    // that answers 9600 when 19200 was asked. The last fails although an answer came, since the
    // port would run at another rate than the program believes.
    const Case cases[] = {
        {"socket://" + closed_address + ":9600,N,8,1", "connection refused: " + closed_address},
        {"rfc2217://" + closed_address + ":9600,N,8,1", "connection refused: " + closed_address},
        {"socket://nosuch.invalid:2217:9600,N,8,1", "name not found: nosuch.invalid"},
        {"rfc2217://" + full_address + ":9600,N,8,1", "timed out: connecting to " + full_address},
        {silent.Settings("rfc2217"),
         "timed out: waiting for " + silent_address + " to answer the com port option"},
        {mute.Settings("rfc2217"),
         "timed out: waiting for " + mute_address + " to answer baud rate 9600"},
        {keeps_its_rate.Settings("rfc2217", "19200,N,8,1"),
         "option refused: baud rate 19200 answered 9600 by " + keeping_address},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::unique_ptr<SerialDevice> device = NetworkPort();
        // No wait at all asked: connecting and each answer still get a second.
        device->SetTimeout(0);
        port::ClearFailureReason();
        bool opened = true;
        const Clock::duration took = TimeOf([&] { opened = device->Open(c.text.c_str()); });
        EXPECT_FALSE(opened);
        // A name under .invalid is never found; where no name service answers, the reason
        // says so after the name.
        const std::string reason = port::FailureReason();
        // Only the start is compared, because the name lookup may add its own words after the
        // name; the whole reason is printed on a mismatch.
        EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason) << reason;
        // The lower bound shows that the time-out of 0 set above did not cut the wait short; 900
        // ms leaves room for a timer that fires a little early.
        if (c.reason.starts_with("timed out")) {
            EXPECT_GE(took, 900ms);
        }
    }
}

// 1500 ms lies above the one second an answer gets at the least, so a wait of 1400 ms or more can
// come only from the time-out that was set. The upper bound is wide for the sake of slow machines.
TEST(NetworkSerial, ASilentServerIsWaitedForAsLongAsTheTimeOutAbove) {
    FakeDeviceServer silent(Kind::Silent);
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    device->SetTimeout(1500);
    const Clock::duration took =
        TimeOf([&] { EXPECT_FALSE(device->Open(silent.Settings("rfc2217").c_str())); });
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 30s);
}

// ---------------------------------------------------------------------------------------------
// What goes over the connection.

TEST(NetworkSerial, RfcTwoTwoOneSevenSendsTheRateAndFrameThenRaisesTheLines) {
    struct Case {
        const char *frame;
        std::vector<Bytes> settings;
    };
    // Command 1 carries the rate as four bytes, highest first: 19200 is 0x4B00, so 0, 0, 0x4B, 0,
    // and 4000000 is 0x3D0900. Command 2 is the data bits. 3 is the parity: 1 none, 2 odd, 3 even,
    // 4 mark, 5 space. 4 is the stop bits, where 3 means one and a half and 2 means two.
    const Case cases[] = {
        {"19200,E,7,2", {{1, 0, 0, 0x4B, 0}, {2, 7}, {3, 3}, {4, 2}}},
        {"50,S,5,1.5", {{1, 0, 0, 0, 50}, {2, 5}, {3, 5}, {4, 3}}},
        {"4000000,O,8,1", {{1, 0, 0x3D, 0x09, 0}, {2, 8}, {3, 2}, {4, 1}}},
        {"9600,M,6,1", {{1, 0, 0, 0x25, 0x80}, {2, 6}, {3, 4}, {4, 1}}},
        {"115200,N,8,1", {{1, 0, 1, 0xC2, 0}, {2, 8}, {3, 1}, {4, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        FakeDeviceServer server(Kind::Agreeing);
        const std::unique_ptr<SerialDevice> device = NetworkPort();
        ASSERT_TRUE(device->Open(server.Settings("rfc2217", c.frame).c_str()));
        // The whole list is compared, so the order counts too: the rate and the frame have to be
        // set before DTR and RTS are raised, or the device behind the server would see its lines
        // come up at the old settings.
        std::vector<Bytes> expected = c.settings;
        expected.insert(expected.end(), kLinesOnOpen.begin(), kLinesOnOpen.end());
        EXPECT_EQ(server.Commands(expected.size()), expected);
        // The commands must not show up in the byte stream as data.
        EXPECT_EQ(server.Data(0), Bytes{});
    }
}

TEST(NetworkSerial, ASocketSendsNoSettingsAndHasNoLines) {
    FakeDeviceServer server(Kind::Plain);
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    ASSERT_TRUE(device->Open(server.Settings("socket", "19200,E,7,2").c_str()));
    device->SetDtr(false);
    device->SetRts(false);
    device->SetBreak(true);
    // Sent after the line calls, so anything those had put on the connection would arrive ahead of
    // the 'x' and spoil the comparison.
    device->SendByte('x');
    EXPECT_EQ(server.Data(1), Bytes{'x'}) << "nothing but the byte went out";
    // -1 stands for a line whose state is not known, as distinct from 0 for one that is off.
    EXPECT_EQ(device->Cts(), -1);
    EXPECT_EQ(device->Dsr(), -1);
    EXPECT_EQ(device->Ri(), -1);
    EXPECT_EQ(device->Dcd(), -1);
}

TEST(NetworkSerial, CarriesEveryByteValueBothWaysUnchanged) {
    struct Case {
        const char *scheme;
        Kind kind;
        bool telnet;
    };
    // The refusing server is still reached through Telnet: turning down the com port option
    // changes nothing about the doubling of 255, so its row sends doubled bytes as well.
    const Case cases[] = {
        {"socket", Kind::Plain, false},
        {"rfc2217", Kind::Agreeing, true},
        {"rfc2217", Kind::Refusing, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scheme + std::string(c.kind == Kind::Refusing ? " refused" : ""));
        FakeDeviceServer server(c.kind);
        const std::unique_ptr<SerialDevice> device = NetworkPort();
        ASSERT_TRUE(device->Open(server.Settings(c.scheme).c_str()));
        for (const uint8_t byte : EveryByteValue()) {
            device->SendByte(byte);
        }
        EXPECT_EQ(server.Data(256), EveryByteValue());
        // Under Telnet 257 bytes go out for the 256 to be read, 255 being sent twice; a plain
        // socket gets them as they are, and must not merge or double anything.
        server.Send(c.telnet ? Doubled(EveryByteValue()) : EveryByteValue());
        device->SetTimeout(5000);
        EXPECT_EQ(ReadBytes(*device, 256), EveryByteValue());
    }
}

// The segments themselves are not watched. The test checks that TCP_NODELAY is set on the
// connection's socket, without which the kernel may hold back small writes until earlier ones are
// acknowledged.
TEST(NetworkSerial, EachByteGoesOutAtOnceInASegmentOfItsOwn) {
    FakeDeviceServer server(Kind::Plain);
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    ASSERT_TRUE(device->Open(server.Settings("socket").c_str()));
    // The test finds the client's socket among the process's descriptors by the port it is
    // connected to, since the server's end lives in the same process.
    const int fd = ConnectionTo(server.Port());
    ASSERT_GE(fd, 0);
    int no_delay = 0;
    socklen_t size = sizeof no_delay;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, &size), 0);
    EXPECT_NE(no_delay, 0);
}

TEST(NetworkSerial, ARefusedOptionGivesAByteStreamWithoutSettingsOrLines) {
    FakeDeviceServer server(Kind::Refusing);
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    port::ClearFailureReason();
    ASSERT_TRUE(device->Open(server.Settings("rfc2217").c_str()));
    // A refusal of the option is not a failure: the open succeeds and leaves no reason behind.
    EXPECT_STREQ(port::FailureReason(), "");
    device->SetDtr(false);
    device->SetBreak(true);
    device->SendByte('d');
    EXPECT_EQ(server.Data(1), Bytes{'d'});
    EXPECT_EQ(server.Commands(0), std::vector<Bytes>{}) << "no command of the option was sent";
    // 0xF0 would raise all four lines if the notice were taken. It has to be dropped: neither
    // handed to ReadByte as data, which is why the read below runs into its time-out, nor used for
    // the lines.
    server.Send(ModemStateNotice(0xF0));
    device->SetTimeout(2000);
    EXPECT_EQ(device->ReadByte(), -1);
    EXPECT_EQ(device->Cts(), -1);
    EXPECT_EQ(device->Dcd(), -1);
}

TEST(NetworkSerial, LinesAreSentAsSetControlAndReadFromTheServersNotices) {
    FakeDeviceServer server(Kind::Agreeing);
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    ASSERT_TRUE(device->Open(server.Settings("rfc2217").c_str()));
    // Before the server's first notice nothing is known of the lines.
    EXPECT_EQ(device->Cts(), -1);
    EXPECT_EQ(device->Dsr(), -1);
    EXPECT_EQ(device->Ri(), -1);
    EXPECT_EQ(device->Dcd(), -1);

    device->SetDtr(false);
    device->SetRts(false);
    device->SetBreak(true);
    device->SetBreak(false);
    device->SetDtr(true);
    device->SetRts(true);
    const std::vector<Bytes> commands = server.Commands(8 + kLinesOnOpen.size() + 6);
    const std::vector<Bytes> after_open(commands.end() - 6, commands.end());
    // Command 5 sets a control: 9 and 8 are DTR off and on, 12 and 11 RTS off and on, 5 and 6
    // break on and off. The list follows the six calls above one for one, so no call may be left
    // out, merged or moved.
    EXPECT_EQ(after_open, (std::vector<Bytes>{{5, 9}, {5, 12}, {5, 5}, {5, 6}, {5, 8}, {5, 11}}));

    struct Case {
        uint8_t state;
        int cts, dsr, ri, dcd;
    };
    // The upper four bits are the lines: 0x10 CTS, 0x20 DSR, 0x40 RI, 0x80 DCD. The lower four
    // only tell which of them changed, so 0x0F gives four zeros. 0xFF also tests that a doubled
    // value within a notice is read as one byte.
    const Case cases[] = {
        {0x10, 1, 0, 0, 0}, {0x20, 0, 1, 0, 0}, {0x40, 0, 0, 1, 0},
        {0x80, 0, 0, 0, 1}, {0xFF, 1, 1, 1, 1}, {0x0F, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        server.Send(ModemStateNotice(c.state));
        // The notice has arrived once the byte sent after it has.
        server.Send({'.'});
        device->SetTimeout(5000);
        EXPECT_EQ(device->ReadByte(), '.');
        EXPECT_EQ(device->Cts(), c.cts);
        EXPECT_EQ(device->Dsr(), c.dsr);
        EXPECT_EQ(device->Ri(), c.ri);
        EXPECT_EQ(device->Dcd(), c.dcd);
    }
}

// A program may poll a line without ever reading, so the line calls have to take in what has
// arrived themselves.
TEST(NetworkSerial, ALineIsReadFromANoticeThatNoReadFetched) {
    FakeDeviceServer server(Kind::Agreeing);
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    ASSERT_TRUE(device->Open(server.Settings("rfc2217").c_str()));
    server.Send(ModemStateNotice(0x30));
    EXPECT_EQ(LineBecomes([&] { return device->Dsr(); }, 1), 1);
    // Needs no wait of its own: 0x30 is CTS and DSR in one notice, so once DSR is seen to be on,
    // CTS is known too.
    EXPECT_EQ(device->Cts(), 1);
}

// ---------------------------------------------------------------------------------------------
// Open, close, time-out and fork, as on a device.

TEST(NetworkSerial, ReadByteWaitsForTheTimeOut) {
    struct Case {
        uint32_t timeout_ms;
        Clock::duration at_least;
    };
    // 280 ms for a time-out of 300 allows for the clocks' coarseness. With a time-out of 0 the
    // read has to come back without a byte instead of waiting forever.
    for (const Case c : {Case{300, 280ms}, Case{0, 0ms}}) {
        SCOPED_TRACE(c.timeout_ms);
        FakeDeviceServer server(Kind::Agreeing);
        const std::unique_ptr<SerialDevice> device = NetworkPort();
        ASSERT_TRUE(device->Open(server.Settings("rfc2217").c_str()));
        device->SetTimeout(c.timeout_ms);
        // Starts as 0, a valid byte, so the -1 expected below can come only from the call.
        int byte = 0;
        const Clock::duration took = TimeOf([&] { byte = device->ReadByte(); });
        EXPECT_EQ(byte, -1);
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, 10s);
    }
}

TEST(NetworkSerial, ReadByteReturnsAByteArrivingWhileItWaits) {
    FakeDeviceServer server(Kind::Plain);
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    ASSERT_TRUE(device->Open(server.Settings("socket").c_str()));
    device->SetTimeout(60000);
    std::thread line([&] {
        // Gives the main thread time to enter ReadByte, so that the byte normally arrives during
        // the wait and not before it.
        std::this_thread::sleep_for(50ms);
        server.Send({0xA5});
    });
    int byte = -1;
    const Clock::duration took = TimeOf([&] { byte = device->ReadByte(); });
    line.join();
    EXPECT_EQ(byte, 0xA5);
    // Half the time-out of 60 s: the read was ended by the byte and not by the clock.
    EXPECT_LT(took, 30s);
}

TEST(NetworkSerial, ADroppedConnectionIsAnUnpluggedPort) {
    for (const char *scheme : {"socket", "rfc2217"}) {
        SCOPED_TRACE(scheme);
        FakeDeviceServer server(std::string(scheme) == "socket" ? Kind::Plain : Kind::Agreeing);
        const std::unique_ptr<SerialDevice> device = NetworkPort();
        ASSERT_TRUE(device->Open(server.Settings(scheme).c_str()));
        // Over RFC 2217 a notice with CTS and DSR on goes ahead of the data. By the time 'a' is
        // read both lines are known, so the -1 expected after the drop shows that a lost
        // connection forgets them.
        server.Send(std::string(scheme) == "socket"
                        ? Bytes{'a', 'b'}
                        : Bytes{IAC, SB, kComPort, 107, 0x30, IAC, SE, 'a', 'b'});
        device->SetTimeout(5000);
        ASSERT_EQ(device->ReadByte(), 'a');
        // 'b' has been sent but not yet asked for, which makes it the byte that has to survive the
        // end of the connection.
        server.Drop();
        device->SetTimeout(60000);
        // What came before the end is still read; then nothing, at once.
        EXPECT_EQ(device->ReadByte(), 'b');
        int byte = 0;
        // The time-out is 60 s, so a result within 30 s means the read noticed the lost connection
        // and did not sit out its wait.
        EXPECT_LT(TimeOf([&] { byte = device->ReadByte(); }), 30s);
        EXPECT_EQ(byte, -1);
        EXPECT_EQ(device->Cts(), -1);
        EXPECT_EQ(device->Dsr(), -1);
        port::ClearFailureReason();
        device->SendByte('c');
        EXPECT_EQ(port::FailureReason(),
                  "connection lost: 127.0.0.1:" + std::to_string(server.Port()));
        // Closing a port whose connection is already gone has to work as well, and not hang.
        device->Close();
    }
}

// The reason is the last OPENCOM's or SENDBYTE's: READBYTE and the line calls leave it as it was,
// also where the port they find gone would give one.
TEST(NetworkSerial, ReadByteAndTheLinesLeaveTheReasonOfTheLastOpenOrSend) {
    FakeDeviceServer server(Kind::Agreeing);
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    port::ClearFailureReason();
    ASSERT_TRUE(device->Open(server.Settings("rfc2217").c_str())) << port::FailureReason();
    server.Drop();
    device->SetTimeout(30000);
    // This read finds the connection ended, and the two line calls after it meet the same state;
    // none of them may write a reason.
    EXPECT_EQ(device->ReadByte(), -1);
    device->SetDtr(false);
    EXPECT_EQ(device->Cts(), -1);
    EXPECT_STREQ(port::FailureReason(), "");
    device->SendByte('x');
    const std::string lost = "connection lost: 127.0.0.1:" + std::to_string(server.Port());
    EXPECT_EQ(port::FailureReason(), lost);
    // The pointer is kept, not a copy of the text, to see whether the calls below replace or move
    // it.
    const char *const text = port::FailureReason();
    EXPECT_EQ(device->ReadByte(), -1);
    device->SetBreak(true);
    // Both sides are char pointers, so this compares addresses; the next check compares the text
    // itself with a std::string.
    EXPECT_EQ(port::FailureReason(), text) << "the text a program holds stays valid";
    EXPECT_EQ(port::FailureReason(), lost);
}

TEST(NetworkSerial, CloseEndsAReadByteWaitingInAnotherThread) {
    FakeDeviceServer server(Kind::Agreeing);
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    ASSERT_TRUE(device->Open(server.Settings("rfc2217").c_str()));
    device->SetTimeout(60000);
    int byte = 0;
    Clock::duration took{};
    std::thread reader([&] { took = TimeOf([&] { byte = device->ReadByte(); }); });
    // Lets the reader get into its wait. Should it be slower than that, it finds the port closed
    // and still returns -1 at once, so the test does not fail by chance.
    std::this_thread::sleep_for(100ms);
    const Clock::duration close_took = TimeOf([&] { device->Close(); });
    // Joined before `byte` and `took` are looked at, as the reader thread writes both.
    reader.join();
    EXPECT_EQ(byte, -1);
    EXPECT_LT(took, 30s);
    EXPECT_LT(close_took, 30s);
    EXPECT_TRUE(server.Ended(1));
}

TEST(NetworkSerial, DoesNothingWhileNoPortIsOpen) {
    FakeDeviceServer server(Kind::Agreeing);
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    // A port never opened and one opened and closed again have to behave alike. The connection of
    // the second round sends no data, which the last check of the test relies on.
    for (const bool opened_before : {false, true}) {
        SCOPED_TRACE(opened_before);
        if (opened_before) {
            ASSERT_TRUE(device->Open(server.Settings("rfc2217").c_str()));
            device->Close();
        }
        device->SetTimeout(60000);
        int byte = 0;
        // The 60 s time-out does not apply to a port that is not open: the read returns at once.
        EXPECT_LT(TimeOf([&] { byte = device->ReadByte(); }), 30s);
        EXPECT_EQ(byte, -1);
        EXPECT_EQ(device->Cts(), -1);
        device->SetDtr(true);
        device->SetBreak(true);
        port::ClearFailureReason();
        device->SendByte(0x42);
        EXPECT_STREQ(port::FailureReason(), "not open");
        // Closing what is not open is allowed: in the first round before any open, in the second
        // for the second time.
        device->Close();
    }
    EXPECT_EQ(server.Data(0), Bytes{});
}

// A break left on by the program would hold the line down after the close, so Close has to send
// {5, 6} itself, and before the connection ends.
TEST(NetworkSerial, CloseEndsAHeldBreak) {
    FakeDeviceServer server(Kind::Agreeing);
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    ASSERT_TRUE(device->Open(server.Settings("rfc2217").c_str()));
    device->SetBreak(true);
    device->Close();
    // Waits for the end of the connection, after which no more commands can come, so the last one
    // in the list really is the last one sent.
    ASSERT_TRUE(server.Ended(1));
    const std::vector<Bytes> commands = server.Commands(0);
    // An ASSERT, because with fewer than two commands the index below would wrap around and read
    // outside the list.
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 2], (Bytes{5, 5}));
    EXPECT_EQ(commands.back(), (Bytes{5, 6}));
}

TEST(NetworkSerial, CloseSendsWhatWasQueuedFirst) {
    FakeDeviceServer server(Kind::Plain);
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    ASSERT_TRUE(device->Open(server.Settings("socket").c_str()));
    Bytes sent;
    for (int i = 0; i < 4000; ++i) {
        // The cast keeps the value modulo 256: for i = 37, 259 becomes 3. As 7 and 256 share no
        // factor, all 256 values pass before the pattern repeats, so a lost or swapped byte shows.
        sent.push_back(static_cast<uint8_t>(i * 7));
        device->SendByte(sent.back());
    }
    // Called straight after the last SendByte, when bytes may still be waiting to go out; Close
    // must not throw them away.
    device->Close();
    EXPECT_EQ(server.Data(sent.size()), sent);
}

TEST(NetworkSerial, OpeningAgainClosesTheConnectionOpenBefore) {
    FakeDeviceServer first(Kind::Agreeing);
    FakeDeviceServer second(Kind::Plain);
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    ASSERT_TRUE(device->Open(first.Settings("rfc2217").c_str()));
    // No Close in between: the second open has to end the first connection by itself, even though
    // the scheme is a different one.
    ASSERT_TRUE(device->Open(second.Settings("socket").c_str()));
    EXPECT_TRUE(first.Ended(1));
    // A text that is bad closes it all the same.
    EXPECT_FALSE(device->Open("socket://127.0.0.1:0:9600,N,8,1"));
    EXPECT_TRUE(second.Ended(1));
}

TEST(NetworkSerial, AChildOfAForkSharesTheConnectionAndLetsGoOfItsOwnDescriptorsOnly) {
    FakeDeviceServer server(Kind::Agreeing);
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    ASSERT_TRUE(device->Open(server.Settings("rfc2217").c_str()));
    // Four commands for the rate and frame and four for the lines: 8 commands before the break.
    const size_t commands_on_open = server.Commands(4 + kLinesOnOpen.size()).size();
    device->SetBreak(true);
    // The break has to have reached the server before the fork, so that the count of 9 is settled
    // and any further command must come from the child.
    ASSERT_EQ(server.Commands(commands_on_open + 1).size(), commands_on_open + 1);
    // The fork copies the device with its open connection and its held break. The child sends on
    // the shared connection and closes its own copy, then reports 'k' if it got that far within 20
    // s.
    const std::optional<char> verdict = kelvax::test::VerdictOfAChild(
        [&] {
            device->SendByte('c');
            device->Close();
            return 'k';
        },
        20s);
    EXPECT_EQ(verdict, 'k');
    EXPECT_EQ(server.Data(1), Bytes{'c'});
    // The child's close neither ended the connection nor the break.
    device->SendByte('p');
    EXPECT_EQ(server.Data(2), (Bytes{'c', 'p'}));
    EXPECT_EQ(server.EndedNow(), 0u);
    // Still 9 commands: the child's Close did not send the {5, 6} that a close with a held break
    // sends in the process that opened the port.
    EXPECT_EQ(server.Commands(0).size(), commands_on_open + 1);
    // The parent's close is the one that ends the connection, since the child has let go of its
    // descriptors.
    device->Close();
    EXPECT_TRUE(server.Ended(1));
}

// Opens and closes racing reads, sends and line calls: nothing may crash, hang or read a value that
// is not a byte, and the port works afterwards. Mostly for the thread sanitizer.
TEST(NetworkSerial, TakesCallsFromSeveralThreadsAtOnce) {
    FakeDeviceServer server(Kind::Agreeing);
    const std::unique_ptr<SerialDevice> device = NetworkPort();
    const std::string settings = server.Settings("rfc2217");
    ASSERT_TRUE(device->Open(settings.c_str()));
    // Short, so that the readers keep going round and meet many opens and closes instead of
    // sitting in one long wait.
    device->SetTimeout(5);
    std::atomic<bool> stop{false};
    std::atomic<int> bad_results{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        // Even rounds close and odd ones open, 50 of each, so the port is open when the last
        // round, 99, is done. An open that fails is counted, as the server is there throughout.
        for (int i = 0; i < 100; ++i) {
            if (i % 2 == 0) {
                device->Close();
            } else if (!device->Open(settings.c_str())) {
                ++bad_results;
            }
        }
        stop = true;
    });
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                const int byte = device->ReadByte();
                // The condition binds tighter than the ?:, so this adds 1 for a value outside -1
                // to 255. The counter is atomic because several threads add to it.
                bad_results += byte < -1 || byte > 255 ? 1 : 0;
            }
        });
    }
    threads.emplace_back([&] {
        // The byte wraps from 255 to 0 and so runs on until `stop`; it also decides by its
        // remainders when DTR and the break change.
        for (uint8_t byte = 0; !stop; ++byte) {
            device->SendByte(byte);
            device->SetDtr(byte % 2 == 0);
            device->SetBreak(byte % 3 == 0);
            for (const int line : {device->Cts(), device->Dsr(), device->Ri(), device->Dcd()}) {
                bad_results += line < -1 || line > 1 ? 1 : 0;
            }
            if (byte % 16 == 0) {
                std::this_thread::yield();
            }
        }
    });
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(bad_results, 0);
    // Opens once more over the port the last round left open, then reads a byte on the new
    // connection to show that the races left the device usable.
    ASSERT_TRUE(device->Open(settings.c_str()));
    server.Send({'i'});
    device->SetTimeout(5000);
    EXPECT_EQ(device->ReadByte(), 'i');
}

// ---------------------------------------------------------------------------------------------
// The real port: a terminal device or a network port, as the text names.

namespace {

// The order of the members counts. `variables` reads the port of `server` and the name of `pty`,
// and `serial` is made with `env`, so they come after what they use. On destruction `serial` goes
// first, while both its peers still exist.
struct RealRig {
    kelvax::test::PseudoTerminal pty;
    FakeDeviceServer server{Kind::Plain};
    std::map<std::string, std::string> variables = {
        {"PORT_COM7", "socket://127.0.0.1:" + std::to_string(server.Port())},
        {"PORT_COM8", pty.Slave()}};
    // Captures `this`, so the rig has to stay where it was made; a copy's lookup would still read
    // the first one's variables.
    port::EnvLookup env = [this](const std::string &name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional(found->second);
    };
    std::unique_ptr<SerialDevice> serial = port::MakeRealSerial(env);
};

} // namespace

TEST(RealSerial, RoutesEachOpenToTheKindOfPortItsTextNames) {
    RealRig rig;
    struct Case {
        std::string text;
        bool network;
    };
    // The kinds alternate, so each open after the first has to switch from one to the other: first
    // by texts that name the device directly, then by COM names looked up in the rig's variables.
    const Case cases[] = {
        {rig.pty.Settings(), false},
        {rig.server.Settings("socket"), true},
        {"COM8:9600,N,8,1", false},
        {"COM7:9600,N,8,1", true},
    };
    size_t connections = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(rig.serial->Open(c.text.c_str()));
        rig.serial->SendByte('r');
        if (c.network) {
            // The counter goes up only for the network rows: 1 at the second row, 2 at the fourth.
            EXPECT_TRUE(rig.server.Connected(++connections));
            EXPECT_EQ(rig.server.Data(1), Bytes{'r'});
            // The byte must not reach the terminal as well; 100 ms is how long the test watches
            // for it.
            EXPECT_EQ(rig.pty.Read(1, 100ms), Bytes{});
        } else {
            EXPECT_EQ(rig.pty.Read(1), Bytes{'r'});
        }
        EXPECT_EQ(rig.serial->Cts(), -1) << "neither a pty nor a socket has lines";
    }
    EXPECT_EQ(connections, 2u);
}

TEST(RealSerial, OpeningEitherKindClosesThePortOpenBeforeWhicheverKind) {
    RealRig rig;
    // No Close is called in this test: each Open, whether it succeeds or not, has to end the port
    // before it. The counts given to Ended go up by one with each network connection closed.
    ASSERT_TRUE(rig.serial->Open(rig.server.Settings("socket").c_str()));
    ASSERT_TRUE(rig.serial->Open(rig.pty.Settings().c_str()));
    EXPECT_TRUE(rig.server.Ended(1));
    ASSERT_TRUE(rig.serial->Open(rig.server.Settings("socket").c_str()));
    // The pty is free again: another port may take it.
    EXPECT_TRUE(port::MakeTermiosSerial(port::EnvLookup())->Open(rig.pty.Settings().c_str()));
    // A bad text closes the open port all the same.
    EXPECT_FALSE(rig.serial->Open("socket://127.0.0.1:0:9600,N,8,1"));
    EXPECT_TRUE(rig.server.Ended(2));
    ASSERT_TRUE(rig.serial->Open(rig.server.Settings("socket").c_str()));
    // The frame lacks its stop bits and the name is not a network one, yet the network port that
    // is open has to be closed by it too.
    EXPECT_FALSE(rig.serial->Open("COM1:9600,N,8"));
    EXPECT_TRUE(rig.server.Ended(3));
}

TEST(RealSerial, TheTimeOutAppliesToBothKinds) {
    RealRig rig;
    // Set once, before anything is open. It has to hold for the first port and still for the
    // second, of the other kind, without being set again. 2400 ms below leaves room for the timer.
    rig.serial->SetTimeout(2500);
    for (const std::string &text : {rig.server.Settings("socket"), rig.pty.Settings()}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(rig.serial->Open(text.c_str()));
        int byte = 0;
        EXPECT_GE(TimeOf([&] { byte = rig.serial->ReadByte(); }), 2400ms);
        EXPECT_EQ(byte, -1);
    }
}

// ---------------------------------------------------------------------------------------------
// The reason through the library's exports, in a child that loads it.

namespace {

// Looks an export up by name and gives it the type that the header declares. dlsym gives null when
// the library has no such name.
template <typename Function> Function Export(void *library, const char *name) {
    return reinterpret_cast<Function>(dlsym(library, name));
}

// Runs in a child process and does not return: it ends with 0 when all steps held, or with a
// number from 2 to 8 that tells which one did not. The steps build on each other, as each checks
// the reason left by the call before it.
void ReasonsThroughTheExports(uint16_t refused, uint16_t listening) {
    // Ends the child by a signal after 20 s, so a call that hangs fails the test instead of
    // stopping the run.
    alarm(20);
    // Set before the library is loaded, so that it is in place whenever the library reads it.
    setenv("PORT_DEVICES", "real", 1);
    void *library = dlopen(KELVAX_LINUX_PORT_PATH, RTLD_NOW);
    if (library == nullptr) {
        std::_Exit(2);
    }
    const auto opencom = Export<decltype(&OPENCOM)>(library, "OPENCOM");
    const auto sendbyte = Export<decltype(&SENDBYTE)>(library, "SENDBYTE");
    const auto closecom = Export<decltype(&CLOSECOM)>(library, "CLOSECOM");
    const auto last_error = Export<decltype(&port_last_error)>(library, "port_last_error");
    // Asked before any other export is called. The reason is an empty string then and not null, so
    // a program can print it without a check.
    if (last_error == nullptr || *last_error() != '\0') {
        std::_Exit(3); // none before any call
    }
    const std::string refused_text =
        "socket://127.0.0.1:" + std::to_string(refused) + ":9600,N,8,1";
    if (opencom(refused_text.c_str()) != 0 ||
        std::string(last_error()) != "connection refused: 127.0.0.1:" + std::to_string(refused)) {
        std::_Exit(4);
    }
    // A bad text, whichever kind of port it names.
    for (const char *bad : {"COM1:96OO,N,8,1", "socket://127.0.0.1:2217:96OO,N,8,1"}) {
        if (opencom(bad) != 0 ||
            std::string(last_error()) != "bad settings text: baud rate \"96OO\"") {
            std::_Exit(8);
        }
    }
    // Fails once more, so that this thread has a reason when the other thread asks for its own.
    if (opencom(refused_text.c_str()) != 0) {
        std::_Exit(4);
    }
    // Starts with some text, so that an empty string below can only be what the other thread read.
    std::string others = "unread";
    std::thread([&] { others = last_error(); }).join();
    if (!others.empty()) {
        std::_Exit(5); // the reason is the failing thread's
    }
    const std::string text = "socket://127.0.0.1:" + std::to_string(listening) + ":9600,N,8,1";
    // The listener does not accept, but the kernel completes the connection and a plain socket
    // waits for no answer, so the open succeeds. It also has to wipe the reason of the refused
    // open before it.
    if (opencom(text.c_str()) != 1 || *last_error() != '\0') {
        std::_Exit(6); // a call that succeeds leaves none
    }
    closecom();
    // A send after the close is the second kind of call that leaves a reason.
    sendbyte('x');
    if (std::string(last_error()) != "not open") {
        std::_Exit(7);
    }
    std::_Exit(0);
}

} // namespace

TEST(NetworkSerial, TheLibraryTellsTheCallingThreadWhyItsLastOpenOrSendFailed) {
    const LocalPort closed(false);
    // No server thread: in the child, valgrind would count what it holds as lost.
    const LocalPort listening(true);
    // The exit code decides: anything but 0, or an end by a signal such as the alarm's, fails the
    // test. The empty pattern accepts whatever the child prints.
    EXPECT_EXIT(ReasonsThroughTheExports(closed.Port(), listening.Port()),
                testing::ExitedWithCode(0), "");
}
