// Why the calling thread's last OPENCOM or SENDBYTE failed, as port_last_error returns it: one text
// per thread, "<kind>: <detail>", lower case, the kind one of the words below so that a program may
// tell the cases apart by the text's start ("busy: /dev/ttyUSB0 is held by process 1234").
//
// The OPENCOM and SENDBYTE exports clear it at their start; whatever fails inside them sets it.
// The text stays where it is until the thread's next OPENCOM or SENDBYTE.
#pragma once

#include <string>
#include <string_view>

namespace port {

enum class FailureKind {
    BadText,           // "bad settings text": the part that is wrong, as written
    NoSuchDevice,      // "no such device": the path
    PermissionDenied,  // "permission denied": the path and the device's group
    Busy,              // "busy": held by another program (its process id where known)
    NotATerminal,      // "not a terminal": the path
    OwnTerminal,       // "own terminal": a terminal that stands for another (/dev/tty)
    RateRefused,       // "rate refused": the rate and the device
    ConnectionRefused, // "connection refused": HOST:PORT
    NameNotFound,      // "name not found": the host name
    TimedOut,          // "timed out": what was waited for
    OptionRefused,     // "option refused": the RFC 2217 setting the server answered otherwise
    ConnectionLost,    // "connection lost": the port whose connection ended
    NotOpen,           // "not open": no port is open
};

// The kind's words, as they start the text.
std::string_view FailureKindText(FailureKind kind);

// Sets the calling thread's reason to "<kind>: <detail>" (the kind alone for an empty detail).
void SetFailureReason(FailureKind kind, std::string_view detail);
// The system's text for an error number, lower case as the reasons are ("no such file or
// directory").
std::string ErrorText(int error);
// Makes it "" again. Never fails.
void ClearFailureReason() noexcept;
// The calling thread's reason, "" when there is none; valid until the thread's next Set or Clear.
const char *FailureReason() noexcept;

// While one lives, SetFailureReason leaves the calling thread's reason as it is: for READBYTE and
// the line calls, whose port may give a reason but which have none of their own to leave, so that
// the reason stays the last OPENCOM's or SENDBYTE's (and the text a program holds stays valid).
class FailureReasonKept {
public:
    FailureReasonKept() noexcept;
    ~FailureReasonKept();
    FailureReasonKept(const FailureReasonKept &) = delete;
    FailureReasonKept &operator=(const FailureReasonKept &) = delete;

private:
    const bool was_kept_;
};

} // namespace port
