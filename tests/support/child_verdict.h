// A check that only a child of a fork can make (what a fork leaves a device in, or a call that
// might never return). Its verdict comes through a pipe, not the child's exit status, which
// valgrind sets itself there: it counts what the parent's threads held as lost in the child.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvax::test {

// Runs `check` in a child of a fork and returns its verdict; none when the child gave none within
// `limit` (it is killed then), `check` threw, or no child could be made.
inline std::optional<char> VerdictOfAChild(const std::function<char()> &check,
                                           std::chrono::milliseconds limit) {
    int verdict_pipe[2];
    if (pipe(verdict_pipe) != 0) {
        ADD_FAILURE() << "no pipe: " << std::strerror(errno);
        return std::nullopt;
    }
    const pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "no child: " << std::strerror(errno);
        close(verdict_pipe[0]);
        close(verdict_pipe[1]);
        return std::nullopt;
    }
    if (child == 0) {
        // Nothing may leave the child but its verdict: an exception out of `check` would go on
        // into this copy of the test program, which would run the remaining tests a second time.
        try {
            const char verdict = check();
            std::_Exit(write(verdict_pipe[1], &verdict, 1) == 1 ? 0 : 3);
        } catch (...) {
            std::_Exit(4);
        }
    }
    close(verdict_pipe[1]);
    pollfd ready = {verdict_pipe[0], POLLIN, 0};
    char verdict = 0;
    const bool given = poll(&ready, 1, static_cast<int>(limit.count())) == 1 &&
                       read(verdict_pipe[0], &verdict, 1) == 1;
    if (!given) {
        kill(child, SIGKILL); // still ours to kill: not waited for yet
    }
    close(verdict_pipe[0]);
    EXPECT_EQ(waitpid(child, nullptr, 0), child);
    return given ? std::optional<char>(verdict) : std::nullopt;
}

} // namespace kelvax::test
