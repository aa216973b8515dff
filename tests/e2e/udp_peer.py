#!/usr/bin/env python3
"""A plain UDP peer for the end-to-end scenarios, run inside a test host's network namespace.

capture LOG [PORT]    bind 0.0.0.0:PORT (default 55564) and append one line per datagram to LOG:
                      "<monotonic ns> <source address> <source port> <payload hex>" ("-" for an
                      empty payload). The first line is "# ready" once the socket is bound.
send ADDRESS HEX [PORT [SOURCE]]
                      send one datagram with the given payload (hex) from an ephemeral port
                      (of the local address SOURCE if given); ADDRESS may be IPv4 (including
                      255.255.255.255) or IPv6.
flood ADDRESS HEX COUNT
                      send COUNT datagrams with the given payload to ADDRESS:55564 as fast as
                      the socket takes them; prints the number sent.
"""
import socket
import sys
import time


def capture(log_path, port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.bind(("0.0.0.0", port))
    with open(log_path, "a", buffering=1) as log:
        log.write("# ready\n")
        while True:
            data, (addr, sport) = sock.recvfrom(65535)
            log.write(f"{time.monotonic_ns()} {addr} {sport} {data.hex() or '-'}\n")


def send(address, payload_hex, port, source=None):
    payload = bytes.fromhex(payload_hex)
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_DGRAM)
    if family == socket.AF_INET:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    if source:
        sock.bind((source, 0))
    sock.sendto(payload, (address, port))
    sock.close()


def flood(address, payload_hex, count):
    payload = bytes.fromhex(payload_hex)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    for _ in range(count):
        sock.sendto(payload, (address, 55564))
    sock.close()
    print(count)


def main(argv):
    if len(argv) >= 2 and argv[0] == "capture":
        capture(argv[1], int(argv[2]) if len(argv) > 2 else 55564)
    elif len(argv) >= 3 and argv[0] == "send":
        send(argv[1], argv[2], int(argv[3]) if len(argv) > 3 else 55564,
             argv[4] if len(argv) > 4 else None)
    elif len(argv) == 4 and argv[0] == "flood":
        flood(argv[1], argv[2], int(argv[3]))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
