// A pseudo-terminal for the serial tests: the slave is the port under test, the master stands for
// whatever is at the other end of the line.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvax::test {

class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0 ||
            ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        slave_ = name;
    }
    ~PseudoTerminal() { CloseMaster(); }
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    const std::string &Slave() const { return slave_; }
    std::string Settings(const std::string &frame = "9600,N,8,1") const {
        return slave_ + ":" + frame;
    }
    int Master() const { return master_; }

    void Write(const std::vector<uint8_t> &bytes) const {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    using Clock = std::chrono::steady_clock;

    // What the port sent: up to `count` bytes, waiting at most `limit` for them.
    std::vector<uint8_t> Read(size_t count, Clock::duration limit = std::chrono::seconds(5)) const {
        std::vector<uint8_t> got;
        const Clock::time_point deadline = Clock::now() + limit;
        while (got.size() < count) {
            uint8_t buffer[4096];
            const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n > 0) {
                got.insert(got.end(), buffer, buffer + n);
                continue;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd fd{master_, POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()));
        }
        return got;
    }

    // The slave's termios, as a pty's master reports it.
    termios SlaveTermios() const {
        termios t{};
        EXPECT_EQ(::tcgetattr(master_, &t), 0);
        return t;
    }

    void CloseMaster() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }

private:
    int master_ = -1;
    std::string slave_;
};

} // namespace kelvax::test
