// The call-path fuzz target. Each input is decoded into up to four script calls: a function name
// (one of the 39, the same with its case changed, a near miss or arbitrary bytes), zero to four
// arguments of every engine type, the port results the recorder gives back and sometimes a fault
// in a port call. Each call goes through the module's generic function handler with that name as
// the active function name, and what it caused is checked against what the module documents:
// the warnings, the port call and its arguments, the return value, engine memory and the arguments
// left as they were. A violation prints the call and ends the process with abort().
//
// The input format (bytes read past the end read as zero), per call:
//   name      mode byte (low two bits: 0 exact, 1 case changed, 2 near miss, 3 arbitrary; the next
//             two where the name lives: 0 or 1 a block of its own, 2 one buffer every call shares,
//             3 the module entry's own name when the name is exactly one, else the shared buffer),
//             function byte (index into the table, modulo 39), then for mode 1 four bytes of case
//             mask, for mode 2 an operation byte (0 change, 1 insert, 2 remove), a position byte
//             and a character byte, for mode 3 a length byte (modulo 40) and that many bytes
//   arguments count byte (modulo 8: 0 to 4 is the count, 5 to 7 the function's own count), then per
//             argument a type byte (low four bits modulo 9: null, integer, float, boolean, array,
//             object, string, resource, unknown; bits 4 to 6 the reference count less one, bit 7
//             the reference flag) and its content: a string has a 16-bit length (little-endian,
//             modulo 1025, no more than the bytes left) and its bytes; a float a selector byte (0
//             raw, 1 NaN, 2 infinity, 3 minus infinity) and eight bytes; an unknown type a code
//             byte (the type is 8 plus it modulo 248) and eight bytes; every other type eight
//             bytes of value
//   recorder  the 32-bit result (little-endian) of the called function's port function; a joystick
//             mask byte (low seven bits) and a 32-bit value for each bit set; a capture length
//             byte (modulo 17) and that many bytes; a fault byte (modulo 8: 0 faults the called
//             function, 1 the function whose index the next byte gives, 3 makes the called
//             function throw a C++ exception, else none)
// fuzz/make_seeds.py writes inputs in this format.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/zend_types.h"
#include "engine_host.h"
#include "host_loader.h"
#include "recorder_control.h"

namespace {

// -------------------------------------------------------------------------------------------------
// The functions

// How a parameter is declared, and so which engine types it takes and how it reaches the port
// library: Text (null, string; a zero-terminated text), Buffer (null, string; a copy of the
// bytes), Integer (null, integer, boolean, resource; masked), Truth (null, boolean; 1 or 0), Size
// (taken as Integer; the buffer size, clamped to the buffer's length).
enum class Param : uint8_t { Text, Buffer, Integer, Truth, Size };

// What a function returns when its port call succeeds.
enum class Result : uint8_t {
    None,     // null
    Int32,    // integer, the port function's signed 32-bit result
    Byte,     // integer 0..255, the low byte
    Word,     // integer 0..65535, the low 16 bits
    Bits32,   // integer, the 32 bits as a signed number
    Boolean,  // boolean: the low byte is not zero
    Joystick, // string, seven unsigned decimals joined by ':'
    Captured, // string, the captured bytes, no longer than the buffer argument
};

struct Function {
    const char *script; // the script function's name
    const char *port;   // the port library function it calls
    Result result;
    size_t count; // parameters
    Param params[2];
    uint32_t masks[2]; // for Integer parameters: the bits handed to the port library
};

using enum Param;
using enum Result;

constexpr Function kFunctions[] = {
    {"port_opencom", "OPENCOM", Int32, 1, {Text}, {}},
    {"port_dtr", "DTR", None, 1, {Truth}, {}},
    {"port_rts", "RTS", None, 1, {Truth}, {}},
    {"port_cts", "CTS", Int32, 0, {}, {}},
    {"port_dsr", "DSR", Int32, 0, {}, {}},
    {"port_ri", "RI", Int32, 0, {}, {}},
    {"port_dcd", "DCD", Int32, 0, {}, {}},
    {"port_txd", "TXD", None, 1, {Truth}, {}},
    {"port_sendbyte", "SENDBYTE", None, 1, {Integer}, {0xFF}},
    {"port_readbyte", "READBYTE", Int32, 0, {}, {}},
    {"port_closecom", "CLOSECOM", None, 0, {}, {}},
    {"port_inport", "INPORT", Byte, 1, {Integer}, {0xFFFF}},
    {"port_outport", "OUTPORT", None, 2, {Integer, Integer}, {0xFFFF, 0xFF}},
    {"port_soundis", "SOUNDIS", Boolean, 0, {}, {}},
    {"port_soundcapin", "SOUNDCAPIN", None, 0, {}, {}},
    {"port_soundcapout", "SOUNDCAPOUT", None, 0, {}, {}},
    {"port_soundin", "SOUNDIN", Captured, 2, {Buffer, Size}, {}},
    {"port_soundout", "SOUNDOUT", None, 2, {Buffer, Size}, {}},
    {"port_soundgetrate", "SOUNDGETRATE", Word, 0, {}, {}},
    {"port_soundsetrate", "SOUNDSETRATE", None, 1, {Integer}, {0xFFFF}},
    {"port_soundgetbytes", "SOUNDGETBYTES", Word, 0, {}, {}},
    {"port_soundsetbytes", "SOUNDSETBYTES", Bits32, 1, {Integer}, {0xFFFF}},
    {"port_soundbusy", "SOUNDBUSY", Boolean, 0, {}, {}},
    {"port_joyx", "JOYX", Bits32, 0, {}, {}},
    {"port_joyy", "JOYY", Bits32, 0, {}, {}},
    {"port_joyz", "JOYZ", Bits32, 0, {}, {}},
    {"port_joyr", "JOYR", Bits32, 0, {}, {}},
    {"port_joyu", "JOYU", Bits32, 0, {}, {}},
    {"port_joyv", "JOYV", Bits32, 0, {}, {}},
    {"port_joybutton", "JOYBUTTON", Bits32, 0, {}, {}},
    {"port_joystick", "JOYSTICK", Joystick, 0, {}, {}},
    {"port_timeout", "TIMEOUT", None, 1, {Integer}, {0xFFFF}},
    {"port_delay", "DELAY", None, 1, {Integer}, {0xFFFF}},
    {"port_delayus", "DELAYUS", None, 1, {Integer}, {0xFFFF}},
    {"port_timeinitus", "TIMEINITUS", None, 0, {}, {}},
    {"port_timereadus", "TIMEREADUS", Bits32, 0, {}, {}},
    {"port_realtime", "REALTIME", None, 1, {Truth}, {}},
    {"port_timeinit", "TIMEINIT", None, 0, {}, {}},
    {"port_timeread", "TIMEREAD", Bits32, 0, {}, {}},
};
constexpr size_t kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];
static_assert(kFunctionCount == 39);

