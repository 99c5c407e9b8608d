// A terminal's rate in baud, any rate the driver takes: termios2 with BOTHER, for the rates that
// termios has no Bxxx constant for (31250, 74880, 250000...). Kept apart from <termios.h>, whose
// glibc declarations clash with the kernel's <asm/termbits.h> that termios2 needs, so this header
// includes neither.
#pragma once

#include <cstdint>

namespace port {

// The rates a terminal's driver runs, as the kernel keeps them (termios2's c_ospeed and
// c_ispeed): the numbers the driver ran the line at, whether set by a Bxxx constant or by BOTHER.
struct LineRates {
    uint32_t output = 0;
    uint32_t input = 0;
};

// Sets both directions of the terminal to `baud` with BOTHER, at once, leaving every other setting
// as it is. 0, or -1 with errno set (EINVAL where the kernel takes no BOTHER at all). A driver
// that cannot run the rate may still take it and run another: LineRates says what it runs.
int SetTerminalRate(int fd, uint32_t baud);

// 0, or -1 with errno set.
int GetTerminalRates(int fd, LineRates *rates);

} // namespace port
