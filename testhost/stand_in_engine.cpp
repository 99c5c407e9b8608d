// The stand-in engine (libphp5.so, php5ts.dll): the engine functions a module binds by name,
// behaving as the thread-safe engine does where a module relies on it, and the host interface that
// drives a module through its lifecycle and records what it tells the engine.
//
// Process-wide: the registry of thread slot ids, the information page and a few counters.
// Per thread: the engine context, an arena of engine memory, the warnings, the running call frames
// and the thread's slot storage. Only standard C++ is used, so the same file builds for Win32.

#ifndef ENGINE_HOST_BUILD
#define ENGINE_HOST_BUILD
#endif

#include "engine_exports.h"
#include "engine_host.h"
#include "per_thread.h"

#include <atomic>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = -1;

std::atomic<int> g_bad_frees{0};
std::atomic<int> g_context_errors{0};
std::atomic<int> g_last_module_number{0};

[[noreturn]] void OutOfMemory() {
    // The engine ends the process when it cannot hand out memory; so does the stand-in.
    std::fputs("stand-in engine: out of memory\n", stderr);
    std::abort();
}

// -------------------------------------------------------------------------------------------------
// Engine memory

// One thread's engine memory. Every block starts with a header naming its arena; the arena also
// keeps the set of blocks it handed out, so a pointer it did not hand out is recognised without
// ever being read through.
class Arena {
public:
    Arena() = default;
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;
    ~Arena() { Reclaim(); }

    void *Allocate(size_t size) {
        if (size > SIZE_MAX - sizeof(Header)) {
            OutOfMemory();
        }
        void *raw = std::malloc(sizeof(Header) + size);
        if (raw == nullptr) {
            OutOfMemory();
        }
        auto *header = new (raw) Header{kMagic, this, size};
        void *block = header + 1;
        live_.insert(block);
        return block;
    }

    // False when the block is not one of this arena's live blocks; it is left alone then.
    bool Release(void *block) {
        auto found = live_.find(block);
        if (found == live_.end()) {
            return false;
        }
        live_.erase(found);
        Dispose(block);
        return true;
    }

    // Gives back every block still live, as the engine does at the end of a request.
    void Reclaim() {
        for (void *block : live_) {
            Dispose(block);
        }
        live_.clear();
    }

    int LiveBlocks() const { return static_cast<int>(live_.size()); }

private:
    static constexpr uint32_t kMagic = 0x4B454D42; // "KEMB"
    static constexpr unsigned char kGarbage = 0xDD;

    // Aligned so the block after it is aligned as the platform's allocator aligns.
    struct alignas(std::max_align_t) Header {
        uint32_t magic;
        const Arena *owner;
        size_t size;
    };

    // Fills the block with garbage first, so a module that still reads it sees nonsense rather than
    // its old value (where the platform allocator does not reuse the bytes first).
    void Dispose(void *block) {
        Header *header = static_cast<Header *>(block) - 1;
        if (header->magic == kMagic && header->owner == this) {
            std::memset(block, kGarbage, header->size);
        } else {
            // Someone wrote in front of its block: report it like any other bad free.
            std::fputs("stand-in engine: engine memory block header overwritten\n", stderr);
            ++g_bad_frees;
        }
        header->magic = 0;
        std::free(header);
    }

    std::unordered_set<void *> live_;
};

// -------------------------------------------------------------------------------------------------
// Per-thread state

struct CallFrame {
    const char *active_name;
    int argc;
    zval **argv;
    CallFrame *previous;
};

struct Warning {
    int level;
    std::string text;
};

struct ThreadState {
    ThreadState() = default;
    ThreadState(const ThreadState &) = delete;
    ThreadState &operator=(const ThreadState &) = delete;
    ~ThreadState();

    // The thread's engine context is this member's address: non-null and distinct for every live
    // thread. What it points at is no business of a module.
    tsrm_context Context() { return &context_anchor; }

    void **context_anchor = nullptr;
    Arena arena;
    std::deque<Warning> warnings; // a deque, so texts handed out stay put as warnings are added
    CallFrame *frame = nullptr;
    int failing_fetches = 0;
    std::string info_text; // the information page as host_info_text last handed it out here
    // The engine's bailout: where it jumps to (the host call running), what makes it jump besides
    // a fatal error, and how often it jumped.
    std::jmp_buf *bailout = nullptr;
    std::string bail_out_at;
    size_t memory_limit = 0; // 0: none
    int bailouts = 0;

