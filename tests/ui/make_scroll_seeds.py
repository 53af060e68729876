#!/usr/bin/env python3
"""Writes the scrolling-container seeds of fuzz_mainwnd: a list of each type (5, 30, 37) with
rows of buttons and a sticky header, pointer drags, taps and flings over it, and the scroll
orders (page, edge, jog, class properties, cursor placement) in between."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
IDS = [5500, 20001, 20113, 20114, 20115, 20116, 20117, 20118, 20119, 20120, 20124, 20125,
       20136, 20139, 20140, 20145, 20146, 20147, 20148, 20149, 20152, 20153, 20154, 20155,
       20161, 20168, 20172, 20184, 20185]


def i32(*v):
    return b"".join(struct.pack("<i", x) for x in v)


def i16(*v):
    return b"".join(struct.pack("<h", x) for x in v)


def u16(*v):
    return b"".join(struct.pack("<H", x) for x in v)


def msg(msg_id, sink, payload):
    return struct.pack("<HhH", IDS.index(msg_id), sink, len(payload)) + payload


KINDS = {"down": 0, "move": 1, "up": 2}


def pointer(kind, x, y):
    # Window coordinates from the bottom of the 128 x 128 window.
    return struct.pack("<HhH", 0xFF00 + KINDS[kind], 0, 8) + struct.pack("<4h", x, 128 - y, 0, 0)


def surf(sid, kind, style, payload, rect, children=0, version=0):
    flags = kind | (children << 8) | (255 << 20) | 0x10000000 | (version << 28)
    return i32(sid) + struct.pack("<I", flags) + i32(*rect) + i32(*rect) + struct.pack("<I", style) + payload


def bar(thickness, image, threshold):
    return struct.pack("<I", thickness << 24 | 1 << 16 | 2 << 8 | 2) + i32(image, 0, threshold)


def scroll_props(kind):
    p = i32(128, 400, 128, 400) + bar(6, 0, 4) + bar(6, 0, 4)
    p += i32(0, -20, 0, -20)  # offsets (version bit 2)
    if kind == 37:
        p += i16(12, 12)
    if kind == 30:
        for _ in range(2):
            p += u16(10, 40, 20) + bytes([80, 30]) + u16(800)
            p += u16(0, 0) + bytes([0, 0, 0, 255])
        p += bytes([0]) + i32(0, 0, 0, 0) + bytes([0])
    return p


def button(sid, y):
    return surf(sid, 4, 0x1800000, i32(*([0] * 6)), (0, y, 100, 40))


def main():
    for kind in (5, 30, 37):
        out = b""
        style = 0x30000 | (0x1000000 if kind == 5 else 0)
        rows = b"".join(button(600 + i, i * 40) for i in range(8))
        header = surf(650, 1, 0x80000000, bytes([0, 0, 255, 0, 0, 255, 0]), (0, 0, 128, 20))
        out += msg(20114, 0, i32(0) + surf(500, kind, style, scroll_props(kind), (0, 0, 128, 128), 9, 2) + rows + header)
        out += msg(20120, 0, i32(500, 0x1000000, 650, 0))
        # A tap, a held press, a drag and a fling.
        out += pointer("down", 40, 50) + pointer("up", 40, 50)
        out += pointer("down", 40, 90) + pointer("move", 40, 91) + pointer("move", 40, 60)
        out += pointer("move", 40, 20) + pointer("up", 40, 10)
        out += pointer("down", 120, 30) + pointer("move", 90, 30) + pointer("up", 60, 30)
        # Bar taps and thumb drags at the right edge.
        out += pointer("down", 124, 120) + pointer("up", 124, 120)
        out += pointer("down", 124, 5) + pointer("move", 124, 60) + pointer("up", 124, 60)
        # Orders: page, edges, jog, clamp, content, link, lock, acknowledgement, cursor.
        out += msg(20148, 0, i32(500, 1))
        out += msg(20149, 0, i32(500, 1, 40) + i16(0, 0, 100, 40))
        out += msg(20149, 0, i32(500, 4, 40) + i16(0, 0, 100, 40))
        out += msg(20136, 0, i32(500, 0x7000000, 0, 100, 0))
        out += msg(20136, 0, i32(500, 0xa000000, 0, 0, 0))
        out += msg(20136, 0, i32(500, 0x10000000, 0, 650, 0))
        out += msg(20120, 0, i32(500, 0xf000000, 3, 0))
        out += msg(20120, 0, i32(500, 0x100000, 0, 0))
        out += msg(20145, 0, i32(607) + bytes([4, 2, 8, 0]))
        out += pointer("down", 40, 50) + pointer("move", 40, 30) + pointer("up", 40, 30)
        out += msg(20115, 1, i32(500, 650, 0, 500))
        with open(os.path.join(HERE, "corpus", "mainwnd", "widget-scroll%d" % kind), "wb") as f:
            f.write(out)


if __name__ == "__main__":
    main()
