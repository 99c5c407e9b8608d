// The application object's three operations: registering the extension class, taking an instance
// (at most 32 in use, given-back ones reused) and giving one back; and its thread slot, as the
// PHP 5 front's engine edge keeps it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine_api.h"
#include "pack/errors.h"
#include "pack/php_application.h"
#include "php5_engine.h"

namespace kelvax {
namespace {

// Drives one TPHPApplication per test through registering, taking and giving back, with two
// factory functions as the classes to register. BuildFirst and BuildSecond count the instances
// they build in g_built, which lets a test tell a reused instance from a new one, and
// g_failing_builds makes BuildFirst throw. TakeAll empties the application until it refuses, so
// the size of its result is the number of instances that were still free. ErrorOf turns a refusal
// into text that can be compared. The counters are globals shared by the factories and the tests,
// so SetUp must clear them.
const TModuleDefinition kDefinition = {.ModuleName = "probe",
                                       .Version = "1",
                                       .ModuleType = TZendModuleType::mtPersistent,
                                       .Functions = {},
                                       .OnModuleInit = nullptr,
                                       .OnModuleShutdown = nullptr,
                                       .OnRequestInit = nullptr,
                                       .OnRequestShutdown = nullptr,
                                       .OnModuleInfo = nullptr};

// Which class built an instance, and how many each built.
struct TFirstClass : TPHPExtension {
    TFirstClass() : TPHPExtension(kDefinition) {}
};
struct TSecondClass : TPHPExtension {
    TSecondClass() : TPHPExtension(kDefinition) {}
};
int g_built = 0;
int g_failing_builds = 0;

std::unique_ptr<TPHPExtension> BuildFirst() {
    // The throw comes before the count, so a failed build never shows in g_built. Each failure
    // uses up one: with 1 set, the first build throws and the second succeeds.
    if (g_failing_builds > 0) {
        --g_failing_builds;
        throw std::bad_alloc();
    }
    ++g_built;
    return std::make_unique<TFirstClass>();
}
std::unique_ptr<TPHPExtension> BuildSecond() {
    ++g_built;
    return std::make_unique<TSecondClass>();
}

// The text of the error an operation raises; empty when it raises none.
template <typename Operation> std::string ErrorOf(Operation operation) {
    // Only EPHPError becomes text. Another exception, such as std::bad_alloc, passes through and
    // fails the test.
    try {
        operation();
    } catch (const EPHPError &error) {
        return error.what();
    }
    return "";
}

class ApplicationObject : public ::testing::Test {
protected:
    void SetUp() override {
        g_built = 0;
        g_failing_builds = 0;
    }

    // Takes instances until one is refused; returns those taken.
    std::vector<TPHPExtension *> TakeAll() {
        // The pointers are borrowed: nothing here deletes them. The list is empty when the very
        // first request is refused.
        std::vector<TPHPExtension *> taken;
        for (;;) {
            try {
                taken.push_back(&application_.AcquireInstance());
            } catch (const EPHPError &) {
                return taken;
            }
        }
    }

