#include "serial_library.h"

#include "platform/trace_output.h"

namespace kelvax::php8 {

namespace {

// Each function by its name, into its field: a library that lacks one has none of them for the
// class, rather than a class that fails on some calls only.
template <typename Function> bool Find(const char *name, Function &function) {
    function = reinterpret_cast<Function>(platform::FindPortLibraryFunction(name));
    return function != nullptr;
}

struct Found {
    SerialLibrary library{};
    bool complete = false;
};

Found Lookup() {
    Found found;
    SerialLibrary &library = found.library;
    bool complete = true;
    complete &= Find("port_serial_open", library.open);
    complete &= Find("port_serial_close", library.close);
    complete &= Find("port_serial_free", library.free);
    complete &= Find("port_serial_reconfigure", library.reconfigure);
    complete &= Find("port_serial_read", library.read);
    complete &= Find("port_serial_read_until", library.read_until);
    complete &= Find("port_serial_write", library.write);
    complete &= Find("port_serial_available", library.available);
    complete &= Find("port_serial_drain", library.drain);
    complete &= Find("port_serial_discard", library.discard);
    complete &= Find("port_serial_set_line", library.set_line);
    complete &= Find("port_serial_get_line", library.get_line);
    complete &= Find("port_serial_send_break", library.send_break);
    complete &= Find("port_serial_list", library.list);
    complete &= Find("port_serial_free_list", library.free_list);
    complete &= Find("port_last_error", library.last_error);
    found.complete = complete;
    return found;
}

} // namespace

const SerialLibrary *FindSerialLibrary() {
    static const Found found = Lookup();
    return found.complete ? &found.library : nullptr;
}

} // namespace kelvax::php8
