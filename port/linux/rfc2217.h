// The client's side of Telnet with the Com Port Control Option (RFC 2217), as a state machine over
// bytes: what to send for the settings, the lines and the data, and what the server's bytes mean.
// Nothing here touches a socket, so the codec is tested on its own.
//
// The client offers the option (WILL COM-PORT-OPTION) and a binary path both ways (WILL and DO
// BINARY), so that every byte value passes as it is; it accepts SUPPRESS-GO-AHEAD and refuses
// every other option the server proposes. A server that refuses the option still carries the
// bytes: the option's commands are then not sent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial_settings.h"

namespace port::rfc2217 {

// The option's commands the client sends; the server answers each with its code + 100.
enum class Command : uint8_t {
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    SetModemStateMask = 11,
    PurgeData = 12,
};

// The values of SET-CONTROL this client uses.
enum class Control : uint8_t {
    NoFlowControl = 1,
    XonXoffFlowControl = 2,
    HardwareFlowControl = 3,
    BreakOn = 5,
    BreakOff = 6,
    DtrOn = 8,
    DtrOff = 9,
    RtsOn = 11,
    RtsOff = 12,
};

// The bits of NOTIFY-MODEMSTATE (the low four are changes since the last notice).
enum ModemLine : uint8_t {
    kCts = 0x10,
    kDsr = 0x20,
    kRi = 0x40,
    kDcd = 0x80,
};

enum class OptionState {
    Asked,    // no answer yet
    Accepted, // the server takes the option's commands
    Refused,  // a plain Telnet byte stream
};

// A command and its value, as sent and as the server should answer it.
struct Request {
    Command command;
    std::vector<uint8_t> value;
};

Request SetBaudRate(uint32_t baud);
Request SetDataSize(int bits);
Request SetParity(Parity parity);
Request SetStopSize(StopBits stop_bits);
Request SetControl(Control control);
Request SetModemStateMask(uint8_t mask);

// What PURGE-DATA has the server throw away: what it received from the port and has not passed
// on, what it was sent and has not written to the port, or both.
enum class Purge : uint8_t { Received = 1, ToSend = 2, Both = 3 };
Request PurgeData(Purge what);

// For a reason's text: what the command sets ("baud rate", "parity") and what a value of it
// means ("9600", "even", "1.5"; the bytes in hex when they mean nothing).
std::string_view SettingName(Command command);
std::string ValueText(Command command, const std::vector<uint8_t> &value);

class Client {
public:
    Client();

    // The bytes to send before any other: the negotiation to open with, the answers to the
    // server's, in order. Taking them empties the queue.
    std::vector<uint8_t> TakeOutput();

    // Appends the data byte to `out`, an IAC doubled.
    static void AppendData(uint8_t byte, std::vector<uint8_t> &out);
    // Appends IAC SB COM-PORT-OPTION <command> <value> IAC SE, IACs in the value doubled.
    static void AppendRequest(const Request &request, std::vector<uint8_t> &out);

    // Takes bytes the server sent: data bytes are appended to `data`, the option's answers and
    // notices recorded, negotiation answered (see TakeOutput).
    void Receive(const uint8_t *bytes, size_t size, std::vector<uint8_t> &data);

    OptionState ComPortOption() const;
    // The value the server last answered `command` with since ForgetAnswer; nullopt while none.
    const std::optional<std::vector<uint8_t>> &Answer(Command command) const;
    void ForgetAnswer(Command command);
    // The server's last NOTIFY-MODEMSTATE (ModemLine bits), -1 until it sent one.
    int ModemState() const { return modem_state_; }

private:
    // An option's state on one side, after RFC 1143 without its queue: the client asks at most
    // once, and answers only a request that changes the state.
    enum class Side : uint8_t { No, WantYes, Yes };
    enum class Mode : uint8_t { Data, Iac, Verb, Sub, SubIac };

    void Negotiate(uint8_t verb, uint8_t option);
    void EndSubnegotiation();
    void Send(uint8_t verb, uint8_t option);

    std::array<Side, 256> ours_{};   // options the client performs (WILL)
    std::array<Side, 256> theirs_{}; // options the server performs (DO)
    Mode mode_ = Mode::Data;
    uint8_t verb_ = 0;
    std::vector<uint8_t> sub_;
    bool sub_overflow_ = false;
    std::vector<uint8_t> output_;
    std::array<std::optional<std::vector<uint8_t>>, 16> answers_{};
    int modem_state_ = -1;
};

} // namespace port::rfc2217
