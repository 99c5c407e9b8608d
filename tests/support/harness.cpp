/*
 * Builds engine values from test arguments, calls a function of the loaded module and gathers the
 * return value, warnings and port calls that result. A session loads the library, starts the
 * module and then a request, and ends them in reverse order while the library is still loaded.
 * CallOn and CallHandler differ only in how they reach the function; both go through Collect,
 * which prepares the arguments, runs the call and checks them afterwards. The recorder and the
 * warning list outlive a single call, so Collect drops earlier warnings and notes where its own
 * port calls begin.
 */
#include "support/harness.h"

#include <stdexcept>

#include "engine_host.h"
#include "host_loader.h"
#include "value_dump.h"
#include "recorder_control.h"

namespace harness {

Arg Null() { return {}; }
Arg Int(long value) { return {IS_LONG, value, 0, {}}; }
Arg Bool(bool value) { return {IS_BOOL, value ? 1 : 0, 0, {}}; }
Arg BoolBits(long lval) { return {IS_BOOL, lval, 0, {}}; }
Arg Float(double value) { return {IS_DOUBLE, 0, value, {}}; }
Arg Str(std::string bytes) { return {IS_STRING, 0, 0, std::move(bytes)}; }
Arg Array() { return {IS_ARRAY, 0, 0, {}}; }
Arg Object() { return {IS_OBJECT, 0, 0, {}}; }
Arg Resource(long id) { return {IS_RESOURCE, id, 0, {}}; }

std::string Dump(const zval &value) { return host::DumpValue(value); }

const char *ModulePath() { return KELVAX_MODULE_PATH; }

LoadedModule::LoadedModule() {
    handle_ = host::LoadModuleLibrary(ModulePath());
    if (handle_ == nullptr) {
        throw std::runtime_error("cannot load the module: " + host::LastLoadError());
    }
    entry_ = GetModule();
}

LoadedModule::~LoadedModule() {
    if (handle_ != nullptr) {
        host::CloseLibrary(handle_);
    }
}

zend_module_entry *LoadedModule::GetModule() const {
    using GetModuleFunction = zend_module_entry *(*)();
    auto get_module = reinterpret_cast<GetModuleFunction>(host::FindSymbol(handle_, "get_module"));
    return get_module != nullptr ? get_module() : nullptr;
}

ModuleSession::ModuleSession() {
    // A throw here still closes the library: module_ is already built, so its destructor runs
    // although the session's does not.
    if (Entry() == nullptr) {
        throw std::runtime_error("get_module returned null");
    }
    recorder_reset();
    host_clear_warnings();
    host_module_startup(Entry());
    host_request_startup(Entry());
}

ModuleSession::~ModuleSession() {
    host_request_shutdown(Entry());
    host_module_shutdown(Entry());
    recorder_reset();
    host_clear_warnings();
}

Outcome ModuleSession::Call(const std::string &name, const std::vector<Arg> &args) {
    return CallOn(Entry(), name, args);
}

std::vector<std::string> TakeWarnings() {
    std::vector<std::string> warnings;
    for (int i = 0; i < host_warning_count(); ++i) {
        warnings.push_back(std::to_string(host_warning_level(i)) + ": " + host_warning_text(i));
    }
    host_clear_warnings();
    return warnings;
}

namespace {

// Builds the engine values, lets `invoke` make the call and collects what it caused. The values are
// checked afterwards: the module must never change an argument.
template <typename Invoke>
Outcome Collect(const std::string &name, const std::vector<Arg> &args, Invoke invoke) {
    TakeWarnings();
    const int calls_before = recorder_call_count();

    // Strings keep a zero byte after their bytes, as the engine's do.
    std::vector<std::string> storage(args.size());
    std::vector<zval> values(args.size());
    std::vector<zval *> pointers(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        zval &value = values[i];
        value = {};
        value.type = args[i].type;
        value.refcount = 1;
        if (args[i].type == IS_STRING) {
            // storage already has its full size, so the pointer taken next stays valid. A short
            // string may keep its bytes inside the string object, which a growing vector would
            // move.
            storage[i] = args[i].bytes;
            value.value.str.val = storage[i].data();
            value.value.str.len = static_cast<int>(storage[i].size());
        } else if (args[i].type == IS_DOUBLE) {
            value.value.dval = args[i].dval;
        } else {
            value.value.lval = args[i].integer;
        }
        pointers[i] = &value;
    }
    const std::vector<zval> before = values;

    zval ret{};
    // The return value starts as something other than null, so a result left unwritten is not
    // mistaken for a returned null.
    ret.type = 0xEE;
    invoke(static_cast<int>(args.size()), pointers.data(), &ret);

    Outcome outcome;
    outcome.result = Dump(ret);
    outcome.warnings = TakeWarnings();
    // With 3 calls recorded before and 5 now, texts 3 and 4 belong to this call.
    for (int i = calls_before; i < recorder_call_count(); ++i) {
        outcome.port_calls.emplace_back(recorder_call_text(i));
    }
    // Releases the return value before the blocks are counted, so a returned string is not
    // reported as memory still held; its dump was taken above.
    host_zval_dtor(&ret);
    outcome.live_blocks_after = host_live_blocks();

    for (size_t i = 0; i < values.size(); ++i) {
        // The zvals in before point to the same string buffers, so an overwritten byte would show
        // in both. The bytes are therefore compared with the Arg's own copy.
        const bool unchanged = values[i].type == before[i].type &&
                               values[i].value.lval == before[i].value.lval &&
                               values[i].refcount == before[i].refcount &&
                               (args[i].type != IS_STRING || storage[i] == args[i].bytes);
        if (!unchanged) {
            throw std::runtime_error("the module changed argument " + std::to_string(i) + " of " +
                                     name);
        }
    }
    return outcome;
}

} // namespace

Outcome CallOn(zend_module_entry *entry, const std::string &name, const std::vector<Arg> &args) {
    return Collect(name, args, [&](int argc, zval **argv, zval *ret) {
        if (host_call(entry, name.c_str(), argc, argv, ret) != 0) {
            throw std::runtime_error("no function " + name);
        }
    });
}

Outcome CallHandler(zend_module_entry *entry, const std::string &active_name,
                    const std::vector<Arg> &args) {
    return Collect(active_name, args, [&](int argc, zval **argv, zval *ret) {
        // The name, not the entry, picks the function: given PORT_INPORT, the first entry's
        // handler still ends in INPORT.
        host_call_handler(entry->functions[0].handler, active_name.c_str(), argc, argv, ret);
    });
}

std::string ScriptFunctionFor(std::string_view port_function) {
    std::string name = "port_";
    for (const char c : port_function) {
        name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return name;
}

std::string PortFunctionFor(std::string_view script_function) {
    std::string name;
    // Skips the five characters of "port_", so port_cts gives CTS. The prefix itself is not
    // compared, and a name shorter than five characters makes substr throw std::out_of_range.
    for (const char c : script_function.substr(5)) {
        name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return name;
}

} // namespace harness
