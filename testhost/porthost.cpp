// porthost: loads a module on the stand-in engine the way the engine does and runs the script calls
// given on the command line, printing each result as var_dump would. With the recorder as port
// library it also shows the port calls each script call made.
//
//   porthost [--info] [--port LIBRARY] [--result NAME=VALUE]... MODULE CALL...
//   porthost build/php_kelvax.so 'port_outport(888, 255)' 'port_inport(888)'
#include "engine_host.h"
#include "host_loader.h"
#include "result_value.h"
#include "value_dump.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Exit statuses: 1 when loading or a lifecycle step fails, 2 when the command line or a --result
// setting cannot be used.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// ---- Script call literals ----------------------------------------------------------------------

struct Literal {
    // Selects the field that holds the value: integer for Bool and Long, real for Double, bytes
    // for String. Null uses none.
    enum Kind { Null, Bool, Long, Double, String } kind = Null;
    long integer = 0; // Bool and Long
    double real = 0;
    std::string bytes;
};

// The parser fills name and args; ParseCommandLine adds text afterwards.
struct ScriptCall {
    std::string text; // as written on the command line
    std::string name;
    std::vector<Literal> args;
};

// Carries the reason and column of a bad call up to ParseCommandLine, which prints them and exits.
struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads `name(arg, ...)`. Literals: integers (decimal or 0x hex, optional minus), floats (with a
// '.' or an exponent), double-quoted strings with escapes, and true, false, null in any case.
class CallParser {
public:
    // Keeps only a view, so the text must outlive the parser.
    explicit CallParser(std::string_view text) : text_(text) {}

    // Reads the whole text in one pass or throws. f() gives no arguments, while f(1,) fails
    // because a value must follow each comma.
    ScriptCall Parse() {
        ScriptCall call;
        SkipSpace();
        call.name = Word();
        if (call.name.empty())
            Fail("expected a function name");
        SkipSpace();
        Expect('(');
        SkipSpace();
        if (!Take(')')) {
            for (;;) {
                call.args.push_back(Value());
                SkipSpace();
                if (Take(')'))
                    break;
                if (!Take(','))
                    Fail("expected ',' or ')'");
                SkipSpace();
            }
        }
        SkipSpace();
        if (pos_ != text_.size())
            Fail("unexpected text after ')'");
        return call;
    }

private:
    [[noreturn]] void Fail(const std::string &why) const {
        // pos_ counts from 0, columns from 1. Callers that want the column of a literal's start
        // put pos_ back before failing.
        throw ParseError(why + " at column " + std::to_string(pos_ + 1));
    }

    // Past the end this yields a zero byte, which fits no token, so callers can look ahead without
    // their own bounds checks.
    char Peek(size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }

    // Moves only on a match, so after false the caller can try another alternative at the same
    // place.
    bool Take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    void Expect(char c) {
        if (!Take(c))
            Fail(std::string("expected '") + c + "'");
    }

    void SkipSpace() {
        while (Peek() == ' ' || Peek() == '\t')
            ++pos_;
    }

    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static bool IsWordChar(char c) {
        return IsDigit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    // The -1 for other characters serves both as the end of a hex digit run and as the error mark
    // in \x escapes.
    static int HexValue(char c) {
        if (IsDigit(c))
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Returns the number of characters passed over; number parsing treats 0 as missing digits.
    size_t SkipWhile(bool (*accept)(char)) {
        const size_t start = pos_;
        while (pos_ < text_.size() && accept(text_[pos_]))
            ++pos_;
        return pos_ - start;
    }

    // Returns an empty string without moving when no name starts here. A leading digit is refused,
    // so 1abc is not a word.
    std::string Word() {
        if (IsDigit(Peek()))
            return {};
        const size_t start = pos_;
        SkipWhile(IsWordChar);
        return std::string(text_.substr(start, pos_ - start));
    }

    // The first character decides the kind: a quote, or a minus, point or digit. Everything else
    // has to be one of the three words.
    Literal Value() {
        const char c = Peek();
        if (c == '"')
            return StringValue();
        if (c == '-' || c == '.' || IsDigit(c))
            return Number();
        const size_t start = pos_;
        std::string word = Word();
        for (char &ch : word)
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch - 'A' + 'a');
        Literal value;
        if (word == "null") {
            value.kind = Literal::Null;
        } else if (word == "true" || word == "false") {
            value.kind = Literal::Bool;
            value.integer = word == "true" ? 1 : 0;
        } else {
            // Back to the start of the word, so f(abc) is reported at column 3, where abc begins,
            // and not behind it.
            pos_ = start;
            Fail(word.empty() ? "expected a value" : "unknown word '" + word + "'");
        }
        return value;
    }

    Literal Number() {
        const size_t start = pos_;
        const bool negative = Take('-');
        Literal value;
        // Tested before the decimal scan, which would take the 0 and leave the x behind as
        // unexpected text.
        if (Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X')) {
            pos_ += 2;
            const size_t digits_at = pos_;
            if (SkipWhile([](char ch) { return HexValue(ch) >= 0; }) == 0)
                Fail("expected hex digits");
            // Read without the sign so that the most negative long still fits.
            unsigned long magnitude = 0;
            const auto [end, error] =
                std::from_chars(text_.data() + digits_at, text_.data() + pos_, magnitude, 16);
            // A negative number may reach one further than a positive one. With a 32-bit long,
            // -0x80000000 has magnitude 2147483648, which equals the limit and passes; without the
            // minus the limit is 2147483647 and it fails.
            const unsigned long limit =
                static_cast<unsigned long>(std::numeric_limits<long>::max()) + (negative ? 1 : 0);
            if (error != std::errc() || magnitude > limit) {
                pos_ = start;
                Fail("integer out of range");
            }
            value.kind = Literal::Long;
            // The subtraction is unsigned and wraps, so the most negative long is reached without
            // signed overflow.
            value.integer =
                negative ? static_cast<long>(0 - magnitude) : static_cast<long>(magnitude);
            return value;
        }
        // Digits on one side of the point are enough: 5. and .5 are both floats, while a lone
        // point or minus has none and fails.
        size_t digits = SkipWhile(IsDigit);
        bool is_float = false;
        if (Take('.')) {
            is_float = true;
            digits += SkipWhile(IsDigit);
        }
        if (digits == 0)
            Fail("expected digits");
        if (Peek() == 'e' || Peek() == 'E') {
            is_float = true;
            ++pos_;
            // At most one sign is taken, so 1e+-5 fails for want of exponent digits.
            if (!Take('+'))
                Take('-');
            if (SkipWhile(IsDigit) == 0)
                Fail("expected exponent digits");
        }
        // The range includes the minus, which from_chars applies itself, so the most negative long
        // needs no special handling here.
        const char *first = text_.data() + start;
        const char *last = text_.data() + pos_;
        if (is_float) {
            value.kind = Literal::Double;
            const auto [end, error] = std::from_chars(first, last, value.real);
            // Out of range rounds to infinity or zero, as the engine's own literals do.
            if (error == std::errc::result_out_of_range)
                value.real = std::strtod(std::string(first, last).c_str(), nullptr);
            else if (error != std::errc() || end != last)
                Fail("bad number");
        } else {
            value.kind = Literal::Long;
            const auto [end, error] = std::from_chars(first, last, value.integer);
            if (error != std::errc() || end != last) {
                pos_ = start;
                Fail("integer out of range");
            }
        }
        return value;
    }

    Literal StringValue() {
        Expect('"');
        Literal value;
        value.kind = Literal::String;
        for (;;) {
            // Checked before each character, so a missing closing quote ends in an error and not
            // in a read past the text.
            if (pos_ >= text_.size())
                Fail("unterminated string");
            const char c = text_[pos_++];
            if (c == '"')
                break;
            if (c != '\\') {
                value.bytes += c;
                continue;
            }
            // A backslash at the very end makes this zero. The default case then steps back, so
            // the column is right, and reports an unterminated string.
            const char e = Peek();
            ++pos_;
            switch (e) {
            // Takes one character only: \012 is a zero byte followed by the characters 1 and 2,
            // not an octal escape.
            case '0':
                value.bytes += '\0';
                break;
            case 'n':
                value.bytes += '\n';
                break;
            case 'r':
                value.bytes += '\r';
                break;
            case 't':
                value.bytes += '\t';
                break;
            case '\\':
                value.bytes += '\\';
                break;
            case '"':
                value.bytes += '"';
                break;
            case 'x': {
                // Both digits are checked before pos_ moves, and the end of the text counts as a
                // bad digit. \x41 gives 4 * 16 + 1 = 65, the letter A.
                const int high = HexValue(Peek());
                const int low = HexValue(Peek(1));
                if (high < 0 || low < 0)
                    Fail("expected two hex digits after \\x");
                value.bytes += static_cast<char>(high * 16 + low);
                pos_ += 2;
                break;
            }
            default:
                --pos_;
                Fail(e == '\0' ? "unterminated string" : std::string("unknown escape \\") + e);
            }
        }
        return value;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

// ---- Output ------------------------------------------------------------------------------------

void PrintValue(const zval &value) {
    const std::string text = host::DumpValue(value);
    // Written by length, so a zero byte inside the text does not cut the output short.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

const char *LevelName(int level) {
    switch (level) {
    case 1:
        return "Fatal error";
    case 8:
        return "Notice";
    default:
        return "Error";
    }
}

// Clears the list after printing, so each warning appears once, under the step or call that raised
// it.
void PrintWarnings() {
    for (int i = 0; i < host_warning_count(); ++i) {
        const int level = host_warning_level(i);
        if (level == E_WARNING)
            std::printf("Warning: %s\n", host_warning_text(i));
        else
            std::printf("%s (level %d): %s\n", LevelName(level), level, host_warning_text(i));
    }
    host_clear_warnings();
}

// The recorder's log, when the recorder is the port library in use.
class PortLog {
public:
    // Searches libraries already in the process, so it has to run after the port library has been
    // loaded.
    void Bind() {
        count_ = reinterpret_cast<int (*)()>(host::FindPortLibrarySymbol("recorder_call_count"));
        text_ = reinterpret_cast<const char *(*)(int)>(
            host::FindPortLibrarySymbol("recorder_call_text"));
        set_result_ = reinterpret_cast<int (*)(const char *, uint32_t)>(
            host::FindPortLibrarySymbol("recorder_set_result"));
        // All three functions or none: count_ doubles as the presence flag, so a library that
        // lacks one of the others is treated as no recorder.
        if (text_ == nullptr || set_result_ == nullptr)
            count_ = nullptr;
    }

    bool Present() const { return count_ != nullptr; }
    // Requires Present(), since set_result_ may be null otherwise; main checks that before
    // applying any setting.
    bool SetResult(const std::string &name, uint32_t value) const {
        return set_result_(name.c_str(), value) == 0;
    }
    bool HasNew() const { return Present() && count_() > shown_; }

    // The recorder's reset would also drop the programmed results, so keep a mark instead.
    void PrintNew() {
        if (!Present())
            return;
        // shown_ is the index of the first call not yet printed. With shown_ at 3 and a count of
        // 5, entries 3 and 4 are printed and shown_ ends at 5.
        for (const int count = count_(); shown_ < count; ++shown_)
            std::printf("  -> %s\n", text_(shown_));
    }

private:
    int (*count_)() = nullptr;
    const char *(*text_)(int) = nullptr;
    int (*set_result_)(const char *, uint32_t) = nullptr;
    int shown_ = 0;
};

// What a lifecycle step caused, under a heading; nothing at all when it caused nothing.
void ReportStep(PortLog &ports, const char *step, bool always = false) {
    // The information page passes always, because its text follows the heading even when no port
    // call or warning occurred.
    if (!always && !ports.HasNew() && host_warning_count() == 0)
        return;
    std::printf("-- %s\n", step);
    ports.PrintNew();
    PrintWarnings();
}

// Turns the literals into engine values, makes the call, then prints the call's text, its port
// calls, its warnings and its result, in that order.
void RunCall(zend_module_entry *module, ScriptCall &call, PortLog &ports) {
    // Given its full size at once and not grown later, so the addresses collected in argv stay
    // valid during the call.
    std::vector<zval> values(call.args.size());
    std::vector<zval *> argv;
    for (size_t i = 0; i < call.args.size(); ++i) {
        Literal &arg = call.args[i];
        zval &value = values[i];
        value.refcount = 1;
        value.is_ref = 0;
        switch (arg.kind) {
        case Literal::Null:
            value.type = IS_NULL;
            break;
        case Literal::Bool:
            value.type = IS_BOOL;
            value.value.lval = arg.integer;
            break;
        case Literal::Long:
            value.type = IS_LONG;
            value.value.lval = arg.integer;
            break;
        case Literal::Double:
            value.type = IS_DOUBLE;
            value.value.dval = arg.real;
            break;
        case Literal::String:
            // Our own memory, with the zero byte std::string keeps after the bytes.
            value.type = IS_STRING;
            // Borrowed from call.args, which outlives the call. This is not engine memory, so only
            // the result goes to host_zval_dtor.
            value.value.str.val = arg.bytes.data();
            value.value.str.len = static_cast<int>(arg.bytes.size());
            break;
        }
        argv.push_back(&value);
    }

    std::printf("> %s\n", call.text.c_str());
    // A valid null beforehand, so the value has a defined type even if the handler stores nothing.
    zval result{};
    result.type = IS_NULL;
    result.refcount = 1;
    const int found =
        host_call(module, call.name.c_str(), static_cast<int>(argv.size()), argv.data(), &result);
    ports.PrintNew();
    PrintWarnings();
    if (found != 0) {
        // Pushes the call's lines out before the note on stderr, which keeps them in order when
        // both streams share one destination.
        std::fflush(stdout);
        std::fprintf(stderr, "porthost: no function %s\n", call.name.c_str());
        return;
    }
    PrintValue(result);
    // Has to follow PrintValue, which still reads a string result's bytes.
    host_zval_dtor(&result);
    std::fflush(stdout);
}

// ---- Command line ------------------------------------------------------------------------------

struct Options {
    bool info = false;
    // Points into argv, as module does; null means no --port was given.
    const char *port_library = nullptr;
    // Kept in command line order and applied in that order by main.
    std::vector<std::pair<std::string, uint32_t>> results;
    const char *module = nullptr;
    std::vector<ScriptCall> calls;
};

// Does not return, so callers need no path for a bad option.
[[noreturn]] void Usage(const std::string &problem) {
    std::fprintf(
        stderr,
        "porthost: %s\n"
        "usage: porthost [--info] [--port LIBRARY] [--result NAME=VALUE]... MODULE CALL...\n",
        problem.c_str());
    std::exit(kExitUsage);
}

Options ParseCommandLine(int argc, char **argv) {
    Options options;
    int i = 1;
    // Options stop at the first argument without two leading dashes. That argument is the module,
    // and everything after it is read as a call.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        const std::string option = argv[i];
        if (option == "--info") {
            options.info = true;
        } else if (option == "--port" && i + 1 < argc) {
            options.port_library = argv[++i];
        } else if (option == "--result" && i + 1 < argc) {
            const std::string setting = argv[++i];
            const size_t equals = setting.find('=');
            uint32_t value = 0;
            // Splits at the first equals sign. A setting without one, or with nothing before it,
            // is refused.
            if (equals == std::string::npos || equals == 0 ||
                !host::ParseResultValue(std::string_view(setting).substr(equals + 1), value))
                Usage("--result wants NAME=VALUE with a 32-bit integer VALUE, not '" + setting +
                      "'");
            options.results.emplace_back(setting.substr(0, equals), value);
        } else {
            // A --port or --result in last place also lands here, because its condition asks for a
            // following argument.
            Usage("unknown option or missing value: " + option);
        }
    }
    if (i >= argc)
        Usage("no module given");
    options.module = argv[i++];
    // Every call is parsed before a library is loaded, so a mistake in the last one stops the
    // program before any module code runs.
    for (; i < argc; ++i) {
        try {
            options.calls.push_back(CallParser(argv[i]).Parse());
            options.calls.back().text = argv[i];
        } catch (const ParseError &error) {
            std::fprintf(stderr, "porthost: cannot read call '%s': %s\n", argv[i], error.what());
            std::exit(kExitUsage);
        }
    }
    return options;
}

} // namespace

int main(int argc, char **argv) {
#ifdef _WIN32
    // Results are printed byte for byte: the C runtime's text mode would make every LF a CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    Options options = ParseCommandLine(argc, argv);

    // Loaded first, so the module's port library dependency binds to it by its name.
    if (options.port_library != nullptr && host::LoadPortLibrary(options.port_library) == nullptr) {
        std::fprintf(stderr, "porthost: %s: %s\n", options.port_library,
                     host::LastLoadError().c_str());
        return kExitFailure;
    }
    void *handle = host::LoadModuleLibrary(options.module);
    if (handle == nullptr) {
        std::fprintf(stderr, "porthost: %s: %s\n", options.module, host::LastLoadError().c_str());
        return kExitFailure;
    }
    using GetModule = zend_module_entry *(*)();
    // The module's one entry point looked up by name; everything else is reached through the entry
    // it returns.
    const auto get_module = reinterpret_cast<GetModule>(host::FindSymbol(handle, "get_module"));
    if (get_module == nullptr) {
        std::fprintf(stderr, "porthost: %s has no get_module\n", options.module);
        return kExitFailure;
    }
    zend_module_entry *module = get_module();
    if (module == nullptr) {
        std::fprintf(stderr, "porthost: get_module returned null\n");
        return kExitFailure;
    }

    PortLog ports;
    // Done after the module is loaded, because that load can bring in the port library as a
    // dependency when --port was not given.
    ports.Bind();
    if (!options.results.empty() && !ports.Present()) {
        std::fprintf(stderr, "porthost: --result needs the recorder as port library\n");
        return kExitUsage;
    }
    // Applied before module startup, so port calls made by the startup callback already get these
    // results.
    for (const auto &[name, value] : options.results) {
        if (!ports.SetResult(name, value)) {
            std::fprintf(stderr, "porthost: --result: the recorder has no function %s\n",
                         name.c_str());
            return kExitUsage;
        }
    }

    // Each lifecycle step: what it caused, then a note on stderr if its callback failed.
    bool all_succeeded = true;
    // The lifecycle call is the argument, so it has already run when this body starts; the body
    // only reports. A failure stays recorded in all_succeeded whatever later steps return.
    const auto step = [&](const char *name, int result) {
        ReportStep(ports, name);
        std::fflush(stdout);
        if (result != 0) {
            std::fprintf(stderr, "porthost: %s failed\n", name);
            all_succeeded = false;
        }
        return result == 0;
    };
    if (!step("module startup", host_module_startup(module)))
        return kExitFailure; // the engine drops a module that does not start
    // Calls and the information page need a started request. Both shutdown steps below run even if
    // this one failed.
    if (step("request startup", host_request_startup(module))) {
        for (ScriptCall &call : options.calls)
            RunCall(module, call, ports);
        if (options.info) {
            // Drops rows recorded earlier, so the page printed below holds only what this callback
            // adds.
            host_clear_info();
            host_module_info(module);
            ReportStep(ports, "module info", true);
            std::printf("%s", host_info_text());
        }
    }
    // Shutdown mirrors startup, request before module. A failure here does not skip the next step;
    // it only makes the exit status 1.
    step("request shutdown", host_request_shutdown(module));
    step("module shutdown", host_module_shutdown(module));
    // Comes last, because the shutdown callbacks above still run code from this library.
    host::CloseLibrary(handle);
    return all_succeeded ? 0 : kExitFailure;
}
