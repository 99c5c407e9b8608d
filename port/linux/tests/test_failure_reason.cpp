// The per-thread reason of a failed call: its text, and that each thread keeps its own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "failure_reason.h"
#include "serial_settings.h"
#include "rendezvous.h"

using port::FailureKind;

// Each row sets a reason and reads it back on the same thread, so a set has to replace what the
// row before it left. The NotOpen row has an empty detail and expects the kind's words alone, with
// no colon after them.
TEST(FailureReason, IsTheKindThenTheDetail) {
    const struct {
        FailureKind kind;
        const char *detail;
        const char *text;
    } cases[] = {
        {FailureKind::BadText, "baud rate \"96OO\"", "bad settings text: baud rate \"96OO\""},
        {FailureKind::Busy, "/dev/ttyUSB0 is held by process 1234",
         "busy: /dev/ttyUSB0 is held by process 1234"},
        {FailureKind::ConnectionRefused, "127.0.0.1:2217", "connection refused: 127.0.0.1:2217"},
        {FailureKind::NotOpen, "", "not open"},
    };
    for (const auto &c : cases) {
        port::SetFailureReason(c.kind, c.detail);
        EXPECT_STREQ(port::FailureReason(), c.text);
    }
    // Cleared, the reason is an empty string and not a null pointer: EXPECT_STREQ tells the two
    // apart.
    port::ClearFailureReason();
    EXPECT_STREQ(port::FailureReason(), "");
}

TEST(FailureReason, EveryKindHasItsOwnLowerCaseWords) {
    std::set<std::string> seen;
    // The loop covers every kind only while NotOpen is the last one and the values have no gaps. A
    // kind added after it needs this bound moved.
    for (int kind = 0; kind <= static_cast<int>(FailureKind::NotOpen); ++kind) {
        const std::string text(port::FailureKindText(static_cast<FailureKind>(kind)));
        EXPECT_FALSE(text.empty());
        // The colon is refused along with the capitals because a reason's text puts ": " between
        // the kind and the detail.
        EXPECT_EQ(text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ:"), std::string::npos) << text;
        EXPECT_TRUE(seen.insert(text).second) << text;
    }
}

// Each thread sets its reason, both meet, and each reads back its own.
TEST(FailureReason, EachThreadHasItsOwn) {
    // Neither thread reads before both have set. With one reason shared by the process, the later
    // set would replace the earlier, and one of the two reads would give the other thread's text.
    kelvax::test::Rendezvous both_set(2);
    std::string other_read;
    std::thread other([&] {
        port::SetFailureReason(FailureKind::TimedOut, "other");
        both_set.ArriveAndWait();
        other_read = port::FailureReason();
    });
    port::SetFailureReason(FailureKind::NameNotFound, "this");
    both_set.ArriveAndWait();
    const std::string this_read = port::FailureReason();
    // The join puts the other thread's write of other_read before the check that reads it.
    other.join();
    EXPECT_EQ(this_read, "name not found: this");
    EXPECT_EQ(other_read, "timed out: other");
    port::ClearFailureReason();
}

// A settings text that does not parse names its first wrong part, as written (trimmed), in the
// order of the text.
TEST(FailureReason, ABadSettingsTextNamesThePartThatIsWrong) {
    // The last two rows are wrong in several parts: with COM0 the port is named, and with COM1 the
    // same frame gets as far as its baud rate. The row with spaces shows the trimming, as " 1.25 "
    // is named "1.25".
    const struct {
        const char *text;
        const char *reason;
    } cases[] = {
        {"COM1", "bad settings text: \"COM1\" (<port>:<baud>,<parity>,<data>,<stop>)"},
        {"", "bad settings text: \"\" (<port>:<baud>,<parity>,<data>,<stop>)"},
        {"COM0:9600,N,8,1", "bad settings text: port \"COM0\""},
        {"COM01:9600,N,8,1", "bad settings text: port \"COM01\""},
        {" :9600,N,8,1", "bad settings text: port \"\""},
        {"/tmp/x:9600,N,8,1", "bad settings text: port \"/tmp/x\""},
        {"/dev/../etc/passwd:9600,N,8,1", "bad settings text: port \"/dev/../etc/passwd\""},
        {"COM1:9600,N,8", "bad settings text: frame \"9600,N,8\" (<baud>,<parity>,<data>,<stop>)"},
        {"COM1:9600,N,8,1,", "bad settings text: frame \"9600,N,8,1,\" "
                             "(<baud>,<parity>,<data>,<stop>)"},
        {"COM1:96OO,N,8,1", "bad settings text: baud rate \"96OO\""},
        {"COM1:0,N,8,1", "bad settings text: baud rate \"0\""},
        {"COM1:20000001,N,8,1", "bad settings text: baud rate \"20000001\""},
        {"COM1:9600,X,8,1", "bad settings text: parity \"X\""},
        {"COM1:9600,N,9,1", "bad settings text: data bits \"9\""},
        {" COM1 : 9600 , N , 8 , 1.25 ", "bad settings text: stop bits \"1.25\""},
        {"COM0:96OO,X,9,3", "bad settings text: port \"COM0\""},
        {"COM1:96OO,X,9,3", "bad settings text: baud rate \"96OO\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared first, so that a reason left by the row before cannot pass for this one's.
        port::ClearFailureReason();
        EXPECT_FALSE(port::ParseSerialSettings(c.text, {}).has_value());
        EXPECT_STREQ(port::FailureReason(), c.reason);
    }
}
