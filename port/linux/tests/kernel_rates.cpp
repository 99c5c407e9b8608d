// Only the kernel's headers for termios2: glibc's <termios.h> must stay out of this file.
#include "kernel_rates.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace kelvax::test {

std::optional<KernelRates> SlaveRates(int master) {
    termios2 settings{};
    if (::ioctl(master, TCGETS2, &settings) != 0) {
        return std::nullopt;
    }
    return KernelRates{settings.c_ospeed, settings.c_ispeed, (settings.c_cflag & CBAUD) == BOTHER,
                       (settings.c_cflag & CIBAUD) != 0};
}

} // namespace kelvax::test
