/*
 * Speaks the client's side of Telnet with the Com Port Control Option, without doing any input or
 * output itself. Received bytes go through a state machine that separates serial data from
 * negotiation and subnegotiations; replies gather in an output buffer that the caller must take
 * and send, both after construction and after each receive. Requests are built as values and then
 * encoded into a buffer of the caller's choice. The server's answers are kept by command until
 * forgotten, and can be turned into readable text.
 */
#include "rfc2217.h"

#include <iterator>
#include <utility>

namespace port::rfc2217 {

namespace {

// Telnet's bytes (RFC 854) and the options this client knows (RFC 856, 858, 2217).
constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;
constexpr uint8_t kBinary = 0;
constexpr uint8_t kSuppressGoAhead = 3;
constexpr uint8_t kComPortOption = 44;
// The server's answers are the client's command + this; its modem-line notice is 107.
constexpr uint8_t kServerOffset = 100;
constexpr uint8_t kNotifyModemState = 107;
// A subnegotiation longer than any the option has is not kept (nor its end acted on).
constexpr size_t kLongestSubnegotiation = 64;

// One list serves both directions: what the client agrees to do itself and what it lets the server
// do.
bool Accepted(uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}

// Both tables are indexed by the code on the wire. Entry 0 has no name, so a lookup must exclude
// it first.
constexpr const char *kParityNames[] = {nullptr, "none", "odd", "even", "mark", "space"};
constexpr const char *kStopBitNames[] = {nullptr, "1", "2", "1.5"};

// Two digits a byte, so 0x01 and 0x2c give "0x012c"; an empty value gives "nothing".
std::string Hex(const std::vector<uint8_t> &value) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text = "0x";
    for (const uint8_t byte : value) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return value.empty() ? "nothing" : text;
}

} // namespace

// Highest byte first: 115200 is 0x0001C200 and goes out as 00 01 C2 00. A byte of 255 is left
// single here, as AppendRequest doubles it.
Request SetBaudRate(uint32_t baud) {
    return {Command::SetBaudRate,
            {static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16),
             static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)}};
}

Request SetDataSize(int bits) { return {Command::SetDataSize, {static_cast<uint8_t>(bits)}}; }

Request SetParity(Parity parity) {
    struct Code {
        Parity parity;
        uint8_t code;
    };
    // Codes are spelled out, so the wire values do not depend on the order of the Parity
    // enumerators.
    constexpr Code kCodes[] = {{Parity::None, 1},
                               {Parity::Odd, 2},
                               {Parity::Even, 3},
                               {Parity::Mark, 4},
                               {Parity::Space, 5}};
    for (const Code &code : kCodes) {
        if (code.parity == parity) {
            return {Command::SetParity, {code.code}};
        }
    }
    return {Command::SetParity, {0}};
}

Request SetStopSize(StopBits stop_bits) {
    // Whatever is neither One nor Two is sent as 3, the code named "1.5" above.
    const uint8_t code = stop_bits == StopBits::One ? 1 : stop_bits == StopBits::Two ? 2 : 3;
    return {Command::SetStopSize, {code}};
}

Request SetControl(Control control) {
    return {Command::SetControl, {static_cast<uint8_t>(control)}};
}

Request SetModemStateMask(uint8_t mask) { return {Command::SetModemStateMask, {mask}}; }

Request PurgeData(Purge what) { return {Command::PurgeData, {static_cast<uint8_t>(what)}}; }

std::string_view SettingName(Command command) {
    switch (command) {
    case Command::SetBaudRate:
        return "baud rate";
    case Command::SetDataSize:
        return "data bits";
    case Command::SetParity:
        return "parity";
    case Command::SetStopSize:
        return "stop bits";
    case Command::SetControl:
        return "control";
    case Command::SetModemStateMask:
        return "modem state mask";
    case Command::PurgeData:
        return "purge";
    }
    return "setting";
}

std::string ValueText(Command command, const std::vector<uint8_t> &value) {
    if (command == Command::SetBaudRate && value.size() == 4) {
        // Widened before shifting, since a byte of 128 or more shifted by 24 would not fit an int.
        // The bytes 00 00 25 80 give 9600.
        const uint32_t baud = (uint32_t{value[0]} << 24) | (uint32_t{value[1]} << 16) |
                              (uint32_t{value[2]} << 8) | value[3];
        return std::to_string(baud);
    }
    if (value.size() != 1) {
        return Hex(value);
    }
    const uint8_t code = value.front();
    if (command == Command::SetParity && code > 0 && code < std::size(kParityNames)) {
        return kParityNames[code];
    }
    if (command == Command::SetStopSize && code > 0 && code < std::size(kStopBitNames)) {
        return kStopBitNames[code];
    }
    // Plain numbers such as data bits end up here, and so do parity and stop codes outside the
    // tables.
    return std::to_string(code);
}

Client::Client() {
    // Each side is marked WantYes as its request is queued, so that Negotiate takes the server's
    // yes as a reply and does not answer it again.
    ours_[kComPortOption] = Side::WantYes;
    Send(kWill, kComPortOption);
    ours_[kBinary] = Side::WantYes;
    Send(kWill, kBinary);
    theirs_[kBinary] = Side::WantYes;
    Send(kDo, kBinary);
}

// The buffer is left empty, so nothing is handed out twice.
std::vector<uint8_t> Client::TakeOutput() { return std::exchange(output_, {}); }

