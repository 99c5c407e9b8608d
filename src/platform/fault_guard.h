// Turning a processor fault inside a port library call into an error. Only a fault raised on a
// thread while it runs a guarded call is taken; every other fault goes on to whatever handled it
// before the library was loaded.
#pragma once

#include <type_traits>

#include "pack/errors.h"

namespace kelvax::platform {

void InstallFaultGuard();
void RemoveFaultGuard();

// Forgets the calling thread's guards. A guarded call that something jumped out of (the engine's
// bailout from a signal handler: on Unix its execution time limit raises a fatal error from
// whatever code is running) leaves its guard behind, and a later fault would jump into the
// abandoned frame. Such a jump always ends the request, so request start and end call this.
void ForgetAbandonedGuards();

// Runs body(context) and returns true, or returns false when a processor fault was raised inside
// it. The body must own no object with a destructor: a fault leaves its frame without unwinding.
// An exception thrown inside it goes on to the caller.
bool RunGuarded(void (*body)(void *), void *context);

// Runs `body()` under the guard; a fault raises EPortFault.
template <typename Body> void RunGuardedOrThrow(Body &body) {
    if (!RunGuarded([](void *context) { (*static_cast<Body *>(context))(); }, &body)) {
        throw EPortFault("processor fault in a port library call");
    }
}

// Calls `function(arguments...)` under the guard and returns its result; a fault raises EPortFault.
// Only the call itself runs guarded: the caller's locals live outside the guarded frame.
template <typename Function, typename... Arguments>
auto GuardedCall(Function *function, Arguments... arguments) {
    using Result = decltype(function(arguments...));
    if constexpr (std::is_void_v<Result>) {
        auto body = [&] { function(arguments...); };
        RunGuardedOrThrow(body);
    } else {
        Result result{};
        auto body = [&] { result = function(arguments...); };
        RunGuardedOrThrow(body);
        return result;
    }
}

} // namespace kelvax::platform
