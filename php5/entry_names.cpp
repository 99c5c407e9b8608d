#include "entry_names.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kelvax::php5 {

constinit const TEntryNames *g_entry_names = nullptr;

void TEntryNames::Assign(const std::vector<std::string_view> &names) {
    size_t longest = 0;
    for (const std::string_view name : names) {
        longest = std::max(longest, name.size());
    }
    // Room for the longest name and its zero byte, in a power of two: a position is a shift.
    shift_ = static_cast<size_t>(std::countr_zero(std::bit_ceil(longest + 1)));
    count_ = names.size();
    slots_.assign(count_ << shift_, '\0');
    for (size_t position = 0; position < count_; ++position) {
        std::memcpy(slots_.data() + (position << shift_), names[position].data(),
                    names[position].size());
    }
}

} // namespace kelvax::php5
