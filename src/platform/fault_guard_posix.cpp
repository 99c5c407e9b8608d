// The fault guard on POSIX: a handler for the fault signals that jumps back into the guarded call's
// frame when the faulting thread has a guard active, and otherwise hands the signal to the handler
// that was installed before ours.
#include <csetjmp>
#include <csignal>
#include <cstdint>

#include <pthread.h>
#include <ucontext.h>

#include "platform/fault_guard.h"

namespace kelvax::platform {

namespace {

// The caller's floating-point state back after a fault (guard_frame_posix.h keeps it).
#if defined(__aarch64__)
void RestoreFloatingPoint(const FloatingPointState &state) {
    asm volatile("msr fpcr, %0\n\tmsr fpsr, %1" : : "r"(state.control), "r"(state.status));
}
#else
void RestoreFloatingPoint(const FloatingPointState &) {}
#endif

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];

struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount] = {};

int IndexOf(int signal) {
    for (int i = 0; i < kSignalCount; ++i) {
        if (kFaultSignals[i] == signal) {
            return i;
        }
    }
    return -1;
}

// Raised by the processor (or the kernel for it: an IN or OUT without the right), not sent by a
// process with kill, raise or sigqueue, whose codes are SI_USER and below.
bool RaisedByProcessor(const siginfo_t *info) { return info != nullptr && info->si_code > 0; }

// The thread's signal mask when the signal came, from the signal's context; null without one.
const sigset_t *MaskAtDelivery(const void *context) {
    return context != nullptr ? &static_cast<const ucontext_t *>(context)->uc_sigmask : nullptr;
}

// The previous action was SIG_IGN or SIG_DFL. Sent by a process, the signal may be ignored as
// before. Raised by the processor, it may not: the instruction would fault again at once, for ever,
// and the kernel ends a process that ignores such a fault. Otherwise the default action ends the
// process: re-raised with the default in place, the signal is delivered as soon as this handler
// returns.
void TakeDefaultAction(int signal, const siginfo_t *info, bool ignored) {
    if (ignored && !RaisedByProcessor(info)) {
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

// Runs a handler of the program's as the kernel would have: with the mask it would have given it,
// the thread's when the signal came (from its context; else the one now, which also blocks the
// signal for our own handler), with the handler's own added and the signal blocked unless
// SA_NODEFER.
void CallHandler(const struct sigaction &handler, int signal, siginfo_t *info, void *context) {
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    const sigset_t *at_delivery = MaskAtDelivery(context);
    sigset_t mask = at_delivery != nullptr ? *at_delivery : before;
    sigorset(&mask, &mask, &handler.sa_mask);
    if ((handler.sa_flags & SA_NODEFER) == 0) {
        sigaddset(&mask, signal);
    } else {
        sigdelset(&mask, signal);
    }
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    if (handler.sa_flags & SA_SIGINFO) {
        handler.sa_sigaction(signal, info, context);
    } else {
        handler.sa_handler(signal);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Hands the signal to the handler installed before ours, as the kernel would have: with that
// action's mask and flags.
void PassOn(int signal, siginfo_t *info, void *context) {
    struct sigaction &previous = g_previous[IndexOf(signal)];
    // SIG_IGN and SIG_DFL are the same whichever member holds them, SA_SIGINFO or not.
    const bool ignored = previous.sa_handler == SIG_IGN;
    if (ignored || previous.sa_handler == SIG_DFL) {
        TakeDefaultAction(signal, info, ignored);
        return;
    }
    const struct sigaction handler = previous;
    if (handler.sa_flags & SA_RESETHAND) {
        // Its one delivery: the next one takes the default action.
        previous = {};
        previous.sa_handler = SIG_DFL;
    }
    CallHandler(handler, signal, info, context);
}

void OnFault(int signal, siginfo_t *info, void *context) {
    GuardFrame *guard = t_active_guard;
    // A signal that was only sent is not the call's fault, even while one runs.
    if (guard == nullptr || !RaisedByProcessor(info)) {
        PassOn(signal, info, context);
        return;
    }
    // The jump skips the return from the handler, which would have given the thread back the mask
    // it had when the fault was raised: the mask this handler runs with is the kernel's (the fault
    // signal blocked) or a wider one of whoever called it (a sanitizer's, a port library's own
    // handler, which may block every signal). So the fault's context gives it back here, while
    // the context is still there.
    if (const sigset_t *at_fault = MaskAtDelivery(context)) {
        pthread_sigmask(SIG_SETMASK, at_fault, nullptr);
    }
#if defined(KELVAX_GUARD_LIBC_JUMP)
    siglongjmp(guard->resume, 1);
#else
    __builtin_longjmp(guard->resume, 1);
#endif
}

// After a fault, whatever mask the handler left (none given back without a context; one that is
// not the fault's, from a handler that made a context of its own): every fault signal is made
// deliverable again, as a fault while its signal is blocked ends the process.
void UnblockFaultSignals() {
    sigset_t unblock;
    sigemptyset(&unblock);
    for (const int signal : kFaultSignals) {
        sigaddset(&unblock, signal);
    }
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

} // namespace

void InstallFaultGuard() {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) {
        if (!g_installed[i]) {
            sigaction(kFaultSignals[i], &action, &g_previous[i]);
            g_installed[i] = true;
        }
    }
}

void RemoveFaultGuard() {
    for (int i = 0; i < kSignalCount; ++i) {
        if (!g_installed[i]) {
            continue;
        }
        // Only where ours is still the handler. One installed after ours keeps its place, and
        // may hand signals on to ours: then ours stays in the chain, handing them on to the one
        // before it (installed again, it would take the later one for the one before it, and
        // the two would hand a signal to each other for ever).
        struct sigaction current {};
        sigaction(kFaultSignals[i], nullptr, &current);
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OnFault) {
            sigaction(kFaultSignals[i], &g_previous[i], nullptr);
            g_installed[i] = false;
        }
    }
}

constinit thread_local GuardFrame *t_active_guard = nullptr;

void ForgetAbandonedGuards() { t_active_guard = nullptr; }

void RecoverFromFault(const GuardFrame &guard) {
    t_active_guard = guard.outer;
    RestoreFloatingPoint(guard.floating_point);
    UnblockFaultSignals();
}

} // namespace kelvax::platform
