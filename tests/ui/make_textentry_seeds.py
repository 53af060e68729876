#!/usr/bin/env python3
"""Writes the text-entry seeds of fuzz_mainwnd: entries shown, typed into, ended by Return and
the close key, withdrawn, replaced and removed by tree messages, with typing after each."""
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def ids():
    with open(os.path.join(HERE, "mainwnd_fuzz.cpp")) as f:
        body = re.search(r"const int kIds\[\] = \{(.*?)\};", f.read(), re.S).group(1)
    return [int(x) for x in re.findall(r"\d+", re.sub(r"//.*", "", body))]


IDS = ids()
# The keyboard panel and its field, as int32.
HEADER, FIELD = 0xFC000001 - (1 << 32), 0xFC000005 - (1 << 32)


def i32(*v):
    return b"".join(struct.pack("<i", x) for x in v)


def string(text):
    data = text.encode("latin-1")
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def msg(msg_id, sink, payload):
    return struct.pack("<HhH", IDS.index(msg_id), sink, len(payload)) + payload


def char(c):
    return struct.pack("<HhH", 0xFE00, 0, 2) + struct.pack("<H", c)


def key(k):
    return struct.pack("<HhH", 0xFE01, 0, 2) + struct.pack("<H", k)


def pointer(kind, x, y):
    return struct.pack("<HhH", 0xFF00 + {"down": 3, "move": 4, "up": 2}[kind], 0, 8) + struct.pack("<4h", x, y, 0, 0)


def entry(tag, caption, text):
    return msg(20132, 0, i32(tag) + string(caption) + string(text) + i32(5, 6, 7, 8))


def rect(sid):
    flags = 1 | (255 << 20) | 0x10000000
    return i32(0, sid) + struct.pack("<I", flags) + i32(0, 0, 128, 128) + i32(0, 0, 128, 128) + i32(0) + b"\xff\xff\xff\x00\x00\x00\x00"


def typing(*units):
    return b"".join(char(u) for u in units)


def write(name, data):
    with open(os.path.join(HERE, "corpus", "mainwnd", name), "wb") as f:
        f.write(data)


def main():
    # Shown, typed into (a euro sign, a surrogate pair, backspace, arrows, delete), Return.
    out = msg(20114, 0, rect(10)) + entry(7, "Name", "start")
    out += typing(ord("a"), 0x20AC, 0xD83D, 0xDE00, 8, 0xDE00) + key(37) + key(39) + key(46)
    # A selection dragged in the field (its strip is rows 68 to 95 of 128, from the top).
    out += pointer("down", 60, 48) + pointer("move", 20, 48) + pointer("up", 10, 48) + typing(ord("b"), 157)
    out += typing(ord("c"), 157)
    write("text_entry_return", out)
    # The close key (48 x 48 at the top right of 128 x 128), then typing into nothing.
    out = entry(8, "Close", "x") + typing(ord("y")) + pointer("down", 94, 94) + pointer("up", 94, 94)
    out += typing(ord("z"), 157) + key(37)
    write("text_entry_close", out)
    # Replaced, withdrawn, cut short, removed by 20116 and 20115, typing after each.
    out = entry(1, "one", "1") + entry(2, "two", "22") + typing(ord("q")) + msg(20133, 0, b"")
    out += msg(20133, 0, b"") + typing(ord("r"), 157)
    out += msg(20132, 0, i32(3) + struct.pack("<I", 40) + b"cut") + typing(ord("s"), 157)
    out += entry(4, "four", "4") + msg(20116, 0, i32(0)) + typing(ord("t"), 157) + key(46)
    out += entry(5, "five", "5") + msg(20115, 0, i32(1, HEADER)) + typing(ord("w"), 157) + msg(20115, 0, i32(0, 1))
    out += typing(ord("u"), 157)
    out += entry(6, "six", "6") + msg(20115, 0, i32(HEADER, FIELD)) + typing(ord("v"), 157)
    out += msg(20116, 0, i32(1)) + typing(157)
    write("text_entry_replaced_and_removed", out)


if __name__ == "__main__":
    main()
