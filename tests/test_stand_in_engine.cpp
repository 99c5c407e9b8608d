// The stand-in engine itself: where a fault of its own would hide a fault of the module or invent
// one. Process-wide counters (bad frees, context errors) are checked as differences.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_exports.h"
#include "engine_host.h"
#include "support/rendezvous.h"

namespace {

// The braces zero the fields that are not set below, and the reference count of 1 makes the value
// look like one that a script holds.
zval LongValue(long value) {
    zval result{};
    result.type = IS_LONG;
    result.refcount = 1;
    result.value.lval = value;
    return result;
}

// Stops at the first byte that differs, and a size of 0 gives true. The slot tests use it to tell
// storage still filled with kHostUnsetSlotByte from storage that a thread has written to.
bool AllBytesAre(const void *storage, size_t size, unsigned char expected) {
    const auto *bytes = static_cast<const unsigned char *>(storage);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != expected) {
            return false;
        }
    }
    return true;
}

// Building a std::string from a null pointer is undefined, and the engine answers null for the
// active name when no call is running, so null is turned into readable text first.
std::string NameOrNone(const char *name) { return name != nullptr ? name : "<none>"; }

// Runs `work` on a new thread and waits for it.
template <typename Work> void OnOtherThread(Work work) {
    // The join makes what `work` wrote visible to the caller, so tests can pass plain locals by
    // reference and check them afterwards. It also means the thread has ended on return, which the
    // slot destructor test depends on.
    std::thread thread(work);
    thread.join();
}

// What the test handlers saw, on the thread that ran them.
struct HandlerProbe {
    // The starting values differ from what a correct call leaves: 0xEE for the type, 1 for the
    // pointer, 1 for the fetch result, where the tests expect 0 or -1. A field that the handler
    // did not fill therefore fails its check.
    int calls = 0;
    int ht = -1;
    uint8_t result_type_on_entry = 0xEE;
    uint32_t result_refcount_on_entry = 0;
    bool result_ptr_names_result = false;
    const zval *this_ptr = reinterpret_cast<const zval *>(1);
    int return_value_used = -1;
    tsrm_context context = nullptr;
    std::string active_name;
    // This is the one input among the fields: a test sets it before the call, and the handler then
    // asks the engine for that many arguments.
    int fetch_count = 0;
    int fetch_result = 1;
    std::vector<long> fetched;
};

// One probe per thread, so a handler running on another thread leaves this thread's probe alone. A
// test that calls there must set fetch_count there and copy the results out before the thread
// ends.
thread_local HandlerProbe probe;

void RecordingHandler(int ht, zval *return_value, zval **return_value_ptr, zval *this_ptr,
                      int return_value_used, tsrm_context tsrm_ls) {
    ++probe.calls;
    probe.ht = ht;
    // The state of the result has to be read before the end of the handler, where the same value
    // is overwritten with the number 7.
    probe.result_type_on_entry = return_value->type;
    probe.result_refcount_on_entry = return_value->refcount;
    // The null test comes first, because the pointer is followed to see whether it leads back to
    // the same result value.
    probe.result_ptr_names_result =
        return_value_ptr != nullptr && *return_value_ptr == return_value;
    probe.this_ptr = this_ptr;
    probe.return_value_used = return_value_used;
    probe.context = tsrm_ls;
    probe.active_name = NameOrNone(get_active_function_name(tsrm_ls));

    // A negative count cast to size_t would ask for an enormous vector, so the vector's size stops
    // at 0. The fetch below still gets the count as the test set it.
    std::vector<zval **> args(static_cast<size_t>(probe.fetch_count > 0 ? probe.fetch_count : 0));
    probe.fetch_result = _zend_get_parameters_array_ex(probe.fetch_count, args.data(), tsrm_ls);
    probe.fetched.clear();
    // After a failed fetch the entries may still be the null pointers the vector started with, so
    // they are followed only on success. `fetched` then stays empty.
    if (probe.fetch_result == 0) {
        for (zval **arg : args) {
            probe.fetched.push_back((**arg).value.lval);
        }
    }
    return_value->type = IS_LONG;
    return_value->value.lval = 7;
}

// Leaves the result alone, so what a test sees from a call to this handler is the warning with the
// active function's name.
void WrongCountHandler(int, zval *, zval **, zval *, int, tsrm_context tsrm_ls) {
    zend_wrong_param_count(tsrm_ls);
}

// The text has to come from the engine's allocator: whoever drops the result gives the buffer back
// to the engine, and a string literal would be counted there as a bad free.
void StringResultHandler(int, zval *return_value, zval **, zval *, int, tsrm_context) {
    return_value->type = IS_STRING;
    return_value->value.str.val = _estrndup("result", 6, nullptr, 0, nullptr, 0);
    return_value->value.str.len = 6;
}

