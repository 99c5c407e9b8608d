#!/usr/bin/env python3
"""Writes the seed corpus of the call-path fuzz target (fuzz/corpus/), in the input format that
call_decoder.h describes at its top: every one of the 39 functions called with arguments it
takes and a programmed port result, and a few calls off the straight path (case changes, near
misses, arbitrary names, wrong counts and types, null integers, faults, names at addresses that
held other names, several calls in one input).

    fuzz/make_seeds.py [FOLDER]     (default: fuzz/corpus next to this script)

The folder's seed files are replaced; the names are stable, so running it again changes nothing.
"""
import os
import struct
import sys

# The table order of function_oracle.cpp: name, parameters (T text, B buffer, I integer,
# U truth, S size).
FUNCTIONS = [
    ("port_opencom", "T"), ("port_dtr", "U"), ("port_rts", "U"), ("port_cts", ""),
    ("port_dsr", ""), ("port_ri", ""), ("port_dcd", ""), ("port_txd", "U"),
    ("port_sendbyte", "I"), ("port_readbyte", ""), ("port_closecom", ""), ("port_inport", "I"),
    ("port_outport", "II"), ("port_soundis", ""), ("port_soundcapin", ""),
    ("port_soundcapout", ""), ("port_soundin", "BS"), ("port_soundout", "BS"),
    ("port_soundgetrate", ""), ("port_soundsetrate", "I"), ("port_soundgetbytes", ""),
    ("port_soundsetbytes", "I"), ("port_soundbusy", ""), ("port_joyx", ""), ("port_joyy", ""),
    ("port_joyz", ""), ("port_joyr", ""), ("port_joyu", ""), ("port_joyv", ""),
    ("port_joybutton", ""), ("port_joystick", ""), ("port_timeout", "I"), ("port_delay", "I"),
    ("port_delayus", "I"), ("port_timeinitus", ""), ("port_timereadus", ""),
    ("port_realtime", "U"), ("port_timeinit", ""), ("port_timeread", ""),
]
INDEX = {name: i for i, (name, _) in enumerate(FUNCTIONS)}

# Where the active name lives: bits 2 and 3 of the mode byte.
OWN_BLOCK, SHARED_BUFFER, ENTRY_NAME = 0, 2 << 2, 3 << 2

# Argument kinds: the low four bits of the type byte.
NULL, LONG, DOUBLE, BOOL, ARRAY, OBJECT, STRING, RESOURCE, UNKNOWN = range(9)


def u32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


def u64(value):
    return struct.pack("<Q", value & 0xFFFFFFFFFFFFFFFF)


# Arguments.
def null():
    return bytes([NULL]) + u64(0)


def integer(value):
    return bytes([LONG]) + u64(value)


def boolean(lval):
    return bytes([BOOL]) + u64(lval)


def string(data):
    data = data.encode("latin-1") if isinstance(data, str) else data
    return bytes([STRING]) + struct.pack("<H", len(data)) + data


def double(selector, raw=0.0):
    return bytes([DOUBLE, selector]) + struct.pack("<d", raw)


def resource(value):
    return bytes([RESOURCE]) + u64(value)


def array():
    return bytes([ARRAY]) + u64(0)


def unknown(code):
    return bytes([UNKNOWN, code]) + u64(0)


def call(function, args=None, mode=0, mode_bytes=b"", result=0, joystick=None, capture=b"",
         fault=None, count=None, placement=OWN_BLOCK):
    """One call: `function` by name; `args` a list of encoded arguments (None: none); `count` the
    count byte (None: the number of arguments); `fault` 'self', 'throw' (the called function
    throws), an index, or None."""
    args = args or []
    out = bytes([mode | placement, INDEX[function]]) + mode_bytes
    out += bytes([len(args) if count is None else count]) + b"".join(args)
    out += u32(result)
    mask = 0
    values = b""
    for n, value in enumerate(joystick or []):
        if value is not None:
            mask |= 1 << n
            values += u32(value)
    out += bytes([mask]) + values
    out += bytes([len(capture)]) + capture
    if fault == "self":
        out += bytes([0])
    elif fault == "throw":
        out += bytes([3])
    elif fault is not None:
        out += bytes([1, fault])
    else:
        out += bytes([2])
    return out


def valid_arguments(function):
    """Arguments the function takes, with values that show their narrowing."""
    params = dict(FUNCTIONS)[function]
    values = {
        "T": string("COM1:9600,N,8,1"),
        "B": string(b"\x80\x81\x00\x7f"),
        "I": integer(0x1234567),
        "U": boolean(1),
        "S": integer(3),
    }
    return [values[p] for p in params]