    // Guarded by the slot registry's mutex: ts_free_id on another thread releases them too.
    std::map<int, std::unique_ptr<std::byte[]>> slots;
    bool in_registry = false;
    bool slots_closed = false;
};

PerThread<ThreadState> g_threads;

ThreadState &This() { return g_threads.Get(); }

bool IsOwnContext(tsrm_context tsrm_ls) {
    if (tsrm_ls == This().Context()) {
        return true;
    }
    ++g_context_errors;
    return false;
}

constexpr int kFatalError = 1; // E_ERROR

// The engine ends a request on a fatal error with a jump back into the host call that runs
// (zend_bailout to zend_try), past whatever the module has alive.
[[noreturn]] void Bailout() {
    ThreadState &thread = This();
    if (thread.bailout == nullptr) {
        std::fputs("stand-in engine: a bailout outside any host call\n", stderr);
        std::abort();
    }
    ++thread.bailouts;
    std::longjmp(*thread.bailout, 1);
}

bool BailsOutAt(const std::string &text) {
    const std::string &at = This().bail_out_at;
    return !at.empty() && text.find(at) != std::string::npos;
}

// A fatal error, or a warning a script's error handler answers by ending the script, jumps.
void RecordWarning(int level, std::string text) {
    const bool bail_out = level == kFatalError || BailsOutAt(text);
    This().warnings.push_back(Warning{level, std::move(text)});
    if (bail_out) {
        Bailout();
    }
}

// Runs `body` as the engine runs a callback or a call, inside zend_try: a bailout ends up here.
// The frame stack is set back as the engine sets back its own.
template <typename Body> void RunInsideTry(Body body) {
    ThreadState &thread = This();
    std::jmp_buf point;
    std::jmp_buf *const outer = thread.bailout;
    CallFrame *const frame = thread.frame;
    if (setjmp(point) != 0) {
        thread.bailout = outer;
        thread.frame = frame;
        return;
    }
    thread.bailout = &point;
    body();
    thread.bailout = outer;
}

std::string Format(const char *format, va_list args) {
    if (format == nullptr) {
        return "(null)";
    }
    char small[256];
    va_list attempt;
    va_copy(attempt, args);
    const int length = std::vsnprintf(small, sizeof small, format, attempt);
    va_end(attempt);
    if (length < 0) {
        return format; // not formattable: keep the format itself rather than lose the message
    }
    if (static_cast<size_t>(length) < sizeof small) {
        return std::string(small, static_cast<size_t>(length));
    }
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

// -------------------------------------------------------------------------------------------------
// Thread slots

struct SlotType {
    size_t size;
    ts_allocate_ctor ctor;
    ts_allocate_dtor dtor;
};

struct SlotRegistry {
    std::mutex mutex;
    int last_id = 0;
    size_t last_size = 0;
    int failing_reservations = 0;
    std::map<int, SlotType> live;
    std::unordered_set<ThreadState *> threads; // the threads holding any storage
};

SlotRegistry &Slots() {
    // Deliberately never destroyed: threads may end, and give back their storage, after the
    // process's static objects are gone.
    static SlotRegistry *registry = new SlotRegistry;
    return *registry;
}

struct ReleasedStorage {
    std::unique_ptr<std::byte[]> storage;
    tsrm_context owner;
    ts_allocate_dtor dtor;
};

// The destructors run with no lock held, as they may call back into the engine.
void RunDestructors(std::vector<ReleasedStorage> &released) {
    for (ReleasedStorage &item : released) {
        if (item.dtor != nullptr) {
            item.dtor(item.storage.get(), item.owner);
        }
    }
}

ThreadState::~ThreadState() {
    std::vector<ReleasedStorage> released;
    {
        SlotRegistry &registry = Slots();
        std::lock_guard lock(registry.mutex);
        slots_closed = true;
        if (in_registry) {
            registry.threads.erase(this);
        }
        for (auto &[id, storage] : slots) {
            auto type = registry.live.find(id);
            released.push_back({std::move(storage), Context(),
                                type != registry.live.end() ? type->second.dtor : nullptr});
        }
        slots.clear();
    }
    RunDestructors(released);
}

// -------------------------------------------------------------------------------------------------
// Information page

struct InfoPage {
    std::mutex mutex;
    std::string text;
};

InfoPage &Info() {
    // Deliberately never destroyed, like the slot registry.
    static InfoPage *page = new InfoPage;
    return *page;
}

void AppendInfoLine(const std::string &line) {
    InfoPage &page = Info();
    std::lock_guard lock(page.mutex);
    page.text += line;
    page.text += '\n';
}

// -------------------------------------------------------------------------------------------------
// Calls

bool SameNameIgnoringAsciiCase(const char *a, const char *b) {
    auto fold = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; };
    for (;; ++a, ++b) {
        if (fold(static_cast<unsigned char>(*a)) != fold(static_cast<unsigned char>(*b))) {
            return false;
        }
        if (*a == '\0') {
            return true;
        }
    }
}