// The engine types a parameter takes, one bit per type code.
constexpr uint32_t Bit(uint8_t type) { return uint32_t{1} << type; }
constexpr uint32_t kTakes[] = {
    /* Text    */ Bit(IS_NULL) | Bit(IS_STRING),
    /* Buffer  */ Bit(IS_NULL) | Bit(IS_STRING),
    /* Integer */ Bit(IS_NULL) | Bit(IS_LONG) | Bit(IS_BOOL) | Bit(IS_RESOURCE),
    /* Truth   */ Bit(IS_NULL) | Bit(IS_BOOL),
    /* Size    */ Bit(IS_NULL) | Bit(IS_LONG) | Bit(IS_BOOL) | Bit(IS_RESOURCE),
};

bool Takes(Param param, uint8_t type) {
    return type < 32 && (kTakes[static_cast<size_t>(param)] & Bit(type)) != 0;
}

// The function a name finds: the engine and the module compare names with a to z read as A to Z.
std::optional<size_t> FindFunction(std::string_view name) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    for (size_t i = 0; i < kFunctionCount; ++i) {
        const std::string_view script = kFunctions[i].script;
        bool same = script.size() == name.size();
        for (size_t k = 0; same && k < name.size(); ++k) {
            same = fold(script[k]) == fold(name[k]);
        }
        if (same) {
            return i;
        }
    }
    return std::nullopt;
}

// -------------------------------------------------------------------------------------------------
// Decoding

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return size_ == 0; }
    size_t Left() const { return size_; }

    uint8_t Byte() {
        if (size_ == 0) {
            return 0;
        }
        --size_;
        return *data_++;
    }
    // Little-endian; each part read in its own statement, so the order is the byte order.
    uint32_t U16() {
        const uint32_t low = Byte();
        return low | uint32_t{Byte()} << 8;
    }
    uint32_t U32() {
        const uint32_t low = U16();
        return low | U16() << 16;
    }
    uint64_t U64() {
        const uint64_t low = U32();
        return low | uint64_t{U32()} << 32;
    }
    std::string Bytes(size_t count) {
        std::string bytes;
        for (size_t i = 0; i < count; ++i) {
            bytes += static_cast<char>(Byte());
        }
        return bytes;
    }

private:
    const uint8_t *data_;
    size_t size_;
};

struct Argument {
    uint8_t type = IS_NULL;
    uint64_t bits = 0; // the value's first eight bytes: lval, or the double's bits
    std::string bytes; // a string's bytes
    uint32_t refcount = 1;
    uint8_t is_ref = 0;
};

// Where the active name lives. The module may remember names by address; the engine passes a
// function's own name, and an address may hold another name later.
enum class Placement : uint8_t { OwnBlock, SharedBuffer, EntryName };

