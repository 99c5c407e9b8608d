/*
 * Runs a table of calls through one shared module session, comparing each outcome with its
 * expected port calls, result and warnings, and builds the expected warning texts.
 */
#include "support/call_cases.h"

#include <gtest/gtest.h>

#include "recorder_control.h"

namespace harness {

std::string TypeWarning(const std::string &function) {
    return "2: Wrong parameter type for " + function + "()";
}

// The text is what zend_wrong_param_count records for the active function, behind its level,
// E_WARNING (2).
std::string CountWarning(const std::string &function) {
    return "2: Wrong parameter count for " + function + "()";
}

void RunCases(const std::vector<CallCase> &cases) {
    ModuleSession session;
    for (size_t i = 0; i < cases.size(); ++i) {
        const CallCase &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + ": " + c.function + " with " +
                     std::to_string(c.args.size()) + " argument(s)");
        if (!c.programmed.empty()) {
            // A failed ASSERT_EQ returns from RunCases, so the remaining cases do not run.
            ASSERT_EQ(recorder_set_result(c.programmed.c_str(), c.programmed_result), 0);
        }
        const Outcome outcome = session.Call(c.function, c.args);
        EXPECT_EQ(outcome.port_calls, c.port_calls);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.warnings, c.warnings);
        EXPECT_EQ(outcome.live_blocks_after, 0) << "engine memory left allocated";
        if (!c.programmed.empty()) {
            // The EXPECT checks above do not return on a mismatch, so this reset still runs before
            // the next case.
            recorder_set_result(c.programmed.c_str(), 0);
        }
    }
}

} // namespace harness
