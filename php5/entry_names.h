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

class TEntryNames {
public:
    static constexpr size_t kNone = SIZE_MAX;

    // The names, in order, each in its slot. The same names again write the same bytes to the
    // same places.
    void Assign(const std::vector<std::string_view> &names);

    size_t Count() const { return count_; }
    const char *At(size_t position) const { return slots_.data() + (position << shift_); }

    // The position of the name at `name` when `name` is one of the slots' own; kNone for any other
    // pointer, whatever it points at.
    size_t PositionOf(const char *name) const {
        const uintptr_t offset =
            reinterpret_cast<uintptr_t>(name) - reinterpret_cast<uintptr_t>(slots_.data());
        const size_t position = offset >> shift_;
        if ((offset & ((uintptr_t{1} << shift_) - 1)) != 0 || position >= count_) {
            return kNone;
        }
        return position;
    }

private:
    std::vector<char> slots_;
    size_t count_ = 0;
    size_t shift_ = 0; // a slot is 1 << shift_ bytes
};

// The module entry's names; null until get_module first makes the entry, and after unload.
extern const TEntryNames *g_entry_names;

} // namespace kelvax::php5
