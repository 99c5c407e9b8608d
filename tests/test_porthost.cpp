// porthost, the command-line runner: literals in, var_dump-style results and port calls out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/porthost_runner.h"
#include "support/shell_word.h"

using harness::PorthostRun;

namespace {

// porthost with the recorder as port library, which shows every port call.
const std::string kRecorder = "--port " + harness::ShellWord(KELVAX_RECORDER_PATH);

// Both `options` and `calls` are shell text, so each call has to arrive already wrapped in single
// quotes.
PorthostRun Porthost(const std::string &options, const std::string &calls,
                     const std::string &environment = "") {
    return harness::RunPorthost(kRecorder + " " + options, calls, environment);
}

} // namespace

TEST(Porthost, RunsCallsAndShowsPortCallsWarningsAndResults) {
    const PorthostRun run =
        Porthost("--result INPORT=0x1FF --result READBYTE=4294967295",
                 "'port_outport(888, 511)' 'port_inport(888)' 'port_readbyte()' "
                 "'port_dtr(1)' 'port_outport(1)' 'port_joystick()'");
    EXPECT_EQ(run.status, 0);
    // The whole output is compared, so the order of lines counts too. 511 is 0x1FF and only its
    // low byte, 255, reaches OUTPORT; INPORT's programmed 0x1FF is cut to 255 in the same way.
    // READBYTE is not cut: 4294967295 has the same 32 bits as -1. The two refused calls show a
    // warning and no arrow line, because they never reach the port library. CLOSECOM comes from
    // module shutdown, although no port was opened.
    EXPECT_EQ(run.output, "> port_outport(888, 511)\n"
                          "  -> OUTPORT(888, 255)\n"
                          "NULL\n"
                          "> port_inport(888)\n"
                          "  -> INPORT(888)\n"
                          "int(255)\n"
                          "> port_readbyte()\n"
                          "  -> READBYTE()\n"
                          "int(-1)\n"
                          "> port_dtr(1)\n"
                          "Warning: Wrong parameter type for port_dtr()\n"
                          "NULL\n"
                          "> port_outport(1)\n"
                          "Warning: Wrong parameter count for port_outport()\n"
                          "NULL\n"
                          "> port_joystick()\n"
                          "  -> JOYSTICK()\n"
                          "string(13) \"0:0:0:0:0:0:0\"\n"
                          "-- module shutdown\n"
                          "  -> CLOSECOM()\n");
}

TEST(Porthost, ReadsEveryKindOfLiteral) {
    // Raw strings keep the backslashes, so it is porthost and not the compiler that reads the
    // escapes.
    const PorthostRun run =
        Porthost("", R"('port_opencom("a\"b\\c\n\x41\0z")' 'port_sendbyte(-1)' )"
                     R"('port_sendbyte(0x41)' 'port_sendbyte(TRUE)' )"
                     R"('port_sendbyte(false)' 'port_sendbyte(NULL)' )"
                     R"('port_sendbyte(2.5)' 'port_soundout("a\x00b", 3)')");
    EXPECT_EQ(run.status, 0);
    // The line after ">" repeats the call as typed, and the arrow line shows what arrived. In
    // port_opencom the \x41 becomes A, and the \0 ends the text, so z is lost. port_soundout
    // passes a size, so its zero byte and the b behind it survive. TRUE becomes -1, whose low
    // eight bits are 255. NULL sends nothing and gives no warning, while 2.5 is refused with one.
    EXPECT_EQ(run.output, "> port_opencom(\"a\\\"b\\\\c\\n\\x41\\0z\")\n"
                          "  -> OPENCOM(\"a\\\"b\\\\c\\nA\")\n"
                          "int(0)\n"
                          "> port_sendbyte(-1)\n"
                          "  -> SENDBYTE(255)\n"
                          "NULL\n"
                          "> port_sendbyte(0x41)\n"
                          "  -> SENDBYTE(65)\n"
                          "NULL\n"
                          "> port_sendbyte(TRUE)\n"
                          "  -> SENDBYTE(255)\n"
                          "NULL\n"
                          "> port_sendbyte(false)\n"
                          "  -> SENDBYTE(0)\n"
                          "NULL\n"
                          "> port_sendbyte(NULL)\n"
                          "NULL\n"
                          "> port_sendbyte(2.5)\n"
                          "Warning: Wrong parameter type for port_sendbyte()\n"
                          "NULL\n"
                          "> port_soundout(\"a\\x00b\", 3)\n"
                          "  -> SOUNDOUT(\"a\\x00b\", 3)\n"
                          "NULL\n"
                          "-- module shutdown\n"
                          "  -> CLOSECOM()\n");
}

TEST(Porthost, InfoPrintsTheInformationTable) {
    // Even with no calls the module is shut down, hence the CLOSECOM at the end.
    const PorthostRun run = Porthost("--info", "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "-- module info\n"
                          "table start\n"
                          "row: PORT.DLL Support | enabled\n"
                          "table end\n"
                          "-- module shutdown\n"
                          "  -> CLOSECOM()\n");
}

