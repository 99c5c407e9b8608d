// The network ports a settings text may name, "rfc2217://HOST:PORT" and "socket://HOST:PORT", and
// connecting to one. HOST is a host name, an IPv4 address or an IPv6 address in brackets
// ("[::1]"); PORT a TCP port, 1 to 65535 in decimal without a leading zero. The scheme may be
// written in any case.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "unique_fd.h"

namespace port {

enum class NetworkScheme {
    Rfc2217, // Telnet with the Com Port Control Option: the settings and lines travel too
    Socket,  // a plain TCP byte stream
};

struct NetworkPort {
    NetworkScheme scheme = NetworkScheme::Socket;
    std::string host; // without the brackets of an IPv6 address
    uint16_t port = 0;
    // "HOST:PORT" as written, brackets included: how reasons name the port.
    std::string address;
};

// Whether `name` starts with one of the schemes: a device part that does is a network port's,
// well-formed or not.
bool IsNetworkPortName(std::string_view name);

// nullopt for a name that is not SCHEME://HOST:PORT, with `bad_part` saying which part is wrong
// (`host "a b"`, `network port "99999"`).
std::optional<NetworkPort> ParseNetworkPort(std::string_view name, std::string &bad_part);

enum class SocketWait { Ready, TimedOut, Woken };

// Waits until `fd` is ready for `events` (or has an error or hang-up for the next send or receive
// to find), `wake` is readable (unless it is -1), or `deadline` passes.
SocketWait WaitForSocket(int fd, short events, int wake,
                         std::chrono::steady_clock::time_point deadline);

// A TCP connection to the port's host, non-blocking and close-on-exec, trying each of its
// addresses until `deadline`. On failure the descriptor is not valid and the calling thread's
// failure reason says why: name not found, connection refused, or timed out.
UniqueFd ConnectTo(const NetworkPort &port, std::chrono::steady_clock::time_point deadline);

} // namespace port
