// The module entry and function list that get_module hands the engine, and the library's linkage.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "engine_host.h"
#include "support/harness.h"

using namespace harness;

namespace {

// The 39 functions in the order the engine receives them.
constexpr std::array<const char *, 39> kFunctionOrder = {
    "port_opencom",       "port_dtr",          "port_rts",
    "port_cts",           "port_dsr",          "port_ri",
    "port_dcd",           "port_txd",          "port_sendbyte",
    "port_readbyte",      "port_closecom",     "port_inport",
    "port_outport",       "port_soundis",      "port_soundcapin",
    "port_soundcapout",   "port_soundin",      "port_soundout",
    "port_soundgetrate",  "port_soundsetrate", "port_soundgetbytes",
    "port_soundsetbytes", "port_soundbusy",    "port_joyx",
    "port_joyy",          "port_joyz",         "port_joyr",
    "port_joyu",          "port_joyv",         "port_joybutton",
    "port_joystick",      "port_timeout",      "port_delay",
    "port_delayus",       "port_timeinitus",   "port_timereadus",
    "port_realtime",      "port_timeinit",     "port_timeread",
};

} // namespace

// The expected values are literals rather than the engine header's own constants or sizeof, so a
// changed header or structure layout fails here instead of moving both sides together.
TEST(ModuleEntry, HoldsTheModulesIdentityAndCallbacks) {
    LoadedModule module;
    const zend_module_entry *entry = module.Entry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->size, 76);
    // The engine compares this number, the debug flag and the thread-safety flag with its own when
    // it loads a module, and refuses one that differs.
    EXPECT_EQ(entry->zend_api, 20050922u);
    EXPECT_EQ(entry->zend_debug, 0);
    EXPECT_EQ(entry->zts, 1);
    EXPECT_STREQ(entry->name, "port");
    EXPECT_STREQ(entry->version, "0.3");
    EXPECT_EQ(entry->type, 1);
    EXPECT_NE(entry->module_startup_func, nullptr);
    EXPECT_NE(entry->module_shutdown_func, nullptr);
    EXPECT_NE(entry->request_startup_func, nullptr);
    EXPECT_NE(entry->request_shutdown_func, nullptr);
    EXPECT_NE(entry->info_func, nullptr);
    // Left to the engine.
    EXPECT_EQ(entry->ini_entry, nullptr);
    EXPECT_EQ(entry->deps, nullptr);
    EXPECT_EQ(entry->globals_size, 0u);
    EXPECT_EQ(entry->globals_id_ptr, nullptr);
    // The module is loaded here but not started, and get_module rebuilds the entry only while this
    // is 0.
    EXPECT_EQ(entry->module_started, 0);
}

// The engine walks the list until it meets a null name, so without the zero entry it would read
// past the end. The order counts too, as each name is checked at its own position.
TEST(ModuleEntry, FunctionListHoldsTheThirtyNineFunctionsThenAZeroEntry) {
    LoadedModule module;
    const zend_function_entry *functions = module.Entry()->functions;
    ASSERT_NE(functions, nullptr);
    for (size_t i = 0; i < kFunctionOrder.size(); ++i) {
        SCOPED_TRACE(kFunctionOrder[i]);
        // Ends the test at a list that stops short, before later positions beyond its end are
        // read.
        ASSERT_NE(functions[i].fname, nullptr);
        EXPECT_STREQ(functions[i].fname, kFunctionOrder[i]);
        // Equality alone would also hold if all the handlers were null, so the next check rules
        // that out.
        EXPECT_EQ(functions[i].handler, functions[0].handler) << "one generic handler for all";
        EXPECT_NE(functions[i].handler, nullptr);
        EXPECT_EQ(functions[i].arg_info, nullptr);
        EXPECT_EQ(functions[i].num_args, 0u);
        EXPECT_EQ(functions[i].flags, 0u);
    }
    // The names fill positions 0 to 38, so this is position 39.
    const zend_function_entry &last = functions[kFunctionOrder.size()];
    EXPECT_EQ(last.fname, nullptr);
    EXPECT_EQ(last.handler, nullptr);
    EXPECT_EQ(last.arg_info, nullptr);
    EXPECT_EQ(last.num_args, 0u);
    EXPECT_EQ(last.flags, 0u);
}

// Spoiling a field and calling get_module again tells the two states apart: the field is restored
// before the start and left alone after it.
TEST(ModuleEntry, IsRebuiltInPlaceUntilTheEngineMarksItStarted) {
    LoadedModule module;
    zend_module_entry *entry = module.Entry();
    const zend_function_entry *functions = entry->functions;
    // Kept as an address: the later EXPECT_EQ compares pointers, not text, so a fresh copy of the
    // same name elsewhere would fail.
    const char *first_name = functions[0].fname;

    // Before start: every call writes the same content to the same places again.
    entry->name = "spoiled";
    entry->zts = 0;
    EXPECT_EQ(module.GetModule(), entry);
    EXPECT_STREQ(entry->name, "port");
    EXPECT_EQ(entry->zts, 1);
    EXPECT_EQ(entry->functions, functions);
    EXPECT_EQ(entry->functions[0].fname, first_name);

    // Once started it is returned untouched.
    entry->module_started = 1;
    // A rebuild would write 1 here, so a 7 that survives the call shows that nothing was
    // rewritten.
    entry->zts = 7;
    EXPECT_EQ(module.GetModule(), entry);
    EXPECT_EQ(entry->zts, 7);
    // Puts the entry back as it was before the module is unloaded.
    entry->zts = 1;
    entry->module_started = 0;
}

// Names kept in request memory would dangle after the first request ends, though the engine goes
// on using the entry and its list for as long as the module is loaded.
TEST(ModuleEntry, TextsOutliveTheRequestsEngineMemory) {
    ModuleSession session;
    zend_module_entry *entry = session.Entry();
    // End the request, which reclaims the thread's engine memory, and start another.
    host_request_shutdown(entry);
    // Also gives the session back the open request that the call below needs to be served.
    host_request_startup(entry);
    EXPECT_STREQ(entry->name, "port");
    EXPECT_STREQ(entry->version, "0.3");
    for (size_t i = 0; i < kFunctionOrder.size(); ++i) {
        EXPECT_STREQ(entry->functions[i].fname, kFunctionOrder[i]);
    }
    EXPECT_EQ(session.Call("port_inport", {Int(1)}).port_calls,
              std::vector<std::string>{"INPORT(1)"});
}
