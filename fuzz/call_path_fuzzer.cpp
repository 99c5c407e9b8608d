// The call-path fuzz target. Each input is decoded into up to four script calls: a function name
// (one of the 39, the same with its case changed, a near miss or arbitrary bytes), zero to four
// arguments of every engine type, the port results the recorder gives back and sometimes a fault
// in a port call. Each call goes through the module's generic function handler with that name as
// the active function name, and what it caused is checked against what the module documents:
// the warnings, the port call and its arguments, the return value, engine memory and the arguments
// left as they were. A violation prints the call and ends the process with abort().
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "call_decoder.h"
#include "call_display.h"
#include "engine/zend_types.h"
#include "engine_host.h"
#include "function_oracle.h"
#include "host_loader.h"
#include "recorder_control.h"

namespace fuzz {
namespace {

using enum Param;
using enum Result;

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

zend_module_entry *LoadModule() {
    void *module = host::LoadModuleLibrary(KELVAX_MODULE_PATH);
    if (module == nullptr) {
        std::fprintf(stderr, "call_path_fuzzer: cannot load %s: %s\n", KELVAX_MODULE_PATH,
                     host::LastLoadError().c_str());
        std::abort();
    }
    using GetModule = zend_module_entry *(*)();
    const auto get_module = reinterpret_cast<GetModule>(host::FindSymbol(module, "get_module"));
    zend_module_entry *entry = get_module != nullptr ? get_module() : nullptr;
    if (entry == nullptr || entry->functions == nullptr || entry->functions[0].handler == nullptr) {
        std::fprintf(stderr, "call_path_fuzzer: the module gave no entry with a handler\n");
        std::abort();
    }
    return entry;
}

// Every function of the list names the one generic handler.
void CheckFunctionList(const zend_module_entry &entry) {
    size_t listed = 0;
    for (const zend_function_entry *f = entry.functions; f->fname != nullptr; ++f, ++listed) {
        if (f->handler != entry.functions[0].handler || !FindFunction(f->fname)) {
            std::fprintf(stderr, "call_path_fuzzer: unexpected function entry %s\n", f->fname);
            std::abort();
        }
    }
    if (listed != kFunctionCount) {
        std::fprintf(stderr, "call_path_fuzzer: the module lists %zu functions, not %zu\n", listed,
                     kFunctionCount);
        std::abort();
    }
}

void Initialize() {
    g_trace = std::getenv("KELVAX_FUZZ_TRACE") != nullptr;
    g_entry = LoadModule();
    CheckFunctionList(*g_entry);
    g_handler = g_entry->functions[0].handler;
    if (host_module_startup(g_entry) != 0) {
        std::fprintf(stderr, "call_path_fuzzer: module start failed\n");
        std::abort();
    }
    recorder_reset();
    host_clear_warnings();
    EnsureRequest();
}

// -------------------------------------------------------------------------------------------------
// Running a call

// The longest name a call has: an arbitrary one of 39 bytes, or a table name with one added.
constexpr size_t kMaxName = 40;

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

void ProgramRecorder(const Call &call) {
    recorder_reset();
    recorder_set_result(kFunctions[call.function].port, call.result);
    recorder_set_joystick(call.joystick, call.joystick_mask);
    recorder_set_capture(call.capture.data(), static_cast<uint32_t>(call.capture.size()));
    if (call.fault != nullptr) {
        recorder_set_fault(call.fault, call.fault_kind);
    }
}

// The call's arguments as engine values. Every byte lives in a block of exactly its size, so
// reading beyond a string's terminator, or beyond the name's, is caught. Not copied: the pointers
// handed to the module point into it.
class EngineArguments {
public:
    explicit EngineArguments(const std::vector<Argument> &args)
        : strings_(args.size()), values_(args.size()), pointers_(args.size()),
          before_(args.size()) {
        for (size_t i = 0; i < args.size(); ++i) {
            const Argument &arg = args[i];
            zval &value = values_[i];
            std::memset(&value, 0, sizeof value);
            value.type = arg.type;
            value.refcount = arg.refcount;
            value.is_ref = arg.is_ref;
            if (arg.type == IS_STRING) {
                strings_[i] = std::make_unique<char[]>(arg.bytes.size() + 1);
                std::memcpy(strings_[i].get(), arg.bytes.data(), arg.bytes.size());
                strings_[i][arg.bytes.size()] = '\0';
                value.value.str.val = strings_[i].get();
                value.value.str.len = static_cast<int>(arg.bytes.size());
            } else {
                std::memcpy(&value.value, &arg.bits, sizeof arg.bits);
            }
            pointers_[i] = &value;
        }
        // Byte for byte, padding included: the module must not write into an argument at all.
        for (size_t i = 0; i < args.size(); ++i) {
            std::memcpy(before_[i].data(), &values_[i], sizeof(zval));
        }
    }
    EngineArguments(const EngineArguments &) = delete;
    EngineArguments &operator=(const EngineArguments &) = delete;

