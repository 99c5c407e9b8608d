// The network port. Calls share the open connection as shared_port.h says; what arrives is taken
// from the socket by whichever call needs it (a ReadByte, a line's reading, Open's waits for the
// server's answers), one at a time, and what is to go out is queued whole, so that a message (a
// doubled IAC, a command) never goes out split by another thread's. No lock is held while a call
// waits.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "failure_reason.h"
#include "fork_generation.h"
#include "net_address.h"
#include "rfc2217.h"
#include "serial_network.h"
#include "shared_port.h"

namespace port {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Connecting, the server's answers and a send wait this long at least, whatever the time-out:
// with TIMEOUT(0) for reads that do not wait, no connection could be made.
constexpr milliseconds kLeastWait{1000};
// Close lets what is queued go out for as long as it keeps going, and gives up after this long
// without progress, so that CLOSECOM never hangs on a server that stopped reading.
constexpr milliseconds kDrainStallLimit{2000};
// What arrived and was not read yet is held up to this much; beyond it the server waits (TCP's
// flow control), so nothing is lost.
constexpr size_t kReceiveLimit = 64 * 1024;
// The modem lines: every change reported.
constexpr uint8_t kAllModemStateChanges = 0xFF;

struct Connection : WakeablePort {
    NetworkPort where;
    UniqueFd socket;
    // The server ended the connection, or it failed.
    std::atomic<bool> gone{false};

    // Guards what arrived: the Telnet state (over RFC 2217) and the data not read yet.
    ForkSafeMutex receive_mutex;
    std::optional<rfc2217::Client> telnet;
    std::deque<uint8_t> received;

    // Guards what is to go out, in order: the bytes of whole messages not yet taken by the socket.
    ForkSafeMutex send_mutex;
    std::vector<uint8_t> unsent;

