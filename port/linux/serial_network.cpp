// The network port. What arrives is taken from the socket by whichever call needs it (a read, a
// line's reading, the waits for the server's answers), one at a time, and what is to go out is
// queued in whole messages, so that a message (a doubled IAC, a command) never goes out split by
// another thread's. No lock is held while a call waits.
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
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
#include "serial_port.h"
#include "serial_port_device.h"

namespace port {

namespace {

using std::chrono::milliseconds;

// What arrived and was not read yet is held up to this much; beyond it the server waits (TCP's
// flow control), so nothing is lost.
constexpr size_t kReceiveLimit = 64 * 1024;
// A write goes out in messages of up to this many bytes of data.
constexpr size_t kSendChunk = 64 * 1024;
// How often Drain looks whether the server has acknowledged everything.
constexpr milliseconds kDrainPollInterval{5};
// The modem lines: every change reported.
constexpr uint8_t kAllModemStateChanges = 0xFF;

// The SET-CONTROL commands of a flow control: none first, also before one of the others, since
// some servers (pyserial's) only add the one asked to what they had.
std::vector<rfc2217::Request> FlowControlRequests(FlowControl flow) {
    std::vector<rfc2217::Request> requests = {rfc2217::SetControl(rfc2217::Control::NoFlowControl)};
    if (flow == FlowControl::RtsCts) {
        requests.push_back(rfc2217::SetControl(rfc2217::Control::HardwareFlowControl));
    } else if (flow == FlowControl::XonXoff) {
        requests.push_back(rfc2217::SetControl(rfc2217::Control::XonXoffFlowControl));
    }
    return requests;
}

rfc2217::Control ControlOf(Line line, bool on) {
    switch (line) {
    case Line::Dtr:
        return on ? rfc2217::Control::DtrOn : rfc2217::Control::DtrOff;
    case Line::Rts:
        return on ? rfc2217::Control::RtsOn : rfc2217::Control::RtsOff;
    default:
        return on ? rfc2217::Control::BreakOn : rfc2217::Control::BreakOff;
    }
}

uint8_t ModemLineOf(Line line) {
    switch (line) {
    case Line::Cts:
        return rfc2217::kCts;
    case Line::Dsr:
        return rfc2217::kDsr;
    case Line::Ri:
        return rfc2217::kRi;
    case Line::Cd:
        return rfc2217::kDcd;
    default:
        return 0;
    }
}

enum class Sent { Yes, TimedOut, Lost, Closing };
enum class Awaited { Met, TimedOut, Lost, Closing };

class NetworkSerialPort final : public SerialPort {
public:
    explicit NetworkSerialPort(NetworkPort where) : where_(std::move(where)) {}

