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

// Where the kernel tells which devices are terminals.
struct TerminalSources {
    std::string drivers_list = "/proc/tty/drivers";
    std::string sysfs_char_devices = "/sys/dev/char"; // a "<major>:<minor>" entry per device
};

// False for what cannot be a terminal: a path that names nothing, or anything but a character
// device, or one whose numbers no terminal driver has. Where the drivers' list cannot be read (a
// /proc that shows processes only), a terminal is a device of sysfs's tty class, or a
// pseudo-terminal (on the devpts file system, which sysfs does not list); what neither tells of
// is refused.
bool MayBeTerminal(const std::string &path, const TerminalSources &sources = {});

// Whether a path names a terminal that stands for another one rather than for a port of its own:
// /dev/tty (the caller's controlling terminal), /dev/console (wherever the kernel's console is),
// /dev/ptmx (a new pseudo-terminal at each open) or /dev/tty0 (the virtual console in front). Their
// device numbers are fixed by the kernel. OPENCOM refuses them: it would set another terminal,
// maybe the user's own, to raw mode, and nothing would set it back.
bool IsTerminalAlias(const std::string &path);

// Whether an open descriptor is a pseudo-terminal: a device of the devpts file system.
bool IsPseudoTerminal(int fd);

} // namespace port
