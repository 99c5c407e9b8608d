// A device server for the network port's tests, on a thread of the test: it listens on
// 127.0.0.1, takes every connection, and either passes the bytes as they are or speaks as much
// Telnet and RFC 2217 as its kind says. It records the data and the option's commands that
// arrive on its latest connection, and whether the client ended each connection.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvax::test {

class FakeDeviceServer {
public:
    using Bytes = std::vector<uint8_t>;
    using Clock = std::chrono::steady_clock;

    enum class Kind {
        Plain,          // a TCP byte stream
        Agreeing,       // takes the option and answers each setting with the value asked
        Refusing,       // answers the option with DONT
        Silent,         // answers nothing
        AgreesThenMute, // takes the option, answers no setting
        KeepsItsRate,   // takes the option, answers every rate with 9600
    };

    explicit FakeDeviceServer(Kind kind) : kind_(kind) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0 ||
            ::pipe2(wake_, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no listening socket";
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    ~FakeDeviceServer() {
        if (thread_.joinable()) {
            const char stop = 's';
            EXPECT_EQ(::write(wake_[1], &stop, 1), 1);
            thread_.join();
        }
        for (Connection &connection : connections_) {
            if (connection.fd >= 0) {
                ::close(connection.fd);
            }
        }
        for (const int fd : {listener_, wake_[0], wake_[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    FakeDeviceServer(const FakeDeviceServer &) = delete;
    FakeDeviceServer &operator=(const FakeDeviceServer &) = delete;

    uint16_t Port() const { return port_; }
    // "<scheme>://127.0.0.1:<port>:<frame>"
    std::string Settings(const std::string &scheme, const std::string &frame = "9600,N,8,1") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + ":" + frame;
    }

    // The data of the latest connection once `count` bytes have come, or what came within `limit`.
    Bytes Data(size_t count, Clock::duration limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return Latest().data.size() >= count; });
        return Latest().data;
    }

    // The option's commands of the latest connection, each its code and value: once `count` have
    // come, or those that came within `limit`.
    std::vector<Bytes> Commands(size_t count, Clock::duration limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return Latest().commands.size() >= count; });
        return Latest().commands;
    }

    // Whether `count` connections have come, or have ended (by either side), within `limit`.
    bool Connected(size_t count, Clock::duration limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return connections_.size() >= count; });
    }
    bool Ended(size_t count, Clock::duration limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return EndedCount() >= count; });
    }
    size_t EndedNow() {
        std::lock_guard lock(mutex_);
        return EndedCount();
    }

    // Sends `bytes` as they are on the latest connection (once there is one: a connect completes
    // before the server's thread has taken the connection).
    void Send(const Bytes &bytes) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return !connections_.empty(); });
        SendOn(Latest(), bytes);
    }

    // Ends the latest connection from the server's side.
    void Drop() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return !connections_.empty(); });
        if (Latest().fd >= 0) {
            ::shutdown(Latest().fd, SHUT_RDWR);
        }
    }

private:
    static constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WILL = 251, SB = 250, SE = 240;
    static constexpr uint8_t kComPort = 44;

    enum class Mode { Data, Iac, Verb, Sub, SubIac };

    struct Connection {
        int fd = -1;
        bool ended = false;
        Mode mode = Mode::Data;
        uint8_t verb = 0;
        Bytes sub;
        Bytes data;
        std::vector<Bytes> commands;
    };

    bool Telnet() const { return kind_ != Kind::Plain; }

    Connection &Latest() {
        static Connection none;
        return connections_.empty() ? none : connections_.back();
    }

    size_t EndedCount() const {
        size_t ended = 0;
        for (const Connection &connection : connections_) {
            ended += connection.ended ? 1 : 0;
        }
        return ended;
    }

    static void SendOn(Connection &connection, const Bytes &bytes) {
        if (connection.fd >= 0 && !bytes.empty()) {
            EXPECT_EQ(::send(connection.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(bytes.size()));
        }
    }

    void Serve() {
        for (;;) {
            std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            {
                std::lock_guard lock(mutex_);
                for (const Connection &connection : connections_) {
                    fds.push_back({connection.fd, POLLIN, 0});
                }
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                continue;
            }
            if (fds[0].revents != 0) {
                return;
            }
            std::lock_guard lock(mutex_);
            if (fds[1].revents != 0) {
                Connection connection;
                connection.fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                connections_.push_back(connection);
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents != 0) {
                    TakeFrom(connections_[i - 2]);
                }
            }
            changed_.notify_all();
        }
    }

    void TakeFrom(Connection &connection) {
        uint8_t buffer[4096];
        const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) {
            ::close(connection.fd);
            connection.fd = -1;
            connection.ended = true;
            return;
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (Telnet()) {
                Parse(connection, buffer[i]);
            } else {
                connection.data.push_back(buffer[i]);
            }
        }
    }

    void Parse(Connection &connection, uint8_t byte) {
        switch (connection.mode) {
        case Mode::Data:
            if (byte == IAC) {
                connection.mode = Mode::Iac;
            } else {
                connection.data.push_back(byte);
            }
            return;
        case Mode::Iac:
            connection.mode = Mode::Data;
            if (byte == IAC) {
                connection.data.push_back(byte);
            } else if (byte == SB) {
                connection.sub.clear();
                connection.mode = Mode::Sub;
            } else if (byte >= WILL) {
                connection.verb = byte;
                connection.mode = Mode::Verb;
            }
            return;
        case Mode::Verb:
            connection.mode = Mode::Data;
            if (connection.verb == WILL && byte == kComPort) {
                AnswerOffer(connection);
            }
            return;
        case Mode::Sub:
            if (byte == IAC) {
                connection.mode = Mode::SubIac;
            } else {
                connection.sub.push_back(byte);
            }
            return;
        case Mode::SubIac:
            connection.mode = Mode::Sub;
            if (byte == IAC) {
                connection.sub.push_back(byte);
            } else if (byte == SE) {
                connection.mode = Mode::Data;
                if (connection.sub.size() >= 2 && connection.sub[0] == kComPort) {
                    connection.commands.emplace_back(connection.sub.begin() + 1,
                                                     connection.sub.end());
                    AnswerCommand(connection, connection.commands.back());
                }
            }
            return;
        }
    }

    void AnswerOffer(Connection &connection) {
        if (kind_ == Kind::Agreeing || kind_ == Kind::AgreesThenMute ||
            kind_ == Kind::KeepsItsRate) {
            SendOn(connection, {IAC, DO, kComPort});
        } else if (kind_ == Kind::Refusing) {
            SendOn(connection, {IAC, DONT, kComPort});
        }
    }

    // A setting (1 to 4) is answered with its code + 100 and the value asked, or 9600 baud.
    void AnswerCommand(Connection &connection, const Bytes &command) {
        const uint8_t code = command[0];
        if (code < 1 || code > 4 || (kind_ != Kind::Agreeing && kind_ != Kind::KeepsItsRate)) {
            return;
        }
        Bytes value(command.begin() + 1, command.end());
        if (kind_ == Kind::KeepsItsRate && code == 1) {
            value = {0, 0, 0x25, 0x80};
        }
        Bytes answer = {IAC, SB, kComPort, static_cast<uint8_t>(code + 100)};
        for (const uint8_t byte : value) {
            if (byte == IAC) {
                answer.push_back(IAC);
            }
            answer.push_back(byte);
        }
        answer.insert(answer.end(), {IAC, SE});
        SendOn(connection, answer);
    }

    const Kind kind_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Connection> connections_; // guarded by mutex_; the thread alone adds to it
    std::thread thread_;
};

} // namespace kelvax::test
