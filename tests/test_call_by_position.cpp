// The call by position, as a front end that knows each function's place in the definition makes
// it: the function found, the argument match and count, the result, and a position outside the
// table. An extension of its own on the stand-in engine (through the PHP 5 front's engine edge),
// with handlers that note their calls.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dispatch.h"
#include "engine_api.h"
#include "engine_host.h"
#include "pack/php_application.h"
#include "php5_engine.h"

namespace kelvax {
namespace {

std::vector<std::string> g_calls;

class TProbeExtension : public TPHPExtension {
public:
    TProbeExtension();

    void probe_first(TPHPExtension *, TFunctionParams &parameters, TTaggedValue &result, zval *,
                     tsrm_context) {
        g_calls.push_back("first " + parameters[0].Variable.AsText());
        result.SetInt32(parameters[0].Variable.ValueAsInt32() + 1);
    }
    void probe_second(TPHPExtension *, TFunctionParams &, TTaggedValue &result, zval *,
                      tsrm_context) {
        g_calls.push_back("second");
        result.SetText("two");
    }
    void probe_capture(TPHPExtension *, TFunctionParams &, TTaggedValue &result, zval *,
                       tsrm_context) {
        result.SetBytes(std::string(kCaptureSize, '\x5A'));
    }

    static constexpr size_t kCaptureSize = 1 << 20;
};

constexpr TParamDefinition kOneInteger[] = {{"value", TParamType::tpInteger}};
const TFunctionDefinition kFunctions[] = {
    {"probe_first", kOneInteger, static_cast<TPHPExecute>(&TProbeExtension::probe_first)},
    {"probe_second", {}, static_cast<TPHPExecute>(&TProbeExtension::probe_second)},
    {"PROBE_FIRST", {}, static_cast<TPHPExecute>(&TProbeExtension::probe_second)}, // never found
    {"probe_unhandled", kOneInteger, nullptr},
    {"probe_capture", {}, static_cast<TPHPExecute>(&TProbeExtension::probe_capture)},
};
const TModuleDefinition kDefinition = {.ModuleName = "probe",
                                       .Version = "1",
                                       .ModuleType = TZendModuleType::mtPersistent,
                                       .Functions = kFunctions,
                                       .OnModuleInit = nullptr,
                                       .OnModuleShutdown = nullptr,
                                       .OnRequestInit = nullptr,
                                       .OnRequestShutdown = nullptr,
                                       .OnModuleInfo = nullptr};

TProbeExtension::TProbeExtension() : TPHPExtension(kDefinition) {}

// The application object, with the probe extension, and an instance of its own.
class CallByPosition : public ::testing::Test {
protected:
    void SetUp() override {
        engine_.Bind(engine::Bind(engine::kEngineLibrary));
        ASSERT_TRUE(engine_.Functions().bound);
        application_ = std::make_unique<TPHPApplication>(engine_);
        application_->RegisterExtension(
            []() -> std::unique_ptr<TPHPExtension> { return std::make_unique<TProbeExtension>(); });
        instance_ = &application_->AcquireInstance();
        Application = application_.get();
        g_calls.clear();
        host_clear_warnings();
    }
    void TearDown() override {
        Application = nullptr;
        application_->ReleaseInstance(instance_);
    }

    void Call(size_t position, int argc, zval *args, zval &result) {
        result.type = IS_NULL;
        CallFunctionAt(*instance_, position, TCallArguments(args, argc), result);
    }

    static zval Integer(long value) {
        zval z{};
        z.type = IS_LONG;
        z.value.lval = value;
        return z;
    }

    php5::TPHP5Engine engine_;
    std::unique_ptr<TPHPApplication> application_;
    TPHPExtension *instance_ = nullptr;
};

TEST_F(CallByPosition, RunsTheFunctionAtThePositionWithItsArguments) {
    zval args[] = {Integer(41)};
    zval result{};
    Call(0, 1, args, result);
    EXPECT_EQ(g_calls, std::vector<std::string>{"first 41"});
    ASSERT_EQ(result.type, IS_LONG);
    EXPECT_EQ(result.value.lval, 42);

    Call(1, 0, nullptr, result);
    ASSERT_EQ(result.type, IS_STRING);
    EXPECT_EQ(std::string(result.value.str.val, static_cast<size_t>(result.value.str.len)), "two");
    host_zval_dtor(&result);
    EXPECT_EQ(host_warning_count(), 0);
}

// The bytes reach the script whole, and the function's slot does not keep them (a capture as large
// as the script's buffer would stay with the instance, beyond the request).
TEST_F(CallByPosition, BytesReachTheResultAndLeaveTheSlot) {
    zval result{};
    Call(4, 0, nullptr, result);
    ASSERT_EQ(result.type, IS_STRING);
    ASSERT_EQ(static_cast<size_t>(result.value.str.len), TProbeExtension::kCaptureSize);
    EXPECT_EQ(std::string(result.value.str.val, TProbeExtension::kCaptureSize),
              std::string(TProbeExtension::kCaptureSize, '\x5A'));
    host_zval_dtor(&result);

    const TTaggedValue &slot = instance_->Functions.ForDefinition(4).ResultSlot;
    EXPECT_EQ(slot.Kind(), TValueKind::Empty);
    EXPECT_LT(slot.Text().capacity(), 1024u);
}

TEST_F(CallByPosition, APositionRunsWhatACallByItsNameRuns) {
    // The third entry has the first one's name: a call by that name finds the first.
    zval args[] = {Integer(7)};
    zval result{};
    Call(2, 1, args, result);
    EXPECT_EQ(g_calls, std::vector<std::string>{"first 7"});
    EXPECT_EQ(result.type, IS_LONG);
}

TEST_F(CallByPosition, RefusalsLeaveTheResultNullWithoutACall) {
    struct Case {
        const char *what;
        size_t position;
        std::vector<zval> args;
        std::vector<std::string> warnings;
    };
    zval array{};
    array.type = IS_ARRAY;
    // The start of each warning's text: no function is active on the stand-in engine here, so
    // the texts end with no name.
    const std::string kWrongCount = "Wrong parameter count for";
    const std::string kWrongType = "Wrong parameter type for";
    const Case cases[] = {
        {"a wrong count", 0, {}, {kWrongCount}},
        {"a wrong count", 1, {Integer(1)}, {kWrongCount}},
        {"a refused type", 0, {array}, {kWrongType}},
        // Without a handler nothing is checked, not even the count.
        {"an entry without a handler", 3, {Integer(1)}, {}},
        {"an entry without a handler, with a wrong count", 3, {}, {}},
        {"a position past the table", 5, {}, {}},
        {"a position far past the table", 1000, {Integer(1)}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host_clear_warnings();
        std::vector<zval> args = c.args;
        zval result = Integer(99);
        Call(c.position, static_cast<int>(args.size()), args.data(), result);
        EXPECT_EQ(result.type, IS_NULL);
        std::vector<std::string> warnings;
        for (int i = 0; i < host_warning_count(); ++i) {
            warnings.emplace_back(host_warning_text(i));
        }
        ASSERT_EQ(warnings.size(), c.warnings.size());
        for (size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_EQ(warnings[i].rfind(c.warnings[i], 0), 0u) << warnings[i];
        }
    }
    EXPECT_TRUE(g_calls.empty());
}

} // namespace
} // namespace kelvax
