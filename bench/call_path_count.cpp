// Runs one call-path case many times, for counting its instructions under callgrind:
//
//   valgrind --tool=callgrind --toggle-collect=call_loop call_path_count outport generic 102400
//
// Only call_loop is counted: the warm-up, the checks and the recorder resets between stretches
// stay outside it. count_instructions.sh runs every case both ways and divides by the number of
// calls, which this program prints.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "call_path_cases.h"

// Kept out of line, unmangled and unclonable, so that callgrind can toggle collection on it by
// name.
extern "C" __attribute__((noipa)) void call_loop(bench::PreparedCall *call, int count) {
    for (int i = 0; i < count; ++i) {
        call->Make();
    }
}

int main(int argc, char **argv) {
    bench::Case which{};
    const std::string variant = argc > 2 ? argv[2] : "";
    if (argc < 3 || !bench::ParseCase(argv[1], which) ||
        (variant != "generic" && variant != "hand")) {
        std::fprintf(stderr,
                     "usage: call_path_count outport|inport|opencom|joystick|soundout generic|hand "
                     "[calls]\n");
        return 2;
    }
    const int stretch = bench::kCallsPerRecorderReset;
    const long asked = argc > 3 ? std::atol(argv[3]) : 100 * stretch;
    const int stretches = static_cast<int>(asked > stretch ? asked / stretch : 1);
    try {
        bench::Session session;
        const std::string difference = bench::CompareHandlers(which, session);
        if (!difference.empty()) {
            std::fprintf(stderr, "call_path_count: handlers differ: %s\n", difference.c_str());
            return 1;
        }
        bench::PreparedCall call(
            which, variant == "generic" ? session.GenericHandler() : bench::HandHandler(which),
            session.EntryName(which));
        // Warm-up, uncounted: lazy bindings resolved, the thread's slots made, the allocator's
        // free lists filled, the log's growth seen once.
        for (int round = 0; round < 2; ++round) {
            bench::ResetRecorder();
            for (int i = 0; i < stretch; ++i) {
                call.Make();
            }
        }
        for (int round = 0; round < stretches; ++round) {
            bench::ResetRecorder();
            call_loop(&call, stretch);
        }
        bench::ResetRecorder();
        std::printf("calls %ld\n", static_cast<long>(stretches) * stretch);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "call_path_count: %s\n", error.what());
        return 1;
    }
    return 0;
}
