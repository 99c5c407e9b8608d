// Port\Serial: each object holds one port of the port library's serial port objects
// (serial_library.h), opened by the constructor and closed by close(), by the object's end or by
// the request's end, which frees every object. The object has no properties and no clone; its
// state lives beside the engine's part of it.
#include "serial_class.h"

#include <php.h>
#include <ext/spl/spl_exceptions.h>
#include <zend_exceptions.h>

#include <cstddef>
#include <cstring>
#include <string_view>

#include "serial_arginfo.h"
#include "serial_arguments.h"
#include "serial_library.h"
#include "serial_reader.h"

namespace kelvax::php8 {

namespace {

zend_class_entry *g_serial_class = nullptr;
// Set at module start by RegisterSerialClasses, before a script can create an object that throws
// it.
zend_class_entry *g_serial_exception_class = nullptr;
// One table shared by all Port\Serial objects; CreateSerial points each object at it.
zend_object_handlers g_serial_handlers;

// The fields tell how far an object has come. A null name means the constructor has not accepted
// its arguments; a name with a null port means the open failed; a port with `open` false has been
// closed. A port that is not null implies a library that is not null. `std` must stay last because
// the engine places the property table behind it.
struct SerialObject {
    const SerialLibrary *library; // set with the port
    port_serial *port;            // null until opened; kept, closed, until the object's end
    bool open;
    zend_string *name; // $port as the script gave it, for the messages
    port_serial_settings settings;
    int64_t timeout_us;
    int64_t write_timeout_us;
    zend_object std; // last: the engine's part
};

// The engine knows an object by the address of its `std` member, so the start of the whole
// structure lies offsetof(SerialObject, std) bytes before it.
SerialObject *FromObject(zend_object *object) {
    return reinterpret_cast<SerialObject *>(reinterpret_cast<char *>(object) -
                                            offsetof(SerialObject, std));
}

// For instance methods only: the static list() has no object to take.
SerialObject *This(zend_execute_data *execute_data) { return FromObject(Z_OBJ_P(ZEND_THIS)); }

// The engine calls this before the constructor. The fields get values that FreeSerial can handle,
// since the constructor may throw before it sets any of them. zend_object_alloc takes the class
// entry to add room for the properties to the size asked for.
zend_object *CreateSerial(zend_class_entry *class_entry) {
    auto *serial =
        static_cast<SerialObject *>(zend_object_alloc(sizeof(SerialObject), class_entry));
    serial->library = nullptr;
    serial->port = nullptr;
    serial->open = false;
    serial->name = nullptr;
    serial->settings = {};
    serial->timeout_us = 0;
    serial->write_timeout_us = 0;
    zend_object_std_init(&serial->std, class_entry);
    object_properties_init(&serial->std, class_entry);
    // Through this table the engine finds FreeSerial and the true start of the allocation; without
    // it the port would not be released with the object.
    serial->std.handlers = &g_serial_handlers;
    return &serial->std;
}

// Can be called again without effect, because `open` is cleared with the first close. The handle
// itself stays allocated until FreeSerial, so `port` must not be taken as a sign that the port is
// open.
void ClosePort(SerialObject &serial) {
    if (serial.open) {
        serial.library->close(serial.port);
        serial.open = false;
    }
}

// Also at the request's end, for every object still there (a fatal error's too).
void FreeSerial(zend_object *object) {
    SerialObject *serial = FromObject(object);
    // Both tests are needed: a constructor that refused its arguments leaves name and port null,
    // and a failed open leaves only the port null.
    if (serial->port != nullptr) {
        serial->library->free(serial->port); // closing it first if it is open
    }
    if (serial->name != nullptr) {
        zend_string_release(serial->name);
    }
    // Ends the engine's part only. The engine frees the memory itself afterwards, using the
    // handlers' offset, so there must be no efree here.
    zend_object_std_dtor(object);
}

// ---- Failures ---------------------------------------------------------------------------------

const char *LibraryReason(const SerialLibrary &library) {
    const char *reason = library.last_error();
    // A null or empty text from the library gets a fixed wording, so the exception's message never
    // stops after the colon.
    return reason != nullptr && reason[0] != '\0' ? reason : "the port library gives no reason";
}

// SerialException "<action> <port>: <reason>".
void ThrowFailure(const SerialObject &serial, const char *action, const char *reason) {
    // Needs a name: the constructor stores it before its first call of this, and the other methods
    // run on an object whose constructor got that far.
    zend_throw_exception_ex(g_serial_exception_class, 0, "%s %s: %s", action, ZSTR_VAL(serial.name),
                            reason);
}

// For a call into the library that failed. Where the library was not asked, as with a closed port,
// ThrowFailure is given the reason directly.
void ThrowLibraryFailure(const SerialObject &serial, const char *action) {
    ThrowFailure(serial, action, LibraryReason(*serial.library));
}

// The open port for a method, or null with the exception thrown.
port_serial *OpenPort(const SerialObject &serial, const char *action) {
    // Tests the flag and not the pointer, since a closed port keeps its handle. On null the
    // exception is already pending, so the caller has only to return.
    if (!serial.open) {
        ThrowFailure(serial, action, "the port is closed");
        return nullptr;
    }
    return serial.port;
}

// ---- The settings -----------------------------------------------------------------------------

// The line settings of the constructor and reconfigure: each argument that is given (null or
// absent keeps what `settings` has), checked, at its position.
struct LineArguments {
    // Position of baudRate in the calling method; the other four follow in order. It is 2 in the
    // constructor and 1 in reconfigure, so a bad stopBits is reported as argument 5 or as argument
    // 4.
    uint32_t first_position;
    // Numbers need a flag beside them because 0 is a value a script can pass; for the two strings
    // a null pointer says the same.
    bool has_baud_rate = false;
    zend_long baud_rate = 0;
    zend_string *parity = nullptr;
    bool has_data_bits = false;
    zend_long data_bits = 0;
    bool has_stop_bits = false;
    double stop_bits = 0;
    zend_string *flow_control = nullptr;
};

bool ApplyLineArguments(const LineArguments &given, port_serial_settings &settings) {
    const uint32_t first = given.first_position;
    // The chain stops at the first refusal, so just one exception is thrown. Settings that passed
    // before it have already been written, which is why both callers hand in a local copy and drop
    // it on false.
    return (!given.has_baud_rate || BaudRateArgument(first, given.baud_rate, settings.baud_rate)) &&
           (given.parity == nullptr || ParityArgument(first + 1, given.parity, settings.parity)) &&
           (!given.has_data_bits ||
            DataBitsArgument(first + 2, given.data_bits, settings.data_bits)) &&
           (!given.has_stop_bits ||
            StopBitsArgument(first + 3, given.stop_bits, settings.stop_halves)) &&
           (given.flow_control == nullptr ||
            FlowControlArgument(first + 4, given.flow_control, settings.flow_control));
}

// The library's reason for a part it refuses. The arguments check every line setting as the
// library does, so at an open that part is the port's name.
constexpr std::string_view kBadSettingsText = "bad settings text: ";

// ---- Methods ----------------------------------------------------------------------------------

ZEND_METHOD(Port_Serial, __construct) {
    zend_string *port = nullptr;
    // The numbers are marked as given even when the script leaves them out, so their defaults go
    // through the same checks. Parity and flow control stay null when absent and then keep what
    // `settings` starts with. These defaults repeat the strings in serial_arginfo.h and must
    // change together with them.
    LineArguments line{.first_position = 2,
                       .has_baud_rate = true,
                       .baud_rate = 9600,
                       .has_data_bits = true,
                       .data_bits = 8,
                       .has_stop_bits = true,
                       .stop_bits = 1};
    double timeout = 1.0;
    bool timeout_is_null = false;
    double write_timeout = 0;
    // An absent write time-out counts as null, so writes wait without limit, while reads default
    // to one second.
    bool write_timeout_is_null = true;
    bool exclusive = true;
    // The path form of the string parameter refuses NUL bytes, so the name reaches the library and
    // the messages whole. On a parse error the macros return from the method with the exception
    // set.
    ZEND_PARSE_PARAMETERS_START(1, 9)
    Z_PARAM_PATH_STR(port)
    Z_PARAM_OPTIONAL
    Z_PARAM_LONG(line.baud_rate)
    Z_PARAM_STR(line.parity)
    Z_PARAM_LONG(line.data_bits)
    Z_PARAM_DOUBLE(line.stop_bits)
    Z_PARAM_STR(line.flow_control)
    Z_PARAM_DOUBLE_OR_NULL(timeout, timeout_is_null)
    Z_PARAM_DOUBLE_OR_NULL(write_timeout, write_timeout_is_null)
    Z_PARAM_BOOL(exclusive)
    ZEND_PARSE_PARAMETERS_END();

    SerialObject *serial = This(execute_data);
    // The name marks a constructor that has run. A second run would overwrite the handle of a port
    // that may be open, which would then never be closed. A failed open leaves the name set too,
    // so it cannot be retried on the same object.
    if (serial->name != nullptr) {
        zend_throw_error(nullptr, "Cannot call Port\\Serial::__construct() twice");
        return;
    }
    // Two halves are one stop bit. The three numbers are overwritten from `line` below; parity and
    // flow control stand unless the script gives them.
    port_serial_settings settings{.baud_rate = 9600,
                                  .parity = 'N',
                                  .data_bits = 8,
                                  .stop_halves = 2,
                                  .flow_control = PORT_FLOW_NONE};
    int64_t timeout_us = 0;
    int64_t write_timeout_us = 0;
    if (ZSTR_LEN(port) == 0) {
        zend_argument_value_error(1, "must not be empty");
        return;
    }
    // The line settings report positions 2 to 6, so the time-outs follow as 7 and 8. Nothing is
    // stored in the object until all checks have passed.
    if (!ApplyLineArguments(line, settings) ||
        !TimeoutArgument(7, timeout, timeout_is_null, timeout_us) ||
        !TimeoutArgument(8, write_timeout, write_timeout_is_null, write_timeout_us)) {
        return;
    }
    // Takes a reference of its own, released in FreeSerial. It comes before the library lookup
    // because ThrowFailure prints the name.
    serial->name = zend_string_copy(port);
    serial->library = FindSerialLibrary();
    if (serial->library == nullptr) {
        ThrowFailure(*serial, "Cannot open", kNoSerialLibrary);
        return;
    }
    serial->port = serial->library->open(ZSTR_VAL(port), &settings, exclusive ? 1 : 0);
    if (serial->port == nullptr) {
        // A port the library cannot read is the script's argument, not the device's fault.
        const char *reason = LibraryReason(*serial->library);
        // Rests on the exact start of the library's message: if that wording changes, an
        // unreadable port name is reported as a SerialException and no longer as a ValueError.
        if (std::string_view(reason).starts_with(kBadSettingsText)) {
            zend_argument_value_error(1,
                                      "must be a device path, COMn, rfc2217://HOST:PORT, "
                                      "socket://HOST:PORT or loop:// (%s)",
                                      reason);
            return;
        }
        ThrowFailure(*serial, "Cannot open", reason);
        return;
    }
    // Reached only with a port in hand. On each earlier return `open` stays false, so OpenPort
    // refuses the object. The settings kept here are what reconfigure starts from.
    serial->open = true;
    serial->settings = settings;
    serial->timeout_us = timeout_us;
    serial->write_timeout_us = write_timeout_us;
}

ZEND_METHOD(Port_Serial, write) {
    zend_string *data = nullptr;
    ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_STR(data)
    ZEND_PARSE_PARAMETERS_END();
    SerialObject *serial = This(execute_data);
    port_serial *port = OpenPort(*serial, "Cannot write to");
    if (port == nullptr) {
        return;
    }
    const size_t size = ZSTR_LEN(data);
    const int64_t written =
        serial->library->write(port, ZSTR_VAL(data), size, serial->write_timeout_us);
    // A partial write is a failure too: 4 of 10 bytes written throws with "(4 of 10 bytes
    // written)". A negative result is shown as 0 bytes. A script that gets a return value
    // therefore knows that all its data was taken.
    if (written < 0 || static_cast<size_t>(written) < size) {
        zend_throw_exception_ex(
            g_serial_exception_class, 0,
            "Cannot write to %s: %s (" ZEND_LONG_FMT " of " ZEND_LONG_FMT " bytes written)",
            ZSTR_VAL(serial->name), LibraryReason(*serial->library),
            static_cast<zend_long>(written < 0 ? 0 : written), static_cast<zend_long>(size));
        return;
    }
    RETURN_LONG(static_cast<zend_long>(written));
}

// Common end of read and readLine. They check their arguments before calling it, so a bad length
// gives a ValueError even on a closed port.
void ReturnRead(zend_execute_data *execute_data, zval *return_value, ReadRequest &request) {
    SerialObject *serial = This(execute_data);
    port_serial *port = OpenPort(*serial, "Cannot read from");
    if (port == nullptr) {
        return;
    }
    // Taken from the object at each read, so setTimeout acts from the next read on.
    request.timeout_us = serial->timeout_us;
    zend_string *text = ReadString(*serial->library, port, request);
    if (text == nullptr) {
        ThrowLibraryFailure(*serial, "Cannot read from");
        return;
    }
    // Hands the string's reference over to the script, so it is not released here.
    RETURN_STR(text);
}

ZEND_METHOD(Port_Serial, read) {
    zend_long length = 1;
    ZEND_PARSE_PARAMETERS_START(0, 1)
    Z_PARAM_OPTIONAL
    Z_PARAM_LONG(length)
    ZEND_PARSE_PARAMETERS_END();
    // Must come before the cast: -1 would turn into the largest size_t. 0 is allowed and is passed
    // on as it is.
    if (length < 0) {
        zend_argument_value_error(1, "must be greater than or equal to 0");
        return;
    }
    ReadRequest request{.length = static_cast<size_t>(length)};
    ReturnRead(execute_data, return_value, request);
}

ZEND_METHOD(Port_Serial, readLine) {
    zend_string *eol = nullptr;
    zend_long max_length = 65536;
    ZEND_PARSE_PARAMETERS_START(0, 2)
    Z_PARAM_OPTIONAL
    Z_PARAM_STR(eol)
    Z_PARAM_LONG(max_length)
    ZEND_PARSE_PARAMETERS_END();
    // Only an empty string that was really passed is refused; an absent eol stays null and becomes
    // "\n" below.
    if (eol != nullptr && ZSTR_LEN(eol) == 0) {
        zend_argument_value_error(1, "must not be empty");
        return;
    }
    if (max_length < 1) {
        zend_argument_value_error(2, "must be greater than 0");
        return;
    }
    // eol points into the script's own argument, which lives until the method returns, so the
    // request must not be kept beyond the call.
    ReadRequest request{.length = static_cast<size_t>(max_length),
                        .eol = eol != nullptr ? ZSTR_VAL(eol) : "\n",
                        .eol_size = eol != nullptr ? ZSTR_LEN(eol) : 1};
    ReturnRead(execute_data, return_value, request);
}

ZEND_METHOD(Port_Serial, available) {
    ZEND_PARSE_PARAMETERS_NONE();
    SerialObject *serial = This(execute_data);
    const char *action = "Cannot count the bytes waiting on";
    port_serial *port = OpenPort(*serial, action);
    if (port == nullptr) {
        return;
    }
    const int64_t count = serial->library->available(port);
    // 0 is a normal answer, no bytes waiting; only a negative count is a failure.
    if (count < 0) {
        ThrowLibraryFailure(*serial, action);
        return;
    }
    RETURN_LONG(static_cast<zend_long>(count));
}

// A method of the port that returns 0, or -1 on failure: the exception then says `action`.
template <typename Call>
void RunPortCall(zend_execute_data *execute_data, const char *action, Call call) {
    SerialObject *serial = This(execute_data);
    port_serial *port = OpenPort(*serial, action);
    // On a closed port OpenPort has already thrown and `call` is not run. Nothing is returned on
    // success: the methods built on this are void, and their return value stays the null the
    // engine set.
    if (port != nullptr && call(*serial->library, port) != 0) {
        ThrowLibraryFailure(*serial, action);
    }
}

// Up to the write time-out.
ZEND_METHOD(Port_Serial, drain) {
    ZEND_PARSE_PARAMETERS_NONE();
    // Read before the check for an open port, which RunPortCall makes. The field has a value from
    // CreateSerial on, so a closed object still gets the usual exception.
    const int64_t timeout_us = This(execute_data)->write_timeout_us;
    RunPortCall(execute_data, "Cannot drain the output of",
                [timeout_us](const SerialLibrary &library, port_serial *port) {
                    return library.drain(port, timeout_us);
                });
}

ZEND_METHOD(Port_Serial, discardInput) {
    ZEND_PARSE_PARAMETERS_NONE();
    RunPortCall(execute_data, "Cannot discard the input of",
                [](const SerialLibrary &library, port_serial *port) {
                    // The two flags choose the direction, input first and output second;
                    // discardOutput passes them the other way round.
                    return library.discard(port, 1, 0);
                });
}

ZEND_METHOD(Port_Serial, discardOutput) {
    ZEND_PARSE_PARAMETERS_NONE();
    RunPortCall(execute_data, "Cannot discard the output of",
                [](const SerialLibrary &library, port_serial *port) {
                    return library.discard(port, 0, 1);
                });
}

// Parses the argument on behalf of setDtr, setRts and setBreak. The parsing macros work on a
// variable named execute_data, so the parameter must keep that name, and on a parse error they
// return from here, after which the method has nothing left to do.
void SetLine(zend_execute_data *execute_data, enum port_serial_line line, const char *action) {
    bool on = false;
    ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_BOOL(on)
    ZEND_PARSE_PARAMETERS_END();
    RunPortCall(execute_data, action, [line, on](const SerialLibrary &library, port_serial *port) {
        return library.set_line(port, line, on ? 1 : 0);
    });
}

ZEND_METHOD(Port_Serial, setDtr) { SetLine(execute_data, PORT_LINE_DTR, "Cannot set DTR on"); }
ZEND_METHOD(Port_Serial, setRts) { SetLine(execute_data, PORT_LINE_RTS, "Cannot set RTS on"); }
ZEND_METHOD(Port_Serial, setBreak) {
    SetLine(execute_data, PORT_LINE_BREAK, "Cannot set the break on");
}

ZEND_METHOD(Port_Serial, sendBreak) {
    // Given without an argument, the break lasts 250 milliseconds.
    double seconds = 0.25;
    ZEND_PARSE_PARAMETERS_START(0, 1)
    Z_PARAM_OPTIONAL
    Z_PARAM_DOUBLE(seconds)
    ZEND_PARSE_PARAMETERS_END();
    uint32_t milliseconds = 0;
    // Checked ahead of the port, so a bad length on a closed port gives the ValueError.
    if (!BreakArgument(1, seconds, milliseconds)) {
        return;
    }
    RunPortCall(execute_data, "Cannot send a break on",
                [milliseconds](const SerialLibrary &library, port_serial *port) {
                    return library.send_break(port, milliseconds);
                });
}

// An input line: true or false, null where the port has no such line.
void ReturnLine(zend_execute_data *execute_data, zval *return_value, enum port_serial_line line,
                const char *action) {
    SerialObject *serial = This(execute_data);
    port_serial *port = OpenPort(*serial, action);
    if (port == nullptr) {
        return;
    }
    const int state = serial->library->get_line(port, line);
    // A negative state becomes null and not an exception, so scripts must tell null from false:
    // false is a line that exists and is off.
    if (state < 0) {
        RETURN_NULL();
    }
    RETURN_BOOL(state != 0);
}

ZEND_METHOD(Port_Serial, getCts) {
    ZEND_PARSE_PARAMETERS_NONE();
    ReturnLine(execute_data, return_value, PORT_LINE_CTS, "Cannot read CTS of");
}
ZEND_METHOD(Port_Serial, getDsr) {
    ZEND_PARSE_PARAMETERS_NONE();
    ReturnLine(execute_data, return_value, PORT_LINE_DSR, "Cannot read DSR of");
}
ZEND_METHOD(Port_Serial, getRi) {
    ZEND_PARSE_PARAMETERS_NONE();
    ReturnLine(execute_data, return_value, PORT_LINE_RI, "Cannot read RI of");
}
ZEND_METHOD(Port_Serial, getCd) {
    ZEND_PARSE_PARAMETERS_NONE();
    ReturnLine(execute_data, return_value, PORT_LINE_CD, "Cannot read CD of");
}

ZEND_METHOD(Port_Serial, reconfigure) {
    LineArguments line{.first_position = 1};
    bool baud_rate_is_null = true;
    bool data_bits_is_null = true;
    bool stop_bits_is_null = true;
    ZEND_PARSE_PARAMETERS_START(0, 5)
    Z_PARAM_OPTIONAL
    Z_PARAM_LONG_OR_NULL(line.baud_rate, baud_rate_is_null)
    Z_PARAM_STR_OR_NULL(line.parity)
    Z_PARAM_LONG_OR_NULL(line.data_bits, data_bits_is_null)
    Z_PARAM_DOUBLE_OR_NULL(line.stop_bits, stop_bits_is_null)
    Z_PARAM_STR_OR_NULL(line.flow_control)
    ZEND_PARSE_PARAMETERS_END();
    // The parser reports null for the numbers through separate variables, turned round here into
    // "given". Arguments left out keep the initial true and so count as not given.
    line.has_baud_rate = !baud_rate_is_null;
    line.has_data_bits = !data_bits_is_null;
    line.has_stop_bits = !stop_bits_is_null;

    SerialObject *serial = This(execute_data);
    // Works on a copy of the current settings, so what is not given stays: parity "E" alone turns
    // 9600 8N1 into 9600 8E1. A refused argument or a failed call leaves the object's settings as
    // they were.
    port_serial_settings settings = serial->settings;
    if (!ApplyLineArguments(line, settings)) {
        return;
    }
    const char *action = "Cannot reconfigure";
    port_serial *port = OpenPort(*serial, action);
    if (port == nullptr) {
        return;
    }
    if (serial->library->reconfigure(port, &settings) != 0) {
        ThrowLibraryFailure(*serial, action);
        return;
    }
    // Stored only once the library has accepted them; otherwise the next reconfigure would build
    // on settings the port never had.
    serial->settings = settings;
}

// The time-outs are the object's own, handed to each read or write.
void SetTimeout(zend_execute_data *execute_data, int64_t SerialObject::*timeout,
                const char *action) {
    // Serves both setters; the member pointer says which of the two fields is written.
    double seconds = 0;
    bool is_null = false;
    ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_DOUBLE_OR_NULL(seconds, is_null)
    ZEND_PARSE_PARAMETERS_END();
    int64_t microseconds = 0;
    if (!TimeoutArgument(1, seconds, is_null, microseconds)) {
        return;
    }
    SerialObject *serial = This(execute_data);
    // The library is not called here. The test only makes a closed port throw as it does in the
    // other methods.
    if (OpenPort(*serial, action) != nullptr) {
        serial->*timeout = microseconds;
    }
}

ZEND_METHOD(Port_Serial, setTimeout) {
    SetTimeout(execute_data, &SerialObject::timeout_us, "Cannot set the time-out of");
}
ZEND_METHOD(Port_Serial, setWriteTimeout) {
    SetTimeout(execute_data, &SerialObject::write_timeout_us, "Cannot set the write time-out of");
}

ZEND_METHOD(Port_Serial, close) {
    ZEND_PARSE_PARAMETERS_NONE();
    // Closing a port that is already closed does nothing and throws nothing, unlike the methods
    // that go through OpenPort.
    ClosePort(*This(execute_data));
}

ZEND_METHOD(Port_Serial, isOpen) {
    ZEND_PARSE_PARAMETERS_NONE();
    RETURN_BOOL(This(execute_data)->open);
}

ZEND_METHOD(Port_Serial, getPort) {
    ZEND_PARSE_PARAMETERS_NONE();
    // The object keeps its own reference, so the script gets an additional one. The name outlives
    // close(), and getPort works on a closed port as well.
    RETURN_STR_COPY(This(execute_data)->name);
}

// The key is added even without a text, as null, so each entry of list() has the same keys. The
// text is copied into a PHP string, which lets list() free the library's records afterwards.
void AddText(zval *entry, const char *key, const char *text) {
    if (text != nullptr) {
        add_assoc_string(entry, key, text);
    } else {
        add_assoc_null(entry, key);
    }
}

void AddId(zval *entry, const char *key, int32_t id) {
    // Negative means no id; 0 is passed on as a number.
    if (id >= 0) {
        add_assoc_long(entry, key, id);
    } else {
        add_assoc_null(entry, key);
    }
}

ZEND_METHOD(Port_Serial, list) {
    ZEND_PARSE_PARAMETERS_NONE();
    // A static method, so there is no object: the library is looked up here, and the exceptions
    // are thrown directly because ThrowFailure needs an object's name.
    const SerialLibrary *library = FindSerialLibrary();
    if (library == nullptr) {
        zend_throw_exception_ex(g_serial_exception_class, 0, "Cannot list the serial ports: %s",
                                kNoSerialLibrary);
        return;
    }
    port_serial_info *ports = nullptr;
    // The array belongs to the library and goes back through free_list with the same count. A
    // count of 0 gives the script an empty array.
    const int32_t count = library->list(&ports);
    if (count < 0) {
        zend_throw_exception_ex(g_serial_exception_class, 0, "Cannot list the serial ports: %s",
                                LibraryReason(*library));
        return;
    }
    array_init_size(return_value, static_cast<uint32_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const port_serial_info &info = ports[i];
        zval entry;
        // Room for the seven keys added below; it is a size hint, not a limit.
        array_init_size(&entry, 7);
        AddText(&entry, "port", info.port);
        AddText(&entry, "id", info.id);
        AddText(&entry, "driver", info.driver);
        AddText(&entry, "description", info.description);
        AddId(&entry, "vendorId", info.vendor_id);
        AddId(&entry, "productId", info.product_id);
        AddText(&entry, "serialNumber", info.serial_number);
        // Moves the entry into the result, which then owns it, so it is not released here.
        add_next_index_zval(return_value, &entry);
    }
    // Only after the loop, since `info` and its texts lie in this memory.
    library->free_list(ports, count);
}

// A plain list despite its indentation, closed by ZEND_FE_END. A new method needs its ZEND_METHOD
// body, its argument information and an entry here. list alone carries the static flag.
const zend_function_entry kSerialMethods[] = {
    ZEND_ME(Port_Serial, __construct, arginfo_class_Port_Serial___construct, ZEND_ACC_PUBLIC)
        ZEND_ME(Port_Serial, write, arginfo_class_Port_Serial_write, ZEND_ACC_PUBLIC) ZEND_ME(
            Port_Serial, read, arginfo_class_Port_Serial_read,
            ZEND_ACC_PUBLIC) ZEND_ME(Port_Serial, readLine, arginfo_class_Port_Serial_readLine,
                                     ZEND_ACC_PUBLIC) ZEND_ME(Port_Serial, available,
                                                              arginfo_class_Port_Serial_available,
                                                              ZEND_ACC_PUBLIC)
            ZEND_ME(Port_Serial, drain, arginfo_class_Port_Serial_drain, ZEND_ACC_PUBLIC) ZEND_ME(
                Port_Serial, discardInput, arginfo_class_Port_Serial_discardInput, ZEND_ACC_PUBLIC)
                ZEND_ME(Port_Serial, discardOutput, arginfo_class_Port_Serial_discardOutput,
                        ZEND_ACC_PUBLIC) ZEND_ME(Port_Serial, setDtr,
                                                 arginfo_class_Port_Serial_setDtr, ZEND_ACC_PUBLIC)
                    ZEND_ME(Port_Serial, setRts, arginfo_class_Port_Serial_setRts, ZEND_ACC_PUBLIC)
                        ZEND_ME(Port_Serial, setBreak, arginfo_class_Port_Serial_setBreak,
                                ZEND_ACC_PUBLIC) ZEND_ME(Port_Serial, sendBreak,
                                                         arginfo_class_Port_Serial_sendBreak,
                                                         ZEND_ACC_PUBLIC)
                            ZEND_ME(Port_Serial, getCts, arginfo_class_Port_Serial_getCts,
                                    ZEND_ACC_PUBLIC) ZEND_ME(Port_Serial, getDsr,
                                                             arginfo_class_Port_Serial_getDsr,
                                                             ZEND_ACC_PUBLIC)
                                ZEND_ME(Port_Serial, getRi, arginfo_class_Port_Serial_getRi,
                                        ZEND_ACC_PUBLIC) ZEND_ME(Port_Serial, getCd,
                                                                 arginfo_class_Port_Serial_getCd,
                                                                 ZEND_ACC_PUBLIC)
                                    ZEND_ME(Port_Serial, reconfigure,
                                            arginfo_class_Port_Serial_reconfigure, ZEND_ACC_PUBLIC)
                                        ZEND_ME(Port_Serial, setTimeout,
                                                arginfo_class_Port_Serial_setTimeout,
                                                ZEND_ACC_PUBLIC)
                                            ZEND_ME(Port_Serial, setWriteTimeout,
                                                    arginfo_class_Port_Serial_setWriteTimeout,
                                                    ZEND_ACC_PUBLIC)
                                                ZEND_ME(Port_Serial, close,
                                                        arginfo_class_Port_Serial_close,
                                                        ZEND_ACC_PUBLIC)
                                                    ZEND_ME(Port_Serial, isOpen,
                                                            arginfo_class_Port_Serial_isOpen,
                                                            ZEND_ACC_PUBLIC)
                                                        ZEND_ME(Port_Serial, getPort,
                                                                arginfo_class_Port_Serial_getPort,
                                                                ZEND_ACC_PUBLIC)
                                                            ZEND_ME(Port_Serial, list,
                                                                    arginfo_class_Port_Serial_list,
                                                                    ZEND_ACC_PUBLIC |
                                                                        ZEND_ACC_STATIC)
                                                                ZEND_FE_END};

} // namespace

// Called once from module start, after the port module itself has started. SPL must be up by then
// for its RuntimeException, which the module entry's dependency on "spl" ensures.
void RegisterSerialClasses() {
    zend_class_entry class_entry;
    INIT_NS_CLASS_ENTRY(class_entry, "Port", "SerialException", nullptr);
    g_serial_exception_class =
        zend_register_internal_class_ex(&class_entry, spl_ce_RuntimeException);

    // The local entry can be filled again because registering copies it into the engine's own.
    INIT_NS_CLASS_ENTRY(class_entry, "Port", "Serial", kSerialMethods);
    g_serial_class = zend_register_internal_class_ex(&class_entry, nullptr);
    // Being final keeps a subclass from replacing the constructor without calling it, which would
    // leave the null name that ThrowFailure and getPort rely on not meeting.
    g_serial_class->ce_flags |= ZEND_ACC_FINAL | ZEND_ACC_NO_DYNAMIC_PROPERTIES;
#if PHP_VERSION_ID >= 80100
    // An open port cannot be rebuilt from text. PHP 8.1 has a class flag for this; PHP 8.0 needs
    // the two refusing handlers below.
    g_serial_class->ce_flags |= ZEND_ACC_NOT_SERIALIZABLE;
#else
    g_serial_class->serialize = zend_class_serialize_deny;
    g_serial_class->unserialize = zend_class_unserialize_deny;
#endif
    g_serial_class->create_object = CreateSerial;

    // Starts from the standard handlers so that whatever is not replaced below behaves as for an
    // ordinary object.
    std::memcpy(&g_serial_handlers, &std_object_handlers, sizeof g_serial_handlers);
    // Tells the engine how far `std` lies inside the allocation; without it the engine would free
    // the wrong address.
    g_serial_handlers.offset = offsetof(SerialObject, std);
    g_serial_handlers.free_obj = FreeSerial;
    g_serial_handlers.clone_obj = nullptr; // "Trying to clone an uncloneable object"
}

} // namespace kelvax::php8
