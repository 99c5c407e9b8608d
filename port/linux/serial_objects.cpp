// libport.h's serial port objects: each a port of the port type (serial_port.h) shared by its
// calls as shared_port.h says, so that a close ends the waits of the calls on other threads and
// waits for them to let go before the port goes. The settings fields are checked by the settings
// text's own rules: they are written out as a text and parsed, so a field is taken exactly where
// OPENCOM's text would take it, and a wrong one has the same reason.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include <poll.h>

#include "contained.h"
#include "failure_reason.h"
#include "fork_generation.h"
#include "serial_list.h"
#include "serial_port.h"
#include "shared_port.h"
#include "text.h"

#include "libport.h"

#define PORT_SERIAL_API extern "C" __attribute__((visibility("default")))

struct port_serial {
    // One close at a time.
    port::ForkSafeMutex change;
    port::SharedPort<port::SerialPort> shared;
};

namespace port {

namespace {

using Hold = SharedPort<SerialPort>::Hold;

// Connecting to a network port, and each answer of its server, are waited for this long.
constexpr std::chrono::milliseconds kNetworkWait{5000};

std::string Quoted(std::string_view part, std::string_view value) {
    return std::string(part) + " \"" + std::string(value) + "\"";
}

// A byte of a field as a reason shows it: itself where it is printable, else \xNN.
std::string Shown(char c) {
    if (c >= ' ' && c <= '~') {
        return std::string(1, c);
    }
    constexpr char kDigits[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    return std::string("\\x") + kDigits[byte >> 4] + kDigits[byte & 0xF];
}

std::optional<FlowControl> FlowOf(uint8_t value) {
    switch (value) {
    case PORT_FLOW_NONE:
        return FlowControl::None;
    case PORT_FLOW_RTSCTS:
        return FlowControl::RtsCts;
    case PORT_FLOW_XONXOFF:
        return FlowControl::XonXoff;
    default:
        return std::nullopt;
    }
}

// The options the fields stand for, with the device `name` names; nullopt with the reason
// naming the first wrong field. A loopback plug's frame is checked, and kept for nothing.
std::optional<PortOptions> OptionsOf(std::string_view name, const port_serial_settings &fields,
                                     bool exclusive, const EnvLookup &env) {
    const std::optional<FlowControl> flow = FlowOf(fields.flow_control);
    if (!flow) {
        SetFailureReason(FailureKind::BadText,
                         Quoted("flow control", std::to_string(fields.flow_control)));
        return std::nullopt;
    }
    const unsigned halves = fields.stop_halves;
    const std::string stop = std::to_string(halves / 2) + (halves % 2 != 0 ? ".5" : "");
    if (std::string_view("NEOMSneoms").find(fields.parity) == std::string_view::npos ||
        fields.parity == '\0') {
        SetFailureReason(FailureKind::BadText, Quoted("parity", Shown(fields.parity)));
        return std::nullopt;
    }
    const bool loopback = IsLoopbackName(Trim(name));
    const std::string text = std::string(loopback ? "COM1" : name) + ":" +
                             std::to_string(fields.baud_rate) + "," + fields.parity + "," +
                             std::to_string(fields.data_bits) + "," + stop;
    std::optional<SerialSettings> settings = ParseSerialSettings(text, env);
    if (!settings) {
        return std::nullopt;
    }
    if (loopback) {
        settings->device = kLoopbackName;
    }
    return PortOptions{std::move(*settings), *flow, exclusive};
}

// In the order of enum port_serial_line.
constexpr Line kLines[] = {Line::Dtr, Line::Rts, Line::Break, Line::Cts,
                           Line::Dsr, Line::Ri,  Line::Cd};

std::optional<Line> LineOf(int line) {
    if (line < 0 || static_cast<size_t>(line) >= std::size(kLines)) {
        SetFailureReason(FailureKind::BadText, Quoted("line", std::to_string(line)));
        return std::nullopt;
    }
    return kLines[line];
}

bool IsOutput(Line line) { return line == Line::Dtr || line == Line::Rts || line == Line::Break; }

// Runs `call` on the object's open port, contained: `failed`, with the reason, when there is no
// object or no port open.
template <typename Result, typename Call>
Result OnPort(port_serial *serial, Result failed, Call call) noexcept {
    ClearFailureReason();
    return Contained(failed, [&]() -> Result {
        if (serial == nullptr) {
            SetFailureReason(FailureKind::NotOpen, "no port object");
            return failed;
        }
        const Hold hold(serial->shared);
        if (!hold) {
            SetFailureReason(FailureKind::NotOpen, "");
            return failed;
        }
        return call(*hold);
    });
}

// A count as the calls return it: a read or write of more than 2^63 bytes is not possible.
size_t Clamped(size_t size) { return std::min<size_t>(size, static_cast<size_t>(INT64_MAX)); }

int64_t ReadInto(port_serial *serial, void *buffer, size_t size, std::span<const uint8_t> eol,
                 int64_t timeout_us) {
    return OnPort<int64_t>(serial, -1, [&](SerialPort &port) -> int64_t {
        if (buffer == nullptr && size > 0) {
            SetFailureReason(FailureKind::BadText, "no buffer");
            return -1;
        }
        const ReadResult result = port.Read(static_cast<uint8_t *>(buffer), Clamped(size), eol,
                                            Deadline::InMicroseconds(timeout_us));
        if (result.count == 0 && (result.end == ReadEnd::Lost || result.end == ReadEnd::Closing)) {
            SetReadFailure(port, result.end);
            return -1;
        }
        return static_cast<int64_t>(result.count);
    });
}

// The size of a text in the list's block, its end included; 0 for none.
size_t TextSize(const std::optional<std::string> &text) { return text ? text->size() + 1 : 0; }

const char *PutText(const std::string &text, char *&next) {
    char *const start = next;
    std::memcpy(start, text.c_str(), text.size() + 1);
    next += text.size() + 1;
    return start;
}

const char *PutText(const std::optional<std::string> &text, char *&next) {
    return text ? PutText(*text, next) : nullptr;
}

} // namespace

} // namespace port

using namespace port;

PORT_SERIAL_API port_serial *port_serial_open(const char *name,
                                              const port_serial_settings *settings, int exclusive) {
    ClearFailureReason();
    return Contained<port_serial *>(nullptr, [&]() -> port_serial * {
        if (settings == nullptr) {
            SetFailureReason(FailureKind::BadText, "no settings");
            return nullptr;
        }
        const std::optional<PortOptions> options =
            OptionsOf(name != nullptr ? name : "", *settings, exclusive != 0, ProcessEnvironment());
        if (!options) {
            return nullptr;
        }
        auto serial = std::make_unique<port_serial>();
        std::unique_ptr<SerialPort> port = IsLoopbackName(options->settings.device)
                                               ? OpenLoopbackPort()
                                               : OpenNamedPort(*options, kNetworkWait);
        if (!port) {
            return nullptr;
        }
        serial->shared.Put(std::move(port));
        return serial.release();
    });
}

PORT_SERIAL_API void port_serial_close(port_serial *serial) {
    ClearFailureReason();
    if (serial == nullptr) {
        return;
    }
    Contained([&] {
        std::lock_guard change(serial->change);
        if (std::unique_ptr<SerialPort> port = serial->shared.Take()) {
            port->ShutDown();
        }
    });
}

PORT_SERIAL_API void port_serial_free(port_serial *serial) {
    port_serial_close(serial);
    delete serial;
}

PORT_SERIAL_API int port_serial_reconfigure(port_serial *serial,
                                            const port_serial_settings *settings) {
    return OnPort(serial, -1, [&](SerialPort &port) {
        if (settings == nullptr) {
            SetFailureReason(FailureKind::BadText, "no settings");
            return -1;
        }
        // The device stays the one open; a name is needed for the frame's checks alone.
        const std::optional<PortOptions> options = OptionsOf("COM1", *settings, true, EnvLookup());
        return options && port.Reconfigure(*options) ? 0 : -1;
    });
}

PORT_SERIAL_API int64_t port_serial_read(port_serial *serial, void *buffer, size_t size,
                                         int64_t timeout_us) {
    return ReadInto(serial, buffer, size, {}, timeout_us);
}

PORT_SERIAL_API int64_t port_serial_read_until(port_serial *serial, void *buffer, size_t size,
                                               const void *eol, size_t eol_size,
                                               int64_t timeout_us) {
    if (eol == nullptr) {
        eol_size = 0;
    }
    return ReadInto(serial, buffer, size, {static_cast<const uint8_t *>(eol), eol_size},
                    timeout_us);
}

PORT_SERIAL_API int64_t port_serial_write(port_serial *serial, const void *data, size_t size,
                                          int64_t timeout_us) {
    return OnPort<int64_t>(serial, 0, [&](SerialPort &port) -> int64_t {
        if (data == nullptr && size > 0) {
            SetFailureReason(FailureKind::BadText, "no data");
            return 0;
        }
        return static_cast<int64_t>(port.Write(static_cast<const uint8_t *>(data), Clamped(size),
                                               Deadline::InMicroseconds(timeout_us)));
    });
}

PORT_SERIAL_API int64_t port_serial_available(port_serial *serial) {
    return OnPort<int64_t>(serial, -1, [](SerialPort &port) -> int64_t {
        const std::optional<size_t> count = port.Available();
        return count ? static_cast<int64_t>(*count) : -1;
    });
}

PORT_SERIAL_API int port_serial_drain(port_serial *serial, int64_t timeout_us) {
    return OnPort(serial, -1, [&](SerialPort &port) {
        return port.Drain(Deadline::InMicroseconds(timeout_us)) ? 0 : -1;
    });
}

PORT_SERIAL_API int port_serial_discard(port_serial *serial, int input, int output) {
    return OnPort(serial, -1,
                  [&](SerialPort &port) { return port.Discard(input != 0, output != 0) ? 0 : -1; });
}

PORT_SERIAL_API int port_serial_set_line(port_serial *serial, int line, int on) {
    return OnPort(serial, -1, [&](SerialPort &port) {
        const std::optional<Line> which = LineOf(line);
        if (which && !IsOutput(*which)) {
            SetFailureReason(FailureKind::BadText,
                             Quoted("line", std::to_string(line)) + " is read, not set");
            return -1;
        }
        return which && port.SetLine(*which, on != 0) ? 0 : -1;
    });
}

PORT_SERIAL_API int port_serial_get_line(port_serial *serial, int line) {
    return OnPort(serial, -1, [&](SerialPort &port) {
        const std::optional<Line> which = LineOf(line);
        if (which && IsOutput(*which)) {
            SetFailureReason(FailureKind::BadText,
                             Quoted("line", std::to_string(line)) + " is set, not read");
            return -1;
        }
        return which ? port.LineLevel(*which) : -1;
    });
}

PORT_SERIAL_API int port_serial_send_break(port_serial *serial, uint32_t milliseconds) {
    return OnPort(serial, -1, [&](SerialPort &port) {
        if (!port.SetLine(Line::Break, true)) {
            return -1;
        }
        // The port's `closing` alone, as a timer that a close ends early.
        pollfd closing{port.closing.Get(), POLLIN, 0};
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
        while (::poll(&closing, 1, PollMilliseconds(deadline)) == 0 && Clock::now() < deadline) {
        }
        return port.SetLine(Line::Break, false) ? 0 : -1;
    });
}

PORT_SERIAL_API int32_t port_serial_list(port_serial_info **list) {
    ClearFailureReason();
    return Contained<int32_t>(-1, [&]() -> int32_t {
        if (list == nullptr) {
            SetFailureReason(FailureKind::BadText, "no list");
            return -1;
        }
        *list = nullptr;
        const std::optional<std::vector<SerialPortInfo>> ports = ListSerialPorts();
        if (!ports) {
            SetFailureReason(FailureKind::NoSuchDevice, "/sys/class/tty");
            return -1;
        }
        // One block: the records, then their texts.
        size_t size = ports->size() * sizeof(port_serial_info);
        for (const SerialPortInfo &info : *ports) {
            size += info.port.size() + 1 + TextSize(info.id) + TextSize(info.driver) +
                    TextSize(info.description) + TextSize(info.serial_number);
        }
        auto *records = static_cast<port_serial_info *>(std::malloc(size > 0 ? size : 1));
        if (records == nullptr) {
            return -1;
        }
        char *next = reinterpret_cast<char *>(records + ports->size());
        for (size_t i = 0; i < ports->size(); ++i) {
            const SerialPortInfo &info = (*ports)[i];
            records[i] = port_serial_info{
                PutText(info.port, next),
                PutText(info.id, next),
                PutText(info.driver, next),
                PutText(info.description, next),
                PutText(info.serial_number, next),
                info.vendor_id ? int32_t{*info.vendor_id} : -1,
                info.product_id ? int32_t{*info.product_id} : -1,
            };
        }
        *list = records;
        return static_cast<int32_t>(ports->size());
    });
}

PORT_SERIAL_API void port_serial_free_list(port_serial_info *list, int32_t) { std::free(list); }