const zend_function_entry *FindFunction(const zend_module_entry *module, const char *name) {
    if (module == nullptr || module->functions == nullptr || name == nullptr) {
        return nullptr;
    }
    for (const zend_function_entry *entry = module->functions; entry->fname != nullptr; ++entry) {
        if (SameNameIgnoringAsciiCase(entry->fname, name)) {
            return entry;
        }
    }
    return nullptr;
}

// Makes a call frame the thread's current one for its lifetime; the previous one comes back after,
// so a handler may itself make calls.
class FrameScope {
public:
    FrameScope(ThreadState &thread, const char *active_name, int argc, zval **argv)
        : thread_(thread), frame_{active_name, argc, argv, thread.frame} {
        thread_.frame = &frame_;
    }
    FrameScope(const FrameScope &) = delete;
    FrameScope &operator=(const FrameScope &) = delete;
    ~FrameScope() { thread_.frame = frame_.previous; }

private:
    ThreadState &thread_;
    CallFrame frame_;
};

void RunHandler(zend_handler handler, const char *active_name, int argc, zval **argv, zval *ret) {
    ThreadState &thread = This();
    // Without a place for the result the call is made as one whose result is unused.
    zval unused;
    const int return_value_used = ret != nullptr ? 1 : 0;
    if (ret == nullptr) {
        ret = &unused;
    }
    // The engine hands every handler a fresh null value to fill.
    *ret = zval{};
    ret->type = IS_NULL;
    ret->refcount = 1;
    RunInsideTry([&] {
        FrameScope scope(thread, active_name, argc, argv);
        handler(argc, ret, &ret, nullptr, return_value_used, thread.Context());
    });
    if (ret == &unused) {
        host_zval_dtor(&unused);
    }
}

// Runs one of the entry's lifecycle callbacks on the calling thread, inside zend_try; no callback
// is success, a bailout is failure.
int RunModuleCallback(zend_module_callback callback, const zend_module_entry &module) {
    int result = kFailure;
    RunInsideTry([&] {
        result = callback != nullptr ? callback(module.type, module.module_number, This().Context())
                                     : kSuccess;
    });
    return result;
}

} // namespace

// -------------------------------------------------------------------------------------------------
// Engine functions

ENGINE_API int ts_allocate_id(int *id, size_t size, ts_allocate_ctor ctor, ts_allocate_dtor dtor) {
    SlotRegistry &registry = Slots();
    int new_id = 0;
    {
        std::lock_guard lock(registry.mutex);
        if (registry.failing_reservations > 0) {
            --registry.failing_reservations;
            if (id != nullptr) {
                *id = 0;
            }
            return 0;
        }
        new_id = ++registry.last_id;
        registry.live.emplace(new_id, SlotType{size, ctor, dtor});
        registry.last_size = size;
    }
    if (id != nullptr) {
        *id = new_id;
    }
    return new_id;
}

ENGINE_API void ts_free_id(int id) {
    SlotRegistry &registry = Slots();
    std::vector<ReleasedStorage> released;
    {
        std::lock_guard lock(registry.mutex);
        auto type = registry.live.find(id);
        if (type == registry.live.end()) {
            return;
        }
        const ts_allocate_dtor dtor = type->second.dtor;
        registry.live.erase(type);
        for (ThreadState *thread : registry.threads) {
            auto storage = thread->slots.find(id);
            if (storage != thread->slots.end()) {
                released.push_back({std::move(storage->second), thread->Context(), dtor});
                thread->slots.erase(storage);
            }
        }
    }
    RunDestructors(released);
}

