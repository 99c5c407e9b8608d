// A text as one word of a POSIX shell command, whatever it holds (a path with a space, say).
#pragma once

#include <string>
#include <string_view>

namespace harness {

inline std::string ShellWord(std::string_view text) {
    std::string word = "'";
    for (const char c : text) {
        if (c == '\'') {
            word += "'\\''"; // ends the quote, an escaped quote, quotes again
        } else {
            word += c;
        }
    }
    return word + "'";
}

} // namespace harness
