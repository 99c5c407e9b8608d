#!/usr/bin/python3
"""Serial round trips with pySerial, for comparison with the port library's termios device.

A pseudo-terminal pair: serial.Serial opens the slave (115200 8N1, as the C++ benchmark does), and
a thread echoes every byte the master receives. Each round trip writes one byte and reads it back.
Run with Debian's python3 and its python3-serial package:

    /usr/bin/python3 bench/pyserial_roundtrip.py [round-trips] [rounds]

It runs the given number of round trips (default 20000) in each of a number of rounds (default 5)
and prints round trips per second: the median round, and the slowest and the fastest.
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
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    master, slave = os.openpty()
    port = serial.Serial(os.ttyname(slave), 115200, bytesize=8, parity="N", stopbits=1, timeout=1)
    stop_read, stop_write = os.pipe()
    echoer = threading.Thread(target=echo, args=(master, stop_read))
    echoer.start()

    for i in range(100):  # warm-up
        port.write(bytes([i]))
        port.read(1)

    wrong = 0
    rates = []
    for _ in range(rounds):
        start = time.perf_counter()
        for i in range(count):
            byte = bytes([i & 0xFF])
            port.write(byte)
            if port.read(1) != byte:
                wrong += 1
        rates.append(count / (time.perf_counter() - start))
    rates.sort()

    os.write(stop_write, b"x")
    echoer.join()
    port.close()
    for fd in (master, slave, stop_read, stop_write):
        os.close(fd)
    print(f"pyserial {serial.__version__}, Python {sys.version.split()[0]}: {rounds} rounds of "
          f"{count} round trips: median {rates[len(rates) // 2]:.0f} round trips per second "
          f"(slowest round {rates[0]:.0f}, fastest {rates[-1]:.0f}), {wrong} wrong or lost")


if __name__ == "__main__":
    main()
