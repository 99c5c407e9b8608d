/* libport.so, the Linux port library: its 39 port functions and port_last_error, its own, for C and
 * C++ programs that call it themselves. Link with -lport. The functions may be called from several
 * threads at once; a call on a device that is absent or not open returns at once with the result
 * given here. Every argument travels in a 32-bit slot: the delays, TIMEOUT and SOUNDSETBYTES read
 * only its low 16 bits, INPORT and OUTPORT the port's low 16 and the byte's low 8. */
#pragma once

#include <stddef.h>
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

/* Why the calling thread's last OPENCOM, SENDBYTE or port_serial_* call failed, as "<kind>:
 * <detail>", for example "busy: /dev/ttyUSB0 is held by process 1234" or "connection refused:
 * 127.0.0.1:2217"; "" when it succeeded or none was made. The kinds: "bad settings text", "no
 * such device", "permission denied", "busy", "not a terminal", "own terminal", "rate refused",
 * "connection refused", "name not found", "timed out", "option refused", "connection lost", "not
 * open". The text is the library's: it stays valid until the thread's next OPENCOM, SENDBYTE or
 * port_serial_* call. */
const char *port_last_error(void);

/* Serial port objects: any number open at once, each independent of the others and of the port
 * OPENCOM opens; exclusive use holds between all of them, OPENCOM's port and other programs.
 * Calls on one object may come from several threads at once (a reader and a writer, say); calls
 * on different objects share no lock. Each call clears port_last_error at its start, and one that
 * fails returns what it says below and leaves the reason there. A time-out is in microseconds:
 * 0 never waits, a negative one (-1) waits for ever. */
typedef struct port_serial port_serial;

enum port_flow_control { PORT_FLOW_NONE = 0, PORT_FLOW_RTSCTS = 1, PORT_FLOW_XONXOFF = 2 };

struct port_serial_settings {
    uint32_t baud_rate;   /* 1 to 20000000: any rate the driver takes ("rate refused" else) */
    char parity;          /* 'N', 'E', 'O', 'M' or 'S' (either case) */
    uint8_t data_bits;    /* 5 to 8 */
    uint8_t stop_halves;  /* stop bits in halves: 2 (1 bit), 3 (1.5 bits) or 4 (2 bits) */
    uint8_t flow_control; /* enum port_flow_control; socket:// and loop:// take it and ignore it */
};

/* Opens `port`: a path under /dev/ (links followed, with OPENCOM's checks), COMn (PORT_COMn),
 * rfc2217://HOST:PORT, socket://HOST:PORT (connecting and each answer of the server waited for
 * up to 5 s) or loop:// (a loopback plug of its own, wired as the virtual port: 64 KiB held). A
 * device is opened in raw mode with the settings, DTR and RTS raised, what arrived before thrown
 * away; `exclusive` nonzero keeps other openers out (flock, and TIOCEXCL but on a pty), so that
 * a second open of the device fails "busy", in this process too. NULL when it cannot be opened:
 * a bad settings field ("bad settings text: parity \"X\"") or any reason OPENCOM gives. */
port_serial *port_serial_open(const char *port, const struct port_serial_settings *settings,
                              int exclusive);
/* Closes the port as CLOSECOM does: ends a held break, lets what was written go out while it
 * goes (giving up after 2 s without progress). A call waiting in another thread returns at once
 * ("not open"), as does every later call; closing again does nothing. The object stays until
 * port_serial_free. */
void port_serial_close(port_serial *serial);
/* Closes the port if it is open and frees the object, which no thread may use after; NULL does
 * nothing. */
void port_serial_free(port_serial *serial);
/* Changes the rate, frame and flow control of the open port (over RFC 2217 waiting for the
 * server's answers): 0, or -1. */
int port_serial_reconfigure(port_serial *serial, const struct port_serial_settings *settings);

/* Reads up to `size` bytes into `buffer`: returns once `size` have arrived, or with what arrived
 * when the time-out ran out: the count (0 possibly), or -1 when nothing was read and the port is
 * gone ("connection lost": unplugged, the far end closed) or closed. */
int64_t port_serial_read(port_serial *serial, void *buffer, size_t size, int64_t timeout_us);
/* As port_serial_read, returning also once the bytes read end with the `eol_size` bytes of `eol`,
 * wherever the reads that brought them were split: it takes those and nothing after them. With
 * `eol_size` 0 it is port_serial_read. */
int64_t port_serial_read_until(port_serial *serial, void *buffer, size_t size, const void *eol,
                               size_t eol_size, int64_t timeout_us);
/* Writes all `size` bytes, waiting for room up to the time-out: the count written; less than
 * `size` ("timed out", "connection lost", "not open") when they did not all go. */
int64_t port_serial_write(port_serial *serial, const void *data, size_t size, int64_t timeout_us);
/* The bytes a read takes at once, or -1. */
int64_t port_serial_available(port_serial *serial);
/* Waits until what was written has been sent (a device's queue empty and its UART done, a
 * network port's bytes acknowledged by the server), up to the time-out: 0, or -1 ("timed out"
 * with output still queued: a stuck adapter, flow control holding it). */
int port_serial_drain(port_serial *serial, int64_t timeout_us);
/* Throws away what was received and not read (`input` nonzero) and what was written and not yet
 * sent (`output` nonzero; over RFC 2217 the server is asked to do the same): 0, or -1. */
int port_serial_discard(port_serial *serial, int input, int output);

enum port_serial_line {
    PORT_LINE_DTR,
    PORT_LINE_RTS,
    PORT_LINE_BREAK, /* set with port_serial_set_line */
    PORT_LINE_CTS,
    PORT_LINE_DSR,
    PORT_LINE_RI,
    PORT_LINE_CD /* read with port_serial_get_line */
};
/* `line` is one of enum port_serial_line (an int, so that any value a caller passes is defined;
 * one outside the enum is refused). */
/* Raises (1) or drops (0) DTR or RTS, holds (1) or ends (0) a break: 0, or -1. A port without
 * such lines (a pty, a raw socket) takes it and does nothing. */
int port_serial_set_line(port_serial *serial, int line, int on);
/* 1 or 0; -1 where the port has no such line (a pseudo-terminal, a raw socket, an RFC 2217
 * server that has not reported) or on failure (port_last_error is set only then). */
int port_serial_get_line(port_serial *serial, int line);
/* Holds a break for `milliseconds`, then ends it (also when the port is closed meanwhile, which
 * ends the wait): 0, or -1. */
int port_serial_send_break(port_serial *serial, uint32_t milliseconds);

/* The machine's serial ports, from /sys: every terminal with a device behind it, a ttyS only
 * where a UART is present (not the 8250 driver's placeholders), no pseudo-terminals or virtual
 * consoles. Texts are NULL where unknown, ids -1. */
struct port_serial_info {
    const char *port;        /* "/dev/ttyUSB0" */
    const char *id;          /* "/dev/serial/by-id/..." */
    const char *driver;      /* "ftdi_sio", "cdc_acm", "serial" */
    const char *description; /* a USB adapter's product, else the driver's name */
    const char *serial_number;
    int32_t vendor_id; /* USB ids, 0 to 0xFFFF */
    int32_t product_id;
};
/* Sets `*list` to an array of the ports (sorted by port, ttyS2 before ttyS10) and returns their
 * count, or -1 (no /sys); free it with port_serial_free_list, which takes that count. */
int32_t port_serial_list(struct port_serial_info **list);
void port_serial_free_list(struct port_serial_info *list, int32_t count);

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
