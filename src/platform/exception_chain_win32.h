// The thread's structured exception chain on Win32: a list of handler frames on the stack, its
// head the first word of the thread's information block. Registering a frame is what __try does.
#pragma once

namespace kelvax::platform {

// A frame on the chain, as the system lays it out.
struct HandlerFrame {
    HandlerFrame *previous;
    void *handler;
};

inline HandlerFrame *ExceptionChain() {
    HandlerFrame *chain;
    asm volatile("movl %%fs:0, %0" : "=r"(chain));
    return chain;
}

inline void SetExceptionChain(HandlerFrame *chain) {
    asm volatile("movl %0, %%fs:0" : : "r"(chain) : "memory");
}

} // namespace kelvax::platform
