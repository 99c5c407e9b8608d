// Turning a processor fault inside a port library call into an error. Only a fault raised on a
// thread while it runs a guarded call is taken; every other fault goes on to whatever handled it
// before the library was loaded.
#pragma once

#include <tuple>
#include <type_traits>

#include "pack/errors.h"

#if defined(_WIN32)
#include "platform/guard_frame_win32.h"
#else
#include "platform/guard_frame_posix.h"
#endif

namespace kelvax::platform {

void InstallFaultGuard();
void RemoveFaultGuard();

// Forgets the calling thread's guards. A guarded call that something jumped out of (the engine's
// bailout from a signal handler: on Unix its execution time limit raises a fatal error from
// whatever code is running) leaves its guard behind, and a later fault would jump into the
// abandoned frame. Such a jump always ends the request, so request start and end call this.
void ForgetAbandonedGuards();

namespace detail {
// Out of line: only a fault takes this way.
[[noreturn, gnu::cold, gnu::noinline]] inline void RaisePortFault() {
    throw EPortFault("processor fault in a port library call");
}
} // namespace detail

// What a guarded call of a function of the type F gives back: whether it ran to its end, and its
// result (if any), in registers.
template <typename Result> struct TGuardedResult {
    Result value;
    bool completed;
};
template <> struct TGuardedResult<void> { bool completed; };

// Calls `function(arguments...)` and returns its result, completed, or returns not completed when
// a processor fault was raised inside it. The guard's frame is this function's own, one per kind
// of function, so that a guarded call makes one call of its own with its arguments in registers.
// An exception thrown inside the call goes on to the caller.
template <typename Function, typename... Arguments>
[[gnu::noinline]] auto RunGuardedFrame(Function *function, Arguments... arguments)
    -> TGuardedResult<decltype(function(arguments...))> {
    using Result = decltype(function(arguments...));
    GuardFrame guard;
    PrepareGuard(guard);
    if (KELVAX_GUARD_RESUMED(guard)) [[unlikely]] {
        RecoverFromFault(guard);
        return {};
    }
    EnterGuard(guard);
    try {
        if constexpr (std::is_void_v<Result>) {
            function(arguments...);
            LeaveGuard(guard);
            return {true};
        } else {
            const Result result = function(arguments...);
            LeaveGuard(guard);
            return {result, true};
        }
    } catch (...) {
        // An exception out of the library goes on to the caller, past a guard no longer active.
        LeaveGuard(guard);
        throw;
    }
}

namespace detail {
// A call of more than four arguments, made from one: the guard's frame passes none on the stack.
template <typename Function, typename... Arguments>
auto ApplyPacked(const std::tuple<Function *, Arguments...> *call) {
    return std::apply(
        [](Function *function, Arguments... arguments) { return function(arguments...); }, *call);
}
} // namespace detail

template <typename Function, typename... Arguments>
auto RunGuardedCall(Function *function, Arguments... arguments) {
    if constexpr (sizeof...(Arguments) <= 4) {
        return RunGuardedFrame(function, arguments...);
    } else {
        const std::tuple<Function *, Arguments...> call(function, arguments...);
        return RunGuardedFrame(&detail::ApplyPacked<Function, Arguments...>, &call);
    }
}

// Runs body(context) under the guard: true, or false after a fault. The body must own no object
// with a destructor: a fault leaves its frame without unwinding.
inline bool RunGuarded(void (*body)(void *), void *context) {
    return RunGuardedCall(body, context).completed;
}

// Calls `function(arguments...)` under the guard and returns its result; a fault raises EPortFault.
// Only the call itself runs guarded: the caller's locals live outside the guarded frame.
template <typename Function, typename... Arguments>
auto GuardedCall(Function *function, Arguments... arguments) {
    const auto call = RunGuardedCall(function, arguments...);
    if (!call.completed) [[unlikely]] {
        detail::RaisePortFault();
    }
    if constexpr (!std::is_void_v<decltype(function(arguments...))>) {
        return call.value;
    }
}

} // namespace kelvax::platform
