// Requests on many threads at once: each has an instance of its own, and none sees another's
// values.
#include <gtest/gtest.h>

#include <thread>

#include "engine_host.h"
#include "recorder_control.h"
#include "support/harness.h"
#include "support/rendezvous.h"

using namespace harness;

// The 32 requests hold their instances throughout, so that the 33rd is refused while they call:
// the refusal runs beside calls in flight (the stress test's requests end and start again, and
// refuse the 33rd before their calls begin).
TEST(Threads, ThirtyTwoRequestsAtOnceEachSeeOnlyTheirOwnValues) {
    LoadedModule module;
    zend_module_entry *entry = module.Entry();
    ASSERT_EQ(host_module_startup(entry), 0);

    constexpr int kThreads = 32;
    constexpr int kRounds = 200;
    kelvax::test::Rendezvous started(kThreads + 1);
    kelvax::test::Rendezvous finished(kThreads + 1);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            host_request_startup(entry);
            if (!TakeWarnings().empty()) {
                ++failures;
            }
            started.ArriveAndWait();
            for (int round = 0; round < kRounds; ++round) {
                const uint32_t mine = static_cast<uint32_t>(t * 1000 + round);
                recorder_set_result("TIMEREAD", mine);
                recorder_set_result("READBYTE", mine + 7);
                const Outcome read = CallOn(entry, "port_timeread");
                const Outcome byte = CallOn(entry, "port_readbyte");
                const Outcome sent = CallOn(entry, "port_sendbyte", {Int(static_cast<long>(mine))});
                const std::string text = "T" + std::to_string(mine);
                const Outcome opened = CallOn(entry, "port_opencom", {Str(text)});
                const bool ok =
                    read.result == "int(" + std::to_string(mine) + ")" &&
                    byte.result == "int(" + std::to_string(mine + 7) + ")" &&
                    sent.port_calls ==
                        std::vector<std::string>{"SENDBYTE(" + std::to_string(mine & 0xFF) + ")"} &&
                    opened.port_calls == std::vector<std::string>{"OPENCOM(\"" + text + "\")"};
                if (!ok) {
                    ++failures;
                }
            }
            finished.ArriveAndWait();
            host_request_shutdown(entry);
        });
    }
    started.ArriveAndWait();

    // Every instance is held: one more request gets none, and its calls return null.
    std::thread([&] {
        EXPECT_EQ(host_request_startup(entry), 0);
        EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"2: Too many active connections"});
        recorder_set_result("TIMEREAD", 99);
        const Outcome outcome = CallOn(entry, "port_timeread");
        EXPECT_EQ(outcome.result, "NULL");
        EXPECT_TRUE(outcome.port_calls.empty());
        host_request_shutdown(entry);
    }).join();

    finished.ArriveAndWait();
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(host_context_errors(), 0);
    EXPECT_EQ(host_module_shutdown(entry), 0);
}
