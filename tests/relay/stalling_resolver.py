#!/usr/bin/env python3
"""A DNS server on a loopback UDP port that answers only the names it is given,
each after a delay, and reads every other query without ever answering it: the
resolver of a network whose name service has stalled.

Usage: stalling_resolver.py ADDRESS PORT LOG [NAME=IPV4]... with DELAY_SECONDS in
the environment. Every query is appended to LOG as "name type" on a line.
"""
import os
import socket
import struct
import sys
import threading

TYPE_A = 1


def question_of(packet):
    """The queried name, its type and the end of the question section."""
    labels, at = [], 12
    while packet[at]:
        length = packet[at]
        labels.append(packet[at + 1:at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    qtype, = struct.unpack("!H", packet[at + 1:at + 3])
    return ".".join(labels).lower(), qtype, at + 5


def answer(packet, end, qtype, address):
    """The reply to a query: its question, and one A record for an A query."""
    query_id, = struct.unpack("!H", packet[:2])
    records = 1 if qtype == TYPE_A else 0
    head = struct.pack("!HHHHHH", query_id, 0x8180, 1, records, 0, 0)
    record = b""
    if records:
        record = struct.pack("!HHHIH", 0xC00C, TYPE_A, 1, 5, 4) + socket.inet_aton(address)
    return head + packet[12:end] + record


def main():
    address, port, log_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    known = dict(entry.lower().split("=", 1) for entry in sys.argv[4:])
    delay = float(os.environ.get("DELAY_SECONDS", "0"))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, port))
    with open(log_path, "a", buffering=1) as log:
        while True:
            packet, sender = sock.recvfrom(4096)
            try:
                name, qtype, end = question_of(packet)
            except (IndexError, struct.error):
                continue
            log.write(f"{name} {qtype}\n")
            if name in known:
                reply = answer(packet, end, qtype, known[name])
                threading.Timer(delay, sock.sendto, (reply, sender)).start()


if __name__ == "__main__":
    main()
