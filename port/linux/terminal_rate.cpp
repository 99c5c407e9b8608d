// Only the kernel's headers for termios2: glibc's <termios.h> must stay out of this file.
#include "terminal_rate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace port {

int SetTerminalRate(int fd, uint32_t baud) {
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) != 0) {
        return -1;
    }
    // The input rate is set too (CIBAUD), rather than left to follow the output's.
    settings.c_cflag &= ~(CBAUD | CIBAUD);
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ospeed = baud;
    settings.c_ispeed = baud;
    return ::ioctl(fd, TCSETS2, &settings) == 0 ? 0 : -1;
}

int GetTerminalRates(int fd, LineRates *rates) {
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) != 0) {
        return -1;
    }
    rates->output = settings.c_ospeed;
    rates->input = settings.c_ispeed;
    return 0;
}

} // namespace port
