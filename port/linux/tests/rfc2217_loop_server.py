#!/usr/bin/python3
"""An RFC 2217 device server for the network port's tests, made of pyserial's own code: its
serial.rfc2217.PortManager in front of a loop:// port, whose loopback sends back what it is sent
and ties RTS to CTS and DTR to DSR (CD reads 1, RI 0).

It listens on 127.0.0.1 at a port of the system's choosing and prints "port N"; then it serves one
connection after another, and prints what the port was told whenever it changes:
"baud 9600 parity N data 8 stop 1 dtr 1 rts 1 break 0", and its flow control on a line of its own:
"flow rtscts 0 xonxoff 0".

--refuse-baud RATE: the port refuses that rate, so that PortManager answers with the one it keeps.
"""
import argparse
import select
import socket
import sys

from serial import rfc2217
from serial.urlhandler import protocol_loop


class LoopPort(protocol_loop.Serial):
    refused_baud = None

    def _reconfigure_port(self):
        if self.refused_baud is not None and self._baudrate == self.refused_baud:
            raise ValueError("rate refused: {}".format(self._baudrate))
        super()._reconfigure_port()


class Connection:
    """What PortManager writes its answers to."""

    def __init__(self, client):
        self.client = client

    def write(self, data):
        self.client.sendall(data)


def state_of(port):
    return "baud {} parity {} data {} stop {} dtr {} rts {} break {}".format(
        port.baudrate, port.parity, port.bytesize, port.stopbits, int(port.dtr), int(port.rts),
        int(port.break_condition))


def flow_of(port):
    return "flow rtscts {} xonxoff {}".format(int(port.rtscts), int(port.xonxoff))


def serve(client, port):
    manager = rfc2217.PortManager(port, Connection(client))
    last = None
    last_flow = None
    while True:
        readable, _, _ = select.select([client], [], [], 0.02)
        if readable:
            data = client.recv(4096)
            if not data:
                return
            port.write(b"".join(manager.filter(data)))
        waiting = port.in_waiting
        if waiting:
            client.sendall(b"".join(manager.escape(port.read(waiting))))
        manager.check_modem_lines()
        state = state_of(port)
        if state != last:
            print(state, flush=True)
            last = state
        flow = flow_of(port)
        if flow != last_flow:
            print(flow, flush=True)
            last_flow = flow


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--refuse-baud", type=int)
    arguments = parser.parse_args()
    LoopPort.refused_baud = arguments.refuse_baud
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print("port {}".format(listener.getsockname()[1]), flush=True)
    while True:
        client, _ = listener.accept()
        port = LoopPort("loop://", timeout=0)
        try:
            serve(client, port)
        except OSError:
            pass
        finally:
            client.close()
            port.close()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
