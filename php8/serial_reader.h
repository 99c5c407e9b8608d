// Reading from a serial port object into a PHP string that grows as the bytes come: a script's
// large $length or $maxLength costs memory for what arrives, not for what it allows.
#pragma once

#include <php.h>

#include <cstddef>
#include <cstdint>

#include "serial_library.h"

namespace kelvax::php8 {

struct ReadRequest {
    size_t length = 0;         // at most this many bytes
    const char *eol = nullptr; // and up to and including the first `eol`, when eol_size > 0
    size_t eol_size = 0;
    int64_t timeout_us = 0; // for all of it: -1 waits for ever, 0 never waits
};

// The bytes read, "" possibly, once `request.length` have come, the line has ended or the time-out
// has run out; null when the port is gone before any came (port_last_error says why). Bytes that
// came before the port went are returned; the next read finds it gone.
zend_string *ReadString(const SerialLibrary &library, port_serial *port,
                        const ReadRequest &request);

} // namespace kelvax::php8
