// What the call-path benchmark and its instruction counter share: the module loaded and started on
// the stand-in engine with the recorder port library, the four measured calls, and hand-written
// handlers for them that make the same engine calls as the module's generic handler.
#pragma once

#include <string>

#include "engine/zend_types.h"
#include "engine_host.h"

namespace bench {

enum class Case { Outport, Inport, Opencom, Joystick, Soundout };
inline constexpr Case kCases[] = {Case::Outport, Case::Inport, Case::Opencom, Case::Joystick,
                                  Case::Soundout};

// port_outport(888, 255), port_inport(888), port_opencom("COM1:9600,N,8,1"), port_joystick(), and
// port_soundout of a 4 KiB string with size 4096.
const char *ScriptName(Case which);
// The case of a script name ("port_outport") or of its short form ("outport"); false for neither.
bool ParseCase(const std::string &name, Case &which);

// The hand-written handler of a case.
zend_handler HandHandler(Case which);

// The recorder's log is cleared every this many calls, outside the measured stretch, so that it
// never grows without bound.
inline constexpr int kCallsPerRecorderReset = 1024;

// The recorder's log cleared and its joystick programmed again (a reset forgets the programming).
void ResetRecorder();

// The built module loaded with the platform loader as the tests load it, module start and request
// start run on the calling thread, and the hand-written handlers' thread slot reserved. Everything
// is ended in reverse order at destruction. Throws std::runtime_error when the module cannot be
// loaded or gives no entry.
class Session {
public:
    Session();
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // The handler every function of the module's function list names.
    zend_handler GenericHandler() const { return entry_->functions[0].handler; }
    // The name of the case's function entry, the very pointer the engine passes as the active
    // function name of a call by that name.
    const char *EntryName(Case which) const;

private:
    void *library_ = nullptr;
    zend_module_entry *entry_ = nullptr;
};

// One case's script call, with its argument values, ready to be made again and again on the
// session's thread with `active_name` as the active function name. The values point into the
// object, so it is neither copied nor moved.
class PreparedCall {
public:
    PreparedCall(Case which, zend_handler handler, const char *active_name);
    PreparedCall(const PreparedCall &) = delete;
    PreparedCall &operator=(const PreparedCall &) = delete;

    // One call as the engine makes it, the result given back afterwards.
    void Make() {
        zval ret;
        host_call_handler(handler_, name_, argc_, argv_, &ret);
        host_zval_dtor(&ret);
    }

    // The call made once, described: the result as var_dump shows it, the recorder's text of
    // each port call, and any warnings; for checking that two handlers do the same.
    std::string Describe();

private:
    zend_handler handler_;
    const char *name_;
    int argc_ = 0;
    zval values_[2] = {};
    zval *argv_[2] = {&values_[0], &values_[1]};
    std::string text_;
};

// Empty when the generic and the hand-written handler of the case have the same effect (result,
// port calls, warnings), else both descriptions.
std::string CompareHandlers(Case which, const Session &session);

} // namespace bench
