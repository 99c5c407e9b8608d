// The machine's serial ports as sysfs tells of them (port_serial_list): every terminal of
// /sys/class/tty that has a device behind it (which leaves out the virtual consoles and the
// pseudo-terminals), but not a port of the serial core whose UART type is 0, "unknown": the
// placeholders that the 8250 driver makes for ttyS0 to ttyS31 whether or not a UART is there.
//
// For each: its name under /dev, the /dev/serial/by-id link that leads to it, the driver of its
// device (past the serial core's own port devices, to the one it serves: "serial" on a PC's
// board, "ftdi_sio", "cdc_acm"), and, for a USB adapter, the vendor and product ids, the serial
// number and the product's name from the USB device above it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace port {

struct SerialPortInfo {
    std::string port; // "/dev/ttyUSB0"
    std::optional<std::string> id;
    std::optional<std::string> driver;
    // The USB product's name; else the driver's name.
    std::optional<std::string> description;
    std::optional<std::string> serial_number;
    std::optional<uint16_t> vendor_id;
    std::optional<uint16_t> product_id;
};

// Where the kernel's device tree and the device files are: the system's, or a test's.
struct DeviceTree {
    std::string sys = "/sys";
    std::string dev = "/dev";
};

// Sorted by port, the numbers in names by their value (ttyS2 before ttyS10); nullopt when
// /sys/class/tty cannot be read.
std::optional<std::vector<SerialPortInfo>> ListSerialPorts(const DeviceTree &tree = {});

} // namespace port
