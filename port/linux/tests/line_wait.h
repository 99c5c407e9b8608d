// Polling a modem line until it reads a value: a server's notice of the lines may take a moment to
// come, so the network tests wait for it, up to a limit, rather than read it once.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kelvax::test {

// What `line` reads once it reads `value`, or what it reads when `limit` has passed.
inline int LineBecomes(const std::function<int()> &line, int value,
                       std::chrono::steady_clock::duration limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int now = line();
    while (now != value && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        now = line();
    }
    return now;
}

} // namespace kelvax::test
