// The function names the module entry hands the engine, in memory of the library's own: the engine
// keeps pointing at them for the module's whole life (engine memory would be reclaimed at the end
// of the first request). The engine keeps each function entry's name as it is, so the active
// function name of a call is one of these pointers: every name has a slot of the same width, and
// the pointer alone gives its function's position, with no string compare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvax::php5 {

// A slot is 1 << kEntryNameShift bytes: room for a name of up to 31 bytes and its zero byte.
inline constexpr unsigned kEntryNameShift = 5;
inline constexpr size_t kEntryNameRoom = (size_t{1} << kEntryNameShift) - 1;

class TEntryNames {
public:
    // The names, in order, each in its slot; raises EModuleError for a name longer than
    // kEntryNameRoom. The same names again write the same bytes to the same places.
    void Assign(const std::vector<std::string_view> &names);

    const char *At(size_t position) const { return slots_.data() + (position << kEntryNameShift); }

private:
    std::vector<char> slots_;
};

// The first slot of the module entry's names: until get_module first makes the entry, and once
// ForgetEntryNames has been called, a block of the library's own that no engine name points into.
extern const char *g_entry_names;
void ForgetEntryNames();

// The position of the name at `name` counted in slots from `first`, when `name` lies at the start
// of a slot; past the last slot it is no slot's, and the caller compares it with their count.
// SIZE_MAX for a pointer inside a slot.
inline size_t EntryNamePosition(const char *name, const char *first) {
    const uintptr_t offset = reinterpret_cast<uintptr_t>(name) - reinterpret_cast<uintptr_t>(first);
    return (offset & kEntryNameRoom) == 0 ? offset >> kEntryNameShift : SIZE_MAX;
}

} // namespace kelvax::php5
