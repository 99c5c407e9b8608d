// Delays, the two timers and the real-time switch behind DELAY, DELAYUS, TIMEINIT, TIMEREAD,
// TIMEINITUS, TIMEREADUS and REALTIME. Always the real clock; safe from several threads at once.
#pragma once

#include <cstdint>

namespace port {

void DelayMilliseconds(uint32_t ms);
// Precise: sleeps with the thread's timer slack at its least, then spins on the monotonic clock for
// the rest. The thread's own slack is back when it returns.
void DelayMicroseconds(uint32_t us);

// Milliseconds and microseconds since the last init (or since the library was loaded), wrapping at
// 2^32.
void TimerInit();
uint32_t TimerRead();
void TimerInitUs();
uint32_t TimerReadUs();

// The process's real-time mode, whichever thread switches it: true raises every thread the
// process as far as it may (SCHED_FIFO at the top priority, else at the RLIMIT_RTPRIO ceiling,
// else the least nice value), false sets each thread raised back to what it had.
void RealTime(bool on);

} // namespace port