// 255 introduces a command, so as data it is sent twice.
void Client::AppendData(uint8_t byte, std::vector<uint8_t> &out) {
    if (byte == kIac) {
        out.push_back(kIac);
    }
    out.push_back(byte);
}

// Only the value is escaped; the IAC bytes of the frame must stay single to be read as commands.
void Client::AppendRequest(const Request &request, std::vector<uint8_t> &out) {
    out.insert(out.end(), {kIac, kSb, kComPortOption, static_cast<uint8_t>(request.command)});
    for (const uint8_t byte : request.value) {
        AppendData(byte, out);
    }
    out.insert(out.end(), {kIac, kSe});
}

// The state lives in members, so a sequence may be split anywhere between calls: 41 FF in one and
// FF 42 in the next add 41 FF 42 to the data.
void Client::Receive(const uint8_t *bytes, size_t size, std::vector<uint8_t> &data) {
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = bytes[i];
        switch (mode_) {
        case Mode::Data:
            if (byte == kIac) {
                mode_ = Mode::Iac;
            } else {
                data.push_back(byte);
            }
            break;
        case Mode::Iac:
            // Set first, so that an escaped 255 and ignored commands return to plain data; the
            // branches below override it.
            mode_ = Mode::Data;
            if (byte == kIac) {
                data.push_back(byte);
            } else if (byte == kSb) {
                sub_.clear();
                sub_overflow_ = false;
                mode_ = Mode::Sub;
            } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
                verb_ = byte;
                mode_ = Mode::Verb;
            }
            // Any other command (NOP, GA, a stray SE) means nothing to a serial port.
            break;
        case Mode::Verb:
            Negotiate(verb_, byte);
            mode_ = Mode::Data;
            break;
        case Mode::Sub:
            if (byte == kIac) {
                mode_ = Mode::SubIac;
            } else if (sub_.size() < kLongestSubnegotiation) {
                sub_.push_back(byte);
            } else {
                // Reading goes on to find the end, but EndSubnegotiation then drops the whole
                // message rather than act on a cut one.
                sub_overflow_ = true;
            }
            break;
        case Mode::SubIac:
            if (byte == kIac) {
                if (sub_.size() < kLongestSubnegotiation) {
                    sub_.push_back(byte);
                } else {
                    sub_overflow_ = true;
                }
                mode_ = Mode::Sub;
            } else if (byte == kSe) {
                EndSubnegotiation();
                mode_ = Mode::Data;
            } else {
                // A command inside a subnegotiation ends it unheard; the command counts.
                mode_ = Mode::Iac;
                // Steps back so that the loop reads this byte again, now as a command: in IAC SB
                // 44 IAC WILL 0 the WILL is still negotiated. At index 0 the unsigned wrap is
                // undone by the loop's increment.
                --i;
            }
            break;
        }
    }
}

OptionState Client::ComPortOption() const {
    // Either side's yes will do: some servers only answer the client's offer, others (pyserial's)
    // offer it themselves.
    if (ours_[kComPortOption] == Side::Yes || theirs_[kComPortOption] == Side::Yes) {
        return OptionState::Accepted;
    }
    // Refused is not final: a later yes from the server still turns the result to Accepted.
    return ours_[kComPortOption] == Side::WantYes ? OptionState::Asked : OptionState::Refused;
}

// Empty until an answer has come. Forgetting the old one before repeating a request keeps it from
// being taken for the new one.
const std::optional<std::vector<uint8_t>> &Client::Answer(Command command) const {
    return answers_[static_cast<size_t>(command)];
}

void Client::ForgetAnswer(Command command) { answers_[static_cast<size_t>(command)].reset(); }

void Client::Negotiate(uint8_t verb, uint8_t option) {
    // DO and DONT concern the client's side of an option, WILL and WONT the server's; each side
    // has its own state.
    const bool asks_us = verb == kDo || verb == kDont;
    const bool yes = verb == kDo || verb == kWill;
    Side &side = asks_us ? ours_[option] : theirs_[option];
    const uint8_t agree = asks_us ? kWill : kDo;
    const uint8_t decline = asks_us ? kWont : kDont;
    if (yes) {
        // Replying only when something changes keeps the two ends from acknowledging each other
        // without end.
        if (side == Side::Yes) {
            return;
        }
        if (!Accepted(option)) {
            Send(decline, option);
            return;
        }
        // A yes to the client's own request needs no answer.
        if (side == Side::No) {
            Send(agree, option);
        }
        side = Side::Yes;
    } else {
        // Giving up an option that was on must be confirmed. A no while in WantYes is simply the
        // refusal of the client's request and gets no reply.
        if (side == Side::Yes) {
            Send(decline, option);
        }
        side = Side::No;
    }
}

void Client::EndSubnegotiation() {
    // The option and the code are needed at least, which also makes the two indexes below valid.
    if (sub_overflow_ || sub_.size() < 2 || sub_[0] != kComPortOption) {
        return;
    }
    const uint8_t code = sub_[1];
    if (code == kNotifyModemState && sub_.size() == 3) {
        modem_state_ = sub_[2];
    } else if (code >= kServerOffset && size_t{code} - kServerOffset < answers_.size()) {
        answers_[size_t{code} - kServerOffset] = std::vector<uint8_t>(sub_.begin() + 2, sub_.end());
    }
}

void Client::Send(uint8_t verb, uint8_t option) {
    output_.insert(output_.end(), {kIac, verb, option});
}

} // namespace port::rfc2217