ENGINE_API void *ts_resource_ex(int id, void *thread) {
    if (thread != nullptr) {
        ++g_context_errors; // another thread's storage is not the module's to take
        return nullptr;
    }
    ThreadState &self = This();
    SlotRegistry &registry = Slots();
    void *storage = nullptr;
    ts_allocate_ctor ctor = nullptr;
    {
        std::lock_guard lock(registry.mutex);
        auto type = registry.live.find(id);
        if (self.slots_closed || type == registry.live.end()) {
            return nullptr;
        }
        auto held = self.slots.find(id);
        if (held != self.slots.end()) {
            return held->second.get();
        }
        // Not zeroed: the engine mallocs a thread's storage and leaves it to the constructor, if
        // any. A pattern stands for what the memory held before.
        auto fresh = std::make_unique_for_overwrite<std::byte[]>(type->second.size);
        std::memset(fresh.get(), kHostUnsetSlotByte, type->second.size);
        storage = fresh.get();
        ctor = type->second.ctor;
        self.slots.emplace(id, std::move(fresh));
        if (!self.in_registry) {
            registry.threads.insert(&self);
            self.in_registry = true;
        }
    }
    if (ctor != nullptr) {
        ctor(storage, self.Context());
    }
    return storage;
}

ENGINE_API void *_emalloc(size_t size, ...) { return This().arena.Allocate(size); }

ENGINE_API void _efree(void *p, ...) {
    if (!This().arena.Release(p)) {
        ++g_bad_frees;
    }
}

ENGINE_API char *_estrndup(const char *s, unsigned len, const char *, unsigned, const char *,
                           unsigned) {
    const size_t length = len;
    if (length == SIZE_MAX) {
        OutOfMemory(); // no room for the terminator (only possible where size_t is 32 bits)
    }
    const size_t limit = This().memory_limit;
    if (limit != 0 && length + 1 > limit) {
        zend_error(kFatalError,
                   "Allowed memory size of %zu bytes exhausted (tried to allocate %zu bytes)",
                   limit, length + 1);
    }
    char *copy = static_cast<char *>(This().arena.Allocate(length + 1));
    if (length > 0) {
        std::memcpy(copy, s, length);
    }
    copy[length] = '\0';
    return copy;
}

ENGINE_API int _zend_get_parameters_array_ex(int count, zval ***args, tsrm_context tsrm_ls) {
    if (!IsOwnContext(tsrm_ls)) {
        return kFailure;
    }
    ThreadState &thread = This();
    if (thread.failing_fetches > 0) {
        --thread.failing_fetches;
        return kFailure;
    }
    const CallFrame *frame = thread.frame;
    if (frame == nullptr || count > frame->argc) {
        return kFailure;
    }
    for (int i = 0; i < count; ++i) {
        args[i] = &frame->argv[i];
    }
    return kSuccess;
}

ENGINE_API const char *get_active_function_name(tsrm_context tsrm_ls) {
    IsOwnContext(tsrm_ls); // counted, but the question is answered all the same
    const CallFrame *frame = This().frame;
    return frame != nullptr ? frame->active_name : nullptr;
}

ENGINE_API void zend_wrong_param_count(tsrm_context tsrm_ls) {
    IsOwnContext(tsrm_ls);
    const CallFrame *frame = This().frame;
    const char *name = frame != nullptr ? frame->active_name : nullptr;
    RecordWarning(E_WARNING, std::string("Wrong parameter count for ") +
                                 (name != nullptr ? name : "(null)") + "()");
}

ENGINE_API void zend_error(int type, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    RecordWarning(type, std::move(text));
}

ENGINE_API void php_info_print_table_start(void) { AppendInfoLine("table start"); }

namespace {

// Adds the row to the page; whether writing it ends in a bailout (the row's text is gone by then).
bool AppendInfoRow(int num_cols, va_list columns) {
    std::string line = "row: ";
    for (int i = 0; i < num_cols; ++i) {
        if (i > 0) {
            line += " | ";
        }
        const char *column = va_arg(columns, const char *);
        line += column != nullptr ? column : "(null)";
    }
    AppendInfoLine(line);
    return BailsOutAt(line);
}

} // namespace

ENGINE_API void php_info_print_table_row(int num_cols, ...) {
    va_list columns;
    va_start(columns, num_cols);
    const bool bail_out = AppendInfoRow(num_cols, columns);
    va_end(columns);
    if (bail_out) {
        Bailout(); // the page could not be written: the client went away
    }
}

ENGINE_API void php_info_print_table_end(void) { AppendInfoLine("table end"); }

// -------------------------------------------------------------------------------------------------
// Host interface

ENGINE_HOST_API int host_module_startup(zend_module_entry *module) {
    if (module == nullptr) {
        return kFailure;
    }
    module->module_number = ++g_last_module_number;
    const int result = RunModuleCallback(module->module_startup_func, *module);
    if (result == kSuccess) {
        module->module_started = 1;
    }
    return result;
}

ENGINE_HOST_API int host_module_shutdown(zend_module_entry *module) {
    if (module == nullptr) {
        return kFailure;
    }
    const int result = RunModuleCallback(module->module_shutdown_func, *module);
    module->module_started = 0;
    return result;
}

