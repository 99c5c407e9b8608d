#!/usr/bin/python3
"""Bulk reads from a pseudo-terminal: PHP 8's port_readbyte against PHP's fread and pySerial's read.

A writer sends `size` bytes (1 MiB by default) at full speed into a pty's master; a reader in a
process of its own receives them from the slave, timing from just before its first read to the
last byte, and checks them afterwards. The readers, taking turns round by round:

    port_readbyte    PHP 8, port.so, one port_readbyte() call a byte (php8_serial_read.php)
    fread(8192)      PHP 8, fread on the slave, 8192 bytes a call
    fread(1)         PHP 8, fread on the slave, one byte a call (PHP's stream buffer in between)
    pyserial read(8192), pyserial read(1)   Debian's python3-serial on the slave

and, as the bound of any function called once a byte, the same PHP loop calling intdiv() instead
(no pty), in MiB/s as if each call had been a byte.

Each is given the slave in raw mode (port_opencom and pySerial set it themselves). Run with Debian's
python3 (for python3-serial) and the port.so of a Release build:

    /usr/bin/python3 bench/serial_bulk_read.py BUILD/php8/port.so [size] [rounds]

It prints each reader's median MiB/s over the rounds (5 by default), the slowest and fastest round,
and port_readbyte's rate as a share of each fread's.
"""
import os
import subprocess
import sys
import threading
import time
import tty
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def pattern(size):
    return bytes((i * 131 + (i >> 8)) & 0xFF for i in range(size))


def write_all(master, data, start):
    start.wait()
    view = memoryview(data)
    while view:
        written = os.write(master, view[:65536])
        view = view[written:]


def pyserial_reader(slave, size, chunk):
    """Run in a child process: the same protocol as php8_serial_read.php."""
    import serial

    port = serial.Serial(slave, 115200, bytesize=8, parity="N", stopbits=1, timeout=2)
    print("ready", flush=True)
    sys.stdin.readline()
    parts = []
    got = 0
    start = time.perf_counter()
    while got < size:
        part = port.read(min(chunk, size - got))
        if not part:
            break
        parts.append(part)
        got += len(part)
    seconds = time.perf_counter() - start
    data = b"".join(parts)
    if data != pattern(size):
        print(f"pyserial read({chunk}): {len(data)} of {size} bytes, wrong", file=sys.stderr)
        sys.exit(1)
    print(f"{seconds:.6f}", flush=True)


def loop_bound(command):
    """The seconds of php8_serial_read.php's intdiv loop: no pty, no writer."""
    reader = subprocess.run(command, input="go\n", capture_output=True, text=True, check=True)
    return float(reader.stdout.split()[-1])


def one_run(command, size, data):
    """Starts a reader on a new pty, lets the writer go once it is ready; its seconds."""
    master, slave_fd = os.openpty()
    tty.setraw(slave_fd)
    slave = os.ttyname(slave_fd)
    reader = subprocess.Popen([arg.replace("{slave}", slave) for arg in command],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    start = threading.Event()
    writer = threading.Thread(target=write_all, args=(master, data, start))
    writer.start()
    try:
        if reader.stdout.readline().strip() != "ready":
            raise RuntimeError(f"{command[0]}: not ready")
        reader.stdin.write("go\n")
        reader.stdin.flush()
        start.set()
        seconds = float(reader.stdout.readline())
        if reader.wait() != 0:
            raise RuntimeError(f"{command}: exit status {reader.returncode}")
    finally:
        start.set()
        writer.join()
        os.close(master)
        os.close(slave_fd)
    return seconds


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--pyserial-reader":
        pyserial_reader(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        return
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    port_so = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 1 << 20
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    data = pattern(size)
    checks = [str(sum(data)), str(zlib.crc32(data))]
    php = ["php", "-n", "-d", f"extension={port_so}", os.path.join(HERE, "php8_serial_read.php")]
    python = [sys.executable, os.path.abspath(__file__), "--pyserial-reader", "{slave}", str(size)]
    readers = {
        "port_readbyte": php + ["readbyte", "{slave}", str(size)] + checks,
        "fread(8192)": php + ["fread8192", "{slave}", str(size)] + checks,
        "fread(1)": php + ["fread1", "{slave}", str(size)] + checks,
        "pyserial read(8192)": python + ["8192"],
        "pyserial read(1)": python + ["1"],
    }
    bound = php + ["intdiv", "-", str(size)]
    rates = {name: [] for name in readers}
    rates["intdiv loop (bound)"] = []
    for name, command in readers.items():  # warm-up
        one_run(command, size, data)
    for _ in range(rounds):
        for name, command in readers.items():
            rates[name].append(size / (1 << 20) / one_run(command, size, data))
        rates["intdiv loop (bound)"].append(size / (1 << 20) / loop_bound(bound))
    for rate in rates.values():
        rate.sort()
    median = {name: rate[len(rate) // 2] for name, rate in rates.items()}

    import serial
    php_version = subprocess.run(["php", "-n", "-r", "echo PHP_VERSION;"], capture_output=True,
                                 text=True).stdout
    print(f"{size} bytes, {rounds} rounds; PHP {php_version}, pyserial {serial.__version__}, "
          f"Python {sys.version.split()[0]}")
    print(f"{'reader':<22} {'median MiB/s':>13} {'slowest':>9} {'fastest':>9}")
    for name, rate in rates.items():
        print(f"{name:<22} {median[name]:>13.2f} {rate[0]:>9.2f} {rate[-1]:>9.2f}")
    for against in ("fread(8192)", "fread(1)"):
        share = median["port_readbyte"] / median[against]
        verdict = "met" if share >= 0.5 else "not met"
        print(f"port_readbyte / {against}: {share:.2f} (goal 0.5: {verdict})")


if __name__ == "__main__":
    main()
