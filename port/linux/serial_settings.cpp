#include "serial_settings.h"
#include "failure_reason.h"
#include "net_address.h"
#include "text.h"

#include <charconv>
#include <cstdlib>
#include <vector>

namespace port {

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A number of the frame without the zeros before its first digit that counts, so that the rate,
// the data bits and the stop bits all take leading zeros alike ("09600", "08", "01.5"); "0" stays.
// COMn takes none: it is a name (see ComPortDevice).
std::string_view WithoutLeadingZeros(std::string_view number) {
    while (number.size() > 1 && number[0] == '0' && IsDigit(number[1])) {
        number.remove_prefix(1);
    }
    return number;
}

// Plain decimal digits only: no sign, no spaces, no overflow.
std::optional<uint32_t> ParseDecimal(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (!IsDigit(c)) {
            return std::nullopt;
        }
    }
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// `name` must have at least three characters, as substr(3) throws on a shorter one; DeviceOf
// checks that first.
std::optional<std::string> ComPortDevice(std::string_view name, const EnvLookup &env) {
    const std::string_view digits = name.substr(3);
    // "COM01" would leave it unclear whether PORT_COM01 or PORT_COM1 names it.
    if (digits.empty() || digits.front() == '0') {
        return std::nullopt;
    }
    const std::optional<uint32_t> number = ParseDecimal(digits);
    if (!number) {
        return std::nullopt;
    }
    // An empty std::function throws when called, so it is tested first.
    if (env) {
        const std::optional<std::string> mapped = env("PORT_COM" + std::to_string(*number));
        if (mapped && !mapped->empty()) {
            return *mapped;
        }
    }
    // The number is at least 1, since a leading zero was refused above, so the subtraction cannot
    // wrap: COM1 gives /dev/ttyS0.
    return "/dev/ttyS" + std::to_string(*number - 1);
}

// The script names the device, so it stays among the devices: under /dev/ and never out of it.
std::optional<std::string> PathDevice(std::string_view path) {
    constexpr std::string_view kDevices = "/dev/";
    if (!path.starts_with(kDevices) || path.size() == kDevices.size()) {
        return std::nullopt;
    }
    // Whole components are compared: "/dev/../etc/x" is refused, while "/dev/a..b" passes.
    for (const std::string_view component : Split(path, '/')) {
        if (component == "..") {
            return std::nullopt;
        }
    }
    return std::string(path);
}

std::optional<std::string> DeviceOf(std::string_view name, const EnvLookup &env) {
    // A network port's address is its own device's to read (see net_address.h).
    if (IsNetworkPortName(name)) {
        return std::string(name);
    }
    if (name.size() >= 3 && Upper(name[0]) == 'C' && Upper(name[1]) == 'O' &&
        Upper(name[2]) == 'M') {
        return ComPortDevice(name, env);
    }
    return PathDevice(name);
}

std::optional<Parity> ParityOf(std::string_view text) {
    if (text.size() != 1) {
        return std::nullopt;
    }
    switch (Upper(text.front())) {
    case 'N':
        return Parity::None;
    case 'E':
        return Parity::Even;
    case 'O':
        return Parity::Odd;
    case 'M':
        return Parity::Mark;
    case 'S':
        return Parity::Space;
    default:
        return std::nullopt;
    }
}

// The spelling must match exactly, so "1.0" is refused.
std::optional<StopBits> StopBitsOf(std::string_view text) {
    if (text == "1") {
        return StopBits::One;
    }
    if (text == "1.5") {
        return StopBits::OneAndHalf;
    }
    if (text == "2") {
        return StopBits::Two;
    }
    return std::nullopt;
}

std::optional<int> DataBitsOf(std::string_view text) {
    if (text.size() == 1 && text.front() >= '5' && text.front() <= '8') {
        return text.front() - '0';
    }
    return std::nullopt;
}

// POSIX does not promise that B9600 equals 9600, so each number is paired with its constant.
struct Rate {
    uint32_t baud;
    speed_t speed;
};

constexpr Rate kRates[] = {
    {50, B50},           {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},         {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600},     {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

} // namespace

EnvLookup ProcessEnvironment() {
    return [](const std::string &name) -> std::optional<std::string> {
        const char *value = std::getenv(name.c_str());
        if (value == nullptr) {
            return std::nullopt;
        }
        // Copied, because a later change to the environment may overwrite what getenv points to.
        return std::string(value);
    };
}

std::optional<SerialSettings> ParseSerialSettings(std::string_view text, const EnvLookup &env) {
    // The first part that is wrong, in the order of the text, is the reason.
    const auto bad = [](std::string_view part, std::string_view written,
                        std::string_view form = {}) {
        std::string detail = std::string(part) + (part.empty() ? "\"" : " \"");
        detail.append(written).append("\"");
        if (!form.empty()) {
            detail.append(" (").append(form).append(")");
        }
        SetFailureReason(FailureKind::BadText, detail);
        return std::nullopt;
    };
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return bad("", text, "<port>:<baud>,<parity>,<data>,<stop>");
    }
    const std::string_view name = Trim(text.substr(0, colon));
    std::optional<std::string> device = DeviceOf(name, env);
    if (!device) {
        return bad("port", name);
    }
    const std::vector<std::string_view> fields = Split(text.substr(colon + 1), ',');
    if (fields.size() != 4) {
        return bad("frame", Trim(text.substr(colon + 1)), "<baud>,<parity>,<data>,<stop>");
    }
    const std::optional<uint32_t> baud = ParseDecimal(WithoutLeadingZeros(fields[0]));
    if (!baud || *baud == 0 || *baud > kHighestRate) {
        return bad("baud rate", fields[0]);
    }
    const std::optional<Parity> parity = ParityOf(fields[1]);
    if (!parity) {
        return bad("parity", fields[1]);
    }
    const std::optional<int> data_bits = DataBitsOf(WithoutLeadingZeros(fields[2]));
    if (!data_bits) {
        return bad("data bits", fields[2]);
    }
    const std::optional<StopBits> stop_bits = StopBitsOf(WithoutLeadingZeros(fields[3]));
    if (!stop_bits) {
        return bad("stop bits", fields[3]);
    }
    return SerialSettings{std::move(*device), *baud, *parity, *data_bits, *stop_bits};
}

// Matches exactly, without rounding to a near rate. 0 is not in the table, which keeps out B0, the
// termios request to hang up.
std::optional<speed_t> TermiosSpeed(uint32_t baud) {
    for (const Rate &rate : kRates) {
        if (rate.baud == baud) {
            return rate.speed;
        }
    }
    return std::nullopt;
}

std::optional<uint32_t> TermiosBaud(speed_t speed) {
    for (const Rate &rate : kRates) {
        if (rate.speed == speed) {
            return rate.baud;
        }
    }
    return std::nullopt;
}

std::optional<termios> TermiosFor(const SerialSettings &settings, termios base) {
    if (settings.data_bits < 5 || settings.data_bits > 8) {
        return std::nullopt;
    }
    termios t = base;
    cfmakeraw(&t);
    // cfmakeraw leaves these as they were; a program that used the port before may have set them.
    t.c_iflag &= ~(IXOFF | IXANY | INPCK | IGNPAR | IUCLC);
    t.c_iflag |= IGNBRK;
    // CIBAUD too: a separate input rate (left by termios2, or by a program before) would stay.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CIBAUD);
    t.c_cflag |= CLOCAL | CREAD;
    constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[settings.data_bits - 5];
    switch (settings.parity) {
    case Parity::None:
        break;
    case Parity::Even:
        t.c_cflag |= PARENB;
        break;
    case Parity::Odd:
        t.c_cflag |= PARENB | PARODD;
        break;
    // With CMSPAR the parity bit is constant: PARODD makes it 1 (mark), else 0 (space).
    case Parity::Mark:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case Parity::Space:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    }
    if (settings.stop_bits != StopBits::One) {
        t.c_cflag |= CSTOPB;
    }
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (const std::optional<speed_t> speed = TermiosSpeed(settings.baud)) {
        cfsetispeed(&t, *speed);
        cfsetospeed(&t, *speed);
    }
    return t;
}

} // namespace port
