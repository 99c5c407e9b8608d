#include "entry_names.h"

#include <cstring>

#include "pack/errors.h"

namespace kelvax::php5 {

namespace {
// Never an engine name: a slot's worth of the library's own.
constinit char g_no_names[kEntryNameRoom + 1] = {};
} // namespace

constinit const char *g_entry_names = g_no_names;

void ForgetEntryNames() { g_entry_names = g_no_names; }

void TEntryNames::Assign(const std::vector<std::string_view> &names) {
    for (const std::string_view name : names) {
        if (name.size() > kEntryNameRoom) {
            throw EModuleError("a function name longer than its slot");
        }
    }
    slots_.assign(names.size() << kEntryNameShift, '\0');
    for (size_t position = 0; position < names.size(); ++position) {
        std::memcpy(slots_.data() + (position << kEntryNameShift), names[position].data(),
                    names[position].size());
    }
}

} // namespace kelvax::php5
