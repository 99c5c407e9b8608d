// The call path: finding the function, the argument match, errors inside handlers, the return
// value.
#include <gtest/gtest.h>

#include "engine_host.h"
#include "recorder_control.h"
#include "support/call_cases.h"

using namespace harness;

// Each declared type against every engine type: accepted arguments reach the port library (or, for
// null and a resource to an integer, end silently); refused ones raise the type warning.
TEST(Dispatch, ArgumentMatchByType) {
    const std::vector<std::string> none;
    RunCases({
        // tpString: null and string.
        {"port_opencom", {Null()}, {R"(OPENCOM(""))"}, "int(0)"},
        {"port_opencom", {Str("x")}, {R"(OPENCOM("x"))"}, "int(0)"},
        {"port_opencom", {Int(1)}, {}, "NULL", {TypeWarning("port_opencom")}},
        {"port_opencom", {Float(1)}, {}, "NULL", {TypeWarning("port_opencom")}},
        {"port_opencom", {Bool(true)}, {}, "NULL", {TypeWarning("port_opencom")}},
        {"port_opencom", {Array()}, {}, "NULL", {TypeWarning("port_opencom")}},
        {"port_opencom", {Object()}, {}, "NULL", {TypeWarning("port_opencom")}},
        {"port_opencom", {Resource(1)}, {}, "NULL", {TypeWarning("port_opencom")}},
        // tpInteger: null, integer, boolean, resource.
        {"port_sendbyte", {Null()}, {}, "NULL"},
        {"port_sendbyte", {Int(7)}, {"SENDBYTE(7)"}, "NULL"},
        {"port_sendbyte", {Bool(false)}, {"SENDBYTE(0)"}, "NULL"},
        {"port_sendbyte", {Resource(7)}, {}, "NULL"},
        {"port_sendbyte", {Float(7)}, {}, "NULL", {TypeWarning("port_sendbyte")}},
        {"port_sendbyte", {Str("7")}, {}, "NULL", {TypeWarning("port_sendbyte")}},
        {"port_sendbyte", {Array()}, {}, "NULL", {TypeWarning("port_sendbyte")}},
        {"port_sendbyte", {Object()}, {}, "NULL", {TypeWarning("port_sendbyte")}},
        // tpBoolean: null and boolean.
        {"port_dtr", {Null()}, {"DTR(0)"}, "NULL"},
        {"port_dtr", {Bool(true)}, {"DTR(1)"}, "NULL"},
        {"port_dtr", {Int(1)}, {}, "NULL", {TypeWarning("port_dtr")}},
        {"port_dtr", {Float(1)}, {}, "NULL", {TypeWarning("port_dtr")}},
        {"port_dtr", {Str("True")}, {}, "NULL", {TypeWarning("port_dtr")}},
        {"port_dtr", {Array()}, {}, "NULL", {TypeWarning("port_dtr")}},
        {"port_dtr", {Object()}, {}, "NULL", {TypeWarning("port_dtr")}},
        {"port_dtr", {Resource(1)}, {}, "NULL", {TypeWarning("port_dtr")}},
    });
}

TEST(Dispatch, ArgumentCountMustMatchExactly) {
    RunCases({
        {"port_outport", {Int(1)}, {}, "NULL", {CountWarning("port_outport")}},
        {"port_outport", {Int(1), Int(2), Int(3)}, {}, "NULL", {CountWarning("port_outport")}},
        {"port_cts", {Int(1)}, {}, "NULL", {CountWarning("port_cts")}},
        // The count is checked before the types.
        {"port_cts", {Str("x")}, {}, "NULL", {CountWarning("port_cts")}},
        {"port_dtr", {}, {}, "NULL", {CountWarning("port_dtr")}},
    });
}

TEST(Dispatch, FailedArgumentFetchRaisesTheCountWarning) {
    ModuleSession session;
    host_fail_argument_fetch(1);
    const Outcome outcome = session.Call("port_inport", {Int(1)});
    EXPECT_EQ(outcome.result, "NULL");
    EXPECT_EQ(outcome.warnings, std::vector<std::string>{CountWarning("port_inport")});
    EXPECT_TRUE(outcome.port_calls.empty());
    EXPECT_EQ(outcome.live_blocks_after, 0);
    // A call without arguments does not ask for them.
    host_fail_argument_fetch(1);
    EXPECT_EQ(session.Call("port_cts").port_calls, std::vector<std::string>{"CTS()"});
    host_fail_argument_fetch(0);
}

TEST(Dispatch, FunctionNamesMatchWithoutRegardToTheCaseOfAToZ) {
    ModuleSession session;
    zend_module_entry *entry = session.Entry();
    EXPECT_EQ(CallHandler(entry, "PORT_INPORT", {Int(9)}).port_calls,
              std::vector<std::string>{"INPORT(9)"});
    EXPECT_EQ(CallHandler(entry, "Port_OutPort", {Int(9), Int(1)}).port_calls,
              std::vector<std::string>{"OUTPORT(9, 1)"});
    // The type warning names the function as the engine gives it.
    EXPECT_EQ(CallHandler(entry, "PORT_DTR", {Int(1)}).warnings,
              std::vector<std::string>{TypeWarning("PORT_DTR")});
    // Near misses find nothing, and say nothing.
    for (const char *name : {"port_inpor", "port_inportx", "port_in_port", "", "port_inport "}) {
        SCOPED_TRACE(name);
        const Outcome outcome = CallHandler(entry, name, {Int(9)});
        EXPECT_EQ(outcome.result, "NULL");
        EXPECT_TRUE(outcome.port_calls.empty());
        EXPECT_TRUE(outcome.warnings.empty());
    }
    // Only a to z fold: a fold that cleared bit 5 of every byte would read DEL (0x7F) as '_'.
    EXPECT_TRUE(CallHandler(entry, "port\x7Finport", {Int(9)}).port_calls.empty());
    EXPECT_EQ(host_context_errors(), 0);
}

TEST(Dispatch, EveryCallReturnsItsOwnResult) {
    ModuleSession session;
    recorder_set_result("CTS", 5);
    EXPECT_EQ(session.Call("port_cts").result, "int(5)");
    recorder_set_result("CTS", 0);
    EXPECT_EQ(session.Call("port_cts").result, "int(0)") << "not the earlier call's result";
    // A function without a result returns null, whatever an earlier call stored.
    EXPECT_EQ(session.Call("port_closecom").result, "NULL");
}

TEST(Dispatch, AnErrorInsideAHandlerLeavesTheInstanceUsable) {
    ModuleSession session;
    for (int i = 0; i < 3; ++i) {
        const Outcome failed = session.Call("port_outport", {Int(888), Null()});
        EXPECT_EQ(failed.result, "NULL");
        EXPECT_TRUE(failed.warnings.empty());
        EXPECT_TRUE(failed.port_calls.empty());
        EXPECT_EQ(failed.live_blocks_after, 0) << "the argument array is given back";
        EXPECT_EQ(session.Call("port_outport", {Int(888), Int(1)}).port_calls,
                  std::vector<std::string>{"OUTPORT(888, 1)"});
    }
}

TEST(Dispatch, PassesTheCallersThreadContextToTheEngine) {
    const int before = host_context_errors();
    RunCases({
        {"port_inport", {Int(1)}, {"INPORT(1)"}, "int(0)"},
        {"port_inport", {}, {}, "NULL", {CountWarning("port_inport")}},
        {"port_inport", {Str("1")}, {}, "NULL", {TypeWarning("port_inport")}},
    });
    EXPECT_EQ(host_context_errors(), before);
}