    int Count() const { return static_cast<int>(pointers_.size()); }
    zval **Pointers() { return pointers_.data(); }

    std::string Changed(const std::vector<Argument> &args) const {
        for (size_t i = 0; i < args.size(); ++i) {
            if (std::memcmp(&values_[i], before_[i].data(), sizeof(zval)) != 0) {
                return "the engine value of argument " + std::to_string(i + 1);
            }
            if (args[i].type == IS_STRING && std::memcmp(strings_[i].get(), args[i].bytes.data(),
                                                         args[i].bytes.size() + 1) != 0) {
                return "the string bytes of argument " + std::to_string(i + 1);
            }
        }
        return "";
    }

private:
    std::vector<std::unique_ptr<char[]>> strings_;
    std::vector<zval> values_;
    std::vector<zval *> pointers_;
    std::vector<std::array<unsigned char, sizeof(zval)>> before_;
};

std::vector<std::pair<int, std::string>> Warnings() {
    std::vector<std::pair<int, std::string>> warnings;
    for (int i = 0; i < host_warning_count(); ++i) {
        warnings.emplace_back(host_warning_level(i), host_warning_text(i));
    }
    return warnings;
}

std::vector<PortCall> PortCalls() {
    std::vector<PortCall> port_calls;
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
        port_calls.push_back(std::move(port_call));
    }
    return port_calls;
}

// A string result's bytes are copied first: once it is given back they are gone.
void GiveBackResult(const Call &call, zval &ret, Observed &seen) {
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
}

// Runs the call through the generic handler and collects what it caused.
Observed Run(const Call &call) {
    ProgramRecorder(call);
    host_clear_warnings();
    EngineArguments args(call.args);
    const char *name = ActiveName(call);

    const int bad_frees = host_bad_frees();
    const int context_errors = host_context_errors();
    zval ret{};
    host_call_handler(g_handler, name, args.Count(), args.Pointers(), &ret);

    Observed seen;
    seen.ret = ret;
    seen.ret_shown = Show(ret);
    seen.warnings = Warnings();
    seen.port_calls = PortCalls();
    GiveBackResult(call, ret, seen);
    seen.live_blocks = host_live_blocks();
    seen.bad_frees = host_bad_frees() - bad_frees;
    seen.context_errors = host_context_errors() - context_errors;
    seen.changed_argument = args.Changed(call.args);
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

// The 32-bit value an Integer or Size argument the function takes reaches the port library as
// (before masking or clamping); none when it ends the call silently (null, resource). A boolean is
// -1 when the low 8 bits of its engine integer are not all zero, else 0 (lval 256 is false, 2 is
// true).
std::optional<uint32_t> IntegerValue(const Argument &arg) {
    switch (arg.type) {
    case IS_LONG:
        return static_cast<uint32_t>(arg.bits);
    case IS_BOOL:
        return (arg.bits & 0xFF) != 0 ? 0xFFFFFFFFu : 0u;
    default:
        return std::nullopt;
    }
}

// The value a Truth argument reaches the port library as: 1 exactly when a boolean's engine
// integer (its low 32 bits) is 1 (lval 2 is false), else 0; null is 0.
uint32_t TruthValue(const Argument &arg) {
    return arg.type == IS_BOOL && static_cast<uint32_t>(arg.bits) == 1 ? 1u : 0u;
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
    std::vector<uint32_t> expected; // each argument the recorder shows, as the port call gets it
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
        case Integer:
            expected.push_back(IntegerValue(arg).value_or(0) & function.masks[i]);
            break;
        case Truth:
            expected.push_back(TruthValue(arg));
            break;
        case Size: {
            const uint32_t size = IntegerValue(arg).value_or(0);
            const size_t length = TextOf(call.args[0]).size();
            expected.push_back(size <= length ? size : static_cast<uint32_t>(length));
            break;
        }
        }
    }
    const bool ok = port_call.args == expected;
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

// Engine memory, the engine's context and the arguments.
void CheckEngineUse(const Call &call, const Observed &seen) {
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
}

// Warnings: at most one, of the two kinds, naming the active function.
void CheckWarningKinds(const Call &call, const Observed &seen) {
    if (seen.warnings.size() > 1) {
        Fail(call, seen, "more than one warning for one call");
    }
    for (const auto &[level, text] : seen.warnings) {
        if (level != E_WARNING ||
            (text != TypeWarning(call.name) && text != CountWarning(call.name))) {
            Fail(call, seen, "a warning of neither documented kind for the active function");
        }
    }
}

// The count is judged before the types, as the module documents.
std::optional<std::string> ExpectedWarning(const Call &call, const Function &function) {
    if (call.args.size() != function.count) {
        return CountWarning(call.name);
    }
    for (size_t i = 0; i < function.count; ++i) {
        if (!Takes(function.params[i], call.args[i].type)) {
            return TypeWarning(call.name);
        }
    }
    return std::nullopt;
}

void CheckExpectedWarning(const Call &call, const Observed &seen,
                          const std::optional<std::string> &warning) {
    const std::optional<std::string> seen_warning =
        seen.warnings.empty() ? std::nullopt : std::optional(seen.warnings[0].second);
    if (seen_warning != warning) {
        Fail(call, seen,
             warning ? "the call must raise " + Quoted(*warning)
                     : std::string("the call must raise no warning"));
    }
}

// A refused call, or an integer argument that is null or a resource: null, no port call.
bool EndsSilently(const Call &call, const Function &function, bool refused) {
    bool silent_null = refused;
    for (size_t i = 0; i < function.count && !silent_null; ++i) {
        const Param param = function.params[i];
        silent_null =
            (param == Integer || param == Size) && !IntegerValue(call.args[i]).has_value();
    }
    return silent_null;
}

// What the module documents for this call of `function` exactly.
void CheckFunctionCall(const Call &call, const Observed &seen, const Function &function) {
    CheckResultKind(call, seen, function);
    if (!seen.port_calls.empty() && seen.port_calls[0].name != function.port) {
        Fail(call, seen, std::string(function.script) + " must call " + function.port);
    }
    const std::optional<std::string> warning = ExpectedWarning(call, function);
    CheckExpectedWarning(call, seen, warning);
    if (EndsSilently(call, function, warning.has_value())) {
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

void Check(const Call &call, const Observed &seen) {
    CheckEngineUse(call, seen);
    CheckWarningKinds(call, seen);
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
    CheckFunctionCall(call, seen, kFunctions[*found]);
}

void Trace(const Call &call, const Observed &seen) {
    std::string line = ShowInvocation(call);
    for (const PortCall &port_call : seen.port_calls) {
        line += " -> " + port_call.text;
    }
    for (const auto &warning : seen.warnings) {
        line += " warning " + Quoted(warning.second);
    }
    line += " => " + seen.ret_shown;
    std::fprintf(stderr, "trace: %s\n", line.c_str());
}

void RunInput(const uint8_t *data, size_t size) {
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
}

} // namespace
} // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::RunInput(data, size);
    return 0;
}
