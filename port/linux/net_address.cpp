/*
 * Turns the text of a network port into a connected TCP socket, in two separate steps. Parsing
 * checks only the shape of the text and touches no network, so a well-formed name may still fail
 * later. Connecting resolves the host to a list of addresses and tries them in order, all against
 * one deadline, until one accepts. Parse errors go back through an output string, while resolving
 * and connecting leave theirs as the failure reason. The waiting loop works on any descriptor and
 * can also be cut short through a second one.
 */
#include "net_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "failure_reason.h"

namespace port {

namespace {

using Clock = std::chrono::steady_clock;

// Prefixes must be written in lower case: the comparison folds only the text it is given, not the
// prefix.
struct Scheme {
    std::string_view prefix;
    NetworkScheme scheme;
};
constexpr Scheme kSchemes[] = {
    {"rfc2217://", NetworkScheme::Rfc2217},
    {"socket://", NetworkScheme::Socket},
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test has to come first, because std::equal reads as many characters from the text as
// the prefix has.
bool StartsWithFolded(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(),
                                                      [](char p, char t) { return p == Lower(t); });
}

const Scheme *SchemeOf(std::string_view name) {
    for (const Scheme &scheme : kSchemes) {
        if (StartsWithFolded(name, scheme.prefix)) {
            return &scheme;
        }
    }
    return nullptr;
}

std::string Quoted(std::string_view what, std::string_view text) {
    return std::string(what) + " \"" + std::string(text) + "\"";
}

// Letters, digits, '-', '_' and '.': what names and IPv4 addresses are made of (getaddrinfo
// decides whether the name exists).
bool IsHostName(std::string_view host) {
    constexpr size_t kLongestName = 253;
    if (host.empty() || host.size() > kLongestName) {
        return false;
    }
    // A colon is not in the set, so an IPv6 address without brackets fails this test.
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    });
}

// inet_pton wants a terminated string, which a view does not promise, hence the copy. It gives 1
// only for a valid address.
bool IsIpv6Address(std::string_view host) {
    in6_addr address{};
    return ::inet_pton(AF_INET6, std::string(host).c_str(), &address) == 1;
}

