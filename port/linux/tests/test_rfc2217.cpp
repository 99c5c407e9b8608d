// The RFC 2217 codec on its own: what the client sends, how it answers the server's negotiation,
// and what it makes of the server's bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rfc2217.h"

namespace rfc2217 = port::rfc2217;
using Bytes = std::vector<uint8_t>;
using rfc2217::Command;
using rfc2217::OptionState;

namespace {

// Telnet command bytes. IAC starts each command, and SB and SE bracket a subnegotiation; because
// IAC is also the value 255, a 255 meant as data or as part of a value travels as two of them.
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
// Telnet option numbers, the byte after WILL, WONT, DO or DONT. kComPort is the option whose
// subnegotiations carry the serial port's settings and notices.
constexpr uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kComPort = 44;

Bytes EveryByteValue() {
    Bytes bytes;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

// The data the client makes of `bytes`, fed `chunk` bytes at a time.
Bytes Received(rfc2217::Client &client, const Bytes &bytes, size_t chunk = 4096) {
    Bytes data;
    // The client keeps its parsing state between calls, so the chunk size must not change the
    // result. `chunk` must be above 0, or the loop would not advance.
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        // The last piece is cut to what is left: 257 bytes in chunks of 2 end with a piece of 1.
        client.Receive(bytes.data() + at, std::min(chunk, bytes.size() - at), data);
    }
    return data;
}

// A client that has sent its opening negotiation already.
rfc2217::Client Started() {
    rfc2217::Client client;
    // Takes the opening offers away, so that a later TakeOutput shows only what the server's bytes
    // caused.
    client.TakeOutput();
    return client;
}

} // namespace

TEST(Rfc2217, OpensByOfferingTheOptionAndABinaryPathBothWays) {
    rfc2217::Client client;
    EXPECT_EQ(client.TakeOutput(),
              (Bytes{IAC, WILL, kComPort, IAC, WILL, kBinary, IAC, DO, kBinary}));
    EXPECT_EQ(client.TakeOutput(), Bytes{}) << "taken once";
    // Asked lasts until the server answers the offer with DO or DONT.
    EXPECT_EQ(client.ComPortOption(), OptionState::Asked);
    EXPECT_EQ(client.ModemState(), -1);
}

