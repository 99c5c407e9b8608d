/*
 * Decides from kernel data, without reaching a driver, whether a path leads to a terminal that may
 * be taken, and names who holds or may use it. PinFile comes first: its descriptor and stat are
 * what the checks and OpenPinned work on, so they all speak of one file. The checks compare device
 * numbers with tables, /proc and sysfs rather than comparing names. Text from /proc goes through
 * parsers that take strings, so these can be run on sample text. Nothing is cached: each call
 * reads the kernel's files anew.
 */
#include "terminal_devices.h"
#include "text.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace port {

namespace {

// The whole text must be decimal digits: "64" gives 64, while "", "-1" and "64x" give nullopt, the
// last because the parse stops before the end.
std::optional<unsigned> Number(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Runs of blanks count as one separator and a blank line gives no words. The words are views into
// `line`, so the text behind it must outlive them.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    for (;;) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) {
            return words;
        }
        line.remove_prefix(start);
        const size_t end = line.find_first_of(" \t");
        words.push_back(line.substr(0, end));
        if (end == std::string_view::npos) {
            return words;
        }
        line.remove_prefix(end);
    }
}

// For example, "serial /dev/ttyS 4 64-95 serial" gives major 4 and minors 64 to 95.
std::optional<TerminalNumbers> LineNumbers(std::string_view line) {
    const std::vector<std::string_view> words = Words(line);
    if (words.size() < 5) {
        return std::nullopt;
    }
    // Counted from the end: the type is last, the minors before it, the major before them.
    const std::string_view minors = words[words.size() - 2];
    // Without a dash, substr takes the whole word and the range is a single minor: "0" becomes 0
    // to 0.
    const size_t dash = minors.find('-');
    const std::optional<unsigned> major = Number(words[words.size() - 3]);
    const std::optional<unsigned> first = Number(minors.substr(0, dash));
    const std::optional<unsigned> last =
        dash == std::string_view::npos ? first : Number(minors.substr(dash + 1));
    if (!major || !first || !last || *last < *first) {
        return std::nullopt;
    }
    return TerminalNumbers{*major, *first, *last};
}

// Whether sysfs files the device under the tty class: its entry's subsystem link ends in "tty".
bool IsTtyClassDevice(const std::string &sysfs_char_devices, unsigned major, unsigned minor) {
    const std::string entry = sysfs_char_devices + "/" + std::to_string(major) + ":" +
                              std::to_string(minor) + "/subsystem";
    std::error_code error;
    // The overload with an error code does not throw for a missing entry, which simply counts as
    // not a tty.
    const std::filesystem::path subsystem = std::filesystem::read_symlink(entry, error);
    return !error && subsystem.filename() == "tty";
}

// The whole text of a file; empty when it cannot be read.
std::string TextOf(const std::string &path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The kernel's 32-bit encoding of a device number (new_encode_dev), which /proc prints as a signed
// decimal: the minor's low 8 bits, the major's 12 above them, the minor's other 12 bits on top. 0
// stays 0, no device.
dev_t DecodeKernelDevice(uint32_t encoded) {
    // For example, 34817 is 0x8801: major 0x88 = 136, minor 1. Minor 256 of the same major comes
    // as 0x108800, its bit 8 moved up to bit 20.
    const unsigned major = (encoded >> 8) & 0xfff;
    const unsigned minor = (encoded & 0xff) | ((encoded >> 12) & 0xfff00);
    return ::makedev(major, minor);
}

// A 32-bit value that the kernel printed as a signed decimal.
std::optional<uint32_t> Word32(std::string_view text) {
    // 64 bits hold both the negative and the unsigned reading, so the range check comes before
    // narrowing. The cast then keeps the bit pattern: -1 becomes 0xffffffff.
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < INT32_MIN ||
        value > UINT32_MAX) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// A number of /proc/locks' "<major>:<minor>:<inode>", in `base`, whole.
template <typename Number> std::optional<Number> NumberIn(std::string_view text, int base) {
    Number value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Whether a word of /proc/locks, "<major>:<minor>:<inode>", names the file.
bool NamesFile(std::string_view word, dev_t device, ino_t inode) {
    // With no colon at all, `first + 1` wraps to 0 and the second search fails as well. A third
    // colon ends up in the inode's part, which then fails to parse as a number.
    const size_t first = word.find(':');
    const size_t second = word.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) {
        return false;
    }
    const std::optional<unsigned> major = NumberIn<unsigned>(word.substr(0, first), 16);
    const std::optional<unsigned> minor =
        NumberIn<unsigned>(word.substr(first + 1, second - first - 1), 16);
    const std::optional<uint64_t> number = NumberIn<uint64_t>(word.substr(second + 1), 10);
    return major && minor && number && *major == ::major(device) && *minor == ::minor(device) &&
           *number == inode;
}

// Whether the pinned file is the character device of these numbers.
bool HasDeviceNumber(const PinnedFile &file, dev_t device) {
    // st_rdev means something only for device files, hence the type is tested first.
    return S_ISCHR(file.status.st_mode) && file.status.st_rdev == device;
}

} // namespace

