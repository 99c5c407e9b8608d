// The whole module on the Linux port library's virtual devices, as a script sees it through
// porthost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/porthost_runner.h"
#include "support/shell_word.h"

namespace {

// Runs the calls on the virtual devices and returns the lines porthost printed.
std::vector<std::string> RunVirtual(const std::vector<std::string> &calls) {
    std::string words;
    // Calls hold quotes, spaces and parentheses, so each one is quoted to reach porthost as a
    // single argument. All of them go to one run, which lets later calls see the device state left
    // by earlier ones.
    for (const std::string &call : calls) {
        words += " " + harness::ShellWord(call);
    }
    const harness::PorthostRun run = harness::RunPorthost(
        "--port " + harness::ShellWord(KELVAX_LINUX_PORT_PATH), words, "PORT_DEVICES=virtual");
    // A bad exit status is recorded without stopping here, so the caller still compares whatever
    // lines were printed.
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::string> lines;
    std::istringstream stream(run.output);
    for (std::string line; std::getline(stream, line);) {
        // Dropping the echoes leaves the results in call order, which lets the tests match them by
        // position.
        if (!line.starts_with("> ")) {
            lines.push_back(line); // the results; the echoed calls are left out
        }
    }
    return lines;
}

// The value of an "int(N)" result line, or -1 for any other line.
long IntResult(const std::string &line) {
    // The shortest accepted line has six characters, such as "int(5)"; "int()" has five and is
    // rejected. A genuine "int(-1)" also gives -1, so callers can only test for values of zero or
    // more.
    if (!line.starts_with("int(") || !line.ends_with(")") || line.size() < 6) {
        return -1;
    }
    char *end = nullptr;
    const long value = std::strtol(line.c_str() + 4, &end, 10);
    // Parsing must stop exactly at the closing parenthesis, so "int(12x)" gives -1 instead of 12.
    return end == line.c_str() + line.size() - 1 ? value : -1;
}

// Whether a string result holds seven unsigned numbers joined by ":".
bool IsJoystickText(const std::string &line) {
    const size_t open = line.find('"');
    if (!line.starts_with("string(") || open == std::string::npos || !line.ends_with("\"")) {
        return false;
    }
    const std::string text = line.substr(open + 1, line.size() - open - 2);
    int numbers = 0;
    size_t start = 0;
    // The last number has no colon after it: find returns npos, substr then takes the rest of the
    // text, and the loop ends after that pass. For "1:2" the passes yield "1" and "2".
    for (size_t colon = 0; colon != std::string::npos; start = colon + 1) {
        colon = text.find(':', start);
        const std::string number = text.substr(start, colon - start);
        // An empty piece fails too, which rules out doubled, leading and trailing colons.
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        ++numbers;
    }
    return numbers == 7;
}

} // namespace

// Sent bytes come back in order and keep only their low 8 bits: 322 is 256 + 66 and reads as 66.
// With nothing left to read the result is -1, as it is for line queries while no port is open. DTR
// drives DSR and DCD, RTS drives CTS, and TXD drives RI.
TEST(VirtualDevices, SerialLoopbackConversation) {
    EXPECT_EQ(RunVirtual({
                  R"(port_opencom("COM1:9600,X,8,1"))", // a bad parity opens nothing
                  "port_cts()",
                  R"(port_opencom("COM1:9600,N,8,1"))",
                  "port_sendbyte(65)",
                  "port_sendbyte(322)",
                  "port_readbyte()",
                  "port_readbyte()",
                  "port_timeout(50)",
                  "port_readbyte()",
                  "port_dtr(true)",
                  "port_dsr()",
                  "port_dcd()",
                  "port_rts(false)",
                  "port_cts()",
                  "port_txd(true)",
                  "port_ri()",
                  "port_txd(false)",
                  "port_ri()",
                  "port_closecom()",
                  "port_dsr()",
              }),
              (std::vector<std::string>{"int(0)",  "int(-1)", "int(1)", "NULL",    "NULL",
                                        "int(65)", "int(66)", "NULL",   "int(-1)", "NULL",
                                        "int(1)",  "int(1)",  "NULL",   "int(0)",  "NULL",
                                        "int(1)",  "NULL",    "int(0)", "NULL",    "int(-1)"}));
}

// An unwritten port reads 255. Writing 341 stores 341 - 256 = 85 and leaves port 889 untouched,
// while port -1 wraps to 65535.
TEST(VirtualDevices, IoPortsKeepWhatIsWritten) {
    EXPECT_EQ(
        RunVirtual({"port_inport(888)", "port_outport(888, 341)", "port_inport(888)",
                    "port_inport(889)", "port_outport(-1, 7)", "port_inport(65535)"}),
        (std::vector<std::string>{"int(255)", "NULL", "int(85)", "int(255)", "NULL", "int(7)"}));
}

// The captured bytes replace the "wxyz" buffer, including the zero in the middle. The expected
// string is built with an explicit length of 16 because it would otherwise end at that zero.
TEST(VirtualDevices, SoundPlayedIsSoundCaptured) {
    EXPECT_EQ(RunVirtual({
                  "port_soundis()",
                  "port_soundsetrate(8000)",
                  "port_soundgetrate()",
                  "port_soundsetbytes(3)",
                  "port_soundsetbytes(1)",
                  "port_soundgetbytes()",
                  R"(port_soundout("ab\x00c", 4))",
                  R"(port_soundin("wxyz", 4))",
              }),
              (std::vector<std::string>{"bool(true)", "NULL", "int(8000)", "int(1)", "int(1)",
                                        "int(1)", "NULL", std::string("string(4) \"ab\0c\"", 16)}));
}

TEST(VirtualDevices, JoystickAndTimersGiveLiveValues) {
    const std::vector<std::string> lines =
        RunVirtual({"port_joystick()", "port_joyx()", "port_timeinitus()", "port_delayus(500)",
                    "port_timereadus()", "port_joybutton()"});
    // This must stop the test on a mismatch, since the checks below index up to lines[5].
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(IsJoystickText(lines[0])) << lines[0];
    // The lower bound also catches a line that is not an integer, because IntResult turns that
    // into -1.
    EXPECT_GE(IntResult(lines[1]), 0) << lines[1];
    EXPECT_LE(IntResult(lines[1]), 65535) << lines[1];
    EXPECT_EQ(lines[2], "NULL");
    EXPECT_EQ(lines[3], "NULL");
    // At least the delay has passed since the timer was started.
    EXPECT_GE(IntResult(lines[4]), 500) << lines[4];
    EXPECT_GE(IntResult(lines[5]), 0) << lines[5];
}