struct Call {
    size_t function = 0; // the table entry the name was made from
    std::string name;    // the active function name, without a zero byte
    Placement placement = Placement::OwnBlock;
    std::vector<Argument> args;
    uint32_t result = 0;
    uint32_t joystick[7] = {};
    uint32_t joystick_mask = 0;
    std::string capture;
    const char *fault = nullptr; // the port function that faults, if any
    int fault_kind = RECORDER_ACCESS_VIOLATION;
};

std::string DecodeName(Reader &in, size_t &function, Placement &placement) {
    const uint8_t head = in.Byte();
    const uint8_t mode = head & 3;
    const uint8_t where = head >> 2 & 3;
    placement = where < 2    ? Placement::OwnBlock
                : where == 2 ? Placement::SharedBuffer
                             : Placement::EntryName;
    function = in.Byte() % kFunctionCount;
    std::string name = kFunctions[function].script;
    switch (mode) {
    case 1: {
        const uint32_t mask = in.U32();
        for (size_t i = 0; i < name.size(); ++i) {
            const char c = name[i];
            if ((mask >> (i % 32) & 1) != 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
                name[i] = static_cast<char>(c ^ 0x20);
            }
        }
        break;
    }
    case 2: {
        const uint8_t operation = in.Byte() % 3;
        const uint8_t position = in.Byte();
        const char c = static_cast<char>(in.Byte());
        if (operation == 0) {
            name[position % name.size()] = c;
        } else if (operation == 1) {
            name.insert(name.begin() + position % (name.size() + 1), c);
        } else {
            name.erase(position % name.size(), 1);
        }
        break;
    }
    case 3:
        name = in.Bytes(in.Byte() % 40);
        break;
    default:
        break;
    }
    // The engine's names end at their first zero byte.
    return name.substr(0, name.find('\0'));
}

Argument DecodeArgument(Reader &in) {
    static constexpr uint8_t kTypes[] = {IS_NULL,  IS_LONG,   IS_DOUBLE, IS_BOOL,
                                         IS_ARRAY, IS_OBJECT, IS_STRING, IS_RESOURCE};
    Argument arg;
    const uint8_t head = in.Byte();
    const uint8_t kind = (head & 0x0F) % 9;
    arg.refcount = 1 + (head >> 4 & 7);
    arg.is_ref = head >> 7;
    if (kind == 8) {
        arg.type = static_cast<uint8_t>(8 + in.Byte() % 248);
        arg.bits = in.U64();
        return arg;
    }
    arg.type = kTypes[kind];
    if (arg.type == IS_STRING) {
        const size_t length = std::min<size_t>(in.U16() % 1025, in.Left());
        arg.bytes = in.Bytes(length);
    } else if (arg.type == IS_DOUBLE) {
        const uint8_t selector = in.Byte() % 4;
        arg.bits = in.U64();
        const double special[] = {0, std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
        if (selector != 0) {
            std::memcpy(&arg.bits, &special[selector], sizeof arg.bits);
        }
    } else {
        arg.bits = in.U64();
    }
    return arg;
}

Call DecodeCall(Reader &in) {
    Call call;
    call.name = DecodeName(in, call.function, call.placement);
    // The port results are programmed for the function the name finds, else for the one it was
    // made from.
    const size_t target = FindFunction(call.name).value_or(call.function);
    const uint8_t count = in.Byte() % 8;
    const size_t argc = count < 5 ? count : kFunctions[target].count;
    for (size_t i = 0; i < argc; ++i) {
        call.args.push_back(DecodeArgument(in));
    }
    call.result = in.U32();
    call.joystick_mask = in.Byte() & 0x7F;
    for (int n = 0; n < 7; ++n) {
        if ((call.joystick_mask >> n & 1) != 0) {
            call.joystick[n] = in.U32();
        }
    }
    call.capture = in.Bytes(in.Byte() % 17);
    const uint8_t fault = in.Byte() % 8;
    if (fault == 0) {
        call.fault = kFunctions[target].port;
    } else if (fault == 1) {
        call.fault = kFunctions[in.Byte() % kFunctionCount].port;
    } else if (fault == 3) {
        call.fault = kFunctions[target].port;
        call.fault_kind = RECORDER_THROW;
    }
    call.function = target;
    return call;
}

// -------------------------------------------------------------------------------------------------
// Showing calls and values

std::string Quoted(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        }
    }
    return out + "\"";
}

std::string Show(const Argument &arg) {
    char text[64];
    switch (arg.type) {
    case IS_NULL:
        return "null";
    case IS_LONG:
        std::snprintf(text, sizeof text, "int(%" PRId64 ")", static_cast<int64_t>(arg.bits));
        return text;
    case IS_DOUBLE: {
        double value;
        std::memcpy(&value, &arg.bits, sizeof value);
        std::snprintf(text, sizeof text, "float(%.17g)", value);
        return text;
    }
    case IS_BOOL:
        std::snprintf(text, sizeof text, "bool(lval 0x%" PRIx64 ")", arg.bits);
        return text;
    case IS_ARRAY:
        return "array";
    case IS_OBJECT:
        return "object";
    case IS_STRING:
        return "string(" + std::to_string(arg.bytes.size()) + ") " + Quoted(arg.bytes);
    case IS_RESOURCE:
        std::snprintf(text, sizeof text, "resource(%" PRId64 ")", static_cast<int64_t>(arg.bits));
        return text;
    default:
        return "type(" + std::to_string(arg.type) + ")";
    }
}