ENGINE_HOST_API int host_request_startup(zend_module_entry *module) {
    if (module == nullptr) {
        return kFailure;
    }
    return RunModuleCallback(module->request_startup_func, *module);
}

ENGINE_HOST_API int host_request_shutdown(zend_module_entry *module) {
    const int result =
        module != nullptr ? RunModuleCallback(module->request_shutdown_func, *module) : kFailure;
    // Only after the callback: the module may still give back what it holds.
    This().arena.Reclaim();
    return result;
}

ENGINE_HOST_API void host_module_info(zend_module_entry *module) {
    if (module != nullptr && module->info_func != nullptr) {
        RunInsideTry([&] { module->info_func(module, host_tsrm_ls()); });
    }
}

ENGINE_HOST_API int host_call(zend_module_entry *module, const char *name, int argc, zval **argv,
                              zval *ret) {
    const zend_function_entry *entry = FindFunction(module, name);
    if (entry == nullptr || entry->handler == nullptr) {
        return kFailure;
    }
    RunHandler(entry->handler, entry->fname, argc, argv, ret);
    return kSuccess;
}

ENGINE_HOST_API void host_call_handler(zend_handler handler, const char *active_name, int argc,
                                       zval **argv, zval *ret) {
    if (handler != nullptr) {
        RunHandler(handler, active_name, argc, argv, ret);
    }
}

ENGINE_HOST_API void host_zval_dtor(zval *value) {
    if (value == nullptr) {
        return;
    }
    if (value->type == IS_STRING) {
        _efree(value->value.str.val);
        value->value.str.val = nullptr;
        value->value.str.len = 0;
    }
    value->type = IS_NULL;
}

ENGINE_HOST_API tsrm_context host_tsrm_ls(void) { return This().Context(); }

ENGINE_HOST_API int host_warning_count(void) { return static_cast<int>(This().warnings.size()); }

ENGINE_HOST_API int host_warning_level(int index) {
    const std::deque<Warning> &warnings = This().warnings;
    if (index < 0 || static_cast<size_t>(index) >= warnings.size()) {
        return -1;
    }
    return warnings[static_cast<size_t>(index)].level;
}

ENGINE_HOST_API const char *host_warning_text(int index) {
    const std::deque<Warning> &warnings = This().warnings;
    if (index < 0 || static_cast<size_t>(index) >= warnings.size()) {
        return nullptr;
    }
    return warnings[static_cast<size_t>(index)].text.c_str();
}

ENGINE_HOST_API void host_clear_warnings(void) { This().warnings.clear(); }

ENGINE_HOST_API const char *host_info_text(void) {
    InfoPage &page = Info();
    // A copy of the calling thread's: another thread may write the page while this one reads it.
    std::string &copy = This().info_text;
    std::lock_guard lock(page.mutex);
    copy = page.text;
    return copy.c_str();
}

ENGINE_HOST_API void host_clear_info(void) {
    InfoPage &page = Info();
    std::lock_guard lock(page.mutex);
    page.text.clear();
}

ENGINE_HOST_API int host_live_blocks(void) { return This().arena.LiveBlocks(); }

ENGINE_HOST_API int host_bad_frees(void) { return g_bad_frees.load(); }

ENGINE_HOST_API int host_live_slot_ids(void) {
    SlotRegistry &registry = Slots();
    std::lock_guard lock(registry.mutex);
    return static_cast<int>(registry.live.size());
}

ENGINE_HOST_API size_t host_last_slot_size(void) {
    SlotRegistry &registry = Slots();
    std::lock_guard lock(registry.mutex);
    return registry.last_size;
}

ENGINE_HOST_API void host_fail_slot_reservation(int count) {
    SlotRegistry &registry = Slots();
    std::lock_guard lock(registry.mutex);
    registry.failing_reservations = count > 0 ? count : 0;
}

ENGINE_HOST_API int host_context_errors(void) { return g_context_errors.load(); }

ENGINE_HOST_API void host_bail_out_at(const char *text) {
    This().bail_out_at = text != nullptr ? text : "";
}

ENGINE_HOST_API void host_set_memory_limit(size_t bytes) { This().memory_limit = bytes; }

ENGINE_HOST_API int host_bailouts(void) { return This().bailouts; }

ENGINE_HOST_API void host_fail_argument_fetch(int count) {
    This().failing_fetches = count > 0 ? count : 0;
}

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_THREAD_DETACH) {
        g_threads.EndThread();
    }
    return TRUE;
}
#endif
