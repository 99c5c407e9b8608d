/*
 * Builds the five measured script calls, starts the module they run against, and checks that two
 * handlers have the same effect. A Session loads the module and supplies the generic handler and
 * the function names, and a PreparedCall ties one handler to a case's fixed arguments.
 * CompareHandlers describes both handlers' calls and compares the texts. The recorder's log, the
 * warning list and the engine's block count are shared state, so Describe clears the first two
 * before and after its call, and a Session must be alive while calls are made.
 */
#include "call_path_cases.h"

#include <cstdio>
#include <stdexcept>

#include "host_loader.h"
#include "value_dump.h"
#include "recorder_control.h"

extern "C" {
void hand_outport(int ht, zval *return_value, zval **return_value_ptr, zval *this_ptr,
                  int return_value_used, void ***tsrm_ls);
void hand_inport(int ht, zval *return_value, zval **return_value_ptr, zval *this_ptr,
                 int return_value_used, void ***tsrm_ls);
void hand_opencom(int ht, zval *return_value, zval **return_value_ptr, zval *this_ptr,
                  int return_value_used, void ***tsrm_ls);
void hand_joystick(int ht, zval *return_value, zval **return_value_ptr, zval *this_ptr,
                   int return_value_used, void ***tsrm_ls);
void hand_soundout(int ht, zval *return_value, zval **return_value_ptr, zval *this_ptr,
                   int return_value_used, void ***tsrm_ls);
}

