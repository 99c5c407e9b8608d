// The module's course through the engine's lifecycle: thread slot, instances, information page,
// shutdown, unload.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine_host.h"
#include "host_loader.h"
#include "recorder_control.h"
#include "support/harness.h"
#include "support/rendezvous.h"

using namespace harness;

namespace {

const std::vector<std::string> kTooMany = {"2: Too many active connections"};

// Runs `body` on a thread of its own inside a request, and ends the request afterwards.
template <typename Body> void OnRequestThread(zend_module_entry *entry, Body body) {
    std::thread([&] {
        host_request_startup(entry);
        body();
        host_request_shutdown(entry);
    }).join();
}

// Requests on threads of their own, each holding its instance until this is destroyed.
class RequestsHeldOpen {
public:
    RequestsHeldOpen(zend_module_entry *entry, int count)
        : all_started_(static_cast<size_t>(count) + 1), may_end_(static_cast<size_t>(count) + 1) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, entry] {
                host_request_startup(entry);
                all_started_.ArriveAndWait();
                may_end_.ArriveAndWait();
                host_request_shutdown(entry);
            });
        }
        all_started_.ArriveAndWait();
    }
    ~RequestsHeldOpen() {
        may_end_.ArriveAndWait();
        for (std::thread &thread : threads_) {
            thread.join();
        }
    }
    RequestsHeldOpen(const RequestsHeldOpen &) = delete;
    RequestsHeldOpen &operator=(const RequestsHeldOpen &) = delete;

private:
    kelvax::test::Rendezvous all_started_;
    kelvax::test::Rendezvous may_end_;
    std::vector<std::thread> threads_;
};

} // namespace

TEST(Lifecycle, ModuleStartReservesAPointerSizedSlotAndShutdownFreesIt) {
    LoadedModule module;
    const int before = host_live_slot_ids();
    EXPECT_EQ(host_module_startup(module.Entry()), 0);
    EXPECT_EQ(host_live_slot_ids(), before + 1);
    EXPECT_EQ(host_last_slot_size(), sizeof(void *));
    EXPECT_EQ(host_module_shutdown(module.Entry()), 0);
    EXPECT_EQ(host_live_slot_ids(), before);
}

TEST(Lifecycle, ModuleShutdownClosesTheSerialPortEvenIfNeverOpened) {
    LoadedModule module;
    recorder_reset();
    host_module_startup(module.Entry());
    EXPECT_EQ(recorder_call_count(), 0) << "module start calls no port function";
    host_module_shutdown(module.Entry());
    ASSERT_EQ(recorder_call_count(), 1);
    EXPECT_STREQ(recorder_call_text(0), "CLOSECOM()");
}

// A port library that faults (or, on POSIX, throws) in CLOSECOM at module shutdown: the engine
// learns of it from the callback's result alone; nothing is said, the thread slot is freed all the
// same, and the module starts and serves calls again.
TEST(Lifecycle, AFaultInTheClosingCloseComEndsOnlyTheShutdown) {
    std::vector<int> kinds = {RECORDER_ACCESS_VIOLATION};
#if !defined(_WIN32) // on Windows an exception out of the recorder's DLL ends the process
    kinds.push_back(RECORDER_THROW);
#endif
    for (const int kind : kinds) {
        SCOPED_TRACE(kind);
        LoadedModule module;
        const int slots_before = host_live_slot_ids();
        ASSERT_EQ(host_module_startup(module.Entry()), 0);
        recorder_reset();
        recorder_set_fault("CLOSECOM", kind);
        EXPECT_NE(host_module_shutdown(module.Entry()), 0);
        recorder_set_fault("CLOSECOM", 0);
        ASSERT_EQ(recorder_call_count(), 1);
        EXPECT_STREQ(recorder_call_text(0), "CLOSECOM()");
        EXPECT_EQ(TakeWarnings(), std::vector<std::string>{});
        EXPECT_EQ(host_live_slot_ids(), slots_before);

        ASSERT_EQ(host_module_startup(module.Entry()), 0);
        host_request_startup(module.Entry());
        EXPECT_EQ(CallOn(module.Entry(), "port_inport", {Int(5)}).port_calls,
                  std::vector<std::string>{"INPORT(5)"});
        host_request_shutdown(module.Entry());
        EXPECT_EQ(host_module_shutdown(module.Entry()), 0);
    }
}

