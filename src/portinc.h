// The port library's 39 functions (PORT.DLL on Win32, libport.so on Linux). Every argument travels
// in a 32-bit slot; callers mask narrow values before the call. On Win32 each is stdcall.
#pragma once

#include <cstdint>

#if defined(_WIN32)
// Under stdcall the callee pops the arguments, so a declaration with the wrong number of
// parameters would leave the caller's stack pointer off after the call.
#define PORTCALL __stdcall
#else
#define PORTCALL
#endif

#if defined(PORT_LIBRARY_BUILD)
#if defined(_WIN32)
#define PORTAPI extern "C" __declspec(dllexport)
#else
#define PORTAPI extern "C" __attribute__((visibility("default")))
#endif
#else
#define PORTAPI extern "C"
#endif

// Serial port.
PORTAPI int32_t PORTCALL OPENCOM(const char *settings);
PORTAPI void PORTCALL CLOSECOM(void);
PORTAPI void PORTCALL DTR(uint32_t on);
PORTAPI void PORTCALL RTS(uint32_t on);
PORTAPI void PORTCALL TXD(uint32_t on);
PORTAPI int32_t PORTCALL CTS(void);
PORTAPI int32_t PORTCALL DSR(void);
PORTAPI int32_t PORTCALL RI(void);
PORTAPI int32_t PORTCALL DCD(void);
// The slot is wider than the byte: a caller holding 0x141 cuts it to 0x41 first.
PORTAPI void PORTCALL SENDBYTE(uint32_t byte);
// Signed and 32 bits wide: check the result before narrowing it to a byte, or a value outside 0 to
// 255 is lost.
PORTAPI int32_t PORTCALL READBYTE(void);

// I/O ports.
PORTAPI uint32_t PORTCALL INPORT(uint32_t port);
// Port first, then byte: both have the same type, so the compiler accepts them swapped.
PORTAPI void PORTCALL OUTPORT(uint32_t port, uint32_t byte);

// Timing.
PORTAPI void PORTCALL DELAY(uint32_t ms);
PORTAPI void PORTCALL TIMEOUT(uint32_t ms);
PORTAPI void PORTCALL DELAYUS(uint32_t us);
PORTAPI void PORTCALL TIMEINIT(void);
PORTAPI void PORTCALL TIMEINITUS(void);
PORTAPI uint32_t PORTCALL TIMEREAD(void);
PORTAPI uint32_t PORTCALL TIMEREADUS(void);
PORTAPI void PORTCALL REALTIME(uint32_t on);

// Sound.
PORTAPI uint32_t PORTCALL SOUNDIS(void);
PORTAPI void PORTCALL SOUNDCAPIN(void);
PORTAPI void PORTCALL SOUNDCAPOUT(void);
// The size is all the function learns about the buffer, so one larger than the memory behind the
// pointer goes unnoticed.
PORTAPI void PORTCALL SOUNDIN(uint8_t *buffer, uint32_t size);
PORTAPI void PORTCALL SOUNDOUT(uint8_t *buffer, uint32_t size);
PORTAPI uint32_t PORTCALL SOUNDGETRATE(void);
PORTAPI void PORTCALL SOUNDSETRATE(uint32_t rate);
PORTAPI uint32_t PORTCALL SOUNDGETBYTES(void);
PORTAPI uint32_t PORTCALL SOUNDSETBYTES(uint32_t bytes);
PORTAPI uint32_t PORTCALL SOUNDBUSY(void);

// Joystick.
PORTAPI uint32_t PORTCALL JOYX(void);
PORTAPI uint32_t PORTCALL JOYY(void);
PORTAPI uint32_t PORTCALL JOYZ(void);
PORTAPI uint32_t PORTCALL JOYR(void);
PORTAPI uint32_t PORTCALL JOYU(void);
PORTAPI uint32_t PORTCALL JOYV(void);
PORTAPI uint32_t PORTCALL JOYBUTTON(void);
// Each pointer is to a full 32-bit integer: aimed at a narrower variable, a write would reach the
// memory beside it.
PORTAPI void PORTCALL JOYSTICK(uint32_t *v1, uint32_t *v2, uint32_t *v3, uint32_t *v4, uint32_t *v5,
                               uint32_t *v6, uint32_t *v7);