namespace bench {

void HandStart();
void HandStop();

namespace {

constexpr size_t kSoundBytes = 4096;

// What JOYSTICK reports: axes of five digits, so the text is longer than a short-string buffer.
constexpr uint32_t kJoystick[7] = {32767, 12345, 65535, 40000, 20000, 54321, 5};

// The value starts zeroed, so the fields not set here are zero.
zval Integer(long value) {
    zval result{};
    result.value.lval = value;
    result.refcount = 1;
    result.type = IS_LONG;
    return result;
}

// Borrows the bytes instead of copying them: the string must outlive the value and must not be
// resized or reassigned while it is in use.
zval String(std::string &bytes) {
    zval result{};
    result.value.str.val = bytes.data();
    result.value.str.len = static_cast<int>(bytes.size());
    result.refcount = 1;
    result.type = IS_STRING;
    return result;
}

} // namespace

const char *ScriptName(Case which) {
    switch (which) {
    case Case::Outport:
        return "port_outport";
    case Case::Inport:
        return "port_inport";
    case Case::Opencom:
        return "port_opencom";
    case Case::Joystick:
        return "port_joystick";
    case Case::Soundout:
        return "port_soundout";
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return "";
}

bool ParseCase(const std::string &name, Case &which) {
    for (const Case candidate : kCases) {
        const std::string script = ScriptName(candidate);
        // Dropping the first five characters removes "port_", so "port_inport" also matches
        // "inport". On no match `which` keeps its old value.
        if (name == script || name == script.substr(5)) {
            which = candidate;
            return true;
        }
    }
    return false;
}

zend_handler HandHandler(Case which) {
    switch (which) {
    case Case::Outport:
        return hand_outport;
    case Case::Inport:
        return hand_inport;
    case Case::Opencom:
        return hand_opencom;
    case Case::Joystick:
        return hand_joystick;
    case Case::Soundout:
        return hand_soundout;
    }
    return nullptr;
}

void ResetRecorder() {
    recorder_reset();
    // With these values hand_joystick builds "32767:12345:65535:40000:20000:54321:5", 37
    // characters.
    recorder_set_joystick(kJoystick, 0x7F);
}

Session::Session() {
    library_ = host::LoadModuleLibrary(KELVAX_MODULE_PATH);
    if (library_ == nullptr) {
        throw std::runtime_error("cannot load " KELVAX_MODULE_PATH ": " + host::LastLoadError());
    }
    using GetModule = zend_module_entry *(*)();
    auto get_module = reinterpret_cast<GetModule>(host::FindSymbol(library_, "get_module"));
    entry_ = get_module != nullptr ? get_module() : nullptr;
    if (entry_ == nullptr || entry_->functions == nullptr) {
        // A constructor that throws never gets its destructor run, so the library has to be closed
        // here.
        host::CloseLibrary(library_);
        throw std::runtime_error("the module gave no entry");
    }
    ResetRecorder();
    host_clear_warnings();
    host_module_startup(entry_);
    host_request_startup(entry_);
    HandStart();
}

Session::~Session() {
    HandStop();
    host_request_shutdown(entry_);
    host_module_shutdown(entry_);
    // Closed last, because the shutdown calls above still work through the module's entry.
    host::CloseLibrary(library_);
}

const char *Session::EntryName(Case which) const {
    const std::string name = ScriptName(which);
    // The list ends at an entry with a null name. Names are compared by content, but the entry's
    // own pointer is returned, not the local copy's.
    for (const zend_function_entry *f = entry_->functions; f->fname != nullptr; ++f) {
        if (name == f->fname) {
            return f->fname;
        }
    }
    throw std::runtime_error("the module's function list has no " + name);
}

PreparedCall::PreparedCall(Case which, zend_handler handler, const char *active_name)
    : handler_(handler), name_(active_name) {
    switch (which) {
    case Case::Outport:
        argc_ = 2;
        values_[0] = Integer(888);
        values_[1] = Integer(255);
        break;
    case Case::Inport:
        argc_ = 1;
        values_[0] = Integer(888);
        break;
    case Case::Opencom:
        argc_ = 1;
        // The text is set before String takes its pointer and length; a later assignment could
        // leave both stale.
        text_ = "COM1:9600,N,8,1";
        values_[0] = String(text_);
        break;
    case Case::Joystick:
        argc_ = 0;
        break;
    case Case::Soundout:
        argc_ = 2;
        text_.resize(kSoundBytes);
        for (size_t i = 0; i < kSoundBytes; ++i) {
            // The product is cut to one byte: i = 37 gives 259, stored as 3. The pattern repeats
            // every 256 bytes and has a zero byte at the start of each repeat, so a handler that
            // stopped at a zero would show up.
            text_[i] = static_cast<char>(i * 7);
        }
        values_[0] = String(text_);
        values_[1] = Integer(static_cast<long>(kSoundBytes));
        break;
    }
}

std::string PreparedCall::Describe() {
    ResetRecorder();
    host_clear_warnings();
    zval ret;
    host_call_handler(handler_, name_, argc_, argv_, &ret);
    // The result is turned into text before it is destroyed, as its string may be engine memory.
    std::string text = host::DumpValue(ret);
    host_zval_dtor(&ret);
    for (int i = 0; i < recorder_call_count(); ++i) {
        text += std::string(" ") + recorder_call_text(i);
        uint32_t length = 0;
        const uint8_t *data = recorder_call_data(i, &length);
        // Data is compared with the start of the argument text, so a shorter write can still
        // match. Longer data, or a case with no text, is not compared.
        if (data != nullptr && length > 0 && text_.size() >= length &&
            text_.compare(0, length, reinterpret_cast<const char *>(data), length) != 0) {
            text += " (bytes differ from the argument's)";
        }
    }
    for (int i = 0; i < host_warning_count(); ++i) {
        text += std::string(" warning: ") + host_warning_text(i);
    }
    host_clear_warnings();
    ResetRecorder();
    return text;
}

std::string CompareHandlers(Case which, const Session &session) {
    PreparedCall generic(which, session.GenericHandler(), session.EntryName(which));
    PreparedCall hand(which, HandHandler(which), session.EntryName(which));
    const std::string generic_effect = generic.Describe();
    const std::string hand_effect = hand.Describe();
    // Equal texts are not enough: a warning given by both handlers also fails, since the refusal
    // path would then be measured. Searching one text suffices once the two are equal. No engine
    // block may remain after both calls.
    if (generic_effect == hand_effect && generic_effect.find("warning") == std::string::npos &&
        host_live_blocks() == 0) {
        return {};
    }
    // The block count is included because the two descriptions can be identical when only held
    // memory caused the failure.
    return std::string(ScriptName(which)) + ": generic " + generic_effect + "; hand-written " +
           hand_effect + "; engine blocks held " + std::to_string(host_live_blocks());
}

} // namespace bench