    // Set at open: the server takes the option's commands.
    bool com_port = false;
    std::atomic<bool> break_held{false};
};

// Hands the socket what it takes of the queue without waiting; true when the queue is empty. The
// caller holds send_mutex.
bool Flush(Connection &connection) {
    while (!connection.unsent.empty()) {
        const ssize_t sent = ::send(connection.socket.Get(), connection.unsent.data(),
                                    connection.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            connection.unsent.erase(connection.unsent.begin(), connection.unsent.begin() + sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && errno != EAGAIN) {
            connection.gone = true;
            connection.unsent.clear();
        }
        return false;
    }
    return true;
}

enum class Sent { Yes, TimedOut, Lost, Closing };

// Queues `message` to go out once everything before it has gone to the socket, waiting for room
// until `deadline`; it is then on its way whole. Otherwise it is dropped.
Sent Send(Connection &connection, const std::vector<uint8_t> &message, Clock::time_point deadline) {
    for (;;) {
        {
            std::lock_guard lock(connection.send_mutex);
            if (connection.gone) {
                return Sent::Lost;
            }
            if (Flush(connection)) {
                connection.unsent = message;
                Flush(connection);
                return connection.gone ? Sent::Lost : Sent::Yes;
            }
            if (connection.gone) {
                return Sent::Lost;
            }
        }
        switch (
            WaitForSocket(connection.socket.Get(), POLLOUT, connection.closing.Get(), deadline)) {
        case SocketWait::Ready:
            break;
        case SocketWait::TimedOut:
            return Sent::TimedOut;
        case SocketWait::Woken:
            return Sent::Closing;
        }
    }
}

// Takes what the socket holds, without waiting: data into `received`, the rest to the Telnet
// state, whose answers are queued to go out at once. The caller holds receive_mutex.
void Receive(Connection &connection) {
    std::vector<uint8_t> data;
    while (!connection.gone && connection.received.size() < kReceiveLimit) {
        uint8_t buffer[4096];
        const size_t room = std::min(sizeof buffer, kReceiveLimit - connection.received.size());
        const ssize_t got = ::recv(connection.socket.Get(), buffer, room, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == EAGAIN) {
            break;
        }
        if (got <= 0) {
            connection.gone = true;
            break;
        }
        if (!connection.telnet) {
            connection.received.insert(connection.received.end(), buffer, buffer + got);
            continue;
        }
        data.clear();
        connection.telnet->Receive(buffer, static_cast<size_t>(got), data);
        connection.received.insert(connection.received.end(), data.begin(), data.end());
        const std::vector<uint8_t> answers = connection.telnet->TakeOutput();
        if (!answers.empty()) {
            // Answers are small and go first of all: they are queued whatever is waiting.
            std::lock_guard lock(connection.send_mutex);
            connection.unsent.insert(connection.unsent.end(), answers.begin(), answers.end());
            Flush(connection);
        }
    }
}

enum class Awaited { Met, TimedOut, Lost, Closing };

// Receives until `met` (called with receive_mutex held) is true or `deadline` passes.
template <typename Condition>
Awaited AwaitReceived(Connection &connection, Clock::time_point deadline, Condition met) {
    for (;;) {
        {
            std::lock_guard lock(connection.receive_mutex);
            Receive(connection);
            if (met()) {
                return Awaited::Met;
            }
            if (connection.gone) {
                return Awaited::Lost;
            }
        }
        switch (
            WaitForSocket(connection.socket.Get(), POLLIN, connection.closing.Get(), deadline)) {
        case SocketWait::Ready:
            break;
        case SocketWait::TimedOut:
            return Awaited::TimedOut;
        case SocketWait::Woken:
            return Awaited::Closing;
        }
    }
}

// Sends a setting and waits for the server to answer it; false, with the reason, when it does
// not answer in time or answers another value.
bool Settle(Connection &connection, const rfc2217::Request &request, milliseconds wait) {
    {
        std::lock_guard lock(connection.receive_mutex);
        connection.telnet->ForgetAnswer(request.command);
    }
    std::vector<uint8_t> message;
    rfc2217::Client::AppendRequest(request, message);
    const std::string asked(std::string(rfc2217::SettingName(request.command)) + " " +
                            rfc2217::ValueText(request.command, request.value));
    const Clock::time_point deadline = Clock::now() + wait;
    const Sent sent = Send(connection, message, deadline);
    Awaited awaited = sent == Sent::TimedOut ? Awaited::TimedOut : Awaited::Lost;
    if (sent == Sent::Yes) {
        awaited = AwaitReceived(connection, deadline, [&] {
            return connection.telnet->Answer(request.command).has_value();
        });
    }
    if (awaited == Awaited::TimedOut) {
        SetFailureReason(FailureKind::TimedOut,
                         "waiting for " + connection.where.address + " to answer " + asked);
        return false;
    }
    if (awaited != Awaited::Met) {
        SetFailureReason(FailureKind::ConnectionLost, connection.where.address);
        return false;
    }
    std::lock_guard lock(connection.receive_mutex);
    const std::vector<uint8_t> &answer = *connection.telnet->Answer(request.command);
    if (answer != request.value) {
        SetFailureReason(FailureKind::OptionRefused,
                         asked + " answered " + rfc2217::ValueText(request.command, answer) +
                             " by " + connection.where.address);
        return false;
    }
    return true;
}

// Over RFC 2217: the option offered and, where the server takes it, the settings agreed and the
// lines raised, as a device's open raises them.
bool Negotiate(Connection &connection, const SerialSettings &settings, milliseconds wait) {
    connection.telnet.emplace();
    const Clock::time_point deadline = Clock::now() + wait;
    if (Send(connection, connection.telnet->TakeOutput(), deadline) != Sent::Yes) {
        SetFailureReason(FailureKind::ConnectionLost, connection.where.address);
        return false;
    }
    const Awaited answered = AwaitReceived(connection, deadline, [&] {
        return connection.telnet->ComPortOption() != rfc2217::OptionState::Asked;
    });
    if (answered == Awaited::TimedOut) {
        SetFailureReason(FailureKind::TimedOut, "waiting for " + connection.where.address +
                                                    " to answer the com port option");
        return false;
    }
    if (answered != Awaited::Met) {
        SetFailureReason(FailureKind::ConnectionLost, connection.where.address);
        return false;
    }
    {
        std::lock_guard lock(connection.receive_mutex);
        connection.com_port = connection.telnet->ComPortOption() == rfc2217::OptionState::Accepted;
    }
    if (!connection.com_port) {
        return true;
    }
    const rfc2217::Request settings_requests[] = {
        rfc2217::SetBaudRate(settings.baud),
        rfc2217::SetDataSize(settings.data_bits),
        rfc2217::SetParity(settings.parity),
        rfc2217::SetStopSize(settings.stop_bits),
    };
    for (const rfc2217::Request &request : settings_requests) {
        if (!Settle(connection, request, wait)) {
            return false;
        }
    }
    // Not waited for: some servers leave SET-CONTROL unanswered (ser2net on a port without modem
    // lines), others answer it wrongly.
    std::vector<uint8_t> lines;
    for (const rfc2217::Request &request : {rfc2217::SetModemStateMask(kAllModemStateChanges),
                                            rfc2217::SetControl(rfc2217::Control::NoFlowControl),
                                            rfc2217::SetControl(rfc2217::Control::DtrOn),
                                            rfc2217::SetControl(rfc2217::Control::RtsOn)}) {
        rfc2217::Client::AppendRequest(request, lines);
    }
    if (Send(connection, lines, Clock::now() + wait) != Sent::Yes) {
        SetFailureReason(FailureKind::ConnectionLost, connection.where.address);
        return false;
    }
    return true;
}

class NetworkSerial final : public SerialDevice {
public:
    explicit NetworkSerial(EnvLookup env) : env_(std::move(env)) {}
    ~NetworkSerial() override { Close(); }

    bool Open(const char *settings) override {
        std::lock_guard change(change_mutex_);
        if (std::unique_ptr<Connection> old = shared_.Take()) {
            ShutDown(*old);
        }
        const std::string text = settings != nullptr ? settings : "";
        const std::optional<SerialSettings> parsed = ParseSerialSettings(text, env_);
        if (!parsed) {
            return false; // the reason names the part
        }
        std::string bad_part;
        std::optional<NetworkPort> where = ParseNetworkPort(parsed->device, bad_part);
        if (!where) {
            SetFailureReason(FailureKind::BadText, bad_part);
            return false;
        }
        auto connection = std::make_unique<Connection>();
        if (!connection->closing) {
            return false;
        }
        connection->where = std::move(*where);
        const milliseconds wait = std::max(Timeout(), kLeastWait);
        connection->socket = ConnectTo(connection->where, Clock::now() + wait);
        if (!connection->socket) {
            return false;
        }
        // One byte sent is one segment on the wire, now, not held back to gather more.
        const int on = 1;
        ::setsockopt(connection->socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (connection->where.scheme == NetworkScheme::Rfc2217 &&
            !Negotiate(*connection, *parsed, wait)) {
            return false;
        }
        shared_.Put(std::move(connection));
        return true;
    }

    void Close() override {
        std::lock_guard change(change_mutex_);
        if (std::unique_ptr<Connection> connection = shared_.Take()) {
            ShutDown(*connection);
        }
    }

    void SetDtr(bool on) override {
        Control(on ? rfc2217::Control::DtrOn : rfc2217::Control::DtrOff);
    }
    void SetRts(bool on) override {
        Control(on ? rfc2217::Control::RtsOn : rfc2217::Control::RtsOff);
    }
    void SetBreak(bool on) override {
        const Hold hold(shared_);
        if (hold && hold->com_port) {
            hold->break_held = on;
            SendControl(*hold, on ? rfc2217::Control::BreakOn : rfc2217::Control::BreakOff);
        }
    }

    int Cts() override { return Line(rfc2217::kCts); }
    int Dsr() override { return Line(rfc2217::kDsr); }
    int Ri() override { return Line(rfc2217::kRi); }
    int Dcd() override { return Line(rfc2217::kDcd); }

    void SendByte(uint8_t byte) override {
        const Hold hold(shared_);
        if (!hold) {
            SetFailureReason(FailureKind::NotOpen, "");
            return;
        }
        std::vector<uint8_t> message;
        if (hold->telnet) {
            rfc2217::Client::AppendData(byte, message);
        } else {
            message.push_back(byte);
        }
        switch (Send(*hold, message, Clock::now() + std::max(Timeout(), kLeastWait))) {
        case Sent::Yes:
            return;
        case Sent::TimedOut:
            SetFailureReason(FailureKind::TimedOut, "sending to " + hold->where.address);
            return;
        case Sent::Lost:
            SetFailureReason(FailureKind::ConnectionLost, hold->where.address);
            return;
        case Sent::Closing:
            SetFailureReason(FailureKind::NotOpen, "closed while sending");
            return;
        }
    }

    int ReadByte() override {
        const Hold hold(shared_);
        if (!hold) {
            return -1;
        }
        Connection &connection = *hold;
        int byte = -1;
        // What arrived before the connection ended is still read; then -1 at once.
        AwaitReceived(connection, Clock::now() + Timeout(), [&] {
            if (connection.received.empty()) {
                return false;
            }
            byte = connection.received.front();
            connection.received.pop_front();
            return true;
        });
        return byte;
    }

    void SetTimeout(uint32_t milliseconds) override { timeout_ms_.store(milliseconds); }

private:
    using Hold = SharedPort<Connection>::Hold;

    void Control(rfc2217::Control control) {
        const Hold hold(shared_);
        if (hold && hold->com_port) {
            SendControl(*hold, control);
        }
    }

    void SendControl(Connection &connection, rfc2217::Control control) const {
        std::vector<uint8_t> message;
        rfc2217::Client::AppendRequest(rfc2217::SetControl(control), message);
        Send(connection, message, Clock::now() + std::max(Timeout(), kLeastWait));
    }

    int Line(uint8_t line) {
        const Hold hold(shared_);
        // A server without the option has sent no notice worth reading.
        if (!hold || !hold->com_port) {
            return -1;
        }
        std::lock_guard lock(hold->receive_mutex);
        Receive(*hold);
        const int state = hold->telnet->ModemState();
        if (hold->gone || state < 0) {
            return -1;
        }
        return (state & line) != 0 ? 1 : 0;
    }

    // Ends a held break and lets the queue go out while it goes. In a child of a fork the
    // connection is the parent's still: closing the descriptors is all.
    static void ShutDown(Connection &connection) {
        if (connection.opened_in != ForkGeneration() || connection.gone) {
            return;
        }
        if (connection.break_held) {
            std::vector<uint8_t> message;
            rfc2217::Client::AppendRequest(rfc2217::SetControl(rfc2217::Control::BreakOff),
                                           message);
            std::lock_guard lock(connection.send_mutex);
            connection.unsent.insert(connection.unsent.end(), message.begin(), message.end());
        }
        Clock::time_point last_progress = Clock::now();
        for (;;) {
            size_t left = 0;
            {
                std::lock_guard lock(connection.send_mutex);
                const size_t before = connection.unsent.size();
                if (Flush(connection) || connection.gone) {
                    break;
                }
                left = connection.unsent.size();
                if (left < before) {
                    last_progress = Clock::now();
                }
            }
            // `closing` has been written: this wait does not poll it.
            if (WaitForSocket(connection.socket.Get(), POLLOUT, -1,
                              last_progress + kDrainStallLimit) == SocketWait::TimedOut) {
                break;
            }
        }
        // What arrived unread is taken first: closing a socket with unread data resets the
        // connection, and the server could drop what it had not passed on yet.
        uint8_t buffer[4096];
        while (::recv(connection.socket.Get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }

    milliseconds Timeout() const { return milliseconds(timeout_ms_.load()); }

    const EnvLookup env_;
    std::atomic<uint32_t> timeout_ms_{kDefaultReadTimeoutMs};
    // One Open or Close at a time.
    ForkSafeMutex change_mutex_;
    SharedPort<Connection> shared_;
};

} // namespace

std::unique_ptr<SerialDevice> MakeNetworkSerial(EnvLookup env) {
    return std::make_unique<NetworkSerial>(std::move(env));
}

std::unique_ptr<SerialDevice> MakeNetworkSerial() {
    return MakeNetworkSerial(ProcessEnvironment());
}

} // namespace port
