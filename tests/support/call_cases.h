// A table of script calls: what each passes, what the port library returns, which port calls it
// causes, what the script receives and which warnings it raises.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/harness.h"

namespace harness {

struct CallCase {
    std::string function;
    std::vector<Arg> args;
    std::vector<std::string> port_calls;
    std::string result;
    std::vector<std::string> warnings = {};
    // A port function's programmed 32-bit result for this call (none when empty).
    std::string programmed = {};
    uint32_t programmed_result = 0;
};

// Runs every case in one session; each failure names its case.
void RunCases(const std::vector<CallCase> &cases);

// The warning a refused argument type raises.
std::string TypeWarning(const std::string &function);
// The stand-in engine's wrong-parameter-count warning.
std::string CountWarning(const std::string &function);

} // namespace harness
