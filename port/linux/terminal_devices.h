// Whether a path names a terminal that OPENCOM may take, told without opening the device: opening a
// device can act on it (a watchdog starts counting down, a tape rewinds when closed), so OPENCOM
// opens nothing else. The path is pinned first, and every check is made on the file pinned, which
// is then the one opened: a link swapped between the checks and the open (any user may plant one
// in /dev/shm) cannot lead the checks to a terminal and the open to a FIFO or /dev/ptmx.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unique_fd.h"

namespace port {

// The file a path led to when it was pinned, held by an O_PATH descriptor: that opens no device
// (its driver never sees it), but it keeps to the file whatever the path leads to afterwards.
struct PinnedFile {
    UniqueFd handle;
    struct stat status {};
};

// The file `path` leads to now, symbolic links followed; nullopt when it leads to nothing.
std::optional<PinnedFile> PinFile(const std::string &path);

// The pinned file opened with `flags`, through /proc/self/fd (the one way to open the file of an
// O_PATH descriptor), and checked to be the same file (device, inode and device number). Empty
// when that cannot be done: where /proc/self/fd cannot be used the open is refused, never made by
// the path again.
UniqueFd OpenPinned(const PinnedFile &file, int flags);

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

// False for what cannot be a terminal: anything but a character device, or one whose numbers no
// terminal driver has. Where the drivers' list cannot be read (a /proc that shows processes only),
// a terminal is a device of sysfs's tty class, or a pseudo-terminal (on the devpts file system,
// which sysfs does not list); what neither tells of is refused.
bool MayBeTerminal(const PinnedFile &file, const TerminalSources &sources = {});

// Whether the file is a terminal that stands for another one rather than for a port of its own:
// /dev/tty (the caller's controlling terminal), /dev/console (wherever the kernel's console is),
// /dev/ptmx (a new pseudo-terminal at each open) or /dev/tty0 (the virtual console in front). Their
// device numbers are fixed by the kernel. OPENCOM refuses them: it would set another terminal,
// maybe the user's own, to raw mode, and nothing would set it back.
bool IsTerminalAlias(const PinnedFile &file);

// Whether the file is a terminal this process uses already, by its device number whatever name led
// to it (/dev/stdin, /dev/fd/0, /dev/pts/N): its controlling terminal, or one open on descriptor
// 0, 1 or 2. OPENCOM refuses them: raw mode would be left on the user's own terminal. Where the
// controlling terminal cannot be told (no /proc), every terminal counts as the process's own.
bool IsOwnTerminal(const PinnedFile &file);

// The controlling terminal that a line of /proc/<pid>/stat names (its seventh field, tty_nr, in
// the kernel's encoding of device numbers): 0 when the process has none, nullopt for a line of
// another form. The second field, the program's name in parentheses, may hold spaces and
// parentheses itself: the fields are counted from its last ')'.
std::optional<dev_t> ParseControllingTerminal(std::string_view stat_line);

// Whether an open descriptor is a pseudo-terminal: a device of the devpts file system.
bool IsPseudoTerminal(int fd);

// The process holding a lock on the file of `device` and `inode` (a stat's st_dev and st_ino), as
// a text of /proc/locks' form lists it, a line per lock: "<id>: FLOCK ADVISORY WRITE <pid>
// <major>:<minor>:<inode> 0 EOF", the numbers of the device in hexadecimal; a lock waited for
// has "->" after the id and holds nothing. nullopt when no lock on the file names a process
// (an open file description's lock names -1, a holder in another pid namespace 0).
std::optional<pid_t> ParseLockHolder(std::string_view locks, dev_t device, ino_t inode);

// ParseLockHolder of the pinned file by the kernel's /proc/locks; nullopt also where that cannot
// be read.
std::optional<pid_t> LockHolder(const PinnedFile &file);

// The name of a group ("dialout"), or its number where the system has no name for it.
std::string GroupName(gid_t group);

} // namespace port