TEST(Lifecycle, InformationPageShowsOneRow) {
    ModuleSession session;
    host_clear_info();
    host_module_info(session.Entry());
    EXPECT_STREQ(host_info_text(), "table start\nrow: PORT.DLL Support | enabled\ntable end\n");
    EXPECT_TRUE(TakeWarnings().empty());
}

TEST(Lifecycle, RequestStartAndEndCallNoPortFunction) {
    LoadedModule module;
    recorder_reset();
    host_module_startup(module.Entry());
    host_request_startup(module.Entry());
    host_request_shutdown(module.Entry());
    EXPECT_EQ(recorder_call_count(), 0);
    host_module_shutdown(module.Entry());
}

TEST(Lifecycle, CallsAfterRequestEndFindNoInstance) {
    ModuleSession session;
    zend_module_entry *entry = session.Entry();
    EXPECT_EQ(session.Call("port_inport", {Int(5)}).port_calls.size(), 1u);
    host_request_shutdown(entry);
    const Outcome after = session.Call("port_inport", {Int(5)});
    EXPECT_EQ(after.result, "NULL");
    EXPECT_TRUE(after.port_calls.empty()) << "the given-back instance must not serve this thread";
    EXPECT_TRUE(after.warnings.empty());
    host_request_startup(entry);
}

// A thread that never started a request: the engine makes its storage for the slot when the module
// first asks for it there, unset (the stand-in's pattern), and the module's constructor clears it.
// A call there finds no instance, a request end there does nothing, and a request started there
// afterwards is served as on any thread.
TEST(Lifecycle, AThreadThatNeverStartedARequestFindsNoInstance) {
    struct Case {
        const char *what;
        std::function<std::string(zend_module_entry *)> act;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a call",
         [](zend_module_entry *entry) { return CallOn(entry, "port_inport", {Int(1)}).result; },
         "NULL"},
        {"a request end",
         [](zend_module_entry *entry) { return std::to_string(host_request_shutdown(entry)); },
         "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoadedModule module;
        zend_module_entry *entry = module.Entry();
        ASSERT_EQ(host_module_startup(entry), 0);
        std::thread([&] {
            recorder_reset();
            EXPECT_EQ(c.act(entry), c.expected);
            EXPECT_EQ(recorder_call_count(), 0);
            EXPECT_EQ(TakeWarnings(), std::vector<std::string>{});

            host_request_startup(entry);
            EXPECT_EQ(CallOn(entry, "port_inport", {Int(2)}).port_calls,
                      std::vector<std::string>{"INPORT(2)"});
            host_request_shutdown(entry);
        }).join();
        host_module_shutdown(entry);
    }
}