    php5::TPHP5Engine engine_; // unbound: the operations make no engine call
    TPHPApplication application_{engine_};
};

TEST_F(ApplicationObject, WithoutARegisteredClassNoInstanceIsHandedOut) {
    EXPECT_EQ(ErrorOf([&] { application_.AcquireInstance(); }), "No PHP extensions registered");
    // The failure changed nothing: once a class is registered, all 32 are there.
    application_.RegisterExtension(&BuildFirst);
    EXPECT_EQ(TakeAll().size(), TPHPApplication::kMaxInstances);
}

TEST_F(ApplicationObject, OnlyTheFirstRegisteredClassStays) {
    application_.RegisterExtension(&BuildFirst);
    EXPECT_EQ(ErrorOf([&] { application_.RegisterExtension(&BuildSecond); }),
              "Only one PHP extension allowed");
    // Both classes share kDefinition, so only the dynamic type tells them apart; an instance from
    // BuildSecond would make this cast null.
    EXPECT_NE(dynamic_cast<TFirstClass *>(&application_.AcquireInstance()), nullptr);
}

TEST_F(ApplicationObject, ThirtyTwoAreInUseAtMostAndGivenBackOnesAreReused) {
    application_.RegisterExtension(&BuildFirst);
    std::vector<TPHPExtension *> taken = TakeAll();
    ASSERT_EQ(taken.size(), 32u);
    EXPECT_EQ(ErrorOf([&] { application_.AcquireInstance(); }), "Too many active connections");

    // With all 32 in use, this leaves exactly one free, so the next request can only be met by
    // taken[5] or by a 33rd build.
    application_.ReleaseInstance(taken[5]);
    EXPECT_EQ(&application_.AcquireInstance(), taken[5]) << "the given-back instance";
    EXPECT_EQ(g_built, 32) << "none built while one was free";
    EXPECT_EQ(ErrorOf([&] { application_.AcquireInstance(); }), "Too many active connections");

    // All given back, all 32 are handed out again, and none is new.
    for (TPHPExtension *instance : taken) {
        application_.ReleaseInstance(instance);
    }
    std::vector<TPHPExtension *> again = TakeAll();
    // Sorted because the order in which instances are handed out again is not part of the check.
    std::sort(taken.begin(), taken.end());
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, taken);
    EXPECT_EQ(g_built, 32);
}

TEST_F(ApplicationObject, GivingBackAnInstanceNotInUseIsIgnored) {
    application_.RegisterExtension(&BuildFirst);
    std::vector<TPHPExtension *> taken = TakeAll();
    // Built directly rather than by the application, so it is a valid object that was never handed
    // out.
    TFirstClass stranger;
    const struct {
        const char *what;
        std::vector<TPHPExtension *> given_back;
        size_t taken_again;
    } cases[] = {
        {"one given back twice", {taken[0], taken[0]}, 1},
        {"one never handed out", {&stranger}, 0},
        {"null", {nullptr}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (TPHPExtension *instance : c.given_back) {
            application_.ReleaseInstance(instance);
        }
        // Taking everything again also puts all 32 back in use, which each following case relies
        // on. In the first case a second release that counted would yield two instances instead of
        // one.
        const std::vector<TPHPExtension *> again = TakeAll();
        ASSERT_EQ(again.size(), c.taken_again);
        if (!again.empty()) {
            EXPECT_EQ(again[0], taken[0]);
        }
    }
}

TEST_F(ApplicationObject, AFailedBuildChangesNothing) {
    application_.RegisterExtension(&BuildFirst);
    g_failing_builds = 1;
    EXPECT_THROW(application_.AcquireInstance(), std::bad_alloc);
    // A place lost to the failed build would leave 31 here.
    EXPECT_EQ(TakeAll().size(), TPHPApplication::kMaxInstances) << "no instance counted in use";
}

// On the stand-in engine, whose fresh storage for a slot holds a pattern as the engine's malloc'd
// storage holds what it held before: every thread finds its slot empty until it puts an instance
// there, the reserving thread as much as one that started later.
TEST(ApplicationThreadSlot, EveryThreadFindsItEmptyUntilItPutsAnInstanceThere) {
    php5::TPHP5Engine engine;
    engine.Bind(engine::Bind(engine::kEngineLibrary));
    ASSERT_TRUE(engine.Functions().bound);
    TPHPApplication application(engine);
    ASSERT_TRUE(engine.ReserveThreadSlot());
    TFirstClass mine;
    ASSERT_NE(application.ThreadSlot(), nullptr);
    EXPECT_EQ(*application.ThreadSlot(), nullptr);
    *application.ThreadSlot() = &mine;

    TFirstClass theirs;
    TPHPExtension *theirs_before = &mine;
    std::thread([&] {
        theirs_before = *application.ThreadSlot();
        *application.ThreadSlot() = &theirs;
    }).join();
    EXPECT_EQ(theirs_before, nullptr);
    EXPECT_EQ(*application.ThreadSlot(), &mine) << "another thread's instance reached this one";
    engine.FreeThreadSlot();
    EXPECT_EQ(application.ThreadSlot(), nullptr) << "no slot once it is freed";
}

} // namespace
} // namespace kelvax