TEST(Porthost, RefusesWhatItCannotRead) {
    // In order: a missing closing parenthesis, an unclosed string, no function name, two arguments
    // without a comma, and \x without hexadecimal digits.
    for (const char *call : {"'port_sendbyte(1'", "'port_opencom(\"abc)'", "'(1)'",
                             "'port_sendbyte(1 2)'", "'port_opencom(\"\\xZZ\")'"}) {
        SCOPED_TRACE(call);
        const PorthostRun run = Porthost("", call);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.output.find("porthost: cannot read call"), std::string::npos) << run.output;
        // A run that starts the module ends with CLOSECOM at shutdown, so its absence shows that
        // the refusal came first.
        EXPECT_EQ(run.output.find("CLOSECOM"), std::string::npos) << "nothing ran";
    }
}

// What a script's environment programs into the recorder: results as porthost's --result takes
// them, the joystick's seven values, a capture in hexadecimal; anything else ends the process
// with the reason, so that no test runs on values it did not ask for.
TEST(Porthost, TheRecordersEnvironmentTakesWhatItSaysAndRefusesTheRest) {
    struct Accepted {
        const char *environment;
        const char *call;
        const char *result;
    };
    // 4294967295 and -1 are the same 32 bits. An empty RECORDER_RESULTS is accepted and programs
    // nothing, so port_joyx gives 0. The capture 0a41 is a line feed and an A, which replace the
    // "xy" passed in, so the expected string runs over two lines.
    for (const Accepted &c : {
             Accepted{"RECORDER_RESULTS=JOYX=-1", "'port_joyx()'", "int(-1)"},
             Accepted{"RECORDER_RESULTS=JOYX=0x10,JOYY=4294967295", "'port_joyy()'", "int(-1)"},
             Accepted{"RECORDER_RESULTS=", "'port_joyx()'", "int(0)"},
             Accepted{"RECORDER_JOYSTICK=1:2:3:4:5:6:7", "'port_joystick()'",
                      "string(13) \"1:2:3:4:5:6:7\""},
             Accepted{"RECORDER_CAPTURE=0a41", "'port_soundin(\"xy\", 2)'", "string(2) \"\nA\""},
         }) {
        SCOPED_TRACE(c.environment);
        const PorthostRun run = Porthost("", c.call, c.environment);
        EXPECT_EQ(run.status, 0) << run.output;
        // The line breaks on both sides make the result match whole lines, so that int(0) cannot
        // be found inside a longer one.
        EXPECT_NE(run.output.find(std::string("\n") + c.result + "\n"), std::string::npos)
            << run.output;
    }
    // The numbers stop one step outside what 32 bits hold: 4294967296 is one above the largest
    // unsigned value and -2147483649 one below the smallest signed one. The rest are trailing
    // letters, an unknown function, a missing value, an eighth joystick value, a value that is no
    // number, digits that are not hexadecimal, and an odd number of digits.
    for (const char *refused :
         {"RECORDER_RESULTS=JOYX=12abc", "RECORDER_RESULTS=JOYX=4294967296",
          "RECORDER_RESULTS=JOYX=-2147483649", "RECORDER_RESULTS=NOSUCH=1", "RECORDER_RESULTS=JOYX",
          "RECORDER_JOYSTICK=1:2:3:4:5:6:7:8", "RECORDER_JOYSTICK=1:x", "RECORDER_CAPTURE=zz",
          "RECORDER_CAPTURE=0a4"}) {
        SCOPED_TRACE(refused);
        const PorthostRun run = Porthost("", "'port_joystick()'", refused);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.output.find("recorder: RECORDER_"), std::string::npos) << run.output;
        // The echoed call is in lower case, so the upper-case name with parentheses could only
        // come from a recorded call.
        EXPECT_EQ(run.output.find("JOYSTICK()"), std::string::npos) << "no call ran";
    }
}

// The exit statuses and what porthost says for each: a command line it cannot read is 2, a port
// library it cannot load 1; a function the module does not have is reported and the next call
// goes on.
TEST(Porthost, ExitStatusesAndTheirReasons) {
    // Every text in `says` has to occur somewhere in the output; their order is not checked.
    struct Case {
        std::string options;
        const char *calls;
        int status;
        std::vector<const char *> says;
    };
    // A missing value and one too large for 32 bits get the same message. In the last case the
    // unknown function leaves the status at 0, and INPORT(5) with its int(0) proves that the
    // following call ran.
    const Case cases[] = {
        {"--bogus", "", 2, {"unknown option or missing value: --bogus"}},
        {kRecorder + " --result INPORT", "", 2, {"--result wants NAME=VALUE"}},
        {kRecorder + " --result INPORT=4294967296", "", 2, {"--result wants NAME=VALUE"}},
        {kRecorder + " --result NOSUCH=1", "", 2, {"the recorder has no function NOSUCH"}},
        {"--result INPORT=1", "'port_inport(1)'", 2, {"--result needs the recorder"}},
        {"--port /nonexistent/libport.so", "'port_inport(1)'", 1, {"/nonexistent/libport.so"}},
        {kRecorder,
         "'port_nosuch()' 'port_inport(5)'",
         0,
         {"porthost: no function port_nosuch", "  -> INPORT(5)\nint(0)\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options + " " + c.calls);
        // Calls the runner directly instead of Porthost, which would add the recorder to the cases
        // that must run without it.
        const PorthostRun run = harness::RunPorthost(c.options, c.calls);
        EXPECT_EQ(run.status, c.status) << run.output;
        for (const char *text : c.says) {
            EXPECT_NE(run.output.find(text), std::string::npos) << run.output;
        }
    }
}
