// Whether a path names a terminal, told without opening it: opening a device can act on it (a
// watchdog starts counting down, a tape rewinds when closed), so OPENCOM opens nothing else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace port {

// The device numbers of one terminal driver: its major and a range of minors.
struct TerminalNumbers {
    unsigned major = 0;
    unsigned first_minor = 0;
    unsigned last_minor = 0;
};

// The terminal drivers' numbers as the kernel lists them in /proc/tty/drivers, a line each:
// "<driver> <node> <major> <minor or first-last> <type>". Lines of another form are skipped.
std::vector<TerminalNumbers> ParseTerminalDrivers(std::string_view text);

// False for what cannot be a terminal: a path that names nothing, or anything but a character
// device, or one whose numbers no terminal driver has. Where the kernel's list cannot be read,
// every character device may be one, and only opening it tells.
bool MayBeTerminal(const std::string &path);

} // namespace port