std::string Show(const zval &value) {
    char text[64];
    switch (value.type) {
    case IS_NULL:
        return "NULL";
    case IS_BOOL:
        std::snprintf(text, sizeof text, "bool(lval %ld)", value.value.lval);
        return text;
    case IS_LONG:
        return "int(" + std::to_string(value.value.lval) + ")";
    case IS_DOUBLE:
        std::snprintf(text, sizeof text, "float(%.17g)", value.value.dval);
        return text;
    case IS_STRING:
        if (value.value.str.val == nullptr || value.value.str.len < 0) {
            return "string(" + std::to_string(value.value.str.len) + ") without bytes";
        }
        return "string(" + std::to_string(value.value.str.len) + ") " +
               Quoted({value.value.str.val, static_cast<size_t>(value.value.str.len)});
    default:
        return "type(" + std::to_string(value.type) + ")";
    }
}

const char *Show(Placement placement) {
    switch (placement) {
    case Placement::SharedBuffer:
        return " [shared name buffer]";
    case Placement::EntryName:
        return " [the entry's own name]";
    default:
        return "";
    }
}

std::string Show(const Call &call) {
    std::string out = Quoted(call.name) + Show(call.placement) + "(";
    for (size_t i = 0; i < call.args.size(); ++i) {
        out += (i > 0 ? ", " : "") + Show(call.args[i]);
    }
    char text[64];
    std::snprintf(text, sizeof text, ")\n  port result %s=0x%08x", kFunctions[call.function].port,
                  call.result);
    out += text;
    std::snprintf(text, sizeof text, ", joystick mask 0x%02x", call.joystick_mask);
    out += text;
    for (int n = 0; n < 7; ++n) {
        out += (n > 0 ? ":" : " ") + std::to_string(call.joystick[n]);
    }
    out += ", capture " + Quoted(call.capture);
    out += std::string(", fault ") + (call.fault != nullptr ? call.fault : "none");
    if (call.fault_kind == RECORDER_THROW) {
        out += " (throws)";
    }
    return out;
}

// -------------------------------------------------------------------------------------------------
// What a call caused

struct PortCall {
    std::string name;
    std::vector<uint32_t> args;
    std::optional<std::string> data;
    std::string text;
};

struct Observed {
    zval ret{};            // the return value; a string's bytes are in ret_bytes
    std::string ret_bytes; // a string result's bytes, copied before it was given back
    std::string ret_shown; // the return value as shown
    std::vector<std::pair<int, std::string>> warnings;
    std::vector<PortCall> port_calls;
    int live_blocks = 0;          // engine memory the thread holds once the result is given back
    int bad_frees = 0;            // new frees of memory the engine did not hand out
    int context_errors = 0;       // new engine calls with another thread's context
    std::string changed_argument; // what the module changed in an argument, if it did
};

[[noreturn]] void Fail(const Call &call, const Observed &seen, const std::string &what) {
    std::fprintf(stderr, "\n==== call path invariant violated: %s\n", what.c_str());
    std::fprintf(stderr, "call: %s\n", Show(call).c_str());
    std::fprintf(stderr, "result: %s\n", seen.ret_shown.c_str());
    for (const auto &[level, text] : seen.warnings) {
        std::fprintf(stderr, "warning (level %d): %s\n", level, Quoted(text).c_str());
    }
    for (const PortCall &port_call : seen.port_calls) {
        std::fprintf(stderr, "port call: %s\n", port_call.text.c_str());
    }
    std::fprintf(stderr, "engine blocks left: %d, bad frees: %d, context errors: %d\n",
                 seen.live_blocks, seen.bad_frees, seen.context_errors);
    std::fflush(stderr);
    std::abort();
}

// -------------------------------------------------------------------------------------------------
// The module, loaded once

zend_handler g_handler = nullptr;
zend_module_entry *g_entry = nullptr;
bool g_trace = false;

// The longest name a call has: an arbitrary one of 39 bytes, or a table name with one added.
constexpr size_t kMaxName = 40;

// Calls run in a request; each thread that calls starts its own.
void EnsureRequest() {
    thread_local bool in_request = false;
    if (!in_request) {
        host_request_startup(g_entry);
        in_request = true;
        if (host_live_blocks() != 0) {
            std::fprintf(stderr, "call_path_fuzzer: request start left %d engine blocks\n",
                         host_live_blocks());
            std::abort();
        }
    }
}

