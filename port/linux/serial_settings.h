// The settings text of OPENCOM and the termios it stands for. Nothing here touches a device, so the
// parsing is tested on its own.
//
// The text is "<port>:<baud>,<parity>,<data bits>,<stop bits>", with spaces or tabs allowed around
// each part. <port> is COMn (n >= 1, no leading zero, "COM" in any case), an absolute path under
// /dev/, or a network port (rfc2217://HOST:PORT or socket://HOST:PORT, taken as it is: see
// net_address.h). COMn is the device that the environment variable PORT_COMn names when it is set
// and not empty, taken as it is, else /dev/ttyS<n-1>. A path ends at the last ':' of the text, so
// paths with colons (/dev/serial/by-path/...) work; a path with a ".." component is refused. <baud>
// is any rate from 1 to kHighestRate, whether termios has a constant for it or not (31250, 250000),
// <parity> one of N, E, O, M, S in either case, <data bits> 5 to 8, <stop bits> 1, 1.5 or 2; the
// three numbers may have leading zeros ("09600", "08", "01.5"), the n of COMn none.
#pragma once

#include <termios.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "serial_device.h"
#include "terminal_rate.h"

namespace port {

// 20 Mbaud: above the fastest UARTs Linux drives (12 to 15.6 Mbaud), far below where a driver's
// 32-bit arithmetic on 16 or 64 times the rate could overflow.
constexpr uint32_t kHighestRate = 20000000;

enum class Parity { None, Even, Odd, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };

struct SerialSettings {
    std::string device;
    uint32_t baud = 0;
    Parity parity = Parity::None;
    int data_bits = 8;
    StopBits stop_bits = StopBits::One;
};

// The value of an environment variable, or nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string &name)>;
// The environment of the process.
EnvLookup ProcessEnvironment();

// nullopt for a text that is not of the form above, with the calling thread's failure reason
// naming the first part that is wrong ("bad settings text: baud rate \"96OO\""). `env` may be
// empty: COMn is then /dev/ttyS<n-1>.
std::optional<SerialSettings> ParseSerialSettings(std::string_view text, const EnvLookup &env);

// The termios constant of a baud rate (B9600 for 9600); nullopt when termios has none.
std::optional<speed_t> TermiosSpeed(uint32_t baud);
// The baud rate of a termios constant (9600 for B9600); nullopt for one it does not name.
std::optional<uint32_t> TermiosBaud(speed_t speed);

// `base` made raw and set to the frame and rate of `settings`; nullopt for data bits outside 5 to
// 8. A rate termios has no constant for keeps `base`'s, for termios2 to set (SetTerminalRate); the
// input rate follows the output's (CIBAUD 0). Raw here means every byte passes as it is, both ways:
// no echo, no signals, no software or hardware flow control (RTS is the script's to drive), and a
// break received is ignored rather than read as a 0 byte. CLOCAL, so the modem lines never hang the
// port up; VMIN and VTIME 0, as reads wait in poll. Termios has no 1.5 stop bits: they are set as
// 2, which a UART sends as 1.5 with 5 data bits and as 2 with 6 to 8.
std::optional<termios> TermiosFor(const SerialSettings &settings, termios base);

// The driver's requests on an open port, for its settings and its rate, its modem lines, the break
// and the output queue, and what kind of port it is: the system's, or a test's stand-in (a
// pseudo-terminal keeps any rate, has no modem lines and no break, and the queue of one that is
// read empties at once). Each request returns 0, or -1 with errno set when the driver refuses.
struct PortDriver {
    int (*get_settings)(int fd, termios *settings);       // tcgetattr
    int (*set_settings)(int fd, const termios *settings); // tcsetattr, at once
    int (*get_lines)(int fd, int *lines);            // TIOCMGET: the TIOCM_* bits of every line
    int (*change_lines)(int fd, bool on, int lines); // TIOCMBIS or TIOCMBIC: raise or drop `lines`
    int (*set_break)(int fd, bool on);               // TIOCSBRK or TIOCCBRK
    int (*queued_output)(int fd, int *bytes);        // TIOCOUTQ: bytes not yet sent
    bool (*is_pseudo_terminal)(int fd);              // on the devpts file system
    int (*set_any_rate)(int fd, uint32_t baud);      // termios2, BOTHER: a rate without a Bxxx
    int (*get_rates)(int fd, LineRates *rates);      // termios2: the rates the driver runs
};
PortDriver SystemPortDriver();

// MakeTermiosSerial() with PORT_COMn read through `env` rather than the process environment, and
// the driver's requests made through `driver`.
std::unique_ptr<SerialDevice> MakeTermiosSerial(EnvLookup env,
                                                PortDriver driver = SystemPortDriver());

} // namespace port
