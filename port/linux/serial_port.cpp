#include "serial_port.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "failure_reason.h"
#include "net_address.h"

namespace port {

namespace {

// Longer time-outs are none: a deadline that far could not be told from kNever by the clock's
// arithmetic (nanoseconds in 64 bits reach 292 years).
constexpr int64_t kLongestTimeoutUs = int64_t{100} * 365 * 24 * 3600 * 1000 * 1000;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where `eol` first ends in the read's bytes: how many of the new bytes `next` (`count` of them)
// it takes, after the `got` bytes of `taken`, to end with it; 0 when they do not. `taken` has no
// whole `eol` in it (a read stops at the first), so only its last bytes may begin one: the search
// is Knuth, Morris and Pratt's, resumed from the state those leave.
size_t EolEnd(const uint8_t *taken, size_t got, const uint8_t *next, size_t count,
              std::span<const uint8_t> eol) {
    const size_t length = eol.size();
    if (length == 1) {
        const void *found = std::memchr(next, eol[0], count);
        return found == nullptr ? 0 : static_cast<const uint8_t *>(found) - next + 1;
    }
    // longest[i]: the longest proper prefix of eol[0..i] that is also its suffix.
    std::vector<size_t> longest(length, 0);
    for (size_t i = 1, matched = 0; i < length; ++i) {
        while (matched > 0 && eol[i] != eol[matched]) {
            matched = longest[matched - 1];
        }
        if (eol[i] == eol[matched]) {
            ++matched;
        }
        longest[i] = matched;
    }
    size_t matched = 0;
    const auto feed = [&](uint8_t byte) {
        while (matched > 0 && byte != eol[matched]) {
            matched = longest[matched - 1];
        }
        if (byte == eol[matched]) {
            ++matched;
        }
    };
    for (size_t i = got - std::min(got, length - 1); i < got; ++i) {
        feed(taken[i]);
    }
    for (size_t i = 0; i < count; ++i) {
        feed(next[i]);
        if (matched == length) {
            return i + 1;
        }
    }
    return 0;
}

} // namespace

Deadline Deadline::InMicroseconds(int64_t timeout_us) {
    if (timeout_us < 0 || timeout_us > kLongestTimeoutUs) {
        return Never();
    }
    return In(std::chrono::microseconds(timeout_us));
}

int PollMilliseconds(Clock::time_point when) {
    if (when == kNever) {
        return -1;
    }
    const Clock::time_point now = Clock::now();
    if (when <= now) {
        return 0;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
}

void SetReadFailure(const SerialPort &port, ReadEnd end) {
    if (end == ReadEnd::Lost) {
        SetFailureReason(FailureKind::ConnectionLost, port.Name());
    } else if (end == ReadEnd::Closing) {
        SetFailureReason(FailureKind::NotOpen, "closed while reading");
    }
}

bool IsLoopbackName(std::string_view name) {
    return name.size() == kLoopbackName.size() &&
           std::equal(name.begin(), name.end(), kLoopbackName.begin(),
                      [](char n, char l) { return Lower(n) == l; });
}

std::unique_ptr<SerialPort> OpenNamedPort(const PortOptions &options,
                                          std::chrono::milliseconds wait) {
    if (IsNetworkPortName(options.settings.device)) {
        return OpenNetworkPort(options, wait);
    }
    return OpenTermiosPort(options, SystemPortDriver());
}

void ByteQueue::Append(const uint8_t *bytes, size_t count) {
    if (count > 0) {
        std::memcpy(Room(count), bytes, count);
        Commit(count);
    }
}

uint8_t *ByteQueue::Room(size_t count) {
    if (capacity_ - end_ >= count) {
        return storage_.get() + end_;
    }
    const size_t size = Size();
    if (capacity_ - size >= count) {
        std::memmove(storage_.get(), storage_.get() + begin_, size);
    } else {
        const size_t capacity = std::max({capacity_ * 2, size + count, size_t{4096}});
        auto storage = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        if (size > 0) {
            std::memcpy(storage.get(), storage_.get() + begin_, size);
        }
        storage_ = std::move(storage);
        capacity_ = capacity;
    }
    begin_ = 0;
    end_ = size;
    return storage_.get() + end_;
}

bool TakeUpToEol(ByteQueue &queue, uint8_t *buffer, size_t &got, size_t size,
                 std::span<const uint8_t> eol) {
    const size_t count = std::min(queue.Size(), size - got);
    if (count == 0) {
        return got == size;
    }
    const size_t end = EolEnd(buffer, got, queue.Data(), count, eol);
    const size_t take = end > 0 ? end : count;
    std::memcpy(buffer + got, queue.Data(), take);
    got += take;
    queue.Consume(take);
    return end > 0 || got == size;
}

} // namespace port