// The active name where the call says it lives. A block of its own is exactly the name's size, so
// reading beyond its zero byte is caught; it lives until the next call.
const char *ActiveName(const Call &call) {
    static std::unique_ptr<char[]> own;
    static char *const shared = new char[kMaxName + 1];
    if (call.placement == Placement::EntryName) {
        for (const zend_function_entry *f = g_entry->functions; f->fname != nullptr; ++f) {
            if (call.name == f->fname) {
                return f->fname;
            }
        }
    }
    if (call.placement != Placement::OwnBlock) {
        if (call.name.size() > kMaxName) {
            std::fprintf(stderr, "call_path_fuzzer: a name longer than the shared buffer\n");
            std::abort();
        }
        std::memcpy(shared, call.name.c_str(), call.name.size() + 1);
        return shared;
    }
    own = std::make_unique<char[]>(call.name.size() + 1);
    std::memcpy(own.get(), call.name.c_str(), call.name.size() + 1);
    return own.get();
}

// Runs the call through the generic handler and collects what it caused.
Observed Run(const Call &call) {
    recorder_reset();
    recorder_set_result(kFunctions[call.function].port, call.result);
    recorder_set_joystick(call.joystick, call.joystick_mask);
    recorder_set_capture(call.capture.data(), static_cast<uint32_t>(call.capture.size()));
    if (call.fault != nullptr) {
        recorder_set_fault(call.fault, call.fault_kind);
    }
    host_clear_warnings();

    // The engine values. Every byte lives in a block of exactly its size, so reading beyond a
    // string's terminator, or beyond the name's, is caught.
    const size_t argc = call.args.size();
    std::vector<std::unique_ptr<char[]>> strings(argc);
    std::vector<zval> values(argc);
    std::vector<zval *> pointers(argc);
    for (size_t i = 0; i < argc; ++i) {
        const Argument &arg = call.args[i];
        zval &value = values[i];
        std::memset(&value, 0, sizeof value);
        value.type = arg.type;
        value.refcount = arg.refcount;
        value.is_ref = arg.is_ref;
        if (arg.type == IS_STRING) {
            strings[i] = std::make_unique<char[]>(arg.bytes.size() + 1);
            std::memcpy(strings[i].get(), arg.bytes.data(), arg.bytes.size());
            strings[i][arg.bytes.size()] = '\0';
            value.value.str.val = strings[i].get();
            value.value.str.len = static_cast<int>(arg.bytes.size());
        } else {
            std::memcpy(&value.value, &arg.bits, sizeof arg.bits);
        }
        pointers[i] = &value;
    }
    // Byte for byte, padding included: the module must not write into an argument at all.
    std::vector<std::array<unsigned char, sizeof(zval)>> before(argc);
    for (size_t i = 0; i < argc; ++i) {
        std::memcpy(before[i].data(), &values[i], sizeof(zval));
    }
    const char *name = ActiveName(call);

    const int bad_frees = host_bad_frees();
    const int context_errors = host_context_errors();
    zval ret{};
    host_call_handler(g_handler, name, static_cast<int>(argc), pointers.data(), &ret);

    Observed seen;
    seen.ret = ret;
    seen.ret_shown = Show(ret);
    for (int i = 0; i < host_warning_count(); ++i) {
        seen.warnings.emplace_back(host_warning_level(i), host_warning_text(i));
    }
    for (int i = 0; i < recorder_call_count(); ++i) {
        PortCall port_call;
        port_call.name = recorder_call_name(i);
        for (int k = 0; k < recorder_call_argc(i); ++k) {
            port_call.args.push_back(recorder_call_arg(i, k));
        }
        uint32_t length = 0;
        if (const uint8_t *data = recorder_call_data(i, &length)) {
            port_call.data.emplace(reinterpret_cast<const char *>(data), length);
        }
        port_call.text = recorder_call_text(i);
        seen.port_calls.push_back(std::move(port_call));
    }
    if (ret.type == IS_STRING) {
        if (ret.value.str.val == nullptr || ret.value.str.len < 0) {
            Fail(call, seen, "the string result has no bytes");
        }
        seen.ret_bytes.assign(ret.value.str.val, static_cast<size_t>(ret.value.str.len));
        if (ret.value.str.val[ret.value.str.len] != '\0') {
            Fail(call, seen, "the string result has no terminating zero byte");
        }
        seen.ret.value.str.val = nullptr; // given back just below
    }
    host_zval_dtor(&ret);
    seen.live_blocks = host_live_blocks();
    seen.bad_frees = host_bad_frees() - bad_frees;
    seen.context_errors = host_context_errors() - context_errors;

    for (size_t i = 0; i < argc && seen.changed_argument.empty(); ++i) {
        if (std::memcmp(&values[i], before[i].data(), sizeof(zval)) != 0) {
            seen.changed_argument = "the engine value of argument " + std::to_string(i + 1);
        } else if (call.args[i].type == IS_STRING &&
                   std::memcmp(strings[i].get(), call.args[i].bytes.data(),
                               call.args[i].bytes.size() + 1) != 0) {
            seen.changed_argument = "the string bytes of argument " + std::to_string(i + 1);
        }
    }
    return seen;
}

