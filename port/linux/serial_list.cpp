#include "serial_list.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace port {

namespace {

namespace fs = std::filesystem;

// An attribute's text without its line end; nullopt where there is none, or it is empty.
std::optional<std::string> Attribute(const fs::path &file) {
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

// A number as sysfs writes it: decimal, or hex after "0x" (`port`, `iomem_base`), or bare hex
// (USB ids, base 16).
std::optional<uint64_t> Number(const std::optional<std::string> &text, int base = 10) {
    if (!text) {
        return std::nullopt;
    }
    std::string_view digits = *text;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
        return std::nullopt;
    }
    return value;
}

// The last part of where a link leads: the name of a driver or a subsystem.
std::optional<std::string> LinkName(const fs::path &link) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    if (error || target.filename().empty()) {
        return std::nullopt;
    }
    return target.filename().string();
}

// Whether a UART is there. A port of the serial core has a `type`, 0 for a placeholder; where
// that cannot be read, one without an I/O port and without memory is a placeholder. A terminal
// of another driver (USB, ACM) is there since it is listed at all.
bool HasUart(const fs::path &tty) {
    if (const std::optional<uint64_t> type = Number(Attribute(tty / "type"))) {
        return *type != 0;
    }
    const std::optional<uint64_t> io_port = Number(Attribute(tty / "port"));
    const std::optional<uint64_t> memory = Number(Attribute(tty / "iomem_base"));
    if (!io_port && !memory) {
        return true;
    }
    return io_port.value_or(0) != 0 || memory.value_or(0) != 0;
}

// The device the terminal serves: the serial core puts devices of its own ("serial-base": the
// controller and the port) between a UART's device and its terminal.
fs::path ServedDevice(fs::path device) {
    while (LinkName(device / "subsystem") == "serial-base" && device.has_parent_path()) {
        device = device.parent_path();
    }
    return device;
}

// The nearest device above `device` (or itself) that is a USB device: one with a vendor id.
// Empty where there is none below `devices`, the top of the tree.
fs::path UsbDeviceOf(fs::path device, const fs::path &devices) {
    for (; device.has_relative_path() && device != devices && device != device.parent_path();
         device = device.parent_path()) {
        std::error_code error;
        if (fs::exists(device / "idVendor", error)) {
            return device;
        }
    }
    return {};
}

// The /dev/serial/by-id link that leads to the terminal `name`.
std::optional<std::string> IdLink(const fs::path &by_id, const std::string &name) {
    std::error_code error;
    std::vector<std::string> links;
    for (const fs::directory_entry &entry : fs::directory_iterator(by_id, error)) {
        if (LinkName(entry.path()) == name) {
            links.push_back(entry.path().filename().string());
        }
    }
    if (links.empty()) {
        return std::nullopt;
    }
    return "/dev/serial/by-id/" + *std::min_element(links.begin(), links.end());
}

std::optional<uint16_t> UsbId(const fs::path &usb, const char *attribute) {
    if (usb.empty()) {
        return std::nullopt;
    }
    const std::optional<uint64_t> value = Number(Attribute(usb / attribute), 16);
    if (!value || *value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(*value);
}

std::optional<std::string> UsbText(const fs::path &usb, const char *attribute) {
    return usb.empty() ? std::nullopt : Attribute(usb / attribute);
}

// "ttyS10" after "ttyS2": runs of digits compared by their value.
bool NaturalLess(const std::string &a, const std::string &b) {
    size_t i = 0;
    size_t j = 0;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            const size_t a_end = a.find_first_not_of("0123456789", i);
            const size_t b_end = b.find_first_not_of("0123456789", j);
            const std::string_view a_run = std::string_view(a).substr(i, a_end - i);
            const std::string_view b_run = std::string_view(b).substr(j, b_end - j);
            const std::string_view a_digits =
                a_run.substr(std::min(a_run.find_first_not_of('0'), a_run.size()));
            const std::string_view b_digits =
                b_run.substr(std::min(b_run.find_first_not_of('0'), b_run.size()));
            if (a_digits.size() != b_digits.size()) {
                return a_digits.size() < b_digits.size();
            }
            if (a_digits != b_digits) {
                return a_digits < b_digits;
            }
            i += a_run.size();
            j += b_run.size();
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

} // namespace

std::optional<std::vector<SerialPortInfo>> ListSerialPorts(const DeviceTree &tree) {
    const fs::path classes = fs::path(tree.sys) / "class" / "tty";
    const fs::path devices = fs::path(tree.sys) / "devices";
    std::error_code error;
    fs::directory_iterator entries(classes, error);
    if (error) {
        return std::nullopt;
    }
    std::vector<SerialPortInfo> ports;
    for (const fs::directory_entry &entry : entries) {
        const fs::path tty = entry.path();
        const std::string name = tty.filename().string();
        std::error_code ignored;
        // Virtual terminals (consoles, ptmx, the pseudo-terminals) have no device.
        const fs::path device = fs::canonical(tty / "device", ignored);
        if (ignored || !HasUart(tty)) {
            continue;
        }
        const fs::path served = ServedDevice(device);
        const fs::path usb = UsbDeviceOf(served, fs::weakly_canonical(devices, ignored));
        SerialPortInfo info;
        info.port = "/dev/" + name;
        info.id = IdLink(fs::path(tree.dev) / "serial" / "by-id", name);
        info.driver = LinkName(served / "driver");
        info.description = UsbText(usb, "product");
        if (!info.description) {
            info.description = info.driver;
        }
        info.serial_number = UsbText(usb, "serial");
        info.vendor_id = UsbId(usb, "idVendor");
        info.product_id = UsbId(usb, "idProduct");
        ports.push_back(std::move(info));
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo &a, const SerialPortInfo &b) {
        return NaturalLess(a.port, b.port);
    });
    return ports;
}

} // namespace port
