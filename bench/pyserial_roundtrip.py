#!/usr/bin/python3
"""Serial round trips with pySerial, for comparison with the port library's termios device.

A pseudo-terminal pair: serial.Serial opens the slave (115200 8N1, as the C++ benchmark does), and
a thread echoes every byte the master receives. Each round trip writes one byte and reads it back.
Run with Debian's python3 and its python3-serial package:

    /usr/bin/python3 bench/pyserial_roundtrip.py [round-trips] [seconds]

It runs the given number of round trips (default 20000), or until the time (default 10 s) is up,
and prints round trips per second.
"""
import os
import select
import sys
import threading
import time

import serial


def echo(master, stop_read):
    while True:
        ready, _, _ = select.select([master, stop_read], [], [])
        if stop_read in ready:
            return
        try:
            data = os.read(master, 64)
        except OSError:
            return
        if data:
            os.write(master, data)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    limit = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    master, slave = os.openpty()
    port = serial.Serial(os.ttyname(slave), 115200, bytesize=8, parity="N", stopbits=1, timeout=1)
    stop_read, stop_write = os.pipe()
    echoer = threading.Thread(target=echo, args=(master, stop_read))
    echoer.start()

    for i in range(100):  # warm-up
        port.write(bytes([i]))
        port.read(1)

    wrong = 0
    done = 0
    start = time.perf_counter()
    deadline = start + limit
    for i in range(count):
        byte = bytes([i & 0xFF])
        port.write(byte)
        if port.read(1) != byte:
            wrong += 1
        done += 1
        if (i & 255) == 255 and time.perf_counter() > deadline:
            break
    elapsed = time.perf_counter() - start

    os.write(stop_write, b"x")
    echoer.join()
    port.close()
    for fd in (master, slave, stop_read, stop_write):
        os.close(fd)
    print(f"pyserial {serial.__version__}, Python {sys.version.split()[0]}: {done} round trips "
          f"in {elapsed:.3f} s, {done / elapsed:.0f} round trips per second, {wrong} wrong or lost")


if __name__ == "__main__":
    main()