TEST(Rfc2217, AnswersTheServersNegotiationOnceAndRefusesWhatItDoesNotKnow) {
    struct Case {
        const char *what;
        Bytes server;
        Bytes answer;
        OptionState option;
    };
    // WILL and WONT speak of the sender's side, DO and DONT of the receiver's, so each option has
    // two independent directions. That is why the server's own WILL keeps the option accepted
    // although its DONT refuses the client's offer. Only a change of state is answered: a DONT to
    // a pending offer is itself the reply and gets none, while a DONT after DO ends something
    // agreed and is acknowledged with WONT. Answering repeats as well could make two ends reply to
    // each other forever.
    const Case cases[] = {
        {"DO to the offer: agreed, nothing to answer",
         {IAC, DO, kComPort},
         {},
         OptionState::Accepted},
        {"DONT to the offer: refused", {IAC, DONT, kComPort}, {}, OptionState::Refused},
        {"the server's own offer is taken",
         {IAC, WILL, kComPort},
         {IAC, DO, kComPort},
         OptionState::Accepted},
        {"a refusal after an offer of its own",
         {IAC, WILL, kComPort, IAC, DONT, kComPort},
         {IAC, DO, kComPort},
         OptionState::Accepted},
        {"DO, then DONT: the option ends",
         {IAC, DO, kComPort, IAC, DONT, kComPort},
         {IAC, WONT, kComPort},
         OptionState::Refused},
        {"echo is refused",
         {IAC, WILL, kEcho, IAC, DO, kEcho},
         {IAC, DONT, kEcho, IAC, WONT, kEcho},
         OptionState::Asked},
        {"an unknown option is refused", {IAC, DO, 200}, {IAC, WONT, 200}, OptionState::Asked},
        {"go-ahead suppressed both ways, answered once",
         {IAC, WILL, kSuppressGoAhead, IAC, DO, kSuppressGoAhead, IAC, WILL, kSuppressGoAhead},
         {IAC, DO, kSuppressGoAhead, IAC, WILL, kSuppressGoAhead},
         OptionState::Asked},
        {"binary, asked for already, needs no answer",
         {IAC, DO, kBinary, IAC, WILL, kBinary},
         {},
         OptionState::Asked},
        {"a refusal of what is off needs none",
         {IAC, DONT, kEcho, IAC, WONT, kEcho},
         {},
         OptionState::Asked},
        // ser2net's opening.
        {"ser2net",
         {IAC, WILL, kSuppressGoAhead,
          IAC, DO,   kSuppressGoAhead,
          IAC, WILL, kEcho,
          IAC, DONT, kEcho,
          IAC, DO,   kBinary,
          IAC, WILL, kBinary,
          IAC, DO,   kComPort},
         {IAC, DO, kSuppressGoAhead, IAC, WILL, kSuppressGoAhead, IAC, DONT, kEcho},
         OptionState::Accepted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rfc2217::Client client = Started();
        // Negotiation is consumed whole; none of its bytes may reach the data.
        EXPECT_EQ(Received(client, c.server), Bytes{});
        // Read once after all the server's bytes, so the number of answers and their order both
        // count.
        EXPECT_EQ(client.TakeOutput(), c.answer);
        EXPECT_EQ(client.ComPortOption(), c.option);
    }
}

TEST(Rfc2217, DataOutDoublesIacAndDataInUndoesIt) {
    Bytes sent;
    for (const uint8_t byte : EveryByteValue()) {
        rfc2217::Client::AppendData(byte, sent);
    }
    // 255 values go out as one byte and IAC as two: 255 + 2 = 257.
    ASSERT_EQ(sent.size(), 257u);
    EXPECT_EQ(Bytes(sent.end() - 2, sent.end()), (Bytes{IAC, IAC}));
    // Read back in chunks of every size up to 5, so that an IAC pair split between two reads
    // counts too.
    for (size_t chunk = 1; chunk <= 5; ++chunk) {
        SCOPED_TRACE(chunk);
        // A new client for each size, so no state carries over. The IAC pair sits at offsets 255
        // and 256: chunks of 1, 2 and 4 split it, chunks of 3 and 5 deliver it whole.
        rfc2217::Client client = Started();
        EXPECT_EQ(Received(client, sent, chunk), EveryByteValue());
    }
}

TEST(Rfc2217, EncodesEachSettingAsTheOptionSaysWithIacDoubledInTheValue) {
    struct Case {
        rfc2217::Request request;
        Bytes bytes;
    };
    // The baud rate is four bytes, highest first: 9600 is 0x2580, sent as 0, 0, 0x25, 0x80. 0x1FF
    // ends in 0xFF, which is doubled, so three IACs stand in a row: two for the value and one that
    // begins IAC SE. Stop sizes don't follow their length: 2 means two bits and 3 means one and a
    // half.
    const Case cases[] = {
        {rfc2217::SetBaudRate(9600), {IAC, SB, kComPort, 1, 0, 0, 0x25, 0x80, IAC, SE}},
        {rfc2217::SetBaudRate(0x1FF), {IAC, SB, kComPort, 1, 0, 0, 1, IAC, IAC, IAC, SE}},
        {rfc2217::SetDataSize(7), {IAC, SB, kComPort, 2, 7, IAC, SE}},
        {rfc2217::SetParity(port::Parity::None), {IAC, SB, kComPort, 3, 1, IAC, SE}},
        {rfc2217::SetParity(port::Parity::Odd), {IAC, SB, kComPort, 3, 2, IAC, SE}},
        {rfc2217::SetParity(port::Parity::Even), {IAC, SB, kComPort, 3, 3, IAC, SE}},
        {rfc2217::SetParity(port::Parity::Mark), {IAC, SB, kComPort, 3, 4, IAC, SE}},
        {rfc2217::SetParity(port::Parity::Space), {IAC, SB, kComPort, 3, 5, IAC, SE}},
        {rfc2217::SetStopSize(port::StopBits::One), {IAC, SB, kComPort, 4, 1, IAC, SE}},
        {rfc2217::SetStopSize(port::StopBits::Two), {IAC, SB, kComPort, 4, 2, IAC, SE}},
        {rfc2217::SetStopSize(port::StopBits::OneAndHalf), {IAC, SB, kComPort, 4, 3, IAC, SE}},
        {rfc2217::SetControl(rfc2217::Control::DtrOn), {IAC, SB, kComPort, 5, 8, IAC, SE}},
        {rfc2217::SetControl(rfc2217::Control::RtsOff), {IAC, SB, kComPort, 5, 12, IAC, SE}},
        {rfc2217::SetControl(rfc2217::Control::BreakOn), {IAC, SB, kComPort, 5, 5, IAC, SE}},
        {rfc2217::SetModemStateMask(0xFF), {IAC, SB, kComPort, 11, IAC, IAC, IAC, SE}},
    };
    for (const Case &c : cases) {
        // AppendRequest adds to the end of what it is given, so each case starts with an empty
        // buffer.
        Bytes bytes;
        rfc2217::Client::AppendRequest(c.request, bytes);
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(Rfc2217, RecordsTheServersAnswerToEachSettingUntilForgotten) {
    rfc2217::Client client = Started();
    EXPECT_FALSE(client.Answer(Command::SetBaudRate).has_value());
    // 0x1FF baud: the value's IAC doubled; a data byte on either side.
    EXPECT_EQ(Received(client, {'a', IAC, SB,  kComPort, 101, 0,        0,   1, IAC, IAC,
                                IAC, SE,  'b', IAC,      SB,  kComPort, 103, 3, IAC, SE}),
              (Bytes{'a', 'b'}));
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(client.Answer(Command::SetBaudRate).has_value());
    // The server's answer carries the command's code plus 100, so 101 answers SetBaudRate (1) and
    // 103 SetParity (3). The value is kept with its IAC undoubled: 0, 0, 1, 0xFF.
    EXPECT_EQ(*client.Answer(Command::SetBaudRate), (Bytes{0, 0, 1, 0xFF}));
    ASSERT_TRUE(client.Answer(Command::SetParity).has_value());
    EXPECT_EQ(*client.Answer(Command::SetParity), Bytes{3});
    EXPECT_FALSE(client.Answer(Command::SetDataSize).has_value());
    // Forgetting clears one command's answer and leaves the others, so a fresh answer can be told
    // from an old one.
    client.ForgetAnswer(Command::SetBaudRate);
    EXPECT_FALSE(client.Answer(Command::SetBaudRate).has_value());
    EXPECT_TRUE(client.Answer(Command::SetParity).has_value());
}

TEST(Rfc2217, TheModemStateIsTheLastNoticeAndMinusOneBeforeAny) {
    rfc2217::Client client = Started();
    EXPECT_EQ(client.ModemState(), -1);
    // 107 is the server's modem state notice, with one byte of value.
    Received(client, {IAC, SB, kComPort, 107, 0x30, IAC, SE});
    EXPECT_EQ(client.ModemState(), 0x30);
    // Split across reads, its byte an IAC (every line, every change).
    Received(client, {IAC, SB, kComPort, 107, IAC, IAC, IAC, SE}, 1);
    // The byte must come back as 255, not sign-extended to -1, which means no notice yet.
    EXPECT_EQ(client.ModemState(), 0xFF);
    // Zero is a real state, with no line up, and must differ from -1 too.
    Received(client, {IAC, SB, kComPort, 107, 0, IAC, SE});
    EXPECT_EQ(client.ModemState(), 0);
}

TEST(Rfc2217, IgnoresWhatItCannotUseWithoutLosingTheDataAround) {
    struct Case {
        const char *what;
        Bytes server;
    };
    // 241 and 249 are commands without an option byte, and the IAC SE after them closes nothing. A
    // parser that expected one more byte after them would swallow the '>' that follows.
    const Case cases[] = {
        {"another option's subnegotiation", {IAC, SB, 24, 107, 0x10, IAC, SE}},
        {"an empty one", {IAC, SB, IAC, SE}},
        {"a notice of the wrong length", {IAC, SB, kComPort, 107, 0x10, 0x20, IAC, SE}},
        {"other commands", {IAC, 241, IAC, 249, IAC, SE}},
        {"an answer to a command the client never sends", {IAC, SB, kComPort, 140, 1, IAC, SE}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rfc2217::Client client = Started();
        // The two marks show that the ignored bytes neither leak into the data nor take any of it
        // with them.
        Bytes bytes = {'<'};
        bytes.insert(bytes.end(), c.server.begin(), c.server.end());
        bytes.push_back('>');
        EXPECT_EQ(Received(client, bytes), (Bytes{'<', '>'}));
        EXPECT_EQ(client.ModemState(), -1);
        EXPECT_EQ(client.TakeOutput(), Bytes{});
    }
}

TEST(Rfc2217, AnOverlongSubnegotiationIsDroppedWholeAndTheStreamGoesOn) {
    rfc2217::Client client = Started();
    Bytes bytes = {IAC, SB, kComPort, 107};
    // None of these bytes may come out as data, and the IAC SE after them must still be recognised
    // as the end.
    bytes.insert(bytes.end(), 1000, 0x10);
    bytes.insert(bytes.end(), {IAC, SE, 'x', IAC, SB, kComPort, 107, 0x20, IAC, SE, 'y'});
    EXPECT_EQ(Received(client, bytes), (Bytes{'x', 'y'}));
    // The short notice after the dropped one is read normally, so the parser has recovered.
    EXPECT_EQ(client.ModemState(), 0x20);
}

TEST(Rfc2217, ACommandInsideASubnegotiationEndsItAndCounts) {
    rfc2217::Client client = Started();
    // The notice is cut off by IAC DO instead of IAC SE. Its 0x10 is discarded, so the modem state
    // stays -1, while the DO is obeyed as the answer to the client's offer and 'z' is plain data.
    EXPECT_EQ(Received(client, {IAC, SB, kComPort, 107, 0x10, IAC, DO, kComPort, 'z'}), Bytes{'z'});
    EXPECT_EQ(client.ModemState(), -1);
    EXPECT_EQ(client.ComPortOption(), OptionState::Accepted);
}

TEST(Rfc2217, NamesEachSettingAndValueForAReason) {
    struct Case {
        Command command;
        Bytes value;
        const char *name;
        const char *text;
    };
    // 0x7A12 is 31250. A value without a name, such as parity 9, is given as its number; a baud
    // rate of two bytes instead of four is shown as raw hexadecimal, not read as 9600; an empty
    // value reads "nothing".
    const Case cases[] = {
        {Command::SetBaudRate, {0, 0, 0x7A, 0x12}, "baud rate", "31250"},
        {Command::SetDataSize, {7}, "data bits", "7"},
        {Command::SetParity, {1}, "parity", "none"},
        {Command::SetParity, {5}, "parity", "space"},
        {Command::SetParity, {9}, "parity", "9"},
        {Command::SetStopSize, {3}, "stop bits", "1.5"},
        {Command::SetStopSize, {2}, "stop bits", "2"},
        {Command::SetBaudRate, {0x25, 0x80}, "baud rate", "0x2580"},
        {Command::SetDataSize, {}, "data bits", "nothing"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(rfc2217::SettingName(c.command), c.name);
        EXPECT_EQ(rfc2217::ValueText(c.command, c.value), c.text);
    }
}