    // Connects and, over RFC 2217, agrees the settings; false with the reason.
    bool Connect(const PortOptions &options, milliseconds wait) {
        if (!closing) {
            return false;
        }
        socket_ = ConnectTo(where_, Clock::now() + wait);
        if (!socket_) {
            return false;
        }
        // One byte sent is one segment on the wire, now, not held back to gather more.
        const int on = 1;
        ::setsockopt(socket_.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return where_.scheme != NetworkScheme::Rfc2217 || Negotiate(options, wait);
    }

    const std::string &Name() const override { return where_.address; }

    void RenewAfterFork() override {
        SerialPort::RenewAfterFork();
        received_.Clear();
    }

    ReadResult Read(uint8_t *buffer, size_t size, std::span<const uint8_t> eol,
                    Deadline deadline) override {
        ReadResult result;
        for (;;) {
            {
                std::lock_guard lock(receive_mutex_);
                do {
                    if (TakeFromQueue(received_, buffer, result.count, size, eol)) {
                        return result;
                    }
                } while (Receive());
                // What arrived before the connection ended is still read; then it fails at once.
                if (gone_) {
                    result.end = ReadEnd::Lost;
                    return result;
                }
            }
            switch (WaitForSocket(socket_.Get(), POLLIN, closing.Get(), deadline.When())) {
            case SocketWait::Ready:
                break;
            case SocketWait::TimedOut:
                result.end = ReadEnd::TimedOut;
                return result;
            case SocketWait::Woken:
                result.end = ReadEnd::Closing;
                return result;
            }
        }
    }

    size_t Write(const uint8_t *data, size_t size, Deadline deadline) override {
        size_t written = 0;
        std::vector<uint8_t> message;
        while (written < size) {
            const size_t count = std::min(size - written, kSendChunk);
            message.clear();
            if (telnet_) {
                for (size_t i = 0; i < count; ++i) {
                    rfc2217::Client::AppendData(data[written + i], message);
                }
            } else {
                message.assign(data + written, data + written + count);
            }
            if (!Sending(Send(message, deadline.When()), "sending to")) {
                break;
            }
            written += count;
        }
        return written;
    }

    std::optional<size_t> Available() override {
        std::lock_guard lock(receive_mutex_);
        while (Receive()) {
        }
        if (gone_ && received_.Empty()) {
            SetFailureReason(FailureKind::ConnectionLost, where_.address);
            return std::nullopt;
        }
        return received_.Size();
    }

    // Everything queued handed to the socket, and acknowledged by the server.
    bool Drain(Deadline until) override {
        const Clock::time_point deadline = until.When();
        for (;;) {
            {
                std::lock_guard lock(send_mutex_);
                if (Flush()) {
                    break;
                }
            }
            if (gone_) {
                SetFailureReason(FailureKind::ConnectionLost, where_.address);
                return false;
            }
            switch (WaitForSocket(socket_.Get(), POLLOUT, closing.Get(), deadline)) {
            case SocketWait::Ready:
                continue;
            case SocketWait::TimedOut:
                SetFailureReason(FailureKind::TimedOut, "draining " + where_.address);
                return false;
            case SocketWait::Woken:
                SetFailureReason(FailureKind::NotOpen, "closed while draining");
                return false;
            }
        }
        for (;;) {
            int unacknowledged = 0;
            if (gone_ || ::ioctl(socket_.Get(), SIOCOUTQ, &unacknowledged) != 0) {
                SetFailureReason(FailureKind::ConnectionLost, where_.address);
                return false;
            }
            if (unacknowledged == 0) {
                return true;
            }
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                SetFailureReason(FailureKind::TimedOut, "draining " + where_.address);
                return false;
            }
            // `closing` alone, as a timer: readable only when the port is being taken away.
            if (WaitForSocket(closing.Get(), POLLIN, -1,
                              std::min(deadline, now + kDrainPollInterval)) == SocketWait::Ready) {
                SetFailureReason(FailureKind::NotOpen, "closed while draining");
                return false;
            }
        }
    }

    // Over RFC 2217 the server is asked to throw away what it holds too. What this port queued
    // to go out is at most one message, which goes on: a message cut short would garble the rest.
    bool Discard(bool input, bool output) override {
        if (input) {
            std::lock_guard lock(receive_mutex_);
            while (Receive()) {
            }
            received_.Clear();
        }
        if (!com_port_ || (!input && !output)) {
            return true;
        }
        const rfc2217::Purge what = input && output ? rfc2217::Purge::Both
                                    : input         ? rfc2217::Purge::Received
                                                    : rfc2217::Purge::ToSend;
        return SendRequest(rfc2217::PurgeData(what));
    }

    bool SetLine(Line line, bool on) override {
        if (line != Line::Dtr && line != Line::Rts && line != Line::Break) {
            return false;
        }
        // A plain byte stream has no lines to set.
        if (!com_port_) {
            return true;
        }
        if (line == Line::Break) {
            break_held_ = on;
        }
        return SendRequest(rfc2217::SetControl(ControlOf(line, on)));
    }

    int LineLevel(Line line) override {
        const uint8_t bit = ModemLineOf(line);
        // A server without the option has sent no notice worth reading.
        if (bit == 0 || !com_port_) {
            return -1;
        }
        std::lock_guard lock(receive_mutex_);
        while (Receive()) {
        }
        const int state = telnet_->ModemState();
        if (gone_ || state < 0) {
            return -1;
        }
        return (state & bit) != 0 ? 1 : 0;
    }

