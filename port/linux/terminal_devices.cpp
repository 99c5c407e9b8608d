/*
 * Tells terminals from other files by the device numbers and file system types that stat and
 * statfs give. MayBeTerminal reads the kernel's driver list afresh at each call, has
 * ParseTerminalDrivers turn it into ranges of numbers, and looks for one that holds the path's
 * device; when the list yields no range it asks sysfs and devpts instead. IsTerminalAlias compares
 * with a fixed table, and IsPseudoTerminal asks about an open descriptor. No state is kept between
 * calls, so they may come in any order.
 */
#include "terminal_devices.h"
#include "text.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

namespace port {

namespace {

// The whole text must be decimal digits: from_chars takes no sign or blank for an unsigned, fails
// on an empty text or an overflow, and stops at the first other character, so "64x" leaves end
// short of the text's end and is refused.
std::optional<unsigned> Number(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The words are views into the caller's text and last no longer than it does.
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

std::optional<TerminalNumbers> LineNumbers(std::string_view line) {
    const std::vector<std::string_view> words = Words(line);
    if (words.size() < 5) {
        return std::nullopt;
    }
    // Counted from the end: the type is last, the minors before it, the major before them.
    const std::string_view minors = words[words.size() - 2];
    // With no dash, find gives npos and substr takes the whole word: a line ending in "4 64-95
    // serial" becomes {4, 64, 95}, one ending in "5 0 system" {5, 0, 0}.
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
    // An entry that is missing or is no link sets error instead of throwing, and counts as not a
    // tty.
    std::error_code error;
    const std::filesystem::path subsystem = std::filesystem::read_symlink(entry, error);
    return !error && subsystem.filename() == "tty";
}

bool IsOnDevpts(const std::string &path) {
    struct statfs file_system {};
    return ::statfs(path.c_str(), &file_system) == 0 && file_system.f_type == DEVPTS_SUPER_MAGIC;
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

bool MayBeTerminal(const std::string &path, const TerminalSources &sources) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) {
        return false;
    }
    // st_rdev is the device the node stands for; st_dev would be the file system the node lies on.
    const unsigned major = ::major(status.st_rdev);
    const unsigned minor = ::minor(status.st_rdev);
    // A list that does not open reads as an empty text, so it ends in the fallback below like one
    // without a usable line.
    std::ifstream list(sources.drivers_list);
    const std::string text{std::istreambuf_iterator<char>(list), std::istreambuf_iterator<char>()};
    const std::vector<TerminalNumbers> drivers = ParseTerminalDrivers(text);
    if (drivers.empty()) {
        return IsTtyClassDevice(sources.sysfs_char_devices, major, minor) || IsOnDevpts(path);
    }
    for (const TerminalNumbers &driver : drivers) {
        // Both ends belong to the range: {4, 64, 95} takes 4:64 and 4:95 but not 4:96.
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

bool IsTerminalAlias(const std::string &path) {
    struct Alias {
        unsigned major, minor;
    };
    constexpr Alias kAliases[] = {
        {5, 0}, // /dev/tty: the caller's controlling terminal
        {5, 1}, // /dev/console
        {5, 2}, // /dev/ptmx: a new pseudo-terminal on each open
        {4, 0}, // /dev/tty0: the current virtual console
    };
    struct stat status {};
    // stat follows symbolic links, so a link to /dev/tty is known by its target's numbers.
    if (::stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) {
        return false;
    }
    for (const Alias &alias : kAliases) {
        if (::major(status.st_rdev) == alias.major && ::minor(status.st_rdev) == alias.minor) {
            return true;
        }
    }
    return false;
}

} // namespace port
