// The cost of one script call through the module's generic handler, beside a hand-written handler
// making the same engine calls, on the stand-in engine and the recorder port library. Each
// benchmark is one call (host_call_handler, then host_zval_dtor of the result); after the runs a
// table gives the generic/hand-written ratio of each case.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "call_path_cases.h"

namespace {

std::unique_ptr<bench::Session> g_session;

void CallPath(benchmark::State &state, bench::Case which, bool generic) {
    bench::PreparedCall call(which,
                             generic ? g_session->GenericHandler() : bench::HandHandler(which),
                             g_session->EntryName(which));
    bench::ResetRecorder();
    int since_reset = 0;
    for (auto _ : state) {
        call.Make();
        if (++since_reset == bench::kCallsPerRecorderReset) {
            state.PauseTiming();
            bench::ResetRecorder();
            state.ResumeTiming();
            since_reset = 0;
        }
    }
    bench::ResetRecorder();
}

// The console report, and the ratio of each case's generic time to its hand-written time (the
// median of repetitions when there are any, else the one run).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (single || median) {
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-16s %14s %14s %8s\n", "case", "generic ns", "hand ns", "ratio");
        for (const bench::Case which : bench::kCases) {
            const std::string name = bench::ScriptName(which);
            const auto generic = times_.find("generic/" + name);
            const auto hand = times_.find("hand/" + name);
            if (generic == times_.end() || hand == times_.end() || hand->second <= 0) {
                continue;
            }
            std::printf("%-16s %14.1f %14.1f %8.2f\n", name.c_str(), generic->second, hand->second,
                        generic->second / hand->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    try {
        g_session = std::make_unique<bench::Session>();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "call_path_bench: %s\n", error.what());
        return 1;
    }
    // Both handlers must do the same before their times mean anything.
    for (const bench::Case which : bench::kCases) {
        const std::string difference = bench::CompareHandlers(which, *g_session);
        if (!difference.empty()) {
            std::fprintf(stderr, "call_path_bench: handlers differ: %s\n", difference.c_str());
            return 1;
        }
    }
    for (const bench::Case which : bench::kCases) {
        for (const bool generic : {true, false}) {
            const std::string name =
                std::string(generic ? "generic/" : "hand/") + bench::ScriptName(which);
            benchmark::RegisterBenchmark(name.c_str(), CallPath, which, generic)
                ->Unit(benchmark::kNanosecond);
        }
    }
    // In colour on a terminal only, whatever --benchmark_color says (it is for the default one).
    RatioReporter reporter(isatty(STDOUT_FILENO) != 0 ? RatioReporter::OO_Defaults
                                                      : RatioReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_session.reset();
    return 0;
}
