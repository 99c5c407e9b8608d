#!/usr/bin/python3
"""Bulk transfers through a pseudo-terminal, one way at a time: PHP 8's class Port\\Serial against
PHP's own streams and pySerial.

The far end is the pty's master, worked by a thread here at full speed (64 KiB reads and writes);
the side measured opens the slave in a process of its own and moves `size` bytes (1 MiB by
default) in one direction:

    read    the far end writes; the side receives, timed from just before its first read to its
            last byte, and checks the bytes afterwards
    write   the side sends; timed from just before its first write to the moment the far end has
            the last byte (CLOCK_MONOTONIC, which both processes read), and the far end checks them

The sides, taking turns round by round, a fresh pty each run:

    Port\\Serial     PHP 8, port.so: one read($size); one write($data) then drain()
    fread/fwrite    PHP 8, fopen on the slave: fread until all came; fwrite then fflush
    pyserial        Debian's python3-serial: one read(size); one write(data) then flush()

Each is given the slave in raw mode (Port\\Serial and pySerial set it themselves). Run with Debian's
python3 (for python3-serial) and the port.so of a Release build:

    /usr/bin/python3 bench/serial_bulk_transfer.py BUILD/php8/port.so [size] [rounds]

It prints each side's median MiB/s over the rounds (31 by default: single rounds scatter widely),
the slowest and fastest round, and Port\\Serial's rate as a share of each other side's.
"""
import os
import subprocess
import sys
import threading
import time
import tty
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CHUNK = 65536


def pattern(size):
    block = bytes((i * 131 + (i >> 8)) & 0xFF for i in range(65536))
    return (block * (size // 65536 + 1))[:size]


def feed(master, data, start):
    """The far end of a read: sends `data` once `start` is set."""
    start.wait()
    view = memoryview(data)
    while view:
        written = os.write(master, view[:CHUNK])
        view = view[written:]


def drink(master, size, got):
    """The far end of a write: takes `size` bytes, then notes when the last came."""
    parts = []
    count = 0
    while count < size:
        part = os.read(master, CHUNK)
        if not part:
            break
        parts.append(part)
        count += len(part)
    got["end"] = time.monotonic_ns()
    got["data"] = b"".join(parts)


def pyserial_side(direction, slave, size, crc):
    """Run in a child process: the same protocol as php8_serial_transfer.php."""
    import serial

    port = serial.Serial(slave, 115200, bytesize=8, parity="N", stopbits=1, timeout=10,
                         write_timeout=10)
    data = pattern(size) if direction == "write" else b""
    print("ready", flush=True)
    sys.stdin.readline()
    start = time.monotonic_ns()
    if direction == "read":
        data = port.read(size)
    else:
        port.write(data)
        port.flush()
    seconds = (time.monotonic_ns() - start) / 1e9
    if direction == "read" and (len(data) != size or zlib.crc32(data) != crc):
        print(f"pyserial read: {len(data)} of {size} bytes, wrong", file=sys.stderr)
        sys.exit(1)
    print(f"{start} {seconds:.6f}", flush=True)


def one_run(command, direction, size, data):
    """Starts a side on a new pty and lets it go once it is ready; its seconds, end to end."""
    master, slave_fd = os.openpty()
    tty.setraw(slave_fd)
    slave = os.ttyname(slave_fd)
    side = subprocess.Popen([arg.replace("{slave}", slave) for arg in command],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    start = threading.Event()
    got = {}
    if direction == "read":
        far_end = threading.Thread(target=feed, args=(master, data, start))
    else:
        far_end = threading.Thread(target=drink, args=(master, size, got))
    far_end.start()
    try:
        if side.stdout.readline().strip() != "ready":
            raise RuntimeError(f"{command}: not ready")
        side.stdin.write("go\n")
        side.stdin.flush()
        start.set()
        began, seconds = side.stdout.readline().split()
        if side.wait() != 0:
            raise RuntimeError(f"{command}: exit status {side.returncode}")
    finally:
        start.set()
        far_end.join()
        os.close(master)
        os.close(slave_fd)
    if direction == "read":
        return float(seconds)
    if got.get("data") != data:
        raise RuntimeError(f"{command}: the far end got {len(got.get('data', b''))} bytes, wrong")
    return (got["end"] - int(began)) / 1e9


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--pyserial-side":
        pyserial_side(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
        return
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    port_so = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 1 << 20
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 31
    data = pattern(size)
    crc = str(zlib.crc32(data))
    php = ["php", "-n", "-d", f"extension={port_so}",
           os.path.join(HERE, "php8_serial_transfer.php")]
    python = [sys.executable, os.path.abspath(__file__), "--pyserial-side"]
    sides = {}
    for direction in ("read", "write"):
        transfer = [direction, "{slave}", str(size), crc]
        sides[f"Port\\Serial {direction}"] = (direction, php + ["class"] + transfer)
        sides[f"f{direction}"] = (direction, php + ["stream"] + transfer)
        sides[f"pyserial {direction}"] = (direction, python + transfer)
    rates = {name: [] for name in sides}
    for name, (direction, command) in sides.items():  # warm-up
        one_run(command, direction, size, data)
    for _ in range(rounds):
        for name, (direction, command) in sides.items():
            rates[name].append(size / (1 << 20) / one_run(command, direction, size, data))
    for rate in rates.values():
        rate.sort()
    median = {name: rate[len(rate) // 2] for name, rate in rates.items()}

    import serial
    php_version = subprocess.run(["php", "-n", "-r", "echo PHP_VERSION;"], capture_output=True,
                                 text=True).stdout
    print(f"{size} bytes, {rounds} rounds; PHP {php_version}, pyserial {serial.__version__}, "
          f"Python {sys.version.split()[0]}")
    print(f"{'side':<20} {'median MiB/s':>13} {'slowest':>9} {'fastest':>9}")
    for name, rate in rates.items():
        print(f"{name:<20} {median[name]:>13.2f} {rate[0]:>9.2f} {rate[-1]:>9.2f}")
    for direction in ("read", "write"):
        ours = median[f"Port\\Serial {direction}"]
        for against in (f"f{direction}", f"pyserial {direction}"):
            share = ours / median[against]
            verdict = "met" if share >= 1 else "not met"
            print(f"Port\\Serial {direction} / {against}: {share:.2f} (goal 1: {verdict})")


if __name__ == "__main__":
    main()
