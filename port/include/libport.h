/* libport.so, the Linux port library: its 39 port functions and port_last_error, its own, for C and
 * C++ programs that call it themselves. Link with -lport. The functions may be called from several
 * threads at once; a call on a device that is absent or not open returns at once with the result
 * given here. Every argument travels in a 32-bit slot: the delays, TIMEOUT and SOUNDSETBYTES read
 * only its low 16 bits, INPORT and OUTPORT the port's low 16 and the byte's low 8. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Serial port. */

/* Opens the port "<port>:<baud>,<parity>,<data>,<stop>" names (COMn, a path under /dev/,
 * rfc2217://HOST:PORT or socket://HOST:PORT), closing an open one first: 1, or 0 when it cannot
 * be opened (port_last_error says why). */
int32_t OPENCOM(const char *settings);
/* Drains what is still to be sent and closes the port. */
void CLOSECOM(void);
/* Raise (1) or drop (0) DTR or RTS; TXD 1 holds a break, 0 ends it. */
void DTR(uint32_t on);
void RTS(uint32_t on);
void TXD(uint32_t on);
/* 1 or 0; -1 when no port is open or its modem lines are not known. */
int32_t CTS(void);
int32_t DSR(void);
int32_t RI(void);
int32_t DCD(void);
/* Sends one byte (0 to 255); a byte it cannot send is dropped (port_last_error says why). */
void SENDBYTE(uint32_t byte);
/* The next byte received, 0 to 255, or -1 when none arrives within the time-out, at once when the
 * port is gone or not open. */
int32_t READBYTE(void);

/* Why the calling thread's last OPENCOM or SENDBYTE failed, as "<kind>: <detail>", for example
 * "busy: /dev/ttyUSB0 is held by process 1234" or "connection refused: 127.0.0.1:2217"; "" when it
 * succeeded or none was made. The kinds: "bad settings text", "no such device", "permission
 * denied", "busy", "not a terminal", "own terminal", "rate refused", "connection refused", "name
 * not found", "timed out", "option refused", "connection lost", "not open". The text is the
 * library's: it stays valid until the thread's next OPENCOM or SENDBYTE. */
const char *port_last_error(void);

/* I/O ports. */

/* The byte at the port, 0 to 255 in the low 8 bits; 0xFF where nothing can be read. */
uint32_t INPORT(uint32_t port);
void OUTPORT(uint32_t port, uint32_t byte);

/* Timing. */

/* Waits `ms` milliseconds or `us` microseconds. */
void DELAY(uint32_t ms);
void DELAYUS(uint32_t us);
/* The serial port's read time-out in milliseconds (1000 until set, 0 for no wait). */
void TIMEOUT(uint32_t ms);
/* Start the millisecond or microsecond count again at 0. */
void TIMEINIT(void);
void TIMEINITUS(void);
/* Milliseconds or microseconds since the last init or the library's load, wrapping at 2^32. */
uint32_t TIMEREAD(void);
uint32_t TIMEREADUS(void);
/* 1: every thread of the process runs at real-time priority; 0: back to what each had. */
void REALTIME(uint32_t on);

/* Sound. */

/* Nonzero when a capture and a playback device can be opened. */
uint32_t SOUNDIS(void);
/* Write the capture or playback device's name, rates and sample sizes to standard error. */
void SOUNDCAPIN(void);
void SOUNDCAPOUT(void);
/* Captures exactly `size` bytes into `buffer`, blocking; silence where none can be captured. */
void SOUNDIN(uint8_t *buffer, uint32_t size);
/* Starts playing a copy of `size` bytes, after the sound before has ended. */
void SOUNDOUT(uint8_t *buffer, uint32_t size);
/* The sample rate in Hz; SOUNDSETRATE takes 1 to 384000 and ignores other values. */
uint32_t SOUNDGETRATE(void);
void SOUNDSETRATE(uint32_t rate);
/* The bytes per sample, 1 or 2; SOUNDSETBYTES ignores other values and returns the one in force. */
uint32_t SOUNDGETBYTES(void);
uint32_t SOUNDSETBYTES(uint32_t bytes);
/* Nonzero while a sound plays. */
uint32_t SOUNDBUSY(void);

/* Joystick. */

/* An axis, 0 to 65535 (the middle reads 32768); 0 without a joystick. */
uint32_t JOYX(void);
uint32_t JOYY(void);
uint32_t JOYZ(void);
uint32_t JOYR(void);
uint32_t JOYU(void);
uint32_t JOYV(void);
/* The bitmask of the pressed buttons 0 to 31. */
uint32_t JOYBUTTON(void);
/* The six axes X, Y, Z, R, U, V, then the buttons, each written where its pointer is not null. */
void JOYSTICK(uint32_t *v1, uint32_t *v2, uint32_t *v3, uint32_t *v4, uint32_t *v5, uint32_t *v6,
              uint32_t *v7);

#ifdef __cplusplus
}
#endif