// -------------------------------------------------------------------------------------------------
// The checks

std::string TypeWarning(const std::string &name) {
    return "Wrong parameter type for " + name + "()";
}
std::string CountWarning(const std::string &name) {
    return "Wrong parameter count for " + name + "()";
}

// The 32-bit values an Integer or Size argument the function takes may reach the port library as
// (before masking or clamping); empty when it ends the call silently (null, resource). A boolean
// is -1 or 0; one whose engine value is neither 1 nor 0 may be read as either.
std::vector<uint32_t> IntegerCandidates(const Argument &arg) {
    switch (arg.type) {
    case IS_LONG:
        return {static_cast<uint32_t>(arg.bits)};
    case IS_BOOL:
        if (arg.bits == 0) {
            return {0};
        }
        if (arg.bits == 1) {
            return {0xFFFFFFFFu};
        }
        return {0, 0xFFFFFFFFu};
    default:
        return {};
    }
}

// The values a Truth argument may reach the port library as.
std::vector<uint32_t> TruthCandidates(const Argument &arg) {
    if (arg.type == IS_BOOL && arg.bits <= 1) {
        return {static_cast<uint32_t>(arg.bits)};
    }
    return arg.type == IS_BOOL ? std::vector<uint32_t>{0, 1} : std::vector<uint32_t>{0};
}

bool Contains(const std::vector<uint32_t> &values, uint32_t value) {
    for (const uint32_t v : values) {
        if (v == value) {
            return true;
        }
    }
    return false;
}

std::string TextOf(const Argument &arg) { return arg.type == IS_STRING ? arg.bytes : ""; }

