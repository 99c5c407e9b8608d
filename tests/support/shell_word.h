// A text as one word of a POSIX shell command, whatever it holds (a path with a space, say).
#pragma once

#include <string>
#include <string_view>

namespace harness {

inline std::string ShellWord(std::string_view text) {
    std::string word = "'";
    for (const char c : text) {
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return word + "'";
}

} // namespace harness
