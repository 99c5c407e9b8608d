// Small helpers for the texts the library reads (settings, PORT_DEVICES).
#pragma once

#include <string_view>

namespace port {

// The text without the spaces and tabs around it.
inline std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace port
