#include "serial_reader.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace kelvax::php8 {

namespace {

// The first size of the string: a whole megabyte read takes one call and no copy.
constexpr size_t kFirstCapacity = size_t{1} << 20;

int64_t NowMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// What is left of a time-out, for each of the calls that share it.
class Deadline {
public:
    explicit Deadline(int64_t timeout_us) : timeout_us_(timeout_us) {
        if (timeout_us_ > 0) {
            const int64_t now = NowMicroseconds();
            if (timeout_us_ > std::numeric_limits<int64_t>::max() - now) {
                timeout_us_ = -1; // beyond the clock: for ever
            } else {
                end_us_ = now + timeout_us_;
            }
        }
    }
    int64_t Left() const {
        if (timeout_us_ <= 0) {
            return timeout_us_;
        }
        return std::max<int64_t>(end_us_ - NowMicroseconds(), 0);
    }

private:
    int64_t timeout_us_;
    int64_t end_us_ = 0;
};

bool EndsWith(const char *text, size_t size, const char *end, size_t end_size) {
    return size >= end_size && std::memcmp(text + size - end_size, end, end_size) == 0;
}

// Whether the text ends with the start of `eol` (not all of it): a line end that the next bytes
// may complete. The library looks for a line end within the bytes of one call only.
bool EndsWithPartOf(const char *text, size_t size, const char *eol, size_t eol_size) {
    for (size_t part = std::min(size, eol_size - 1); part > 0; --part) {
        if (EndsWith(text, size, eol, part)) {
            return true;
        }
    }
    return false;
}

} // namespace

zend_string *ReadString(const SerialLibrary &library, port_serial *port,
                        const ReadRequest &request) {
    if (request.length == 0) {
        return ZSTR_EMPTY_ALLOC();
    }
    const bool line = request.eol_size > 0;
    const Deadline deadline(request.timeout_us);
    size_t capacity = std::min(request.length, kFirstCapacity);
    zend_string *text = zend_string_alloc(capacity, 0);
    size_t got = 0;
    for (;;) {
        char *into = ZSTR_VAL(text) + got;
        // Across the end of one call's bytes, a line end that has begun is completed a byte at a
        // time.
        const bool straddling =
            line && EndsWithPartOf(ZSTR_VAL(text), got, request.eol, request.eol_size);
        const size_t wanted = straddling ? 1 : capacity - got;
        const int64_t count = line && !straddling
                                  ? library.read_until(port, into, wanted, request.eol,
                                                       request.eol_size, deadline.Left())
                                  : library.read(port, into, wanted, deadline.Left());
        if (count < 0) {
            if (got == 0) {
                zend_string_efree(text);
                return nullptr;
            }
            break;
        }
        got += static_cast<size_t>(count);
        if (line && EndsWith(ZSTR_VAL(text), got, request.eol, request.eol_size)) {
            break;
        }
        if (static_cast<size_t>(count) < wanted) {
            break; // the time-out ran out
        }
        if (got == capacity) {
            if (capacity == request.length) {
                break;
            }
            capacity += std::min(capacity, request.length - capacity);
            text = zend_string_realloc(text, capacity, 0);
        }
    }
    if (got == 0) {
        zend_string_efree(text);
        return ZSTR_EMPTY_ALLOC();
    }
    if (got < capacity) {
        text = zend_string_truncate(text, got, 0);
    }
    ZSTR_VAL(text)[got] = '\0';
    return text;
}

} // namespace kelvax::php8