std::vector<TerminalNumbers> ParseTerminalDrivers(std::string_view text) {
    std::vector<TerminalNumbers> drivers;
    for (const std::string_view line : Split(text, '\n')) {
        if (const std::optional<TerminalNumbers> numbers = LineNumbers(line)) {
            drivers.push_back(*numbers);
        }
    }
    return drivers;
}

std::optional<PinnedFile> PinFile(const std::string &path) {
    PinnedFile file;
    // O_PATH still allows fstat, fstatfs and the /proc/self/fd link, which is all that the checks
    // and OpenPinned need.
    file.handle.Reset(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!file.handle || ::fstat(file.handle.Get(), &file.status) != 0) {
        return std::nullopt;
    }
    return file;
}

// This is the step that reaches the driver, so the checks belong before it. `flags` are passed on
// unchanged: O_NOCTTY, O_NONBLOCK or O_CLOEXEC apply only if the caller gives them.
UniqueFd OpenPinned(const PinnedFile &file, int flags) {
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(file.handle.Get());
    UniqueFd opened(::open(by_descriptor.c_str(), flags));
    struct stat status {};
    if (!opened || ::fstat(opened.Get(), &status) != 0 || status.st_dev != file.status.st_dev ||
        status.st_ino != file.status.st_ino || status.st_rdev != file.status.st_rdev) {
        return UniqueFd();
    }
    return opened;
}

bool MayBeTerminal(const PinnedFile &file, const TerminalSources &sources) {
    if (!S_ISCHR(file.status.st_mode)) {
        return false;
    }
    const unsigned major = ::major(file.status.st_rdev);
    const unsigned minor = ::minor(file.status.st_rdev);
    const std::vector<TerminalNumbers> drivers = ParseTerminalDrivers(TextOf(sources.drivers_list));
    // An unreadable list and one without a single valid line look the same here, and both turn to
    // sysfs and devpts. Once the list has any entry it decides alone.
    if (drivers.empty()) {
        return IsTtyClassDevice(sources.sysfs_char_devices, major, minor) ||
               IsPseudoTerminal(file.handle.Get());
    }
    for (const TerminalNumbers &driver : drivers) {
        // Both ends belong to the range: with 4 and 64-95, device 4:95 matches and 4:96 does not.
        if (driver.major == major && minor >= driver.first_minor && minor <= driver.last_minor) {
            return true;
        }
    }
    return false;
}

bool IsPseudoTerminal(int fd) {
    struct statfs file_system {};
    return ::fstatfs(fd, &file_system) == 0 && file_system.f_type == DEVPTS_SUPER_MAGIC;
}

