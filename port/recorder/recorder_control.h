// The recorder port library's own interface. Every port call is recorded with its arguments in the
// calling thread's log; results are programmed per thread, so concurrent tests never see each
// other's calls or results. Until a thread programs them, they are what the process's environment
// gives (RECORDER_RESULTS, RECORDER_JOYSTICK, RECORDER_CAPTURE, RECORDER_LAST_ERROR: see
// recorder.cpp), else 0.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#if defined(PORT_LIBRARY_BUILD)
#define RECORDER_API extern "C" __declspec(dllexport)
#else
#define RECORDER_API extern "C" __declspec(dllimport)
#endif
#else
#define RECORDER_API extern "C" __attribute__((visibility("default")))
#endif

// Clears the calling thread's log and sets its programming back to the environment's defaults.
RECORDER_API void recorder_reset(void);
// The full 32-bit result the named function (upper-case port name) returns from now on. Returns 0,
// or -1 for an unknown name.
RECORDER_API int recorder_set_result(const char *function, uint32_t result);
// What JOYSTICK writes: value n through its n-th argument, for each n whose bit (1 << n) is in
// `mask`.
RECORDER_API void recorder_set_joystick(const uint32_t values[7], uint32_t mask);
// What SOUNDIN captures: it writes `size` bytes into the buffer, byte i being bytes[i % length];
// with length 0 it leaves the buffer as it is.
RECORDER_API void recorder_set_capture(const void *bytes, uint32_t length);
// The library's own function beside the 39, as this project's libport.so has it: why the calling
// thread's last OPENCOM or SENDBYTE failed, "" when it did not. Here it is what the thread
// programmed with recorder_set_last_error (null is ""), and its calls are not in the log.
RECORDER_API const char *port_last_error(void);
RECORDER_API void recorder_set_last_error(const char *text);
// What the named function does after recording the call, from now on: with kind 0 nothing more,
// with RECORDER_ACCESS_VIOLATION (1, any other nonzero kind too) it raises an access violation,
// with RECORDER_THROW it throws a C++ exception out of the call (on Windows the process ends in
// the recorder's DLL, whose own unwinder sees no caller's handler), and with RECORDER_SEND_SEGV
// (not on Windows) it sends its own thread SIGSEGV, as another process's kill would.
enum { RECORDER_ACCESS_VIOLATION = 1, RECORDER_THROW = 2, RECORDER_SEND_SEGV = 3 };
RECORDER_API int recorder_set_fault(const char *function, int kind);

// The calling thread's log.
RECORDER_API int recorder_call_count(void);
RECORDER_API const char *recorder_call_name(int index);
// Number of integer arguments recorded (0 to 2) and each one as passed. SOUNDIN and SOUNDOUT record
// one: the size.
RECORDER_API int recorder_call_argc(int index);
RECORDER_API uint32_t recorder_call_arg(int index, int k);
// Bytes the call received: the OPENCOM text (up to its zero byte), the SOUNDOUT buffer or the
// SOUNDIN buffer as it was passed in (`size` bytes). Null with length 0 for other calls, and for a
// call that was passed a null pointer (its text shows NULL in the bytes' place).
RECORDER_API const uint8_t *recorder_call_data(int index, uint32_t *length);
// One line for the call, e.g. OUTPORT(888, 255), OPENCOM("COM1:9600,N,8,1"), SOUNDOUT("ab\x00c",
// 4), OPENCOM(NULL).
RECORDER_API const char *recorder_call_text(int index);