// "x:y:z:r:u:v:buttons": seven unsigned 32-bit decimals without leading zeros.
bool IsJoystickText(std::string_view text) {
    size_t fields = 0;
    size_t start = 0;
    while (true) {
        const size_t colon = text.find(':', start);
        const std::string_view field = text.substr(start, colon - start);
        if (field.empty() || field.size() > 10 || (field.size() > 1 && field[0] == '0')) {
            return false;
        }
        uint64_t value = 0;
        for (const char c : field) {
            if (c < '0' || c > '9') {
                return false;
            }
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        if (value > 0xFFFFFFFFu) {
            return false;
        }
        ++fields;
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    return fields == 7;
}

// The result is null or of the kind the function returns.
void CheckResultKind(const Call &call, const Observed &seen, const Function &function) {
    const zval &ret = seen.ret;
    if (ret.type == IS_NULL) {
        return;
    }
    const long lval = ret.value.lval;
    bool ok = false;
    const char *kind = "";
    switch (function.result) {
    case None:
        kind = "null";
        break;
    case Int32:
    case Bits32:
        kind = "an integer in the signed 32-bit range";
        ok = ret.type == IS_LONG && lval >= INT32_MIN && lval <= INT32_MAX;
        break;
    case Byte:
        kind = "an integer 0..255";
        ok = ret.type == IS_LONG && lval >= 0 && lval <= 0xFF;
        break;
    case Word:
        kind = "an integer 0..65535";
        ok = ret.type == IS_LONG && lval >= 0 && lval <= 0xFFFF;
        break;
    case Boolean:
        kind = "a boolean (lval 0 or 1)";
        ok = ret.type == IS_BOOL && (lval == 0 || lval == 1);
        break;
    case Joystick:
        kind = "a string of seven unsigned decimals joined by ':'";
        ok = ret.type == IS_STRING && IsJoystickText(seen.ret_bytes);
        break;
    case Captured: {
        kind = "a string no longer than the buffer argument";
        const size_t buffer = call.args.empty() ? 0 : TextOf(call.args[0]).size();
        ok = ret.type == IS_STRING && seen.ret_bytes.size() <= buffer;
        break;
    }
    }
    if (!ok) {
        Fail(call, seen, std::string(function.script) + " must return null or " + kind);
    }
}

// The exact result of a call whose port call succeeded.
void CheckResultValue(const Call &call, const Observed &seen, const Function &function,
                      const PortCall &port_call) {
    const zval &ret = seen.ret;
    const uint32_t r = call.result;
    std::string expected;
    bool ok = false;
    switch (function.result) {
    case None:
        ok = ret.type == IS_NULL;
        expected = "NULL";
        break;
    case Int32:
    case Bits32:
        ok = ret.type == IS_LONG && ret.value.lval == static_cast<int32_t>(r);
        expected = "int(" + std::to_string(static_cast<int32_t>(r)) + ")";
        break;
    case Byte:
        ok = ret.type == IS_LONG && ret.value.lval == static_cast<long>(r & 0xFF);
        expected = "int(" + std::to_string(r & 0xFF) + ")";
        break;
    case Word:
        ok = ret.type == IS_LONG && ret.value.lval == static_cast<long>(r & 0xFFFF);
        expected = "int(" + std::to_string(r & 0xFFFF) + ")";
        break;
    case Boolean: {
        const long truth = (r & 0xFF) != 0 ? 1 : 0;
        ok = ret.type == IS_BOOL && ret.value.lval == truth;
        expected = "bool(lval " + std::to_string(truth) + ")";
        break;
    }
    case Joystick: {
        for (int n = 0; n < 7; ++n) {
            const uint32_t v = (call.joystick_mask >> n & 1) != 0 ? call.joystick[n] : 0;
            expected += (n > 0 ? ":" : "") + std::to_string(v);
        }
        ok = ret.type == IS_STRING && seen.ret_bytes == expected;
        expected = Quoted(expected);
        break;
    }
    case Captured: {
        // As many bytes as the port call was asked for: the capture, repeated, or the buffer as
        // it went in when nothing was captured.
        const uint32_t size = port_call.args.empty() ? 0 : port_call.args[0];
        const std::string buffer = TextOf(call.args[0]);
        for (uint32_t i = 0; i < size && i < buffer.size(); ++i) {
            expected += call.capture.empty() ? buffer[i] : call.capture[i % call.capture.size()];
        }
        ok = ret.type == IS_STRING && seen.ret_bytes == expected;
        expected = "string(" + std::to_string(expected.size()) + ") " + Quoted(expected);
        break;
    }
    }
    if (!ok) {
        Fail(call, seen, std::string(function.script) + " must return " + expected);
    }
}

// The port call's arguments against the call's arguments.
void CheckPortArguments(const Call &call, const Observed &seen, const Function &function,
                        const PortCall &port_call) {
    std::vector<uint32_t> expected_args; // one value of each argument the recorder shows
    std::vector<std::vector<uint32_t>> choices;
    std::optional<std::string> expected_data;
    for (size_t i = 0; i < function.count; ++i) {
        const Argument &arg = call.args[i];
        switch (function.params[i]) {
        case Text: {
            // A zero-terminated text: the port function reads up to the first zero byte.
            const std::string text = TextOf(arg);
            expected_data = text.substr(0, text.find('\0'));
            break;
        }
        case Buffer:
            break; // checked below, with the size the port call received
        case Integer: {
            std::vector<uint32_t> masked;
            for (const uint32_t v : IntegerCandidates(arg)) {
                masked.push_back(v & function.masks[i]);
            }
            choices.push_back(masked);
            break;
        }
        case Truth:
            choices.push_back(TruthCandidates(arg));
            break;
        case Size: {
            const std::string buffer = TextOf(call.args[0]);
            std::vector<uint32_t> clamped;
            for (const uint32_t v : IntegerCandidates(arg)) {
                clamped.push_back(v <= buffer.size() ? v : static_cast<uint32_t>(buffer.size()));
            }
            choices.push_back(clamped);
            break;
        }
        }
    }
    bool ok = port_call.args.size() == choices.size();
    for (size_t k = 0; ok && k < choices.size(); ++k) {
        ok = Contains(choices[k], port_call.args[k]);
    }
    if (!ok) {
        Fail(call, seen,
             std::string("the arguments of ") + function.port +
                 " are not the call's arguments narrowed as documented");
    }
    if (function.count > 0 && function.params[0] == Buffer) {
        // The buffer as it was handed over: a copy of the text argument, `size` bytes of it.
        expected_data = TextOf(call.args[0]).substr(0, port_call.args[0]);
    }
    if (expected_data && port_call.data != expected_data) {
        Fail(call, seen, std::string(function.port) + " must receive " + Quoted(*expected_data));
    }
}

void Check(const Call &call, const Observed &seen) {
    // Engine memory, the engine's context and the arguments.
    if (seen.live_blocks != 0) {
        Fail(call, seen, "engine memory is left allocated after the call");
    }
    if (seen.bad_frees != 0) {
        Fail(call, seen, "the module gave back engine memory the engine did not hand out");
    }
    if (seen.context_errors != 0) {
        Fail(call, seen, "the module passed the engine a context not the calling thread's");
    }
    if (!seen.changed_argument.empty()) {
        Fail(call, seen, "the module changed " + seen.changed_argument);
    }

    // Warnings: at most one, of the two kinds, naming the active function.
    if (seen.warnings.size() > 1) {
        Fail(call, seen, "more than one warning for one call");
    }
    for (const auto &[level, text] : seen.warnings) {
        if (level != E_WARNING ||
            (text != TypeWarning(call.name) && text != CountWarning(call.name))) {
            Fail(call, seen, "a warning of neither documented kind for the active function");
        }
    }
    if (seen.port_calls.size() > 1) {
        Fail(call, seen, "more than one port call for one call");
    }

    // A name that matches nothing: null, silently, and no port call.
    const std::optional<size_t> found = FindFunction(call.name);
    if (!found) {
        if (!seen.warnings.empty() || seen.ret.type != IS_NULL || !seen.port_calls.empty()) {
            Fail(call, seen, "a name that matches no function must return null silently");
        }
        return;
    }
    const Function &function = kFunctions[*found];
    CheckResultKind(call, seen, function);
    if (!seen.port_calls.empty() && seen.port_calls[0].name != function.port) {
        Fail(call, seen, std::string(function.script) + " must call " + function.port);
    }

    // What the module documents for this call exactly.
    std::optional<std::string> warning;
    if (call.args.size() != function.count) {
        warning = CountWarning(call.name);
    } else {
        for (size_t i = 0; i < function.count && !warning; ++i) {
            if (!Takes(function.params[i], call.args[i].type)) {
                warning = TypeWarning(call.name);
            }
        }
    }
    const std::optional<std::string> seen_warning =
        seen.warnings.empty() ? std::nullopt : std::optional(seen.warnings[0].second);
    if (seen_warning != warning) {
        Fail(call, seen,
             warning ? "the call must raise " + Quoted(*warning)
                     : std::string("the call must raise no warning"));
    }
    // A refused call, or an integer argument that is null or a resource: null, no port call.
    bool silent_null = warning.has_value();
    for (size_t i = 0; i < function.count && !silent_null; ++i) {
        const Param param = function.params[i];
        silent_null =
            (param == Integer || param == Size) && IntegerCandidates(call.args[i]).empty();
    }
    if (silent_null) {
        if (!seen.port_calls.empty() || seen.ret.type != IS_NULL) {
            Fail(call, seen, "the call must end with a null result and no port call");
        }
        return;
    }
    if (seen.port_calls.size() != 1) {
        Fail(call, seen, std::string(function.script) + " must call " + function.port + " once");
    }
    const PortCall &port_call = seen.port_calls[0];
    CheckPortArguments(call, seen, function, port_call);
    // A fault (or an exception) inside the port call ends the call with a null result.
    if (call.fault != nullptr && std::string_view(call.fault) == function.port) {
        if (seen.ret.type != IS_NULL) {
            Fail(call, seen, "a fault inside the port call must end the call with null");
        }
        return;
    }
    CheckResultValue(call, seen, function, port_call);
}

void Trace(const Call &call, const Observed &seen) {
    std::string line = Quoted(call.name) + Show(call.placement) + "(";
    for (size_t i = 0; i < call.args.size(); ++i) {
        line += (i > 0 ? ", " : "") + Show(call.args[i]);
    }
    line += ")";
    for (const PortCall &port_call : seen.port_calls) {
        line += " -> " + port_call.text;
    }
    for (const auto &warning : seen.warnings) {
        line += " warning " + Quoted(warning.second);
    }
    line += " => " + seen.ret_shown;
    std::fprintf(stderr, "trace: %s\n", line.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_trace = std::getenv("KELVAX_FUZZ_TRACE") != nullptr;
    void *module = host::LoadModuleLibrary(KELVAX_MODULE_PATH);
    if (module == nullptr) {
        std::fprintf(stderr, "call_path_fuzzer: cannot load %s: %s\n", KELVAX_MODULE_PATH,
                     host::LastLoadError().c_str());
        std::abort();
    }
    using GetModule = zend_module_entry *(*)();
    const auto get_module = reinterpret_cast<GetModule>(host::FindSymbol(module, "get_module"));
    g_entry = get_module != nullptr ? get_module() : nullptr;
    if (g_entry == nullptr || g_entry->functions == nullptr ||
        g_entry->functions[0].handler == nullptr) {
        std::fprintf(stderr, "call_path_fuzzer: the module gave no entry with a handler\n");
        std::abort();
    }
    // Every function of the list names the one generic handler.
    size_t listed = 0;
    for (const zend_function_entry *f = g_entry->functions; f->fname != nullptr; ++f, ++listed) {
        if (f->handler != g_entry->functions[0].handler || !FindFunction(f->fname)) {
            std::fprintf(stderr, "call_path_fuzzer: unexpected function entry %s\n", f->fname);
            std::abort();
        }
    }
    if (listed != kFunctionCount) {
        std::fprintf(stderr, "call_path_fuzzer: the module lists %zu functions, not %zu\n", listed,
                     kFunctionCount);
        std::abort();
    }
    g_handler = g_entry->functions[0].handler;
    if (host_module_startup(g_entry) != 0) {
        std::fprintf(stderr, "call_path_fuzzer: module start failed\n");
        std::abort();
    }
    recorder_reset();
    host_clear_warnings();
    EnsureRequest();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    EnsureRequest();
    Reader in(data, size);
    int calls = 0;
    do {
        const Call call = DecodeCall(in);
        const Observed seen = Run(call);
        if (g_trace) {
            Trace(call, seen);
        }
        Check(call, seen);
    } while (!in.Empty() && ++calls < 4);
    return 0;
}