TEST(Lifecycle, ThirtyThreeRequestsAtOnceLeaveTheLastWithoutAnInstance) {
    ModuleSession session; // the session's own request holds the first instance
    zend_module_entry *entry = session.Entry();
    std::optional<RequestsHeldOpen> others(std::in_place, entry, 31);

    // 32 in use: a 33rd request start warns, still reports success, and its calls return null.
    std::thread([&] {
        EXPECT_EQ(host_request_startup(entry), 0);
        EXPECT_EQ(TakeWarnings(), kTooMany);
        recorder_reset();
        const Outcome outcome = CallOn(entry, "port_inport", {Int(1)});
        EXPECT_EQ(outcome.result, "NULL");
        EXPECT_TRUE(outcome.port_calls.empty());
        EXPECT_TRUE(outcome.warnings.empty());
        EXPECT_EQ(host_request_shutdown(entry), 0);
    }).join();

    // Module start needs one too, and reports the failure to the engine; so does get_module
    // before the engine has marked the module started, which then gives no entry.
    EXPECT_NE(host_module_startup(entry), 0);
    EXPECT_EQ(TakeWarnings(), kTooMany);
    entry->module_started = 0;
    EXPECT_EQ(session.Module().GetModule(), nullptr);
    EXPECT_TRUE(TakeWarnings().empty()) << "get_module reports nothing";
    entry->module_started = 1;

    // The information page needs an instance of its own too.
    host_clear_info();
    host_module_info(entry);
    EXPECT_EQ(TakeWarnings(), kTooMany);
    EXPECT_STREQ(host_info_text(), "");

    others.reset();

    // Given back, the instances serve new requests.
    OnRequestThread(entry, [&] {
        EXPECT_TRUE(TakeWarnings().empty());
        EXPECT_EQ(CallOn(entry, "port_inport", {Int(2)}).port_calls,
                  std::vector<std::string>{"INPORT(2)"});
    });
    host_module_info(entry);
    EXPECT_TRUE(TakeWarnings().empty());
    entry->module_started = 0;
    EXPECT_EQ(session.Module().GetModule(), entry);
    entry->module_started = 1;
}

namespace {

// Whether all 32 instances are free: 32 requests at once each get one and call through it.
void ExpectEveryInstanceFree(zend_module_entry *entry) {
    constexpr int kInstances = 32;
    kelvax::test::Rendezvous all_started(kInstances);
    std::vector<std::thread> requests;
    std::vector<int> served(kInstances, 0);
    for (int i = 0; i < kInstances; ++i) {
        requests.emplace_back([&, i] {
            host_request_startup(entry);
            all_started.ArriveAndWait();
            EXPECT_TRUE(TakeWarnings().empty()) << "request " << i;
            served[static_cast<size_t>(i)] =
                CallOn(entry, "port_inport", {Int(i)}).port_calls.size() == 1 ? 1 : 0;
            all_started.ArriveAndWait();
            host_request_shutdown(entry);
        });
    }
    for (std::thread &request : requests) {
        request.join();
    }
    EXPECT_EQ(served, std::vector<int>(kInstances, 1)) << "a request without an instance";
}

} // namespace

// Each engine callback that lends itself an instance gives it back, many times over.
TEST(Lifecycle, CallbacksThatBorrowAnInstanceGiveItBack) {
    ModuleSession session;
    zend_module_entry *entry = session.Entry();
    host_request_shutdown(entry); // the session's own request holds none meanwhile
    const struct {
        const char *name;
        std::function<void()> callback;
    } cases[] = {
        {"information page", [&] { host_module_info(entry); }},
        {"get_module before the module is marked started",
         [&] {
             entry->module_started = 0;
             session.Module().GetModule();
             entry->module_started = 1;
         }},
        {"module shutdown and start",
         [&] {
             host_module_shutdown(entry);
             host_module_startup(entry);
         }},
        {"request start and end",
         [&] {
             host_request_startup(entry);
             host_request_shutdown(entry);
         }},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        for (int round = 0; round < 40; ++round) {
            each.callback();
        }
        EXPECT_TRUE(TakeWarnings().empty());
        ExpectEveryInstanceFree(entry);
    }
    host_request_startup(entry);
}

// The engine's bailout (a fatal error: a script's error handler that ends the script on a warning,
// output that cannot be written) jumps out of module code back into the engine, which then ends
// the request.

// An information page cut short keeps nothing: each request's end gives the instance back.
TEST(Lifecycle, AnInformationPageTheEngineJumpsOutOfGivesItsInstanceBackAtRequestEnd) {
    ModuleSession session;
    zend_module_entry *entry = session.Entry();
    host_request_shutdown(entry);
    const int bailouts = host_bailouts();
    for (int round = 0; round < 40; ++round) {
        host_request_startup(entry);
        host_bail_out_at("PORT.DLL Support");
        host_module_info(entry);
        host_bail_out_at(nullptr);
        host_request_shutdown(entry);
    }
    EXPECT_EQ(host_bailouts(), bailouts + 40);
    ExpectEveryInstanceFree(entry);
    host_request_startup(entry);
}