// The entry with a null name ends the list, so port_hidden after it must not be found. Port_Beta
// is in mixed case to show that lookup ignores case while the reported name keeps the spelling of
// the list.
const zend_function_entry kFunctions[] = {
    {"port_alpha", RecordingHandler, nullptr, 0, 0},
    {"Port_Beta", RecordingHandler, nullptr, 0, 0},
    {"port_wrong", WrongCountHandler, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
    {"port_hidden", RecordingHandler, nullptr, 0, 0},
};

// The entry holds a pointer to the static table, so returning it by value leaves nothing dangling.
zend_module_entry ModuleWithFunctions() {
    zend_module_entry module{};
    module.name = "probe";
    module.functions = kFunctions;
    return module;
}

class StandInEngine : public ::testing::Test {
protected:
    // Tests compare exact counts of live blocks and warnings, so leftovers of an earlier test on
    // this thread must go first. Ending a request for an empty module runs no callback but
    // reclaims the blocks. Process-wide counters are not reset here, which is why tests read them
    // before and after.
    void SetUp() override {
        zend_module_entry empty{};
        host_request_shutdown(&empty);
        host_clear_warnings();
        host_fail_argument_fetch(0);
        probe = HandlerProbe{};
    }
};

// -------------------------------------------------------------------------------------------------
// Engine memory

TEST_F(StandInEngine, BlocksCountAsLiveUntilGivenBack) {
    const int bad_before = host_bad_frees();
    // A request for 0 bytes must give a real block that counts like the others, hence 3 live
    // blocks below.
    void *empty = _emalloc(0);
    void *small = _emalloc(1);
    void *large = _emalloc(4096);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(host_live_blocks(), 3);
    std::memset(large, 0x5A, 4096); // the whole block is usable
    _efree(small);
    EXPECT_EQ(host_live_blocks(), 2);
    _efree(empty);
    _efree(large);
    EXPECT_EQ(host_live_blocks(), 0);
    EXPECT_EQ(host_bad_frees(), bad_before);
}

TEST_F(StandInEngine, EmptyBlocksAreDistinct) {
    // If empty requests shared one address, giving back the first would take the second with it.
    // Both blocks are left live here, and the next SetUp reclaims them.
    void *first = _emalloc(0);
    void *second = _emalloc(0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
}

TEST_F(StandInEngine, RequestEndReclaimsEveryBlockTheThreadHolds) {
    std::vector<void *> blocks;
    // The sizes run from an empty block to one of 70000 bytes, so that reclaiming is tried on
    // small and large blocks alike.
    for (size_t size : {0, 8, 100, 70000}) {
        blocks.push_back(_emalloc(size));
    }
    zend_module_entry module{};
    host_request_shutdown(&module);
    EXPECT_EQ(host_live_blocks(), 0);

    // They are gone: giving one back now is a bad free, not a second release.
    const int bad_before = host_bad_frees();
    // This is the 8-byte block. Its address is stale by now, so the engine has to judge it without
    // relying on the memory behind it.
    _efree(blocks[1]);
    EXPECT_EQ(host_bad_frees(), bad_before + 1);
}

// The callback has no parameter for test data, so it works through these globals. The counts start
// at -1, which neither expectation accepts, so a callback that did not run is noticed.
void *g_request_block = nullptr;
int g_live_in_request_end = -1;
int g_bad_frees_in_request_end = -1;

// The give-back here succeeds only while the block is still live: had the engine reclaimed the
// memory first, the live count would be 0 and the bad-free difference 1.
int RequestEndGivingBackItsBlock(int, int, tsrm_context) {
    g_live_in_request_end = host_live_blocks();
    const int bad_before = host_bad_frees();
    _efree(g_request_block);
    g_bad_frees_in_request_end = host_bad_frees() - bad_before;
    return 0;
}

TEST_F(StandInEngine, RequestEndCallbackRunsBeforeTheMemoryIsReclaimed) {
    g_request_block = _emalloc(32);
    zend_module_entry module{};
    module.request_shutdown_func = RequestEndGivingBackItsBlock;
    EXPECT_EQ(host_request_shutdown(&module), 0);
    EXPECT_EQ(g_live_in_request_end, 1);
    EXPECT_EQ(g_bad_frees_in_request_end, 0);
    EXPECT_EQ(host_live_blocks(), 0);
}

TEST_F(StandInEngine, FreesOfBlocksTheEngineDidNotHandOutAreCountedAndIgnored) {
    void *kept = _emalloc(16);
    void *given_back = _emalloc(16);
    _efree(given_back);
    int on_stack = 0;
    // Comes from the C++ heap, not from the engine. If the engine released it anyway, the delete
    // at the end of the test would be a double free.
    auto *from_heap = new int(0);

    const int bad_before = host_bad_frees();
    // Unlike the C library's free, the engine counts a null pointer as a bad free. The five are
    // null, the stack address, the C++ heap address, the address inside a block, and the second
    // give-back.
    _efree(nullptr);
    _efree(&on_stack);
    _efree(from_heap);
    _efree(static_cast<char *>(kept) + 1); // inside a block is not a block
    _efree(given_back);                    // already given back
    EXPECT_EQ(host_bad_frees(), bad_before + 5);
    EXPECT_EQ(host_live_blocks(), 1);

    // The refused address one byte inside the block must not have damaged its record, so the true
    // address is still accepted and the bad count stays at 5.
    _efree(kept);
    EXPECT_EQ(host_bad_frees(), bad_before + 5);
    EXPECT_EQ(host_live_blocks(), 0);
    delete from_heap;
}

TEST_F(StandInEngine, ABlockBelongsToTheThreadThatAllocatedIt) {
    void *mine = _emalloc(24);
    int other_live = -1;
    int other_bad = -1;
    // The difference in bad frees is taken inside the thread, around the single call, and carried
    // out in a local. The live count there is 0 because the block is counted on the thread that
    // took it.
    OnOtherThread([&] {
        const int bad_before = host_bad_frees();
        _efree(mine);
        other_bad = host_bad_frees() - bad_before;
        other_live = host_live_blocks();
    });
    EXPECT_EQ(other_bad, 1);
    EXPECT_EQ(other_live, 0);
    EXPECT_EQ(host_live_blocks(), 1);

    const int bad_before = host_bad_frees();
    _efree(mine);
    EXPECT_EQ(host_bad_frees(), bad_before);
    EXPECT_EQ(host_live_blocks(), 0);
}

TEST_F(StandInEngine, EstrndupCopiesExactlyLenBytesAndAddsATerminator) {
    // The array has no terminator, so a copy that looked for one would read past its end. Building
    // the std::string below in turn relies on the terminator that the copy must add.
    const char unterminated[] = {'p', 'o', 'r', 't'};
    char *copy = _estrndup(unterminated, sizeof unterminated, __FILE__, __LINE__, nullptr, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy), "port");
    EXPECT_EQ(host_live_blocks(), 1);

    char *prefix = _estrndup("abcdef", 3, nullptr, 0, nullptr, 0);
    EXPECT_EQ(std::string(prefix), "abc");

    // The zero in the middle counts as data: three bytes are copied and one terminator added, so
    // the comparison covers four bytes, a, 0, b, 0.
    char *with_zero = _estrndup("a\0b", 3, nullptr, 0, nullptr, 0);
    EXPECT_EQ(std::string(with_zero, 4), std::string("a\0b\0", 4));

    // With length 0 the source may be null, and the result is still a block of its own that holds
    // just the terminator. It makes the fourth live block below.
    char *empty = _estrndup(nullptr, 0, nullptr, 0, nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');

    EXPECT_EQ(host_live_blocks(), 4);
    const int bad_before = host_bad_frees();
    for (char *block : {copy, prefix, with_zero, empty}) {
        _efree(block);
    }
    EXPECT_EQ(host_bad_frees(), bad_before);
    EXPECT_EQ(host_live_blocks(), 0);
}

TEST_F(StandInEngine, ZvalDtorGivesBackAnEngineStringAndMakesTheValueNull) {
    zval value{};
    value.type = IS_STRING;
    value.value.str.val = _estrndup("text", 4, nullptr, 0, nullptr, 0);
    value.value.str.len = 4;
    const int bad_before = host_bad_frees();
    host_zval_dtor(&value);
    EXPECT_EQ(value.type, IS_NULL);
    EXPECT_EQ(host_live_blocks(), 0);
    EXPECT_EQ(host_bad_frees(), bad_before);

    // A string the module did not take from the engine shows up as a bad free.
    char own[] = "own";
    value.type = IS_STRING;
    value.value.str.val = own;
    value.value.str.len = 3;
    host_zval_dtor(&value);
    EXPECT_EQ(value.type, IS_NULL);
    EXPECT_EQ(host_bad_frees(), bad_before + 1);

    // A number owns no block, so dropping it changes its type to null and must leave the bad-free
    // count where the borrowed string left it, at one above the start.
    zval number = LongValue(5);
    host_zval_dtor(&number);
    EXPECT_EQ(number.type, IS_NULL);
    EXPECT_EQ(host_bad_frees(), bad_before + 1);
}

// -------------------------------------------------------------------------------------------------
// Thread slots

TEST_F(StandInEngine, SlotIdsCountUpAndAreNeverReused) {
    const int live_before = host_live_slot_ids();
    int first = 0;
    int second = 0;
    // EXPECT_EQ takes both operands by reference, so `first` is compared after the call has stored
    // the new id in it, not with its old value of 0.
    EXPECT_EQ(ts_allocate_id(&first, 12, nullptr, nullptr), first);
    EXPECT_EQ(host_last_slot_size(), 12u);
    EXPECT_EQ(ts_allocate_id(&second, 20, nullptr, nullptr), second);
    EXPECT_EQ(host_last_slot_size(), 20u);
    // Ids start above 0, which leaves 0 free to mean no slot; another test checks that id 0 has no
    // storage.
    EXPECT_GT(first, 0);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(host_live_slot_ids(), live_before + 2);

    ts_free_id(first);
    EXPECT_EQ(host_live_slot_ids(), live_before + 1);
    int third = 0;
    // The first id is free again at this point, so an engine that recycled numbers would hand it
    // out here. The expected value is one past the second instead.
    ts_allocate_id(&third, 4, nullptr, nullptr);
    EXPECT_EQ(third, second + 1);
    ts_free_id(second);
    ts_free_id(third);
    EXPECT_EQ(host_live_slot_ids(), live_before);
}

TEST_F(StandInEngine, SlotStorageStartsUnsetAndIsStableAndPerThread) {
    constexpr size_t kSize = 64;
    int id = 0;
    ts_allocate_id(&id, kSize, nullptr, nullptr);
    auto *mine = static_cast<unsigned char *>(ts_resource_ex(id, nullptr));
    ASSERT_NE(mine, nullptr);
    EXPECT_TRUE(AllBytesAre(mine, kSize, kHostUnsetSlotByte));
    // Marks the storage so that two faults would show: a second fetch that hands out new storage,
    // and another thread's write of 0x22 landing in this one.
    std::memset(mine, 0x11, kSize);
    EXPECT_EQ(ts_resource_ex(id, nullptr), mine);

    void *theirs = nullptr;
    bool theirs_unset = false;
    bool theirs_stable = false;
    OnOtherThread([&] {
        theirs = ts_resource_ex(id, nullptr);
        if (theirs != nullptr) {
            // The fill has to be checked before the thread writes its own bytes. The findings go
            // into locals, and the assertions are made on the test's thread after the join.
            theirs_unset = AllBytesAre(theirs, kSize, kHostUnsetSlotByte);
            std::memset(theirs, 0x22, kSize);
            theirs_stable = ts_resource_ex(id, nullptr) == theirs;
        }
    });
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    EXPECT_TRUE(theirs_unset);
    EXPECT_TRUE(theirs_stable);
    EXPECT_TRUE(AllBytesAre(mine, kSize, 0x11));

    ts_free_id(id);
    EXPECT_EQ(ts_resource_ex(id, nullptr), nullptr);
}

TEST_F(StandInEngine, NoStorageForUnknownOrFreedIds) {
    EXPECT_EQ(ts_resource_ex(0, nullptr), nullptr);
    int id = 0;
    ts_allocate_id(&id, 8, nullptr, nullptr);
    // The id just handed out is the newest, and ids count up, so one that lies 1000 higher has not
    // been handed out yet.
    EXPECT_EQ(ts_resource_ex(id + 1000, nullptr), nullptr);

    const int live = host_live_slot_ids();
    // Freeing ids that do not exist must neither lower the live count nor touch the storage of the
    // slot that does.
    ts_free_id(id + 1000);
    ts_free_id(0);
    EXPECT_EQ(host_live_slot_ids(), live);
    EXPECT_NE(ts_resource_ex(id, nullptr), nullptr);

    ts_free_id(id);
    // The second free of the same id must change nothing: the count ends at one below `live`, not
    // two.
    ts_free_id(id);
    EXPECT_EQ(host_live_slot_ids(), live - 1);
    EXPECT_EQ(ts_resource_ex(id, nullptr), nullptr);
}

TEST_F(StandInEngine, AnotherThreadsStorageIsRefused) {
    int id = 0;
    ts_allocate_id(&id, 8, nullptr, nullptr);
    // Just a non-null address, which cannot name the calling thread. The other tests pass null to
    // mean the calling thread itself.
    int thread_marker = 0;
    const int errors_before = host_context_errors();
    EXPECT_EQ(ts_resource_ex(id, &thread_marker), nullptr);
    EXPECT_EQ(host_context_errors(), errors_before + 1);
    ts_free_id(id);
}

struct SlotEvent {
    void *storage;
    tsrm_context context;
};

// The callbacks run on whichever thread makes or drops its storage, so the lists are guarded. The
// tests read them without the lock, but after the other thread has been joined.
std::mutex g_slot_events_mutex;
std::vector<SlotEvent> g_constructed;
std::vector<SlotEvent> g_destroyed;

void RecordConstruction(void *storage, tsrm_context tsrm_ls) {
    std::lock_guard lock(g_slot_events_mutex);
    g_constructed.push_back({storage, tsrm_ls});
}

void RecordDestruction(void *storage, tsrm_context tsrm_ls) {
    std::lock_guard lock(g_slot_events_mutex);
    g_destroyed.push_back({storage, tsrm_ls});
}

TEST_F(StandInEngine, SlotConstructorAndDestructorRunOncePerThreadsStorage) {
    g_constructed.clear();
    g_destroyed.clear();
    int id = 0;
    ts_allocate_id(&id, sizeof(void *), RecordConstruction, RecordDestruction);
    void *mine = ts_resource_ex(id, nullptr);
    // A repeated fetch on the same thread must find the existing storage and not run the
    // constructor again.
    ts_resource_ex(id, nullptr);
    ASSERT_EQ(g_constructed.size(), 1u);
    EXPECT_EQ(g_constructed[0].storage, mine);
    EXPECT_EQ(g_constructed[0].context, host_tsrm_ls());

    void *theirs = nullptr;
    tsrm_context their_context = nullptr;
    OnOtherThread([&] {
        theirs = ts_resource_ex(id, nullptr);
        their_context = host_tsrm_ls();
    });
    // Made on the other thread, and given back when it ended.
    ASSERT_EQ(g_constructed.size(), 2u);
    EXPECT_EQ(g_constructed[1].storage, theirs);
    EXPECT_EQ(g_constructed[1].context, their_context);
    ASSERT_EQ(g_destroyed.size(), 1u);
    EXPECT_EQ(g_destroyed[0].storage, theirs);
    EXPECT_EQ(g_destroyed[0].context, their_context);

    // The other thread's storage went when that thread ended, so this thread's is the one left.
    // Freeing the id therefore adds one event, and a total of 3 would mean storage destroyed
    // twice.
    ts_free_id(id);
    ASSERT_EQ(g_destroyed.size(), 2u);
    EXPECT_EQ(g_destroyed[1].storage, mine);
    EXPECT_EQ(g_destroyed[1].context, host_tsrm_ls());
}

TEST_F(StandInEngine, FreeingAnIdReleasesTheStorageOfThreadsStillRunning) {
    g_destroyed.clear();
    int id = 0;
    ts_allocate_id(&id, 16, nullptr, RecordDestruction);
    // Two signals fix the order: `taken` tells this thread that the storage exists, and `freed`
    // keeps the other thread alive until the id is gone. Without the second, the thread's own end
    // could release the storage and the test would prove nothing about ts_free_id.
    std::promise<void *> taken;
    std::promise<void> freed;
    std::future<void> freed_signal = freed.get_future();
    void *after_free = reinterpret_cast<void *>(1);
    std::thread other([&] {
        taken.set_value(ts_resource_ex(id, nullptr));
        freed_signal.wait();
        after_free = ts_resource_ex(id, nullptr);
    });
    void *theirs = taken.get_future().get();
    ts_free_id(id);
    freed.set_value();
    other.join();
    // Checked after the join, so it also shows that the thread's end did not destroy the storage a
    // second time.
    ASSERT_EQ(g_destroyed.size(), 1u);
    EXPECT_EQ(g_destroyed[0].storage, theirs);
    EXPECT_EQ(after_free, nullptr);
}

TEST_F(StandInEngine, SlotsHoldUpUnderThreadsAllocatingAndFreeingAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&faults, t] {
            for (int round = 0; round < kRounds; ++round) {
                int id = 0;
                // Sizes vary between 1 and 97 bytes, so threads working at once ask for different
                // ones. Thread 1 in round 0 gets 200 % 97 = 6, plus 1, so 7 bytes.
                const size_t size = 1 + static_cast<size_t>((t * kRounds + round) % 97);
                ts_allocate_id(&id, size, nullptr, nullptr);
                auto *storage = static_cast<unsigned char *>(ts_resource_ex(id, nullptr));
                void *block = _emalloc(size);
                if (storage == nullptr || !AllBytesAre(storage, size, kHostUnsetSlotByte)) {
                    ++faults;
                } else {
                    // Leaves a mark that differs from the unset byte, so storage shared with
                    // another slot, or reused without a fresh fill, shows up as a fault in a later
                    // check.
                    std::memset(storage, 0xA5, size);
                }
                _efree(block);
                ts_free_id(id);
                // Both checks hold in spite of the other threads: ids are not reused, so this one
                // stays unknown, and live blocks are counted per thread.
                if (ts_resource_ex(id, nullptr) != nullptr || host_live_blocks() != 0) {
                    ++faults;
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(faults.load(), 0);
}

// -------------------------------------------------------------------------------------------------
// Thread contexts

TEST_F(StandInEngine, EveryThreadHasItsOwnStableContext) {
    const tsrm_context mine = host_tsrm_ls();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(host_tsrm_ls(), mine);
    // Sized before the threads start, so the vector does not move and each thread writes to an
    // element of its own without a lock.
    std::vector<tsrm_context> theirs(2, nullptr);
    // Both alive at once: a context is only distinct among live threads.
    kelvax::test::Rendezvous both_read(2);
    std::thread first([&] {
        theirs[0] = host_tsrm_ls();
        both_read.ArriveAndWait();
    });
    std::thread second([&] {
        theirs[1] = host_tsrm_ls();
        both_read.ArriveAndWait();
    });
    first.join();
    second.join();
    EXPECT_NE(theirs[0], nullptr);
    EXPECT_NE(theirs[0], mine);
    EXPECT_NE(theirs[1], mine);
    EXPECT_NE(theirs[0], theirs[1]);
}

// -------------------------------------------------------------------------------------------------
// Calls

TEST_F(StandInEngine, CallsFindFunctionsWithoutRegardToCaseAndStopAtTheListEnd) {
    zend_module_entry module = ModuleWithFunctions();
    zval ret{};
    EXPECT_EQ(host_call(&module, "PORT_ALPHA", 0, nullptr, &ret), 0);
    EXPECT_EQ(probe.active_name, "port_alpha");
    EXPECT_EQ(host_call(&module, "port_beta", 0, nullptr, &ret), 0);
    EXPECT_EQ(probe.active_name, "Port_Beta");
    EXPECT_EQ(probe.calls, 2);

    // These are near misses: an entry past the list's end, a name one letter short, one a letter
    // too long, an empty name and one with a trailing space. They must fail with -1 and without
    // running the handler, so the call count stays at 2.
    for (const char *missing : {"port_hidden", "port_alph", "port_alphax", "", "port_alpha "}) {
        EXPECT_EQ(host_call(&module, missing, 0, nullptr, &ret), -1) << missing;
    }
    EXPECT_EQ(probe.calls, 2);
}

TEST_F(StandInEngine, HandlerGetsAFreshNullResultAndTheThreadsContext) {
    zend_module_entry module = ModuleWithFunctions();
    zval ret{};
    ret.type = IS_STRING; // left over from an earlier use: the engine does not pass it on
    ret.value.str.val = nullptr;
    zval first = LongValue(1);
    zval second = LongValue(2);
    zval *argv[] = {&first, &second};
    ASSERT_EQ(host_call(&module, "port_alpha", 2, argv, &ret), 0);
    // The first handler argument carries the number of arguments passed, here 2.
    EXPECT_EQ(probe.ht, 2);
    EXPECT_EQ(probe.result_type_on_entry, IS_NULL);
    EXPECT_EQ(probe.result_refcount_on_entry, 1u);
    EXPECT_TRUE(probe.result_ptr_names_result);
    EXPECT_EQ(probe.this_ptr, nullptr);
    EXPECT_EQ(probe.return_value_used, 1);
    EXPECT_EQ(probe.context, host_tsrm_ls());
    EXPECT_EQ(ret.type, IS_LONG);
    EXPECT_EQ(ret.value.lval, 7);
}

TEST_F(StandInEngine, ResultsCanBeGivenBackAfterTheCall) {
    zval ret{};
    // Calls a handler directly under a given name, with no module or table lookup.
    host_call_handler(StringResultHandler, "port_text", 0, nullptr, &ret);
    ASSERT_EQ(ret.type, IS_STRING);
    EXPECT_EQ(std::string(ret.value.str.val, static_cast<size_t>(ret.value.str.len)), "result");
    // The result's text outlives the call and belongs to the caller, who must give it back through
    // host_zval_dtor.
    EXPECT_EQ(host_live_blocks(), 1);
    host_zval_dtor(&ret);
    EXPECT_EQ(host_live_blocks(), 0);

    // Without a place for the result, the engine gives it back itself.
    const int bad_before = host_bad_frees();
    host_call_handler(StringResultHandler, "port_text", 0, nullptr, nullptr);
    EXPECT_EQ(host_live_blocks(), 0);
    EXPECT_EQ(host_bad_frees(), bad_before);
}

struct FetchCase {
    int argc;
    int count;
    int expected;
};

TEST_F(StandInEngine, ArgumentFetchHandsOutTheFramesArgumentsOrFails) {
    // Asking for fewer arguments than were passed is allowed, as in {3, 1, 0}. Asking for more
    // fails: {3, 4, -1} passes three and asks for four. A fetch of none succeeds even in a call
    // without arguments.
    const FetchCase cases[] = {
        {0, 0, 0}, {3, 0, 0}, {3, 1, 0}, {3, 3, 0}, {3, 4, -1}, {0, 1, -1}, {1, 2, -1},
    };
    zval values[] = {LongValue(-5), LongValue(0), LongValue(123456)};
    zval *argv[] = {&values[0], &values[1], &values[2]};
    for (const FetchCase &c : cases) {
        // The reset also clears fetch_count, so it has to come before the count of this case is
        // set.
        probe = HandlerProbe{};
        probe.fetch_count = c.count;
        zval ret{};
        host_call_handler(RecordingHandler, "port_fetch", c.argc, argv, &ret);
        EXPECT_EQ(probe.fetch_result, c.expected)
            << c.argc << " arguments, " << c.count << " asked";
        if (c.expected == 0) {
            ASSERT_EQ(probe.fetched.size(), static_cast<size_t>(c.count));
            for (int i = 0; i < c.count; ++i) {
                EXPECT_EQ(probe.fetched[static_cast<size_t>(i)], values[i].value.lval);
            }
        }
    }
}

TEST_F(StandInEngine, ArgumentFetchGivesTheFramesOwnSlots) {
    zval value = LongValue(9);
    zval *argv[] = {&value};
    struct Seen {
        int result = 1;
        zval **slot = nullptr;
    };
    // A lambda turns into a plain handler pointer only without captures, so it reports through a
    // static variable. Being static, it keeps its values between runs and is reset before the
    // call.
    static thread_local Seen seen;
    seen = Seen{};
    host_call_handler(
        [](int, zval *, zval **, zval *, int, tsrm_context tsrm_ls) {
            zval **args[1] = {nullptr};
            seen.result = _zend_get_parameters_array_ex(1, args, tsrm_ls);
            seen.slot = args[0];
        },
        "port_slot", 1, argv, nullptr);
    EXPECT_EQ(seen.result, 0);
    // The fetch must give the address of the caller's own array element, not of a copy, so that a
    // handler replacing the pointer there changes the frame's argument.
    EXPECT_EQ(seen.slot, &argv[0]);
}

TEST_F(StandInEngine, ArgumentFetchFailsOutsideACall) {
    zval **args[1] = {nullptr};
    // Asking for no arguments succeeds inside a call, but fails here because there is no frame to
    // take them from.
    EXPECT_EQ(_zend_get_parameters_array_ex(0, args, host_tsrm_ls()), -1);
    EXPECT_EQ(_zend_get_parameters_array_ex(1, args, host_tsrm_ls()), -1);
    EXPECT_EQ(get_active_function_name(host_tsrm_ls()), nullptr);
}

TEST_F(StandInEngine, InjectedFetchFailuresHitExactlyTheNextFetches) {
    zval value = LongValue(3);
    zval *argv[] = {&value};
    probe.fetch_count = 1;
    // The handler fetches once per call, so two injected failures cover the first two of the four
    // calls, which gives -1, -1, 0, 0.
    host_fail_argument_fetch(2);
    std::vector<int> results;
    for (int call = 0; call < 4; ++call) {
        zval ret{};
        host_call_handler(RecordingHandler, "port_inject", 1, argv, &ret);
        results.push_back(probe.fetch_result);
    }
    EXPECT_EQ(results, (std::vector<int>{-1, -1, 0, 0}));

    // Injection is per thread.
    host_fail_argument_fetch(1);
    int other_result = 1;
    // A failure is still pending on this thread, so the success over there shows that the other
    // thread did not take it. The last call of the test then uses it up here.
    OnOtherThread([&] {
        probe.fetch_count = 1;
        zval ret{};
        host_call_handler(RecordingHandler, "port_inject", 1, argv, &ret);
        other_result = probe.fetch_result;
    });
    EXPECT_EQ(other_result, 0);
    zval ret{};
    host_call_handler(RecordingHandler, "port_inject", 1, argv, &ret);
    EXPECT_EQ(probe.fetch_result, -1);
}

TEST_F(StandInEngine, AForeignContextIsCountedAndRefused) {
    zval value = LongValue(3);
    zval *argv[] = {&value};
    tsrm_context other_context = nullptr;
    // That thread has ended by the time its context is used. What counts is that the value differs
    // from the context of this thread, which is still alive.
    OnOtherThread([&] { other_context = host_tsrm_ls(); });
    struct Seen {
        int fetch_foreign = 1;
        int fetch_null = 1;
        const char *name = nullptr;
    };
    static thread_local Seen seen;
    static thread_local tsrm_context foreign;
    seen = Seen{};
    foreign = other_context;

    const int errors_before = host_context_errors();
    host_call_handler(
        [](int, zval *, zval **, zval *, int, tsrm_context) {
            zval **args[1] = {nullptr};
            seen.fetch_foreign = _zend_get_parameters_array_ex(1, args, foreign);
            seen.fetch_null = _zend_get_parameters_array_ex(1, args, nullptr);
            seen.name = get_active_function_name(foreign);
            zend_wrong_param_count(foreign);
        },
        "port_foreign", 1, argv, nullptr);
    EXPECT_EQ(seen.fetch_foreign, -1);
    EXPECT_EQ(seen.fetch_null, -1);
    EXPECT_STREQ(seen.name, "port_foreign"); // counted, but answered
    // Four uses are counted: the fetch with the foreign context, the fetch with null, the name
    // lookup and the warning. The fetches are refused, while the last two still do their work for
    // the calling thread.
    EXPECT_EQ(host_context_errors(), errors_before + 4);
    ASSERT_EQ(host_warning_count(), 1);
    EXPECT_STREQ(host_warning_text(0), "Wrong parameter count for port_foreign()");
}

TEST_F(StandInEngine, NestedCallsRestoreTheOuterFrame) {
    struct Seen {
        std::string inner_name;
        std::string outer_name_after;
        int inner_fetch = 1;
        long inner_arg = 0;
        int outer_fetch = 1;
        long outer_arg = 0;
    };
    static thread_local Seen seen;
    seen = Seen{};
    zval outer_value = LongValue(100);
    zval *outer_argv[] = {&outer_value};
    host_call_handler(
        [](int, zval *, zval **, zval *, int, tsrm_context tsrm_ls) {
            // These live on the outer handler's stack, which is enough because the inner call has
            // returned before they go.
            zval inner_value = LongValue(200);
            zval *inner_argv[] = {&inner_value};
            zval inner_ret{};
            host_call_handler(
                [](int, zval *, zval **, zval *, int, tsrm_context inner_ls) {
                    seen.inner_name = NameOrNone(get_active_function_name(inner_ls));
                    zval **args[1] = {nullptr};
                    seen.inner_fetch = _zend_get_parameters_array_ex(1, args, inner_ls);
                    seen.inner_arg = seen.inner_fetch == 0 ? (**args[0]).value.lval : 0;
                },
                "port_inner", 1, inner_argv, &inner_ret);
            // Read after the inner call has returned: an engine that dropped the frame without
            // restoring the previous one would give no name here, or the inner one, and the fetch
            // below would fail or yield 200.
            seen.outer_name_after = NameOrNone(get_active_function_name(tsrm_ls));
            zval **args[1] = {nullptr};
            seen.outer_fetch = _zend_get_parameters_array_ex(1, args, tsrm_ls);
            seen.outer_arg = seen.outer_fetch == 0 ? (**args[0]).value.lval : 0;
        },
        "port_outer", 1, outer_argv, nullptr);
    EXPECT_EQ(seen.inner_name, "port_inner");
    EXPECT_EQ(seen.inner_fetch, 0);
    EXPECT_EQ(seen.inner_arg, 200);
    EXPECT_EQ(seen.outer_name_after, "port_outer");
    EXPECT_EQ(seen.outer_fetch, 0);
    EXPECT_EQ(seen.outer_arg, 100);
    EXPECT_EQ(get_active_function_name(host_tsrm_ls()), nullptr);
}

// -------------------------------------------------------------------------------------------------
// Warnings

TEST_F(StandInEngine, WrongParameterCountNamesTheActiveFunctionAsListed) {
    zend_module_entry module = ModuleWithFunctions();
    zval ret{};
    // Called in capitals, while the warning must use the lower-case spelling of the function list.
    ASSERT_EQ(host_call(&module, "PORT_WRONG", 0, nullptr, &ret), 0);
    ASSERT_EQ(host_warning_count(), 1);
    EXPECT_EQ(host_warning_level(0), E_WARNING);
    EXPECT_STREQ(host_warning_text(0), "Wrong parameter count for port_wrong()");
}

TEST_F(StandInEngine, ErrorsAreFormattedAtAnyLengthAndKeepTheirLevel) {
    // Long enough to overflow a modest fixed buffer: the formatted text is 5000 characters plus
    // the 5 of ": -42", so 5005, and must arrive uncut.
    const std::string long_text(5000, 'x');
    zend_error(E_WARNING, "%s", "short");
    zend_error(8, "%s: %d", long_text.c_str(), -42);
    zend_error(E_WARNING, "100%% %c", 'z');
    ASSERT_EQ(host_warning_count(), 3);
    EXPECT_EQ(host_warning_level(0), E_WARNING);
    EXPECT_STREQ(host_warning_text(0), "short");
    EXPECT_EQ(host_warning_level(1), 8);
    EXPECT_EQ(std::string(host_warning_text(1)), long_text + ": -42");
    EXPECT_STREQ(host_warning_text(2), "100% z");

    // With three warnings recorded, 3 is the first index past the end. It and the negative index
    // must give null.
    EXPECT_EQ(host_warning_text(3), nullptr);
    EXPECT_EQ(host_warning_text(-1), nullptr);
    host_clear_warnings();
    EXPECT_EQ(host_warning_count(), 0);
}

TEST_F(StandInEngine, WarningsBelongToTheThreadThatRaisedThem) {
    zend_error(E_WARNING, "%s", "here");
    int other_count = -1;
    std::string other_text;
    // The text is copied into a std::string while the other thread still runs, because the
    // warnings belong to that thread.
    OnOtherThread([&] {
        zend_error(E_WARNING, "%s", "there");
        other_count = host_warning_count();
        other_text = host_warning_text(0);
    });
    EXPECT_EQ(other_count, 1);
    EXPECT_EQ(other_text, "there");
    ASSERT_EQ(host_warning_count(), 1);
    EXPECT_STREQ(host_warning_text(0), "here");
}

// -------------------------------------------------------------------------------------------------
// Information page and lifecycle

zend_module_entry *g_info_module = nullptr;
tsrm_context g_info_context = nullptr;

void PrintInfo(zend_module_entry *module, tsrm_context tsrm_ls) {
    g_info_module = module;
    g_info_context = tsrm_ls;
    php_info_print_table_start();
    // The first argument says how many strings follow, so the two must agree. The rows have two,
    // one and three cells to show that the separator comes between cells, not after them.
    php_info_print_table_row(2, "Port support", "enabled");
    php_info_print_table_row(1, "single");
    php_info_print_table_row(3, "a", "b", "c");
    php_info_print_table_end();
}

TEST_F(StandInEngine, InformationRowsAreRecordedInOrder) {
    // SetUp does not clear the information text, so the test does it before recording.
    host_clear_info();
    EXPECT_STREQ(host_info_text(), "");
    zend_module_entry module{};
    module.info_func = PrintInfo;
    host_module_info(&module);
    EXPECT_EQ(g_info_module, &module);
    EXPECT_EQ(g_info_context, host_tsrm_ls());
    EXPECT_STREQ(host_info_text(), "table start\n"
                                   "row: Port support | enabled\n"
                                   "row: single\n"
                                   "row: a | b | c\n"
                                   "table end\n");
    host_clear_info();
    EXPECT_STREQ(host_info_text(), "");
}

struct LifecycleCall {
    int type;
    int module_number;
    tsrm_context context;
};

// The record and the result to return are kept per thread. They outlast a single test and SetUp
// does not touch them, so each test that uses them clears the list and sets the result itself.
thread_local std::vector<LifecycleCall> g_lifecycle;
thread_local int g_lifecycle_result = 0;

int RecordLifecycle(int type, int module_number, tsrm_context tsrm_ls) {
    g_lifecycle.push_back({type, module_number, tsrm_ls});
    return g_lifecycle_result;
}

TEST_F(StandInEngine, ModuleStartNumbersTheModuleAndMarksItStarted) {
    g_lifecycle.clear();
    g_lifecycle_result = 0;
    zend_module_entry first{};
    first.type = 1;
    first.module_startup_func = RecordLifecycle;
    first.module_shutdown_func = RecordLifecycle;
    // Copied before the first start, so the second entry carries no module number or started mark
    // from the first.
    zend_module_entry second = first;

    EXPECT_EQ(host_module_startup(&first), 0);
    EXPECT_GT(first.module_number, 0);
    EXPECT_EQ(first.module_started, 1);
    EXPECT_EQ(host_module_startup(&second), 0);
    EXPECT_GT(second.module_number, first.module_number);
    ASSERT_EQ(g_lifecycle.size(), 2u);
    EXPECT_EQ(g_lifecycle[0].type, 1);
    EXPECT_EQ(g_lifecycle[0].module_number, first.module_number);
    EXPECT_EQ(g_lifecycle[0].context, host_tsrm_ls());
    EXPECT_EQ(g_lifecycle[1].module_number, second.module_number);

    // The callback now reports failure at shutdown. The host must pass on the -1 and still mark
    // the module as stopped.
    g_lifecycle_result = -1;
    EXPECT_EQ(host_module_shutdown(&first), -1);
    EXPECT_EQ(first.module_started, 0);
    ASSERT_EQ(g_lifecycle.size(), 3u);
    EXPECT_EQ(g_lifecycle[2].module_number, first.module_number);
}

TEST_F(StandInEngine, FailedModuleStartLeavesTheModuleStopped) {
    g_lifecycle.clear();
    g_lifecycle_result = -1;
    zend_module_entry module{};
    module.module_startup_func = RecordLifecycle;
    EXPECT_EQ(host_module_startup(&module), -1);
    EXPECT_EQ(module.module_started, 0);
    // One entry means that the failed start was neither tried again nor followed by another
    // recorded callback.
    EXPECT_EQ(g_lifecycle.size(), 1u);

    // Missing callbacks count as success, and the started mark must still follow the start and the
    // shutdown.
    zend_module_entry without_callbacks{};
    EXPECT_EQ(host_module_startup(&without_callbacks), 0);
    EXPECT_EQ(without_callbacks.module_started, 1);
    EXPECT_EQ(host_module_shutdown(&without_callbacks), 0);
    EXPECT_EQ(without_callbacks.module_started, 0);
}

TEST_F(StandInEngine, RequestCallbacksGetTheModuleNumberAndReturnTheirResult) {
    g_lifecycle.clear();
    zend_module_entry module{};
    module.type = 1;
    module.request_startup_func = RecordLifecycle;
    module.request_shutdown_func = RecordLifecycle;
    // The module has no start-up callback, so this gives it its number without adding to the
    // record. The two entries expected below come from the request callbacks.
    ASSERT_EQ(host_module_startup(&module), 0);

    g_lifecycle_result = 0;
    EXPECT_EQ(host_request_startup(&module), 0);
    // The result changes between the two requests, so a host that returned a fixed value, or the
    // earlier one, would be noticed.
    g_lifecycle_result = -1;
    EXPECT_EQ(host_request_shutdown(&module), -1);
    ASSERT_EQ(g_lifecycle.size(), 2u);
    for (const LifecycleCall &call : g_lifecycle) {
        EXPECT_EQ(call.type, 1);
        EXPECT_EQ(call.module_number, module.module_number);
        EXPECT_EQ(call.context, host_tsrm_ls());
    }
}

} // namespace
