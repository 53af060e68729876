#!/usr/bin/env python3
"""Writes the seed corpora of fuzz_plan_entity and fuzz_plan_layout (run from this folder)."""
import os
import struct

def i32(*v):
    return b"".join(struct.pack("<i", x) for x in v)

def base(kind=0, flags=4, alpha=255, ratio=255):
    # group, spare 2, flags, line colour, fill colour, spare 1, kind, line alpha, fill alpha,
    # pressed highlights, height ratio, spare byte
    return i32(1, 0, flags, 0xFFFFFF, 0x8080FF, 65536, kind, alpha, alpha) + bytes([10, 20, ratio, 255])

def string(s):
    b = s.encode()
    return i32(len(b)) + b

def polygon(points, **kw):
    return base(**kw) + i32(len(points)) + b"".join(i32(x, y) for x, y in points)

def wall(start, steps, **kw):
    return base(**kw) + i32(*start) + i32(len(steps)) + b"".join(i32(v, a) for v, a in steps)

def text(s, x, y):
    return base() + string(s) + i32(x, y, 1, 2)

def point(x, y):
    return base() + i32(x, y, 1, 2, 3, 4)

def arc(cx, cy, r, a, b, **kw):
    return base(**kw) + i32(cx, cy, r, a, b)

def image(c1, c2, ident):
    return base() + i32(*c1) + i32(*c2) + string(ident)

IMAGE_ID = "00112233445566778899AABBCCDDEEFF"
L_ROOM = [(100, 300), (0, 300), (0, 0), (300, 0), (300, 100), (100, 100)]
ENTITIES = {
    "polygon_square": (0, polygon([(0, 0), (100, 0), (100, 100), (0, 100)])),
    "polygon_l_room": (0, polygon(L_ROOM, kind=1)),
    "polygon_image": (6, polygon([(0, 0), (100, 0), (100, 100)]) + string(IMAGE_ID)),
    "text": (1, text("Kitchen", 50, 60)),
    "wall_l": (2, wall((0, 0), [(100, 0), (100, 1)])),
    "wall_closed": (2, wall((0, 0), [(100, 0), (100, 1), (0, 0), (0, 1)], flags=0x84)),
    "wall_door": (2, wall((60, 12), [(40, 0)], kind=2)),
    "point": (3, point(30, 40)),
    "arc": (4, arc(0, 0, 50, 0, 90)),
    "arc_cone": (4, arc(10, 10, 200, 30, 30, kind=12)),
    "arc_huge_span": (4, arc(0, 0, 1000, -2**31, 2**31 - 1)),
    "image": (5, image((100, 50), (20, 10), IMAGE_ID)),
}

def entity_message(type_id, archive):
    pad = b"\0" * (-len(archive) % 4)
    return i32(type_id, len(archive)) + archive + pad

def main():
    for name, (selector, archive) in ENTITIES.items():
        # selector, version 1493 (293 past 1200), list flag 0
        with open(f"corpus/entity/{name}", "wb") as f:
            f.write(bytes([selector]) + struct.pack("<H", 293) + b"\0" + archive)
    with open("corpus/entity/text_v1372", "wb") as f:
        f.write(bytes([1]) + struct.pack("<H", 172) + b"\0" + ENTITIES["text"][1])
    layouts = {
        "rooms_and_walls": [(0, ENTITIES["polygon_l_room"][1]), (2, ENTITIES["wall_l"][1]),
                            (2, wall((100, 60), [(40, 1)], kind=3)), (2, ENTITIES["wall_door"][1]),
                            (2, wall((0, 6), [(100, 0)])), (1, ENTITIES["text"][1]),
                            (3, ENTITIES["point"][1]), (4, ENTITIES["arc"][1]), (4, ENTITIES["arc_cone"][1]),
                            (6, ENTITIES["image"][1]), (7, ENTITIES["polygon_image"][1])],
        "type_5_stops": [(0, ENTITIES["polygon_square"][1]), (5, b"")],
        "two_point_polygon": [(0, polygon([(0, 0), (10, 0)])), (0, ENTITIES["polygon_square"][1])],
    }
    for name, entities in layouts.items():
        body = i32(len(entities)) + b"".join(entity_message(t, a) for t, a in entities) + i32(640, 300, 7)
        with open(f"corpus/layout/{name}", "wb") as f:
            f.write(b"\0" + body)
    with open("corpus/layout/bad_length", "wb") as f:
        f.write(b"\x02" + i32(1, 1, -8) + i32(0, 320, -1))

if __name__ == "__main__":
    main()