// "Too many active connections", answered by a jump out: the module is not left inside the catch
// handler where it learnt of the failure (its exception would stay caught for good on the thread).
TEST(Lifecycle, AWarningTheEngineJumpsOutOfLeavesNoExceptionCaught) {
    ModuleSession session; // the session's own request holds the first instance
    zend_module_entry *entry = session.Entry();
    std::optional<RequestsHeldOpen> others(std::in_place, entry, 31);

    const struct {
        const char *name;
        std::function<void()> callback;
    } cases[] = {
        {"information page", [&] { host_module_info(entry); }},
        {"request start", [&] { host_request_startup(entry); }},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        std::thread([&] {
            host_request_startup(entry); // gets no instance, and warns
            EXPECT_EQ(TakeWarnings(), kTooMany);
            host_bail_out_at("Too many active connections");
            each.callback();
            host_bail_out_at(nullptr);
            EXPECT_EQ(host_bailouts(), 1);
#if !defined(_WIN32) // the Win32 module has a C++ runtime of its own
            EXPECT_EQ(std::current_exception(), nullptr) << "an exception is still caught";
#endif
            host_request_shutdown(entry);
        }).join();
    }
    others.reset();
}

TEST(Lifecycle, ModuleCanStartAgainAfterShutdown) {
    ModuleSession session;
    zend_module_entry *entry = session.Entry();
    host_request_shutdown(entry);
    host_module_shutdown(entry);
    const int live = host_live_slot_ids();
    EXPECT_EQ(host_module_startup(entry), 0);
    EXPECT_EQ(host_live_slot_ids(), live + 1) << "a new slot, not the freed one";
    host_request_startup(entry);
    EXPECT_EQ(session.Call("port_inport", {Int(3)}).port_calls,
              std::vector<std::string>{"INPORT(3)"});
}

TEST(Lifecycle, ModuleStartFailsWhenTheEngineHasNoRoomForItsSlot) {
    LoadedModule module;
    zend_module_entry *entry = module.Entry();
    const int live = host_live_slot_ids();
    host_fail_slot_reservation(1);
    EXPECT_NE(host_module_startup(entry), 0);
    EXPECT_EQ(host_live_slot_ids(), live);
    EXPECT_TRUE(TakeWarnings().empty()) << "the engine reports a failed start itself";

    // Started again with room, the module reserves its slot and works.
    EXPECT_EQ(host_module_startup(entry), 0);
    EXPECT_EQ(host_live_slot_ids(), live + 1);
    host_request_startup(entry);
    recorder_reset();
    EXPECT_EQ(CallOn(entry, "port_inport", {Int(4)}).port_calls,
              std::vector<std::string>{"INPORT(4)"});
    host_request_shutdown(entry);
    host_module_shutdown(entry);
}

TEST(Lifecycle, RequestWithoutModuleStartGetsNoInstanceAndNothingBreaks) {
    LoadedModule module;
    recorder_reset();
    EXPECT_EQ(host_request_startup(module.Entry()), 0);
    const Outcome outcome = CallOn(module.Entry(), "port_inport", {Int(1)});
    EXPECT_EQ(outcome.result, "NULL");
    EXPECT_TRUE(outcome.port_calls.empty());
    EXPECT_EQ(host_request_shutdown(module.Entry()), 0);
}

TEST(Lifecycle, UnloadRemovesTheLibraryAndItCanBeLoadedAgain) {
    {
        ModuleSession session;
        EXPECT_TRUE(host::IsLoaded(ModulePath()));
    }
    EXPECT_FALSE(host::IsLoaded(ModulePath())) << "still loaded";

    // Loaded again, it works as the first time.
    ModuleSession again;
    EXPECT_EQ(again.Call("port_inport", {Int(4)}).port_calls,
              std::vector<std::string>{"INPORT(4)"});
}
