#!/usr/bin/env python3
"""Writes the kept inputs of fuzz_mainwnd (tests/data/fuzz/mainwnd/) that each make the viewer
hold what no budget counted: memory or threads past what the target's check allows, with every
budget scaled down as the target runs it (each a smaller form of what a hostile controller
sent to the release viewer)."""
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "data", "fuzz", "mainwnd")


def target_ids():
    """The target's id table, in its order (a selector is an index into it)."""
    with open(os.path.join(HERE, "mainwnd_fuzz.cpp")) as f:
        src = f.read()
    table = re.search(r"const int kIds\[\] = \{(.*?)\};", src, re.S).group(1)
    table = re.sub(r"//[^\n]*", "", table)
    return [int(v) for v in re.findall(r"\d+", table)]


IDS = target_ids()


def i32(*v):
    return b"".join(struct.pack("<i", x) for x in v)


def i16(*v):
    return b"".join(struct.pack("<h", x) for x in v)


def msg(msg_id, sink, payload):
    assert len(payload) <= 0xFFFF
    return struct.pack("<HhH", IDS.index(msg_id), sink, len(payload)) + payload


def frame():
    return struct.pack("<HhH", 0xFF07, 0, 0)


def record(sid, kind, style, payload, rect=(0, 0, 64, 64), children=0):
    """A surface record with 16-bit rectangles."""
    flags = kind | (children << 8) | (255 << 20)
    return i32(sid) + struct.pack("<I", flags) + i16(*rect) + i16(*rect) + struct.pack("<I", style) + payload


def pad4(b):
    return b + bytes(-len(b) % 4)


def npf_end_only(side):
    """An NPF image of side x side whose stream is only the end opcode."""
    return struct.pack("<HHHH", side, side, 1, 0) + b"\xff"


def primitives(count, side):
    """Graphic-store primitives (20173) whose shape and shadow maps are side x side."""
    out = b""
    for n in range(count):
        shape = npf_end_only(side)
        block = i32(len(shape), len(shape), side, side) + shape + shape
        payload = i32(100 + n, 0, 10, len(block)) + pad4(block) + i16(0, 0) + struct.pack("<H", 0) + i32(0)
        payload += struct.pack("<4HH", 0, 0, 0, 0, 0)
        out += msg(20173, 0, payload)
    return out


def arc_archive(cx, cy):
    """An arc of radius 1000 over 3600 degrees (a point a degree)."""
    base = i32(1, 0, 4, 0xFFFFFF, 0x8080FF, 65536, 0, 255, 255) + bytes([10, 20, 255, 255])
    return base + i32(cx, cy, 1000, 0, 3600)


def plan_layout(arcs):
    body = i32(arcs)
    for n in range(arcs):
        a = arc_archive(300 * (n % 9), 300 * (n // 9))
        body += i32(4, len(a)) + pad4(a)
    return body + i32(0, 300, 1)


def plan_views(views, layouts, arcs):
    """Plan views (type 32) of 64 x 64, each of layouts layouts of arcs arcs, then a frame."""
    out = b""
    for v in range(views):
        update = bytes([layouts]) + b"".join(plan_layout(arcs) for _ in range(layouts))
        update += i32(0, 0, 64, 64) + i32(0, 0, 64, 64)
        out += msg(20113, 0, i32(0) + record(500 + v, 32, 0x800, update, rect=(64 * (v % 2), 0, 64, 64)))
    return out + frame()


def rect_records(messages):
    """20114s of as many plain rectangles (39 bytes each) as a message holds."""
    each = 39
    per = 0xFFFF // each
    out = b""
    sid = 1000
    for _ in range(messages):
        body = b""
        for _ in range(per):
            body += i32(0) + record(sid, 1, 0, bytes([0x20, 0x40, 0x60, 0x80, 0xA0, 0xC0, 0]), rect=(1, 1, 2, 2))
            sid += 1
        assert len(body) == per * each
        out += msg(20114, per - 1, body)
    return out


def stream_server_list(servers):
    """20300 sub-type 8: servers on loopback ports where nothing answers."""
    block = i32(len(servers), 0)
    for port in servers:
        bsd = bytes([16, 2]) + struct.pack(">H", port) + bytes([127, 0, 0, 1]) + bytes(8)
        block += bsd + bytes(128 - len(bsd)) + i32(16, 2)
    block += bytes(2184 - len(block))
    return msg(20300, 0, i32(0, 8) + block)


def stun_cameras(count):
    """Camera surfaces (type 19) of style 0x40000 and no stream (37 bytes each)."""
    body = b"".join(i32(0) + record(2000 + n, 19, 0x40000, i32(0) + bytes([0])) for n in range(count))
    return msg(20113, count - 1, body)


def relay_images(count):
    """Local images of type 43, each naming a relay stream."""
    name = b"relay"
    relay = i32(0, 0) + bytes(range(1, 65)) + i32(len(name)) + pad4(name)
    body = b"".join(i32(0) + record(3000 + n, 43, 0, relay + i32(0) + bytes([0])) for n in range(count))
    return msg(20113, count - 1, body)


def main():
    os.makedirs(OUT, exist_ok=True)
    inputs = {
        # Four primitives of 2048 x 2048 maps: 128 MiB outside the store's budget of 16 MiB.
        "primitive_maps_outside_the_store.bin": primitives(4, 2048),
        # One view of three layouts of 81 arcs, each layout within its own vertex budget.
        "plan_geometry_of_three_layouts.bin": plan_views(1, 3, 81),
        # 16,800 rectangles: the surface tree counted nowhere.
        "surface_tree_of_rect_records.bin": rect_records(10),
        # Silent stream servers, then 40 cameras that each start a probe thread.
        "stun_threads_of_silent_servers.bin": stream_server_list([9 + n for n in range(15)]) + stun_cameras(40),
        # 40 local images each with a relay stream thread and its 1 MB buffer.
        "relay_threads_of_local_images.bin": relay_images(40),
    }
    for name, data in inputs.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
