// The test harness: the built module loaded with the platform loader on the stand-in engine and the
// recorder port library, driven through the engine's lifecycle and called through its function
// list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/zend_types.h"

namespace harness {

// A script argument, built into an engine value for each call.
struct Arg {
    uint8_t type = IS_NULL;
    long integer = 0;
    double dval = 0;
    std::string bytes;
};

Arg Null();
Arg Int(long value);
Arg Bool(bool value);
// A boolean whose engine integer is `lval`, as an engine that keeps booleans in a whole integer may
// leave one.
Arg BoolBits(long lval);
Arg Float(double value);
Arg Str(std::string bytes);
Arg Array();
Arg Object();
Arg Resource(long id);

// The engine value as PHP's var_dump shows it: NULL, bool(true), int(5), float(1.5), string(3)
// "abc".
std::string Dump(const zval &value);

// What one script call caused.
struct Outcome {
    std::string result;                  // the return value, dumped
    std::vector<std::string> warnings;   // "<level>: <text>"
    std::vector<std::string> port_calls; // the recorder's text of each port call
    int live_blocks_after = 0;           // engine memory the thread still holds after the call
};

// The module library, loaded for the life of the object.
class LoadedModule {
public:
    // Loads the built module (dlopen), as the engine does.
    LoadedModule();
    ~LoadedModule();
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;

    zend_module_entry *GetModule() const;
    zend_module_entry *Entry() const { return entry_; }
    void *Handle() const { return handle_; }

private:
    void *handle_ = nullptr;
    zend_module_entry *entry_ = nullptr;
};

// A module started on the stand-in engine, with one request running on the creating thread.
class ModuleSession {
public:
    ModuleSession();
    ~ModuleSession();

    zend_module_entry *Entry() const { return module_.Entry(); }
    LoadedModule &Module() { return module_; }

    // Calls a script function on the calling thread; the thread must be in a request.
    Outcome Call(const std::string &name, const std::vector<Arg> &args = {});

private:
    LoadedModule module_;
};

// A call on the calling thread, for threads of their own.
Outcome CallOn(zend_module_entry *entry, const std::string &name,
               const std::vector<Arg> &args = {});

// The generic handler called directly under a given active function name, which need not be in the
// function list.
Outcome CallHandler(zend_module_entry *entry, const std::string &active_name,
                    const std::vector<Arg> &args = {});

// "port_" and the port function's name in lower case (CTS gives port_cts), and back.
std::string ScriptFunctionFor(std::string_view port_function);
std::string PortFunctionFor(std::string_view script_function);

// Warnings raised on the calling thread since the last take, as "<level>: <text>".
std::vector<std::string> TakeWarnings();

// The path of the built module.
const char *ModulePath();

} // namespace harness