def seeds():
    out = {}
    # Every function on its straight path.
    for i, (function, _) in enumerate(FUNCTIONS):
        out["valid-" + function] = call(function, valid_arguments(function),
                                        result=0x89ABCD00 + i * 0x11,
                                        joystick=[1, 65535, 32768, 0, 7, 4294967295, 9],
                                        capture=b"\x01\x00\x02")
    # Off the straight path.
    out["case-PORT_INPORT"] = call("port_inport", [integer(888)], mode=1,
                                   mode_bytes=u32(0xFFFFFFFF), result=0x1FF)
    out["case-mixed-outport"] = call("port_outport", [integer(-1), integer(256)], mode=1,
                                     mode_bytes=u32(0x5555), result=0)
    out["near-miss-change"] = call("port_joyx", [], mode=2, mode_bytes=bytes([0, 6, ord("X")]))
    out["near-miss-insert"] = call("port_inport", [integer(1)], mode=2,
                                   mode_bytes=bytes([1, 11, ord("x")]))
    out["near-miss-remove"] = call("port_dtr", [boolean(1)], mode=2, mode_bytes=bytes([2, 7, 0]))
    out["near-miss-del"] = call("port_inport", [integer(1)], mode=2,
                                mode_bytes=bytes([0, 4, 0x7F]))
    out["arbitrary-name"] = call("port_cts", [], mode=3,
                                 mode_bytes=bytes([12]) + b"port_c\xe9ts\x00ab")
    out["empty-name"] = call("port_cts", [], mode=3, mode_bytes=bytes([0]))
    out["count-too-few"] = call("port_outport", [integer(1)])
    out["count-too-many"] = call("port_cts", [integer(1), string("x"), null(), null()])
    out["type-float"] = call("port_sendbyte", [double(1)])
    out["type-infinity"] = call("port_inport", [double(2)])
    out["type-string-for-integer"] = call("port_delay", [string("10")])
    out["type-integer-for-truth"] = call("port_realtime", [integer(1)])
    out["type-array"] = call("port_opencom", [array()])
    out["type-unknown"] = call("port_timeout", [unknown(9)])
    out["null-integer"] = call("port_outport", [integer(888), null()])
    out["resource-integer"] = call("port_soundsetrate", [resource(5)])
    out["null-text"] = call("port_opencom", [null()], result=1)
    out["bool-odd-lval"] = call("port_txd", [boolean(0x100000001)])
    out["bool-integer"] = call("port_sendbyte", [boolean(1)])
    # Booleans whose engine integer is neither 0 nor 1: a truth only for exactly 1, an integer -1
    # for any of the low 8 bits set.
    out["bool-two-truth"] = call("port_dtr", [boolean(2)])
    out["bool-two-integer"] = call("port_sendbyte", [boolean(2)])
    out["bool-256-integer"] = call("port_sendbyte", [boolean(256)])
    out["opencom-zero-byte"] = call("port_opencom", [string(b"COM2:\x00hidden")], result=0)
    out["soundin-negative-size"] = call("port_soundin", [string(b"\x00\x01\x02\x03\x04"),
                                                         integer(-1)], capture=b"\xff\x00")
    out["soundin-no-capture"] = call("port_soundin", [string(b"ab\x00cd"), integer(100)])
    out["soundin-null-buffer"] = call("port_soundin", [null(), integer(4)], capture=b"z")
    out["soundout-large-size"] = call("port_soundout", [string(b"\x00" * 40), integer(1 << 40)])
    out["joystick-partial"] = call("port_joystick", [], joystick=[None, 1, None, 4294967295])
    out["fault-inport"] = call("port_inport", [integer(3)], result=9, fault="self")
    out["fault-joystick"] = call("port_joystick", [], joystick=[5] * 7, fault="self")
    out["fault-soundin"] = call("port_soundin", [string("abcd"), integer(2)], capture=b"q",
                                fault="self")
    out["fault-elsewhere"] = call("port_cts", [], result=7, fault=INDEX["port_dsr"])
    out["throw-opencom"] = call("port_opencom", [string("COM1:9600,N,8,1")], result=1,
                                fault="throw")
    # One address, several names: found, another function, a near miss, a case change.
    out["shared-buffer-names"] = (
        call("port_cts", [], result=1, placement=SHARED_BUFFER) +
        call("port_dsr", [], result=2, placement=SHARED_BUFFER) +
        call("port_dsr", [], mode=2, mode_bytes=bytes([2, 7, 0]), placement=SHARED_BUFFER) +
        call("port_cts", [], mode=1, mode_bytes=u32(0xFF), result=3, placement=SHARED_BUFFER))
    out["entry-names"] = (
        call("port_inport", [integer(888)], result=0x12, placement=ENTRY_NAME) +
        call("port_inport", [integer(889)], result=0x34, placement=ENTRY_NAME) +
        call("port_outport", [integer(1), integer(2)], placement=ENTRY_NAME) +
        call("port_inport", [integer(890)], mode=1, mode_bytes=u32(1), placement=ENTRY_NAME))
    out["several-calls"] = (call("port_cts", [], result=5) + call("port_closecom", []) +
                            call("port_soundis", [], result=0x100) +
                            call("port_timeread", [], result=0x80000000))
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    for name, data in sorted(seeds().items()):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    print(f"{len(seeds())} seeds in {folder}")


if __name__ == "__main__":
    main()
