// The fault guard on POSIX: a handler for the fault signals that jumps back into the guarded call's
// frame when the faulting thread has a guard active, and otherwise hands the signal to the handler
// that was installed before ours.
#include <csetjmp>
#include <csignal>

#include <pthread.h>

#include "platform/fault_guard.h"

namespace kelvax::platform {

namespace {

struct Guard {
    sigjmp_buf resume;
    Guard *outer; // the guard this one is nested in, if any
};

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];

struct sigaction g_previous[kSignalCount];
bool g_installed = false;

// Initial-exec TLS: reading it from the signal handler never allocates.
__attribute__((tls_model("initial-exec"))) thread_local Guard *t_active = nullptr;

int IndexOf(int signal) {
    for (int i = 0; i < kSignalCount; ++i) {
        if (kFaultSignals[i] == signal) {
            return i;
        }
    }
    return -1;
}

void PassOn(int signal, siginfo_t *info, void *context) {
    const int index = IndexOf(signal);
    const struct sigaction &previous = g_previous[index];
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    // Sent by a process (kill, raise), the signal may be ignored as before. Raised by the
    // processor, it may not: the instruction would fault again at once, for ever, and the kernel
    // ends a process that ignores such a fault.
    const bool sent = info == nullptr || info->si_code <= 0;
    if (previous.sa_handler == SIG_IGN && sent) {
        return;
    }
    if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
        // Let the default action end the process: re-raised with the default in place, the signal
        // is delivered as soon as this handler returns.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal, &fallback, nullptr);
        raise(signal);
        return;
    }
    previous.sa_handler(signal);
}

void OnFault(int signal, siginfo_t *info, void *context) {
    Guard *guard = t_active;
    if (guard == nullptr) {
        PassOn(signal, info, context);
        return;
    }
    siglongjmp(guard->resume, 1);
}

// After a fault: the kernel blocked the signal for its handler, which never returned, and so may
// have blocked the other fault signals with it, as whoever called our handler (a sanitizer's, a
// port library's own) chose that mask. A fault while its signal is blocked ends the process, so
// each of them is made deliverable again for the next call. Out of line, so that the guarded
// call's own path stays short.
[[gnu::cold, gnu::noinline]] void UnblockFaultSignals() {
    sigset_t unblock;
    sigemptyset(&unblock);
    for (const int signal : kFaultSignals) {
        sigaddset(&unblock, signal);
    }
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

} // namespace

void InstallFaultGuard() {
    if (g_installed) {
        return;
    }
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) {
        sigaction(kFaultSignals[i], &action, &g_previous[i]);
    }
    g_installed = true;
}

void RemoveFaultGuard() {
    if (!g_installed) {
        return;
    }
    for (int i = 0; i < kSignalCount; ++i) {
        // Only where ours is still the handler: one installed after us keeps its place.
        struct sigaction current {};
        sigaction(kFaultSignals[i], nullptr, &current);
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OnFault) {
            sigaction(kFaultSignals[i], &g_previous[i], nullptr);
        }
    }
    g_installed = false;
}

bool RunGuarded(void (*body)(void *), void *context) noexcept {
    Guard guard;
    guard.outer = t_active;
    // No signal mask is saved per call: the fault path below mends the mask itself.
    if (sigsetjmp(guard.resume, 0) != 0) {
        t_active = guard.outer;
        UnblockFaultSignals();
        return false;
    }
    t_active = &guard;
    body(context);
    t_active = guard.outer;
    return true;
}

} // namespace kelvax::platform