std::optional<uint16_t> PortNumber(std::string_view text) {
    // The emptiness test guards front(). Refusing a leading zero rules out "0" as well as "080",
    // and five digits at most keep the sum below at 99999 or less, far from overflowing.
    if (text.empty() || text.size() > 5 || text.front() == '0' ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

struct AddressListDeleter {
    void operator()(addrinfo *list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

AddressList Resolve(const NetworkPort &port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as digits, so no service name needs looking up.
    hints.ai_flags = AI_NUMERICSERV;
    // An address in brackets is one already: no name service is asked.
    if (port.host.find(':') != std::string::npos) {
        hints.ai_family = AF_INET6;
        hints.ai_flags |= AI_NUMERICHOST;
    }
    addrinfo *found = nullptr;
    const int status =
        ::getaddrinfo(port.host.c_str(), std::to_string(port.port).c_str(), &hints, &found);
    if (status != 0) {
        std::string detail = port.host;
        // A name that does not exist is the common case; any other answer says what it was.
        if (status != EAI_NONAME && status != EAI_NODATA) {
            // EAI_SYSTEM says only that the cause is in errno; the other codes have texts of their
            // own.
            std::string why = status == EAI_SYSTEM ? ErrorText(errno) : ::gai_strerror(status);
            if (!why.empty()) {
                why.front() = Lower(why.front());
            }
            detail += " (" + why + ")";
        }
        SetFailureReason(FailureKind::NameNotFound, detail);
        return nullptr;
    }
    return AddressList(found);
}

} // namespace

bool IsNetworkPortName(std::string_view name) { return SchemeOf(name) != nullptr; }

std::optional<NetworkPort> ParseNetworkPort(std::string_view name, std::string &bad_part) {
    const Scheme *scheme = SchemeOf(name);
    if (scheme == nullptr) {
        bad_part = Quoted("network port name", name);
        return std::nullopt;
    }
    const std::string_view address = name.substr(scheme->prefix.size());
    // The last colon separates the port, since an IPv6 host has colons itself: "[::1]:2217" splits
    // into "[::1]" and "2217".
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) {
        bad_part = Quoted("network address", address) + " (HOST:PORT)";
        return std::nullopt;
    }
    std::string_view host = address.substr(0, colon);
    // Without the size test a lone "[" could reach the substr below with a length that wraps
    // around.
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) {
        host = host.substr(1, host.size() - 2);
    }
    // The brackets choose the check, so a host name inside brackets is refused too.
    if (bracketed ? !IsIpv6Address(host) : !IsHostName(host)) {
        bad_part = Quoted("host", address.substr(0, colon));
        return std::nullopt;
    }
    const std::optional<uint16_t> number = PortNumber(address.substr(colon + 1));
    if (!number) {
        bad_part = Quoted("network port", address.substr(colon + 1));
        return std::nullopt;
    }
    return NetworkPort{scheme->scheme, std::string(host), *number, std::string(address)};
}

SocketWait WaitForSocket(int fd, short events, int wake, Clock::time_point deadline) {
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Once the deadline has passed, the wait is zero but poll still runs once, so a socket
        // that is ready already counts as Ready.
        int wait_ms = 0;
        if (deadline > now) {
            // Rounded up: with 0.4 ms left, rounding down would give a wait of 0 and a time-out
            // before the deadline. A wait too long for an int is capped, and the loop then goes
            // round for the rest.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            wait_ms = static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
        }
        pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(fds, wake >= 0 ? 2 : 1, wait_ms);
        // A signal does not lengthen the wait, as the time left is worked out again from the fixed
        // deadline.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Tested before readiness, so a wake wins when both happen at once. A failed poll or an
        // invalid descriptor also ends the wait as Woken. With no wake descriptor, fds[1] is not
        // polled and its revents stays 0.
        if (ready < 0 || (fds[0].revents & POLLNVAL) != 0 || fds[1].revents != 0) {
            return SocketWait::Woken;
        }
        if ((fds[0].revents & (events | POLLERR | POLLHUP)) != 0) {
            return SocketWait::Ready;
        }
        if (wait_ms == 0 || Clock::now() >= deadline) {
            return SocketWait::TimedOut;
        }
    }
}

UniqueFd ConnectTo(const NetworkPort &port, Clock::time_point deadline) {
    const AddressList addresses = Resolve(port);
    if (!addresses) {
        return UniqueFd();
    }
    int last_error = ECONNREFUSED;
    for (const addrinfo *address = addresses.get(); address != nullptr;
         address = address->ai_next) {
        UniqueFd connection(::socket(address->ai_family,
                                     address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                     address->ai_protocol));
        // A socket may fail for one address family alone, so the next address still gets its turn.
        if (!connection) {
            last_error = errno;
            continue;
        }
        // Interrupted, a non-blocking connect goes on as if it had said EINPROGRESS.
        if (::connect(connection.Get(), address->ai_addr, address->ai_addrlen) == 0) {
            return connection;
        }
        if (errno != EINPROGRESS && errno != EINTR) {
            last_error = errno;
            continue;
        }
        // The deadline covers all addresses together: once it has passed, the remaining ones have
        // no time left, so the loop ends.
        if (WaitForSocket(connection.Get(), POLLOUT, -1, deadline) != SocketWait::Ready) {
            last_error = ETIMEDOUT;
            break;
        }
        // Writable means only that the attempt is over; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(connection.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            error = errno;
        }
        if (error == 0) {
            return connection;
        }
        last_error = error;
        if (error == ETIMEDOUT) {
            break;
        }
    }
    // Only the last error is reported. Errors other than a time-out or a refusal, such as an
    // unreachable host, share the ConnectionRefused kind but add the system's text.
    if (last_error == ETIMEDOUT) {
        SetFailureReason(FailureKind::TimedOut, "connecting to " + port.address);
    } else if (last_error == ECONNREFUSED) {
        SetFailureReason(FailureKind::ConnectionRefused, port.address);
    } else {
        SetFailureReason(FailureKind::ConnectionRefused,
                         port.address + " (" + ErrorText(last_error) + ")");
    }
    return UniqueFd();
}

} // namespace port