bool IsTerminalAlias(const PinnedFile &file) {
    struct Alias {
        unsigned major, minor;
    };
    constexpr Alias kAliases[] = {
        {5, 0}, // /dev/tty: the caller's controlling terminal
        {5, 1}, // /dev/console
        {5, 2}, // /dev/ptmx: a new pseudo-terminal on each open
        {4, 0}, // /dev/tty0: the current virtual console
    };
    for (const Alias &alias : kAliases) {
        if (HasDeviceNumber(file, ::makedev(alias.major, alias.minor))) {
            return true;
        }
    }
    return false;
}

// Compares numbers only and does not ask whether the file is a terminal. /dev/tty has its own
// number, 5:0, not that of the terminal behind it, so IsTerminalAlias has to catch that one.
bool IsOwnTerminal(const PinnedFile &file) {
    const std::optional<dev_t> controlling = ParseControllingTerminal(TextOf("/proc/self/stat"));
    // A process without a controlling terminal gives device 0, not nullopt, and goes on to the
    // standard descriptors.
    if (!controlling || HasDeviceNumber(file, *controlling)) {
        return true;
    }
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat status {};
        // A closed descriptor fails fstat and is passed over, as is one redirected to a file or
        // pipe.
        if (::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) &&
            HasDeviceNumber(file, status.st_rdev)) {
            return true;
        }
    }
    return false;
}

// For example, "42 (a) b) S 1 42 42 34817 -1" is cut after "b)", which leaves "S" as field 0 and
// 34817 as field 4: device 136:1.
std::optional<dev_t> ParseControllingTerminal(std::string_view stat_line) {
    const size_t name_end = stat_line.rfind(')');
    if (name_end == std::string_view::npos) {
        return std::nullopt;
    }
    // After the name: state, parent, process group, session, tty_nr.
    const std::vector<std::string_view> fields = Words(stat_line.substr(name_end + 1));
    if (fields.size() < 5) {
        return std::nullopt;
    }
    const std::optional<uint32_t> tty_nr = Word32(fields[4]);
    if (!tty_nr) {
        return std::nullopt;
    }
    return DecodeKernelDevice(*tty_nr);
}

// For example, "7: FLOCK ADVISORY WRITE 812 08:01:5120 0 EOF" gives 812 for device 8:1 and inode
// 5120. The first matching lock with a usable pid wins, even if several processes share the lock.
std::optional<pid_t> ParseLockHolder(std::string_view locks, dev_t device, ino_t inode) {
    for (const std::string_view line : Split(locks, '\n')) {
        const std::vector<std::string_view> words = Words(line);
        if (words.size() < 2 || words[1] == "->") {
            continue;
        }
        // The file is the first word with two colons (the id has one), the holder the word before.
        for (size_t at = 2; at < words.size(); ++at) {
            if (std::count(words[at].begin(), words[at].end(), ':') != 2) {
                continue;
            }
            const std::optional<int64_t> pid = NumberIn<int64_t>(words[at - 1], 10);
            // A pid of -1 or 0 does not end the search: a later line may list another lock on the
            // same file with a real pid.
            if (NamesFile(words[at], device, inode) && pid && *pid > 0 && *pid <= INT32_MAX) {
                return static_cast<pid_t>(*pid);
            }
            break;
        }
    }
    return std::nullopt;
}

// The answer is a snapshot: the holder may release the lock or exit before the caller uses the
// pid.
std::optional<pid_t> LockHolder(const PinnedFile &file) {
    return ParseLockHolder(TextOf("/proc/locks"), file.status.st_dev, file.status.st_ino);
}

std::string GroupName(gid_t group) {
    std::vector<char> buffer(1024);
    for (;;) {
        struct group entry {};
        struct group *found = nullptr;
        const int error = ::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means that the entry did not fit. The buffer doubles from 1024 bytes up to 1 MiB;
        // if that is still too small, the number is returned, which also bounds the loop.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == 0 && found != nullptr && found->gr_name != nullptr) {
            // gr_name points into `buffer`, so the name is copied into the returned string before
            // the buffer goes away.
            return found->gr_name;
        }
        return std::to_string(group);
    }
}

} // namespace port
