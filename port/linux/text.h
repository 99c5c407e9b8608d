// Small helpers for the texts the library reads (settings, PORT_DEVICES, /proc/tty/drivers).
#pragma once

#include <string_view>
#include <vector>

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

// The parts of `text` between the separators, each trimmed; every part counts, empty ones too (an
// empty text is one empty part).
inline std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = text.find(separator);
        parts.push_back(Trim(text.substr(0, at)));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

} // namespace port
