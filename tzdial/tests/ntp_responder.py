"""A small time server for the tests: answers NTP (UDP) and RFC 868 TIME (TCP)
on 127.0.0.1 with this machine's time shifted by OFFSET seconds. Meant for a
private network namespace, where those ports are free and nothing else
reaches it.

    ntp_responder.py OFFSET READY_FILE

READY_FILE is written once both ports listen."""
import socket
import struct
import sys
import threading
import time

OFFSET = float(sys.argv[1])
NTP_EPOCH = 2208988800  # 1900 to 1970, in seconds


def now():
    return time.time() + OFFSET


def ntp_stamp(moment):
    seconds = int(moment + NTP_EPOCH)
    fraction = int((moment + NTP_EPOCH - seconds) * 2**32)
    return struct.pack("!II", seconds & 0xFFFFFFFF, fraction)


def serve_ntp(sock):
    while True:
        request, peer = sock.recvfrom(512)
        if len(request) < 48:
            continue
        received = now()
        version = (request[0] >> 3) & 7
        # No leap warning, the client's version, mode 4 (server); stratum 1
        # from a reference clock, the client's poll, precision 2^-20 s; no
        # root delay, a small root dispersion.
        header = struct.pack("!BBbbII4s", version << 3 | 4, 1, request[2], -20, 0, 0x100,
                             b"GPS\0")
        reply = (header + ntp_stamp(received - 16) + request[40:48] + ntp_stamp(received) +
                 ntp_stamp(now()))
        sock.sendto(reply, peer)


def serve_time(sock):
    while True:
        connection, _ = sock.accept()
        with connection:
            connection.sendall(struct.pack("!I", int(now() + NTP_EPOCH) & 0xFFFFFFFF))


def main():
    ntp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ntp.bind(("127.0.0.1", 123))
    rfc868 = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    rfc868.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    rfc868.bind(("127.0.0.1", 37))
    rfc868.listen()
    threading.Thread(target=serve_time, args=(rfc868,), daemon=True).start()
    with open(sys.argv[2], "w") as ready:
        ready.write("ready\n")
    serve_ntp(ntp)


main()
