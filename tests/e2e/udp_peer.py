#!/usr/bin/env python3
"""A plain UDP peer for the end-to-end scenarios, run inside a test host's network namespace.

capture LOG [PORT]    bind 0.0.0.0:PORT (default 55564) and append one line per datagram to LOG:
                      "<monotonic ns> <source address> <source port> <payload hex> <destination
                      address>" ("-" for an empty payload); the destination is the one in the
                      datagram's header. The first line is "# ready" once the socket is bound.
send ADDRESS HEX [PORT [SOURCE]]
                      send one datagram with the given payload (hex) from an ephemeral port
                      (of the local address SOURCE if given); ADDRESS may be IPv4 (including
                      255.255.255.255) or IPv6.
send-after FILE MARK PREFIX DELAY_MS ADDRESS HEX
                      once a line after the first MARK lines of FILE starts with PREFIX (a
                      watcher's report of a clipboard change), wait DELAY_MS and send the
                      datagram to ADDRESS:55564; prints "SENT <ms since the line was seen>".
flood ADDRESS COUNT [HEX]
                      send COUNT datagrams to ADDRESS:55564 as fast as the socket takes them;
                      prints the number sent. With HEX, each has that payload; without, they
                      are a mix of what a receiver must survive: valid ones with new IDs, no
                      colon, empty, 8193 bytes, invalid UTF-8, IDs out of range.
tun NAME LOG [INBOX]  make the layer-3 tunnel adapter NAME (as a VPN's: no hardware address, no
                      broadcast), hold it and append one line per IPv4 UDP packet that goes
                      into it to LOG: "<destination address> <destination port>". The first
                      line is "# ready" once the adapter exists. With INBOX (a FIFO), each line
                      "SOURCE DESTINATION HEX" written to it comes out of the tunnel: an IPv4
                      UDP packet from SOURCE:55564 to DESTINATION:55564, as the far end sends.
echo PORT             send every datagram on PORT back to where it came from.
trip ADDRESS PORT COUNT
                      COUNT round trips to an echo; prints the median one-way time in ms (half
                      the median round trip).
"""
import fcntl
import os
import select
import socket
import struct
import sys
import time


# Linux's number; Python names it only from 3.13 on.
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)


def capture(log_path, port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    sock.bind(("0.0.0.0", port))
    with open(log_path, "a", buffering=1) as log:
        log.write("# ready\n")
        while True:
            data, ancillary, _, (addr, sport) = sock.recvmsg(65535, socket.CMSG_SPACE(12))
            # struct in_pktinfo: interface index, local address, header destination.
            to = "-"
            for level, kind, info in ancillary:
                if level == socket.IPPROTO_IP and kind == IP_PKTINFO and len(info) >= 12:
                    to = socket.inet_ntoa(info[8:12])
            log.write(f"{time.monotonic_ns()} {addr} {sport} {data.hex() or '-'} {to}\n")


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


def send_after(path, mark, prefix, delay_ms, address, payload_hex):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        with open(path, encoding="utf-8", errors="replace") as lines:
            if any(line.startswith(prefix) for line in list(lines)[mark:]):
                break
        time.sleep(0.001)
    else:
        print("TIMEOUT")
        return
    seen = time.monotonic()
    time.sleep(delay_ms / 1000)
    send(address, payload_hex, 55564)
    print(f"SENT {(time.monotonic() - seen) * 1000:.0f}")


# Besides valid datagrams with new IDs, what a receiver must survive.
FLOOD_BAD = [
    b"kein Trenner",
    b"",
    b"4200000000:" + b"x" * 8182,  # 8193 bytes
    b"4300000000:\xff\xfe\xc3(\xed\xa0\x80",
    b"99999999999999999999:zu gro\xc3\x9f",
    b"-9223372036854775809:zu klein",
]


def flood_payload(i):
    kind = i % (len(FLOOD_BAD) + 1)
    return b"%d:Flut %d" % (4100000000 + i, i) if kind == 0 else FLOOD_BAD[kind - 1]


def flood(address, count, payload_hex):
    payload = None if payload_hex is None else bytes.fromhex(payload_hex)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    for i in range(count):
        sock.sendto(flood_payload(i) if payload is None else payload, (address, 55564))
    sock.close()
    print(count)


def checksum(header):
    total = sum(struct.unpack("!%dH" % (len(header) // 2), header))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


# An IPv4 UDP packet as it comes out of a tunnel; no UDP checksum (0), which IPv4 allows.
def udp_packet(source, destination, payload):
    udp = struct.pack("!HHHH", 55564, 55564, 8 + len(payload), 0) + payload
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, socket.IPPROTO_UDP,
                         0, socket.inet_aton(source), socket.inet_aton(destination))
    return header[:10] + struct.pack("!H", checksum(header)) + header[12:] + udp


def tun(name, log_path, inbox_path=None):
    TUNSETIFF, IFF_TUN, IFF_NO_PI = 0x400454CA, 0x0001, 0x1000
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    # Opened for writing too, so that it never reads as ended between two writers.
    inbox = os.open(inbox_path, os.O_RDWR) if inbox_path else None
    pending = b""
    with open(log_path, "a", buffering=1) as log:
        log.write("# ready\n")
        while True:
            readable, _, _ = select.select([fd] + ([inbox] if inbox is not None else []), [], [])
            if inbox in readable:
                pending += os.read(inbox, 65535)
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    source, destination, payload_hex = line.decode().split()
                    os.write(fd, udp_packet(source, destination, bytes.fromhex(payload_hex)))
            if fd not in readable:
                continue
            packet = os.read(fd, 65535)
            if len(packet) < 28 or packet[0] >> 4 != 4 or packet[9] != socket.IPPROTO_UDP:
                continue
            header = (packet[0] & 0x0F) * 4
            port = struct.unpack("!H", packet[header + 2:header + 4])[0]
            log.write(f"{socket.inet_ntoa(packet[16:20])} {port}\n")


def echo(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("0.0.0.0", port))
    while True:
        data, peer = sock.recvfrom(65535)
        sock.sendto(data, peer)


def trip(address, port, count):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(2)
    times = []
    for i in range(count):
        start = time.perf_counter_ns()
        sock.sendto(str(i).encode(), (address, port))
        try:
            sock.recvfrom(64)
        except socket.timeout:
            continue
        times.append(time.perf_counter_ns() - start)
    times.sort()
    print(f"{times[len(times) // 2] / 2e6:.3f}")


def main(argv):
    if len(argv) >= 2 and argv[0] == "capture":
        capture(argv[1], int(argv[2]) if len(argv) > 2 else 55564)
    elif len(argv) >= 3 and argv[0] == "send":
        send(argv[1], argv[2], int(argv[3]) if len(argv) > 3 else 55564,
             argv[4] if len(argv) > 4 else None)
    elif len(argv) == 7 and argv[0] == "send-after":
        send_after(argv[1], int(argv[2]), argv[3], int(argv[4]), argv[5], argv[6])
    elif len(argv) in (3, 4) and argv[0] == "flood":
        flood(argv[1], int(argv[2]), argv[3] if len(argv) > 3 else None)
    elif len(argv) in (3, 4) and argv[0] == "tun":
        tun(argv[1], argv[2], argv[3] if len(argv) > 3 else None)
    elif len(argv) == 2 and argv[0] == "echo":
        echo(int(argv[1]))
    elif len(argv) == 4 and argv[0] == "trip":
        trip(argv[1], int(argv[2]), int(argv[3]))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
