// The list of the machine's serial ports: on a /sys and /dev made by the test, laid out as the
// kernel lays them out (the serial core's port devices between a PC's UART and its terminal, the
// 8250 driver's placeholders, a USB adapter and a USB modem, virtual terminals), and on this
// machine through port_serial_list.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "failure_reason.h"
#include "libport.h"
#include "serial_list.h"

namespace fs = std::filesystem;
using port::SerialPortInfo;

namespace {

// A tree of directories, files and links under a folder of the test's own.
class FakeTree {
public:
    FakeTree() : root_(fs::temp_directory_path() / ("kelvax-sys-" + std::to_string(::getpid()))) {
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~FakeTree() {
        std::error_code error;
        fs::remove_all(root_, error);
    }
    FakeTree(const FakeTree &) = delete;
    FakeTree &operator=(const FakeTree &) = delete;

    port::DeviceTree Tree() const { return {(root_ / "sys").string(), (root_ / "dev").string()}; }

    void File(const std::string &path, const std::string &text) const {
        fs::create_directories((root_ / path).parent_path());
        std::ofstream(root_ / path) << text << "\n";
    }
    // A link at `path` to `target`, relative as the kernel makes them.
    void Link(const std::string &path, const std::string &target) const {
        fs::create_directories((root_ / path).parent_path());
        fs::create_directory_symlink(fs::relative(root_ / target, (root_ / path).parent_path()),
                                     root_ / path);
    }
    void Folder(const std::string &path) const { fs::create_directories(root_ / path); }

    // A terminal `name` in the class, its folder under `device` (none: a virtual terminal).
    void Terminal(const std::string &name, const std::string &device) const {
        const std::string tty = (device.empty() ? "sys/devices/virtual" : device) + "/tty/" + name;
        Folder(tty);
        Link("sys/class/tty/" + name, tty);
        if (!device.empty()) {
            Link(tty + "/device", device);
        }
    }
    void Bus(const std::string &device, const std::string &bus) const {
        Folder("sys/bus/" + bus);
        Link(device + "/subsystem", "sys/bus/" + bus);
    }
    void Driver(const std::string &device, const std::string &bus,
                const std::string &driver) const {
        Folder("sys/bus/" + bus + "/drivers/" + driver);
        Link(device + "/driver", "sys/bus/" + bus + "/drivers/" + driver);
    }

private:
    const fs::path root_;
};

// A PC's UART as kernels since 6.5 put it: the pnp device, the serial core's controller and port.
void PcUart(const FakeTree &tree, const std::string &name, const std::string &pnp,
            const std::string &type) {
    const std::string device = "sys/devices/pnp0/" + pnp;
    tree.Driver(device, "pnp", "serial");
    const std::string controller = device + "/" + pnp + ":0";
    const std::string port = controller + "/" + pnp + ":0.0";
    tree.Bus(controller, "serial-base");
    tree.Bus(port, "serial-base");
    tree.Driver(port, "serial-base", "port");
    tree.Terminal(name, port);
    tree.File(port + "/tty/" + name + "/type", type);
}

void Expect(const SerialPortInfo &got, const SerialPortInfo &wanted) {
    SCOPED_TRACE(wanted.port);
    EXPECT_EQ(got.port, wanted.port);
    EXPECT_EQ(got.id, wanted.id);
    EXPECT_EQ(got.driver, wanted.driver);
    EXPECT_EQ(got.description, wanted.description);
    EXPECT_EQ(got.serial_number, wanted.serial_number);
    EXPECT_EQ(got.vendor_id, wanted.vendor_id);
    EXPECT_EQ(got.product_id, wanted.product_id);
}

} // namespace

TEST(SerialList, ListsThePortsWithADeviceAndAUartByTheirNumbersOrder) {
    FakeTree tree;
    PcUart(tree, "ttyS0", "00:05", "4");
    PcUart(tree, "ttyS10", "00:07", "4");
    PcUart(tree, "ttyS2", "00:06", "1");
    // The 8250 driver's placeholders: type 0, or (without a type) no I/O port and no memory.
    const std::string placeholders = "sys/devices/platform/serial8250/serial8250:0";
    for (const char *name : {"ttyS1", "ttyS3", "ttyS4"}) {
        const std::string port = placeholders + "/serial8250:0." + std::string(name).substr(4);
        tree.Bus(port, "serial-base");
        tree.Terminal(name, port);
    }
    tree.File(placeholders + "/serial8250:0.1/tty/ttyS1/type", "0");
    tree.File(placeholders + "/serial8250:0.3/tty/ttyS3/port", "0x0");
    tree.File(placeholders + "/serial8250:0.3/tty/ttyS3/iomem_base", "0x0");
    tree.File(placeholders + "/serial8250:0.4/tty/ttyS4/port", "0x2F8");
    tree.Driver(placeholders, "platform", "serial8250");
    // A USB adapter: the terminal's device is the usb-serial port below the interface.
    const std::string adapter = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    const std::string adapter_port = adapter + "/1-2:1.0/ttyUSB0";
    tree.Terminal("ttyUSB0", adapter_port);
    tree.Bus(adapter_port, "usb-serial");
    tree.Driver(adapter_port, "usb-serial", "ftdi_sio");
    tree.File(adapter + "/idVendor", "0403");
    tree.File(adapter + "/idProduct", "6001");
    tree.File(adapter + "/serial", "A12345");
    tree.File(adapter + "/product", "FT232R USB UART");
    tree.Link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0", "dev/ttyUSB0");
    // A USB modem: the terminal's device is the interface itself.
    const std::string modem = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-3";
    const std::string interface = modem + "/1-3:1.0";
    tree.Terminal("ttyACM0", interface);
    tree.Bus(interface, "usb");
    tree.Driver(interface, "usb", "cdc_acm");
    tree.File(modem + "/idVendor", "2341");
    tree.File(modem + "/idProduct", "0043");
    tree.File(modem + "/product", "Arduino Uno");
    tree.Link("dev/serial/by-id/usb-Arduino_Uno-if00", "dev/ttyACM0");
    // Virtual terminals: no device.
    for (const char *name : {"tty0", "tty1", "ptmx", "console"}) {
        tree.Terminal(name, "");
    }

    const std::optional<std::vector<SerialPortInfo>> ports = port::ListSerialPorts(tree.Tree());
    ASSERT_TRUE(ports);
    const std::vector<SerialPortInfo> wanted = {
        {"/dev/ttyACM0", "/dev/serial/by-id/usb-Arduino_Uno-if00", "cdc_acm", "Arduino Uno",
         std::nullopt, 0x2341, 0x0043},
        {"/dev/ttyS0", std::nullopt, "serial", "serial", std::nullopt, std::nullopt, std::nullopt},
        {"/dev/ttyS2", std::nullopt, "serial", "serial", std::nullopt, std::nullopt, std::nullopt},
        {"/dev/ttyS4", std::nullopt, "serial8250", "serial8250", std::nullopt, std::nullopt,
         std::nullopt},
        {"/dev/ttyS10", std::nullopt, "serial", "serial", std::nullopt, std::nullopt, std::nullopt},
        {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0", "ftdi_sio",
         "FT232R USB UART", "A12345", 0x0403, 0x6001},
    };
    ASSERT_EQ(ports->size(), wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) {
        Expect((*ports)[i], wanted[i]);
    }
}

TEST(SerialList, IsNoneWhereTheTreeHasNoTerminalClass) {
    FakeTree tree;
    tree.Folder("sys/devices");
    EXPECT_FALSE(port::ListSerialPorts(tree.Tree()));
    tree.Folder("sys/class/tty");
    const std::optional<std::vector<SerialPortInfo>> ports = port::ListSerialPorts(tree.Tree());
    ASSERT_TRUE(ports);
    EXPECT_TRUE(ports->empty());
}

// This machine's /sys, read here apart from the library: every terminal with a device behind it
// and a UART type other than 0 (or none) is listed, and nothing else.
TEST(SerialList, ListsThisMachinesPortsThroughTheLibrary) {
    std::set<std::string> expected;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator("/sys/class/tty", error)) {
        if (!fs::exists(entry.path() / "device")) {
            continue;
        }
        std::ifstream type(entry.path() / "type");
        int uart = -1;
        if (type >> uart && uart == 0) {
            continue;
        }
        expected.insert("/dev/" + entry.path().filename().string());
    }
    if (error) {
        GTEST_SKIP() << "no /sys/class/tty here";
    }
    port_serial_info *list = nullptr;
    const int32_t count = port_serial_list(&list);
    ASSERT_GE(count, 0) << port::FailureReason();
    std::set<std::string> listed;
    for (int32_t i = 0; i < count; ++i) {
        ASSERT_NE(list[i].port, nullptr);
        listed.insert(list[i].port);
        EXPECT_EQ(std::string(list[i].port).find("/dev/pts"), std::string::npos);
        EXPECT_TRUE(list[i].vendor_id >= -1 && list[i].vendor_id <= 0xFFFF);
        EXPECT_EQ(list[i].vendor_id < 0, list[i].product_id < 0);
        if (i > 0) {
            EXPECT_NE(std::string(list[i - 1].port), list[i].port);
        }
    }
    port_serial_free_list(list, count);
    EXPECT_EQ(listed, expected);
}
