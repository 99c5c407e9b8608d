// Runs porthost, the command-line runner, on the built module and collects what it prints.
#pragma once

#include <string>

namespace harness {

struct PorthostRun {
    std::string output; // standard output and standard error
    int status;         // the exit status, -1 when it did not exit normally
};

// `environment` is prepended to the command ("NAME=value ..."); `options` and `calls` are shell
// words.
PorthostRun RunPorthost(const std::string &options, const std::string &calls,
                        const std::string &environment = "");

} // namespace harness
