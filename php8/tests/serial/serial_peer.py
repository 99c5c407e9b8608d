#!/usr/bin/python3
"""The far end of a serial port for the tests of Port\\Serial: a device on a pseudo-terminal.

It opens a pseudo-terminal pair (raw, so that every byte passes as it is), prints "slave PATH" and
then takes commands on its standard input, one a line, answering each on its standard output once
it is done. The script opens PATH; the peer works the master side:

    send N            sends N bytes of the pattern (byte i is (i + i // 256) % 256)   -> "sent N"
    expect N          reads the next N bytes and compares them with the pattern -> "expecting N",
                      then "got N matching", or "got N, first difference at I"
    write HEX         sends the bytes HEX spells, at once                  -> "written" once sent
    later MS HEX      sends them MS milliseconds from now                             -> "later"
    echo on|off       sends back every byte that comes (off at first)                 -> "echo"
    hold              reads nothing more: the script's writes fill the terminal       -> "held"
    release           reads again                                                     -> "released"
    modem             answers AT commands as a modem does (see Modem)                 -> "modem"
    count             the bytes received and not taken by expect since the last count -> "count N"
    drop              closes the master and the slave: the device goes away           -> "dropped"

Reading its standard input's end, it ends. With --serve FILE it writes "slave PATH" to FILE and
takes no commands: a modem until it is killed (for examples run by hand and check_examples.sh).
"""
import argparse
import os
import select
import sys
import time
import tty


# Block k of the pattern: the 256 byte values from k % 256 on.
BLOCKS = [bytes((value + k) % 256 for value in range(256)) for k in range(256)]


def pattern(count):
    return b"".join(BLOCKS[k % 256] for k in range(count // 256 + 1))[:count]


class Modem:
    """AT commands ending in CR, echoed while echo is on (ATE1, the default), answered in
    verbose form: "\\r\\nOK\\r\\n". AT, ATZ (echo on again), ATE0, ATE1 and ATI (an identity line,
    then OK) are known; any other line starting with AT is an ERROR; other bytes are ignored."""

    IDENTITY = b"Kelvax test modem 1.0"

    def __init__(self):
        self.echo = True
        self.line = b""

    def take(self, data):
        answer = b""
        for byte in data:
            char = bytes([byte])
            if self.echo:
                answer += char
            if char == b"\r":
                answer += self.answer(self.line.strip().upper())
                self.line = b""
            elif char != b"\n":
                self.line += char
        return answer

    def answer(self, command):
        if not command.startswith(b"AT"):
            return b""
        lines = []
        if command in (b"AT", b"ATZ", b"ATE1"):
            self.echo = True
        elif command == b"ATE0":
            self.echo = False
        elif command == b"ATI":
            lines.append(self.IDENTITY)
        else:
            return b"\r\nERROR\r\n"
        return b"".join(b"\r\n" + line + b"\r\n" for line in lines) + b"\r\nOK\r\n"


class Commands:
    """Whole lines from a descriptor, read as they come (a buffered file would keep lines that
    select cannot see)."""

    def __init__(self, fd):
        self.fd = fd
        self.pending = b""

    def take(self):
        """The lines that have come, or None at the end."""
        data = os.read(self.fd, 4096)
        if not data:
            return None
        self.pending += data
        *lines, self.pending = self.pending.split(b"\n")
        return [line.decode() for line in lines]


class Peer:
    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)
        self.outgoing = b""
        self.later = []  # (time, bytes)
        self.echo = False
        self.modem = None
        self.expecting = None  # [wanted, got bytearray]
        self.received = 0
        self.sent = 0
        self.pending_answer = None  # said once outgoing is all written
        self.holding = False

    def send(self, data):
        self.outgoing += data

    def command(self, line):
        words = line.split()
        if not words:
            return None
        name, arguments = words[0], words[1:]
        if name == "send":
            count = int(arguments[0])
            self.send(pattern(count))
            self.pending_answer = "sent {}".format(count)
            return None
        if name == "expect":
            self.expecting = [int(arguments[0]), bytearray()]
            self.say("expecting {}".format(self.expecting[0]))
            return self.check_expected()
        if name == "write":
            self.send(bytes.fromhex(arguments[0]) if arguments else b"")
            self.pending_answer = "written"
            return None
        if name == "later":
            self.later.append((time.monotonic() + int(arguments[0]) / 1000,
                               bytes.fromhex(arguments[1])))
            return "later"
        if name == "echo":
            self.echo = arguments[0] == "on"
            return "echo"
        if name in ("hold", "release"):
            self.holding = name == "hold"
            return "held" if self.holding else "released"
        if name == "modem":
            self.modem = Modem()
            return "modem"
        if name == "count":
            count, self.received = self.received, 0
            return "count {}".format(count)
        if name == "drop":
            os.close(self.master)
            os.close(self.slave)
            self.master = self.slave = None
            return "dropped"
        return "unknown command {}".format(name)

    def check_expected(self):
        if self.expecting is None or len(self.expecting[1]) < self.expecting[0]:
            return None
        wanted, got = self.expecting
        self.expecting = None
        expected = pattern(wanted)
        if bytes(got) == expected:
            return "got {} matching".format(wanted)
        first = next(i for i in range(wanted) if got[i] != expected[i])
        return "got {}, first difference at {}".format(wanted, first)

    def take(self, data):
        if self.expecting is not None:
            room = self.expecting[0] - len(self.expecting[1])
            self.expecting[1] += data[:room]
            data = data[room:]
        self.received += len(data)
        if self.echo:
            self.send(data)
        if self.modem is not None:
            self.send(self.modem.take(data))

    def run(self, commands):
        while True:
            now = time.monotonic()
            for due in [entry for entry in self.later if entry[0] <= now]:
                self.later.remove(due)
                self.send(due[1])
            readers = [commands.fd] if commands is not None else []
            writers = []
            if self.master is not None:
                if not self.holding:
                    readers.append(self.master)
                if self.outgoing:
                    writers.append(self.master)
            wait = min([entry[0] for entry in self.later], default=now + 1) - now
            readable, writable, _ = select.select(readers, writers, [], max(wait, 0))
            if self.master in writable:
                try:
                    written = os.write(self.master, self.outgoing[:65536])
                    self.outgoing = self.outgoing[written:]
                except BlockingIOError:
                    pass
            if self.master in readable:
                try:
                    self.take(os.read(self.master, 65536))
                except (BlockingIOError, OSError):
                    pass
                self.say(self.check_expected())
            if not self.outgoing and self.pending_answer is not None:
                self.say(self.pending_answer)
                self.pending_answer = None
            if commands is not None and commands.fd in readable:
                lines = commands.take()
                if lines is None:
                    return
                for line in lines:
                    self.say(self.command(line))

    @staticmethod
    def say(answer):
        if answer is not None:
            print(answer, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--serve", metavar="FILE")
    arguments = parser.parse_args()
    peer = Peer()
    if arguments.serve:
        peer.modem = Modem()
        with open(arguments.serve + ".part", "w") as file:
            file.write("slave {}\n".format(peer.path))
        os.rename(arguments.serve + ".part", arguments.serve)
        peer.run(None)
    else:
        print("slave {}".format(peer.path), flush=True)
        peer.run(Commands(sys.stdin.fileno()))


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
