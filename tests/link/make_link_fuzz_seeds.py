#!/usr/bin/env python3
"""Writes the seed corpora of the link set-up fuzz targets (fuzz_login, fuzz_connect_server,
fuzz_stun_reply, fuzz_relay_stream) from the replies the link tests' own servers give: the
test controller's login and the fake connect server's probe, list, FIND, relay and direct
answers (tests/link/FakeConnectServer.h)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
PORT, RELAY_PORT, DISCOVERY_PORT = 8500, 8501, 500


def i32(*v):
    return b"".join(struct.pack("<i", x) for x in v)


def string(text):
    data = text.encode("latin-1")
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def message(sink, msg_id, payload):
    return struct.pack("<hhi", sink, msg_id, len(payload)) + payload


def bsd(host, port):
    return bytes([16, 2]) + struct.pack(">H", port) + bytes(int(x) for x in host.split(".")) + b"\0" * 8


def write(folder, name, data):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


# ---- login: the stream a controller sends (the queries' sink ids of a fresh link: 1 the
# challenge, 2 the login, 3 the system name, 4 the session start).
def login_seeds():
    challenge = message(1, 15, string("0123456789abcdef"))
    accepted = message(2, 28, b"")
    version = message(0, 8121, string("8.3 Build 945.123 Rel") + i32(0, 8, 3, 123, 0))
    name = message(3, 8059, i32(0, 0) + string("Test Controller"))
    session = message(4, 20001, i32(7))
    write("login", "accepted_session", challenge + accepted + version + name + session)
    write("login", "refused", challenge + message(2, 29, b""))
    write("login", "short_challenge", message(1, 15, string("abc")) + accepted)
    write("login", "wide_name", challenge + accepted + message(3, 8059, i32(0, 0) + struct.pack("<I", 0x80000000 | 8) + "Ré".encode("utf-16-le") + b"\0\0\0\0"))


# ---- connect server: a script of answers (see connect_fuzz.h).
def item(kind, data=b""):
    return struct.pack("<BH", kind, len(data)) + data


def answer(*datagrams):
    return b"".join(item(0, d) for d in datagrams) + item(1)


def record_sum(name, host, port):
    return sum(name.encode()) + sum(host.encode()) + (port & 0xFF) + (port >> 8)


INITIAL = record_sum("fuzz1", "127.0.0.1", PORT) + record_sum("fuzz2", "127.0.0.1", PORT)


def probe_reply(checksum, mapped_port=40000):
    return bytes([11]) + bsd("127.0.0.1", mapped_port) + struct.pack("<I", checksum & 0xFFFFFFFF)


def list_entry(name, host, port):
    return bytes([18]) + name.encode().ljust(64, b"\0") + host.encode().ljust(128, b"\0") + struct.pack("<H", port)


def connect_seeds():
    # A foreign checksum: the list is downloaded, probed again, then FIND and a hole punch.
    downloaded = record_sum("down-a", "127.0.0.1", PORT) + record_sum("down-b", "127.0.0.1", PORT)
    s = answer(probe_reply(0)) + answer(bytes([18, 0, 0, 0, 0]) + i32(2))
    s += answer(list_entry("down-a", "127.0.0.1", PORT)) + answer(list_entry("down-b", "127.0.0.1", PORT))
    s += answer(probe_reply(downloaded)) + answer(probe_reply(downloaded))
    s += answer(bytes([3]) + bsd("127.0.0.1", PORT)) + answer(bytes([7])) + answer(bytes([23]))
    write("connect_server", "list_find_punch", s)
    # The downloaded list names servers nobody answers at; each probe and FIND there would
    # wait out its time-outs (the harness points every entry at its own server).
    silent = record_sum("down-a", "127.0.0.5", 9) + record_sum("down-b", "127.0.0.6", PORT)
    s = answer(probe_reply(0)) + answer(bytes([18, 0, 0, 0, 0]) + i32(2))
    s += answer(list_entry("down-a", "127.0.0.5", 9)) + answer(list_entry("down-b", "127.0.0.6", PORT))
    s += answer(probe_reply(silent)) + answer(probe_reply(silent)) + answer(bytes([4]))
    write("connect_server", "list_names_silent_servers", s)
    # Two mapped ports (a symmetric NAT): relay FIND, a relay session.
    s = answer(probe_reply(INITIAL, 40000)) + answer(probe_reply(INITIAL, 40001))
    s += answer(bytes([13]) + i32(0x01020304) + struct.pack("<H", RELAY_PORT))
    s += item(3, message(0, 20125, i32(4) + b"data"))
    write("connect_server", "relay_session", s)
    # A hole punch nobody answers, then the direct address.
    s = answer(probe_reply(INITIAL)) + answer(probe_reply(INITIAL))
    s += answer(bytes([3]) + bsd("192.0.2.1", 9)) + answer(bytes([14]) + bsd("127.0.0.1", DISCOVERY_PORT))
    write("connect_server", "punch_fails_then_direct", s)
    # Not located: the legacy discovery server answers with an address.
    body = bytes([1, 0]) + string("127.0.0.1") + struct.pack("<H", RELAY_PORT) + bytes([1, 0])
    reply = struct.pack("<HH", 0, 18004) + struct.pack("<i", len(body)) + body
    s = answer(probe_reply(INITIAL)) + answer(probe_reply(INITIAL)) + answer(bytes([4])) + item(2, reply)
    write("connect_server", "not_located_discovery", s)
    # Unknown types and short replies of every kind.
    s = answer(bytes([99, 0, 0, 0, 0]), bytes([11, 1]), probe_reply(INITIAL)) + answer(probe_reply(INITIAL))
    s += answer(bytes([3, 0, 0, 0, 0]), bytes([13, 1, 2]), bytes([14]) + b"\0" * 16, bytes([4]))
    write("connect_server", "short_and_unknown", s)


def stun_seeds():
    probes = answer(probe_reply(INITIAL)) + answer(probe_reply(INITIAL))
    located = bytes([150]) + bsd("127.0.0.1", 40000) + i32(1, 2, 3)
    relay = bytes([13]) + i32(0x0A0B0C0D) + struct.pack("<H", RELAY_PORT)
    write("stun_reply", "located_and_relay", probes + answer(located) + answer(relay))
    write("stun_reply", "offline", probes + answer(bytes([151])) + answer(bytes([4])))
    write("stun_reply", "short", probes + answer(bytes([150]) + b"\0" * 10, bytes([151])) + answer(bytes([13, 1]), bytes([4])))


def relay_seeds():
    data = message(0, 20125, i32(5) + b"hello\0\0\0")
    other = message(0, 20300, i32(1, 2))
    write("relay_stream", "data", data + other)
    write("relay_stream", "other_then_data", other + message(0, 20125, i32(0)) + data)
    write("relay_stream", "count_past_payload", message(0, 20125, i32(100) + b"ab"))
    write("relay_stream", "huge_length", struct.pack("<hhi", 0, 20125, 0x7FFFFFF0))


if __name__ == "__main__":
    login_seeds()
    connect_seeds()
    stun_seeds()
    relay_seeds()
