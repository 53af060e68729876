#!/usr/bin/env python3
"""Writes the plan-view seeds of fuzz_mainwnd: a zoomable plan view with an overlay, updates,
view-state records and pointer and pinch records in between."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
IDS = [5500, 20001, 20113, 20114, 20115, 20116, 20117, 20118, 20119, 20120, 20124, 20125,
       20136, 20139, 20140, 20145, 20146, 20147, 20148, 20149, 20152, 20153, 20154, 20155,
       20161, 20168, 20172, 20184, 20185]


def i32(*v):
    return b"".join(struct.pack("<i", x) for x in v)


def msg(msg_id, sink, payload):
    return struct.pack("<HhH", IDS.index(msg_id), sink, len(payload)) + payload


# Pointer kinds of the target: 3 down, 4 move (flags: 1 Control, 2 secondary), 2 up,
# 5 pinch down, 6 pinch move, 7 a frame drawn. Window coordinates from the bottom.
KINDS = {"down": 3, "move": 4, "up": 2, "pinch": 5, "pinchmove": 6, "frame": 7}


def pointer(kind, flags, *coords):
    c = list(coords) + [0] * (4 - len(coords))
    return struct.pack("<HhH", 0xFF00 + KINDS[kind], flags, 8) + struct.pack("<4h", *c)


def frame():
    return pointer("frame", 0)


def text24(text):
    """A type-24 text payload: string, colour, size, flags, wrap, limit, outline, spare,
    margin, second colour."""
    raw = text.encode()
    return (i32(len(raw)) + raw + bytes(-len(raw) % 4) + bytes([255, 255, 255, 12, 0, 0, 1, 0, 0, 0])
            + bytes(3))


def surf(sid, kind, style, payload, rect=(0, 0, 128, 128)):
    flags = kind | (255 << 20) | 0x10000000
    return i32(sid) + struct.pack("<I", flags) + i32(*rect) + i32(*rect) + struct.pack("<I", style) + payload


def main():
    with open(os.path.join(HERE, "..", "plan", "corpus", "layout", "rooms_and_walls"), "rb") as f:
        layout = f.read()[1:]
    update = bytes([1]) + layout + i32(0, 0, 128, 128) + i32(0, 0, 128, 128)
    out = b""
    out += msg(20113, 1, i32(0) + surf(500, 32, 0x800, update))
    out += msg(20113, 1, i32(500) + surf(501, 35, (1 << 16) | 0x20000000, i32(0, 3), (0, 0, 20, 10)))
    out += msg(20113, 1, i32(500) + surf(502, 35, 8 << 16, i32(0, 4), (0, 0, 20, 10)))
    out += msg(20113, 0, i32(500) + surf(503, 34, 0, i32(0, 2) + text24("Hall"), (0, 0, 0, 0)))
    out += frame()
    # A tap on the drawn plan, the plan replaced before it is confirmed, then released.
    out += pointer("down", 0, 64, 64)
    out += msg(20117, 0, i32(500) + update)
    out += pointer("up", 0, 64, 64)
    out += frame()
    # Children bound again, one to an entity that is not there.
    out += msg(20117, 0, i32(501, 0, 5))
    out += msg(20117, 0, i32(503, 0, 99) + text24("Room"))
    out += frame()
    out += pointer("down", 0, 64, 64)
    out += pointer("move", 0, 70, 70)
    out += msg(20117, 1, i32(500) + update)
    out += pointer("move", 1, 90, 40)
    out += pointer("up", 0, 90, 40)
    out += pointer("down", 2, 64, 64)
    out += pointer("move", 2, 64, 90)
    out += pointer("move", 0, 64, 30)
    out += pointer("up", 0, 64, 30)
    out += pointer("pinch", 0, 40, 64, 90, 64)
    out += pointer("pinchmove", 0, 30, 60, 100, 70)
    out += pointer("up", 0, 30, 60)
    out += msg(20185, 1, i32(500, 2, 5000, -3000, 45000, 270000, 1500, 200))
    out += msg(20185, 2, i32(500, 1, 9, 0, 3, 100, 50) + i32(500, 1, 0, 1, 2, 0xFF0000, 80))
    out += msg(20185, 1, i32(500, 5, 1, 0, 0, 64, 64))
    out += frame()
    out += msg(20117, 1, i32(500) + bytes([0]) + i32(0, 0, 128, 128))
    with open(os.path.join(HERE, "corpus", "mainwnd", "plan_view"), "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