    // A plain byte stream takes any settings and sends none.
    bool Reconfigure(const PortOptions &options) override {
        if (!com_port_) {
            return true;
        }
        if (!AgreeSettings(options.settings, kReconfigureWait)) {
            return false;
        }
        const std::vector<rfc2217::Request> flow = FlowControlRequests(options.flow);
        return std::all_of(flow.begin(), flow.end(),
                           [&](const rfc2217::Request &request) { return SendRequest(request); });
    }

    // Ends a held break and lets the queue go out while it goes. In a child of a fork the
    // connection is the parent's still: closing the descriptors is all.
    void ShutDown() override {
        if (opened_in != ForkGeneration() || gone_) {
            return;
        }
        if (break_held_) {
            std::vector<uint8_t> message;
            rfc2217::Client::AppendRequest(rfc2217::SetControl(rfc2217::Control::BreakOff),
                                           message);
            std::lock_guard lock(send_mutex_);
            unsent_.Append(message.data(), message.size());
        }
        Clock::time_point last_progress = Clock::now();
        for (;;) {
            {
                std::lock_guard lock(send_mutex_);
                const size_t before = unsent_.Size();
                if (Flush() || gone_) {
                    break;
                }
                if (unsent_.Size() < before) {
                    last_progress = Clock::now();
                }
            }
            // `closing` has been written: this wait does not poll it.
            if (WaitForSocket(socket_.Get(), POLLOUT, -1, last_progress + kDrainStallLimit) ==
                SocketWait::TimedOut) {
                break;
            }
        }
        // What arrived unread is taken first: closing a socket with unread data resets the
        // connection, and the server could drop what it had not passed on yet.
        uint8_t buffer[4096];
        while (::recv(socket_.Get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }

private:
    static constexpr milliseconds kReconfigureWait{5000};

    // Hands the socket what it takes of the queue without waiting; true when the queue is empty.
    // The caller holds send_mutex_.
    bool Flush() {
        while (!unsent_.Empty()) {
            const ssize_t sent =
                ::send(socket_.Get(), unsent_.Data(), unsent_.Size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                unsent_.Consume(static_cast<size_t>(sent));
                continue;
            }
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            if (sent < 0 && errno != EAGAIN) {
                gone_ = true;
                unsent_.Clear();
            }
            return false;
        }
        return true;
    }

    // Queues `message` to go out once everything before it has gone to the socket, waiting for
    // room until `deadline`; it is then on its way whole. Otherwise it is dropped.
    Sent Send(const std::vector<uint8_t> &message, Clock::time_point deadline) {
        for (;;) {
            {
                std::lock_guard lock(send_mutex_);
                if (gone_) {
                    return Sent::Lost;
                }
                if (Flush()) {
                    unsent_.Append(message.data(), message.size());
                    Flush();
                    return gone_ ? Sent::Lost : Sent::Yes;
                }
                if (gone_) {
                    return Sent::Lost;
                }
            }
            switch (WaitForSocket(socket_.Get(), POLLOUT, closing.Get(), deadline)) {
            case SocketWait::Ready:
                break;
            case SocketWait::TimedOut:
                return Sent::TimedOut;
            case SocketWait::Woken:
                return Sent::Closing;
            }
        }
    }

    // True when it went; else the reason, `doing` what (as "sending to").
    bool Sending(Sent sent, const char *doing) const {
        switch (sent) {
        case Sent::Yes:
            return true;
        case Sent::TimedOut:
            SetFailureReason(FailureKind::TimedOut, std::string(doing) + " " + where_.address);
            return false;
        case Sent::Lost:
            SetFailureReason(FailureKind::ConnectionLost, where_.address);
            return false;
        case Sent::Closing:
            SetFailureReason(FailureKind::NotOpen, "closed while sending");
            return false;
        }
        return false;
    }

    // A command of the option, not waited for: some servers leave SET-CONTROL unanswered (ser2net
    // on a port without modem lines), others answer it wrongly.
    bool SendRequest(const rfc2217::Request &request) {
        std::vector<uint8_t> message;
        rfc2217::Client::AppendRequest(request, message);
        return Sending(Send(message, Clock::now() + kReconfigureWait), "sending to");
    }

    // Takes what the socket holds, without waiting: data into `received_`, the rest to the
    // Telnet state, whose answers are queued to go out at once. True when it took any. The
    // caller holds receive_mutex_.
    bool Receive() {
        bool took = false;
        std::vector<uint8_t> data;
        while (!gone_ && received_.Size() < kReceiveLimit) {
            const size_t room = kReceiveLimit - received_.Size();
            uint8_t *into = telnet_ ? receive_buffer_ : received_.Room(room);
            const ssize_t got =
                ::recv(socket_.Get(), into, telnet_ ? std::min(room, sizeof receive_buffer_) : room,
                       MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && errno == EAGAIN) {
                break;
            }
            if (got <= 0) {
                gone_ = true;
                break;
            }
            took = true;
            if (!telnet_) {
                received_.Commit(static_cast<size_t>(got));
                continue;
            }
            data.clear();
            telnet_->Receive(receive_buffer_, static_cast<size_t>(got), data);
            received_.Append(data.data(), data.size());
            const std::vector<uint8_t> answers = telnet_->TakeOutput();
            if (!answers.empty()) {
                // Answers are small and go first of all: they are queued whatever is waiting.
                std::lock_guard lock(send_mutex_);
                unsent_.Append(answers.data(), answers.size());
                Flush();
            }
        }
        return took;
    }

    // Receives until `met` (called with receive_mutex_ held) is true or `deadline` passes.
    template <typename Condition> Awaited AwaitReceived(Clock::time_point deadline, Condition met) {
        for (;;) {
            {
                std::lock_guard lock(receive_mutex_);
                Receive();
                if (met()) {
                    return Awaited::Met;
                }
                if (gone_) {
                    return Awaited::Lost;
                }
            }
            switch (WaitForSocket(socket_.Get(), POLLIN, closing.Get(), deadline)) {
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
    bool Settle(const rfc2217::Request &request, milliseconds wait) {
        {
            std::lock_guard lock(receive_mutex_);
            telnet_->ForgetAnswer(request.command);
        }
        std::vector<uint8_t> message;
        rfc2217::Client::AppendRequest(request, message);
        const std::string asked(std::string(rfc2217::SettingName(request.command)) + " " +
                                rfc2217::ValueText(request.command, request.value));
        const Clock::time_point deadline = Clock::now() + wait;
        const Sent sent = Send(message, deadline);
        Awaited awaited = sent == Sent::TimedOut  ? Awaited::TimedOut
                          : sent == Sent::Closing ? Awaited::Closing
                                                  : Awaited::Lost;
        if (sent == Sent::Yes) {
            awaited = AwaitReceived(deadline,
                                    [&] { return telnet_->Answer(request.command).has_value(); });
        }
        switch (awaited) {
        case Awaited::Met:
            break;
        case Awaited::TimedOut:
            SetFailureReason(FailureKind::TimedOut,
                             "waiting for " + where_.address + " to answer " + asked);
            return false;
        case Awaited::Lost:
            SetFailureReason(FailureKind::ConnectionLost, where_.address);
            return false;
        case Awaited::Closing:
            SetFailureReason(FailureKind::NotOpen, "closed while waiting for " + where_.address);
            return false;
        }
        std::lock_guard lock(receive_mutex_);
        const std::vector<uint8_t> &answer = *telnet_->Answer(request.command);
        if (answer != request.value) {
            SetFailureReason(FailureKind::OptionRefused,
                             asked + " answered " + rfc2217::ValueText(request.command, answer) +
                                 " by " + where_.address);
            return false;
        }
        return true;
    }

    bool AgreeSettings(const SerialSettings &settings, milliseconds wait) {
        const rfc2217::Request requests[] = {
            rfc2217::SetBaudRate(settings.baud),
            rfc2217::SetDataSize(settings.data_bits),
            rfc2217::SetParity(settings.parity),
            rfc2217::SetStopSize(settings.stop_bits),
        };
        return std::all_of(std::begin(requests), std::end(requests),
                           [&](const rfc2217::Request &request) { return Settle(request, wait); });
    }

    // Over RFC 2217: the option offered and, where the server takes it, the settings agreed, the
    // flow control sent and the lines raised, as a device's open raises them.
    bool Negotiate(const PortOptions &options, milliseconds wait) {
        telnet_.emplace();
        const Clock::time_point deadline = Clock::now() + wait;
        if (Send(telnet_->TakeOutput(), deadline) != Sent::Yes) {
            SetFailureReason(FailureKind::ConnectionLost, where_.address);
            return false;
        }
        const Awaited answered = AwaitReceived(
            deadline, [&] { return telnet_->ComPortOption() != rfc2217::OptionState::Asked; });
        if (answered == Awaited::TimedOut) {
            SetFailureReason(FailureKind::TimedOut,
                             "waiting for " + where_.address + " to answer the com port option");
            return false;
        }
        if (answered != Awaited::Met) {
            SetFailureReason(FailureKind::ConnectionLost, where_.address);
            return false;
        }
        {
            std::lock_guard lock(receive_mutex_);
            com_port_ = telnet_->ComPortOption() == rfc2217::OptionState::Accepted;
        }
        if (!com_port_) {
            return true;
        }
        if (!AgreeSettings(options.settings, wait)) {
            return false;
        }
        std::vector<rfc2217::Request> requests = {
            rfc2217::SetModemStateMask(kAllModemStateChanges)};
        for (rfc2217::Request &flow : FlowControlRequests(options.flow)) {
            requests.push_back(std::move(flow));
        }
        requests.push_back(rfc2217::SetControl(rfc2217::Control::DtrOn));
        requests.push_back(rfc2217::SetControl(rfc2217::Control::RtsOn));
        std::vector<uint8_t> lines;
        for (const rfc2217::Request &request : requests) {
            rfc2217::Client::AppendRequest(request, lines);
        }
        if (Send(lines, Clock::now() + wait) != Sent::Yes) {
            SetFailureReason(FailureKind::ConnectionLost, where_.address);
            return false;
        }
        return true;
    }

    const NetworkPort where_;
    UniqueFd socket_;
    // The server ended the connection, or it failed.
    std::atomic<bool> gone_{false};
    // Set while connecting: the server takes the option's commands.
    bool com_port_ = false;
    std::atomic<bool> break_held_{false};

    // Guards what arrived: the Telnet state (over RFC 2217, set while connecting) and the data
    // not read yet.
    ForkSafeMutex receive_mutex_;
    std::optional<rfc2217::Client> telnet_;
    ByteQueue received_;
    uint8_t receive_buffer_[16 * 1024];

    // Guards what is to go out, in order: the bytes of whole messages not yet taken by the socket.
    ForkSafeMutex send_mutex_;
    ByteQueue unsent_;
};

} // namespace

std::unique_ptr<SerialPort> OpenNetworkPort(const PortOptions &options, milliseconds wait) {
    std::string bad_part;
    std::optional<NetworkPort> where = ParseNetworkPort(options.settings.device, bad_part);
    if (!where) {
        SetFailureReason(FailureKind::BadText, bad_part);
        return nullptr;
    }
    auto port = std::make_unique<NetworkSerialPort>(std::move(*where));
    if (!port->Connect(options, wait)) {
        return nullptr;
    }
    return port;
}

std::unique_ptr<SerialDevice> MakeNetworkSerial(EnvLookup env) {
    return MakePortSerial(OpenNetworkPort, std::move(env), SendWait::AtLeastASecond);
}

std::unique_ptr<SerialDevice> MakeNetworkSerial() {
    return MakeNetworkSerial(ProcessEnvironment());
}

} // namespace port
